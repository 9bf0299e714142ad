// One registry key at a time, opened for one operation and closed with the object.
#pragma once

#include <string>

#include "windows_api.h"

namespace DE {

class Registry {
public:
    explicit Registry(HKEY rootKey = HKEY_CURRENT_USER);
    virtual ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // One of the five root names, compared exactly; anything else is HKEY_USERS.
    static HKEY GetRootKey(const std::string& name);

    // A subKey with a leading backslash is below the root; without one it is
    // below the open key, or the root when none is open.

    // Opens the key with the object's access mask; the caller closes it.
    HKEY GetKey(const std::wstring& subKey);
    bool KeyExists(const std::wstring& subKey);
    // Creates the key and its missing parents, and closes it again.
    void CreateKey(const std::wstring& subKey);
    bool OpenOrCreate(const std::wstring& subKey);
    // Tries KEY_READ, then read without notify, then query only.
    bool OpenRead(const std::wstring& subKey);
    void Close();

    static bool ReadString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& value);
    static bool WriteString(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& value);
    static bool ReadDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD& value);
    static bool WriteDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD value);

    // The Windows result of the last open or create.
    LONG LastError() const { return m_lastError; }
    HKEY OpenKey() const { return m_key; }
    const std::wstring& OpenPath() const { return m_path; }

private:
    // Applies the path rule to `path` (a copy): the key it starts from.
    HKEY BaseFor(std::wstring& path, bool& relative) const;
    void Adopt(HKEY key, const std::wstring& path, bool relative);
    DWORD ViewBits() const { return m_access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY); }

    HKEY m_rootKey;
    HKEY m_key = nullptr;
    std::wstring m_path;
    DWORD m_access = KEY_ALL_ACCESS;
    LONG m_lastError = 0;
};

}  // namespace DE

// The subkey path of a root name and a UTF-8 key path: under "HKEY_USERS" the
// console user's SID goes in front, with no separator of its own.
std::wstring BuildRegistrySubKey(const std::string& rootName, const std::string& keyPath);
