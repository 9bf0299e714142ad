// Registry helpers shared by the layer's registry tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "windows_api.h"

namespace tz6test {

struct QueryResult {
    LSTATUS status;
    DWORD type;
    std::vector<BYTE> data;
};

// Reads a value with the size protocol: size first, then the data.
inline QueryResult QueryValue(HKEY key, const wchar_t* name)
{
    QueryResult r{0, REG_NONE, {}};
    DWORD size = 0;
    r.status = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
    if (r.status != ERROR_SUCCESS) return r;
    r.data.resize(size);
    r.status = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size);
    r.data.resize(size);
    return r;
}

// The bytes of a wide text as RegSetValueExW takes them, `count` WCHARs.
inline std::vector<BYTE> WideBytes(const wchar_t* text, size_t count)
{
    std::vector<BYTE> bytes(count * sizeof(WCHAR));
    std::memcpy(bytes.data(), text, bytes.size());
    return bytes;
}

inline LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD type, const std::vector<BYTE>& data)
{
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

inline LSTATUS CreateKey(HKEY base, const std::wstring& path, HKEY* key, REGSAM access = KEY_ALL_ACCESS,
                         DWORD* disposition = nullptr)
{
    return RegCreateKeyExW(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, disposition);
}

// A key path of its own for each test run, below HKEY_CURRENT_USER.
std::wstring UniqueTestPath(const wchar_t* what);

// The SID text of the process's user, through the identity calls.
std::wstring CurrentSid();

// A test with a key of its own below HKEY_CURRENT_USER, open with all access.
class OwnKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = UniqueTestPath(L"key");
        ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, path_, &key_), ERROR_SUCCESS);
    }
    void TearDown() override { RegCloseKey(key_); }

    std::wstring path_;
    HKEY key_ = nullptr;
};

}  // namespace tz6test
