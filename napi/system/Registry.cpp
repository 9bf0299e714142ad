/*
 * Opens registry keys below a fixed root and reads or writes single values in them. Each static
 * helper builds a local Registry, opens the key through OpenRead or OpenOrCreate, makes its value
 * call on m_key, and lets the destructor close the key on every return path. Opening goes through
 * BaseFor, which picks the starting key, and on success through Adopt, which replaces the key held
 * before. A failed open leaves the held key and its path as they were.
 */
#include "napi/system/Registry.h"

#include <cwchar>
#include <memory>
#include <new>

#include "napi/module/TzOfficeConstants.h"
#include "napi/system/CurrentUser.h"
#include "napi/system/FileLogger.h"
#include "napi/system/TextConversion.h"

namespace DE {
namespace {

// KEY_READ less KEY_NOTIFY: 0x20019 without 0x10 is 0x20009. It can succeed on a key whose access
// list grants reading but not change notification.
constexpr DWORD kReadWithoutNotify = READ_CONTROL | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
// Keeps WriteString's byte count within a DWORD even where WCHAR has 4 bytes: the largest accepted
// count, 0x3FFFFFFF units, makes 0xFFFFFFFC bytes.
constexpr size_t kMaxStringUnits = 0x40000000;

}  // namespace

Registry::Registry(HKEY rootKey) : m_rootKey(rootKey) {}

Registry::~Registry()
{
    Close();
}

HKEY Registry::GetRootKey(const std::string& name)
{
    using namespace TzOffice;
    if (name == REG_ROOT_CLASSES_ROOT) return HKEY_CLASSES_ROOT;
    if (name == REG_ROOT_CURRENT_USER) return HKEY_CURRENT_USER;
    if (name == REG_ROOT_LOCAL_MACHINE) return HKEY_LOCAL_MACHINE;
    if (name == REG_ROOT_USERS) return HKEY_USERS;
    if (name == REG_ROOT_CURRENT_CONFIG) return HKEY_CURRENT_CONFIG;
    LOG_WARN("Not support.");
    return HKEY_USERS;
}

HKEY Registry::BaseFor(std::wstring& path, bool& relative) const
{
    // An empty path counts as relative and so means the open key itself. "\Software" becomes
    // "Software" below the root even while another key is open.
    relative = path.empty() || path.front() != L'\\';
    if (!relative) {
        path.erase(0, 1);
        return m_rootKey;
    }
    return m_key != nullptr ? m_key : m_rootKey;
}

void Registry::Adopt(HKEY key, const std::wstring& path, bool relative)
{
    // Built before Close, which clears both m_path and m_key. With "A" open, the relative path "B"
    // gives "A\B"; with nothing open it stays "B".
    std::wstring newPath = relative && m_key != nullptr ? m_path + L"\\" + path : path;
    Close();
    m_key = key;
    m_path = std::move(newPath);
}

HKEY Registry::GetKey(const std::wstring& subKey)
{
    std::wstring path = subKey;
    bool relative = false;
    const HKEY base = BaseFor(path, relative);
    HKEY key = nullptr;
    if (RegOpenKeyExW(base, path.c_str(), 0, m_access, &key) != ERROR_SUCCESS) {
        LOG_ERROR("GetKey RegOpenKeyEx failes");
        return nullptr;
    }
    return key;
}

bool Registry::KeyExists(const std::wstring& subKey)
{
    const DWORD kept = m_access;
    // GetKey opens with m_access, whose initial full access would fail on a key that may only be
    // read. The mask is therefore swapped for a read-only one, keeping the 32/64-bit view, and put
    // back afterwards.
    m_access = ViewBits() | kReadWithoutNotify;
    const HKEY key = GetKey(subKey);
    if (key != nullptr) RegCloseKey(key);
    m_access = kept;
    return key != nullptr;
}

void Registry::CreateKey(const std::wstring& subKey)
{
    std::wstring path = subKey;
    bool relative = false;
    const HKEY base = BaseFor(path, relative);
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Asks for full access whatever m_access holds, since an earlier OpenRead may have narrowed
    // it. The new handle is closed at once, so the open key does not change.
    m_lastError = RegCreateKeyExW(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, ViewBits() | KEY_ALL_ACCESS,
                                  nullptr, &key, &disposition);
    if (m_lastError == ERROR_SUCCESS) RegCloseKey(key);
}

bool Registry::OpenOrCreate(const std::wstring& subKey)
{
    std::wstring path = subKey;
    bool relative = false;
    const HKEY base = BaseFor(path, relative);
    HKEY key = nullptr;
    // The path is also empty for a subKey of just "\", whose backslash BaseFor removed. There is
    // then nothing to create, and the base key itself is opened.
    if (!path.empty()) {
        DWORD disposition = 0;
        m_lastError = RegCreateKeyExW(base, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, m_access, nullptr, &key,
                                      &disposition);
    } else {
        m_lastError = RegOpenKeyExW(base, L"", 0, m_access, &key);
    }
    if (m_lastError != ERROR_SUCCESS) return false;
    Adopt(key, path, relative);
    return true;
}

bool Registry::OpenRead(const std::wstring& subKey)
{
    std::wstring path = subKey;
    bool relative = false;
    const HKEY base = BaseFor(path, relative);
    for (const DWORD mask : {ViewBits() | KEY_READ, ViewBits() | kReadWithoutNotify, ViewBits() | KEY_QUERY_VALUE}) {
        HKEY key = nullptr;
        m_lastError = RegOpenKeyExW(base, path.c_str(), 0, mask, &key);
        if (m_lastError == ERROR_SUCCESS) {
            // Keeps the mask that worked, so later GetKey and OpenOrCreate calls on this object
            // ask for read rights only.
            m_access = mask;
            Adopt(key, path, relative);
            return true;
        }
    }
    return false;
}

void Registry::Close()
{
    if (m_key == nullptr) return;
    RegCloseKey(m_key);
    m_key = nullptr;
    m_path.clear();
}

bool Registry::ReadString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& value)
{
    Registry registry(root);
    if (!registry.OpenRead(subKey)) return false;
    value.clear();
    DWORD type = 0;
    DWORD size = 0;
    // This first query only fetches the byte size. A value with no bytes at all counts as a
    // failure, while one holding just a NUL succeeds with empty text.
    if (RegQueryValueExW(registry.m_key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0) {
        return false;
    }
    // Sized in WCHARs so the text can be read in place on every platform.
    const size_t units = (size + sizeof(WCHAR) - 1) / sizeof(WCHAR);
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[units]());
    if (!buffer) return false;
    DWORD got = size;
    // If the value has grown since the size query, this call fails with ERROR_MORE_DATA and
    // nothing is returned.
    if (RegQueryValueExW(registry.m_key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer.get()), &got) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // Stored text need not end in a NUL, so the scan is bounded by the whole units received: 5
    // bytes with a 2-byte WCHAR allocate 3 units but scan 2.
    const size_t count = got / sizeof(WCHAR);
    size_t length = 0;
    while (length < count && buffer[length] != 0) ++length;
    value.assign(buffer.get(), length);
    return true;
}

