/*
 * Checks the registry calls within one process: value types and sizes, case-blind names, key
 * creation, error codes, access masks, threads and the link between HKEY_CURRENT_USER and
 * HKEY_USERS. Each test starts with a fresh key from the fixture, open with all access as `key_`,
 * and reaches further keys relative to it or by the full path in `path_`. Many tests write through
 * one handle and read through another, so that they test the stored state and not just the handle.
 * Handles a test opens itself are closed by that test; the fixture closes only `key_`.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestUtil.h"
#include "windows_api.h"

namespace {

using tz6test::CreateKey;
using tz6test::QueryValue;
using tz6test::SetValue;
using tz6test::WideBytes;

using Registry = tz6test::OwnKeyTest;

// Keeps the low byte of each number. A DWORD is spelled low byte first, so {3, 0, 0, 0} is 3.
std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> bytes;
    for (int v : values) bytes.push_back(static_cast<BYTE>(v));
    return bytes;
}

TEST_F(Registry, TypedValuesKeepTheirBytesAndTheSizeProtocolHolds)
{
    const uint32_t dword = 0xFFFFFFFFu;
    const uint64_t qword = 0x0123456789ABCDEFull;
    const std::vector<BYTE> dwordBytes(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4);
    const std::vector<BYTE> qwordBytes(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8);
    const wchar_t nonAscii[] = {0xE9, 0x4E2D, 0xD83D, 0xDE00, 0};  // a surrogate pair as on Windows
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Counts are in units and include terminators. The multi string is a, 0, b, c, 0 plus the
    // literal's own closing 0: six units, twelve bytes. The empty name stands for the key's
    // default value.
    const Case cases[] = {
        {L"sz", REG_SZ, WideBytes(L"abc", 4)},
        {L"empty sz", REG_SZ, WideBytes(L"", 1)},
        {L"non-ASCII sz", REG_SZ, WideBytes(nonAscii, 5)},
        {L"expand sz", REG_EXPAND_SZ, WideBytes(L"%TEMP%\\x", 9)},
        {L"multi sz", REG_MULTI_SZ, WideBytes(L"a\0bc\0", 6)},
        {L"dword", REG_DWORD, dwordBytes},
        {L"qword", REG_QWORD, qwordBytes},
        {L"binary", REG_BINARY, Bytes({1, 0, 255, 7, 0})},
        {L"empty binary", REG_BINARY, {}},
        {L"", REG_SZ, WideBytes(L"default", 8)},
    };
    // All values are written before any is read, so one overwriting another would show.
    for (const auto& c : cases) ASSERT_EQ(SetValue(key_, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << static_cast<int>(c.type) << " " << c.data.size());
        const DWORD size = static_cast<DWORD>(c.data.size());
        // No case has 12345 bytes, so a call that leaves the size untouched fails the check.
        DWORD type = 0, reported = 12345;
        ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &reported), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(reported, size);
        // Cleared so that the next check can't pass on the type left by the call before.
        type = 0;
        EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        // Eight bytes too many, to see the size corrected downwards: "abc" offers 16 and must
        // report 8.
        std::vector<BYTE> buffer(size + 8, 0xCC);
        reported = static_cast<DWORD>(buffer.size());
        ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, buffer.data(), &reported), ERROR_SUCCESS);
        EXPECT_EQ(reported, size);
        EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + size), c.data);
        // With one byte too few the call must fail yet report the full size needed. Empty values
        // are skipped, since 0 - 1 would wrap to a huge size.
        if (size > 0) {
            reported = size - 1;
            EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, buffer.data(), &reported), ERROR_MORE_DATA);
            EXPECT_EQ(reported, size);
        }
    }
    // The default value answers to a null name as to the empty one.
    EXPECT_EQ(QueryValue(key_, nullptr).data, WideBytes(L"default", 8));
}

TEST_F(Registry, NamesIgnoreCase)
{
    HKEY sub = nullptr, again = nullptr;
    // The umlaut is upper case here and lower case in the open below, so folding has to work
    // beyond ASCII.
    ASSERT_EQ(CreateKey(key_, L"Sub\\\u00c4pfel", &sub), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(sub, L"Mode", REG_SZ, WideBytes(L"on", 3)), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(key_, L"sUB\\\u00e4PFEL", 0, KEY_READ | KEY_SET_VALUE, &again), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(again, L"MODE").data, WideBytes(L"on", 3));
    // Writing under another spelling replaces the value rather than adding one.
    ASSERT_EQ(SetValue(again, L"mode", REG_DWORD, Bytes({3, 0, 0, 0})), ERROR_SUCCESS);
    // Read through the first handle and the first spelling. A second value beside the old one
    // would still show REG_SZ here.
    const auto read = QueryValue(sub, L"Mode");
    EXPECT_EQ(read.type, REG_DWORD);
    EXPECT_EQ(read.data, Bytes({3, 0, 0, 0}));
    RegCloseKey(again);
    RegCloseKey(sub);
}

TEST_F(Registry, CreateMakesMissingParentsAndTellsNewFromExisting)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    // One call makes all three levels; the disposition speaks of the last one, c.
    ASSERT_EQ(CreateKey(key_, L"a\\b\\c", &key, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    ASSERT_EQ(CreateKey(key_, L"A\\B\\C", &key, KEY_ALL_ACCESS, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);
    // From the root, the full path names the same key.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (path_ + L"\\a\\b").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // An empty path is a new handle of the key itself.
    ASSERT_EQ(RegOpenKeyExW(key_, L"", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Written through `key_` because the new handle may only read; seeing the value there shows
    // that both mean the same key.
    ASSERT_EQ(SetValue(key_, L"self", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(key, L"self").status, ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(Registry, ErrorsAreWindowsCodes)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key_, L"missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryValue(key_, L"missing").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateKey(key_, L"\\leading", &key), ERROR_BAD_PATHNAME);
    // A null path acts like an empty one and gives a handle of its own, which is used up by the
    // next checks.
    ASSERT_EQ(RegOpenKeyExW(key_, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The closed handle's value is used again on purpose. No key is opened in between, so the
    // value can't have been given out anew.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(QueryValue(key, L"x").status, ERROR_INVALID_HANDLE);
    DWORD size = 4;
    DWORD reserved = 0;
    // No value "x" exists, so this code also shows that the parameters are checked before the
    // lookup.
    EXPECT_EQ(RegQueryValueExW(key_, L"x", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

TEST_F(Registry, EachHandleKeepsItsAccessMask)
{
    ASSERT_EQ(SetValue(key_, L"v", REG_DWORD, Bytes({1, 0, 0, 0})), ERROR_SUCCESS);
    HKEY readOnly = nullptr, writeOnly = nullptr;
    // Three handles now lead to one key. The mask belongs to the handle, so `key_` having all
    // access lends nothing to the other two.
    ASSERT_EQ(RegOpenKeyExW(key_, L"", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(readOnly, L"v").status, ERROR_SUCCESS);
    EXPECT_EQ(SetValue(readOnly, L"v", REG_DWORD, Bytes({2, 0, 0, 0})), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(key_, L"", 0, KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(writeOnly, L"v").status, ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetValue(writeOnly, L"v", REG_DWORD, Bytes({2, 0, 0, 0})), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(readOnly, L"v").data, Bytes({2, 0, 0, 0}));
    RegCloseKey(readOnly);
    RegCloseKey(writeOnly);
}

TEST_F(Registry, ThreadsShareHandlesAndTheStore)
{
    constexpr int kThreads = 4, kValues = 200;
    std::vector<std::thread> threads;
    // One counter per thread, so counting needs no lock; they are read only after the joins.
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop changes it while threads run. The rest is shared by
        // reference and lives until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValues; ++i) {
                HKEY own = nullptr;
                // Seven subkeys per thread in turn: thread 2 with i = 9 uses t2\2, made earlier at
                // i = 2. Creating and reopening both get exercised.
                const std::wstring sub = L"t" + std::to_wstring(t) + L"\\" + std::to_wstring(i % 7);
                if (CreateKey(key_, sub, &own) != ERROR_SUCCESS) {
                    ++wrong[t];
                    continue;
                }
                const std::wstring name = L"v" + std::to_wstring(i);
                // All threads write the same names into the shared key, so which value stays
                // depends on timing and only the status is checked. In its own subkey no other
                // thread writes, so there the value is read back as well.
                wrong[t] += SetValue(key_, name.c_str(), REG_DWORD, Bytes({i & 0xFF, t, 0, 0})) != ERROR_SUCCESS;
                wrong[t] += SetValue(own, name.c_str(), REG_DWORD, Bytes({t, 0, 0, 0})) != ERROR_SUCCESS;
                wrong[t] += QueryValue(own, name.c_str()).data != Bytes({t, 0, 0, 0});
                RegCloseKey(own);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST_F(Registry, CurrentUserIsTheUsersHiveOfTheSid)
{
    const std::wstring sid = tz6test::CurrentSid();
    // CurrentSid returns an empty string on failure, which would make the path below start with a
    // backslash and fail for a misleading reason.
    ASSERT_EQ(sid.rfind(L"S-1-5-21-", 0), 0u) << "no SID";
    ASSERT_EQ(SetValue(key_, L"seen", REG_SZ, WideBytes(L"both ways", 10)), ERROR_SUCCESS);
    HKEY viaUsers = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, (sid + L"\\" + path_).c_str(), 0, KEY_READ | KEY_SET_VALUE, &viaUsers),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(viaUsers, L"seen").data, WideBytes(L"both ways", 10));
    // The opposite direction: written below HKEY_USERS, read below HKEY_CURRENT_USER.
    ASSERT_EQ(SetValue(viaUsers, L"back", REG_DWORD, Bytes({9, 0, 0, 0})), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(key_, L"back").data, Bytes({9, 0, 0, 0}));
    RegCloseKey(viaUsers);
}

}  // namespace