bool Registry::WriteString(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& value)
{
    Registry registry(root);
    if (!registry.OpenOrCreate(subKey)) return false;
    // Counts up to the first NUL, so text after an embedded NUL is not stored.
    const size_t length = std::wcslen(value.c_str());
    if (length + 1 >= kMaxStringUnits) {
        LOG_ERROR("value size error");
        return false;
    }
    // The text and its terminating NUL.
    return RegSetValueExW(registry.m_key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((length + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool Registry::ReadDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD& value)
{
    Registry registry(root);
    if (!registry.OpenRead(subKey)) return false;
    DWORD type = 0;
    DWORD size = sizeof(DWORD);
    // A value longer than 4 bytes fails the query. Use the output only when the result is true, as
    // the type is checked after the data has been fetched.
    return RegQueryValueExW(registry.m_key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD;
}

bool Registry::WriteDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD value)
{
    Registry registry(root);
    if (!registry.OpenOrCreate(subKey)) return false;
    return RegSetValueExW(registry.m_key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(DWORD)) == ERROR_SUCCESS;
}

}  // namespace DE

std::wstring BuildRegistrySubKey(const std::string& rootName, const std::string& keyPath)
{
    // The key path must bring its own leading backslash here: "\Software" becomes
    // "<SID>\Software".
    if (rootName == TzOffice::REG_ROOT_USERS) return DE::GetCurrentUserSidStr() + Utf8ToWide(keyPath);
    return Utf8ToWide(keyPath);
}
