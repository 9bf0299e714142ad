/*
 * Serves the calls that open, create, query, set and close registry keys on top of the
 * SQLite-backed RegistryStore. A call first turns its HKEY into a KeyRef through Resolve, which
 * knows the predefined keys and looks up the rest in one process-wide KeyTable. The rights kept in
 * the KeyRef are checked before a value is read or written. They are fixed when a key is opened,
 * while a write also asks again whether the hive is writable at that moment.
 */
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "identity.h"
#include "registry_store.h"
#include "text.h"

using namespace winport::detail;

namespace {

// Ending up with any one of these makes an open a write open, which OpenOrCreate refuses where the
// hive is not writable.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// Both views lead to the same rows here, so MapAccess drops these bits.
constexpr REGSAM kViewBits = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// What a handle stands for: the key, the rights it was opened with, and
// whether it lies in the process user's own hive (writable without elevation).
struct KeyRef {
    int64_t id = 0;
    REGSAM granted = 0;
    bool ownHive = false;
};

// Read at each open, create and set, so it can change within a process.
bool Elevated()
{
    const char* setting = std::getenv("WINPORT_ELEVATED");
    // "0" denies elevation even to root, and any other non-empty text grants it to an ordinary
    // user; an empty setting counts as unset.
    if (setting != nullptr && *setting != '\0') return std::strcmp(setting, "0") != 0;
    return geteuid() == 0;
}

bool Writable(const KeyRef& key) { return key.ownHive || Elevated(); }

// Empty components are skipped, so u"A\\\\B\\" gives A and B, and an empty path gives no parts,
// which names the base key itself.
std::vector<RegName> Components(std::u16string_view path)
{
    std::vector<RegName> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.push_back(MakeRegName(path.substr(start, end - start)));
        start = end + 1;
    }
    return parts;
}

const RegName& OwnSid()
{
    static const RegName sid = MakeRegName(CurrentUserSidText());
    return sid;
}

// Fills in the row and rights of a predefined key. The two roots have fixed ids from the schema;
// the others are looked up by path and made on first use, whether or not the process is elevated.
// A key in the predefined range that is not handled here ends as ERROR_INVALID_HANDLE.
LSTATUS PredefinedKey(HKEY key, KeyRef* ref)
{
    // The predefined keys that stand for a key below the machine's root.
    struct Alias {
        HKEY key;
        std::u16string path;
    };
    static const Alias aliases[] = {
        {HKEY_CLASSES_ROOT, u"Software\\Classes"},
        {HKEY_CURRENT_CONFIG, u"System\\CurrentControlSet\\Hardware Profiles\\Current"},
    };
    LSTATUS error = ERROR_SUCCESS;
    RegistryStore* store = RegistryStore::Get(&error);
    if (store == nullptr) return error;
    // Full rights here do not make the hive writable: Writable still decides that at each write.
    ref->granted = KEY_ALL_ACCESS;
    ref->ownHive = false;
    if (key == HKEY_LOCAL_MACHINE) {
        ref->id = RegistryStore::kMachineRoot;
        return ERROR_SUCCESS;
    }
    if (key == HKEY_USERS) {
        ref->id = RegistryStore::kUsersRoot;
        return ERROR_SUCCESS;
    }
    if (key == HKEY_CURRENT_USER) {
        ref->ownHive = true;
        bool created = false;
        return store->Create(RegistryStore::kUsersRoot, {OwnSid()}, &ref->id, &created);
    }
    for (const Alias& alias : aliases) {
        if (alias.key == key) {
            bool created = false;
            return store->Create(RegistryStore::kMachineRoot, Components(alias.path), &ref->id, &created);
        }
    }
    return ERROR_INVALID_HANDLE;
}

// Handles of opened keys; values are never reused, so a closed one stays invalid.
class KeyTable {
public:
    HKEY Insert(const KeyRef& ref)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Advanced before use, so the first handle is 0x10004.
        next_ += 4;
        keys_.emplace(next_, ref);
        return reinterpret_cast<HKEY>(next_);
    }
    // Copies the entry out under the lock, so a call already past this point keeps its KeyRef when
    // another thread closes the handle.
    bool Find(HKEY key, KeyRef* ref)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = keys_.find(reinterpret_cast<uintptr_t>(key));
        if (it == keys_.end()) return false;
        *ref = it->second;
        return true;
    }
    bool Remove(HKEY key)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return keys_.erase(reinterpret_cast<uintptr_t>(key)) == 1;
    }

private:
    std::mutex mutex_;
    uintptr_t next_ = 0x10000;
    std::unordered_map<uintptr_t, KeyRef> keys_;
};

KeyTable& Keys()
{
    static auto* table = new KeyTable;  // never destroyed: used until exit
    return *table;
}

bool IsPredefined(HKEY key)
{
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    // Predefined handles are 32-bit values sign-extended to 64 bits: seven of them, ending in 0 to
    // 6.
    return value >= 0xFFFFFFFF80000000ull && value <= 0xFFFFFFFF80000006ull;
}

LSTATUS Resolve(HKEY key, KeyRef* ref)
{
    if (IsPredefined(key)) {
        // The rows of the predefined keys never change once found.
        static std::atomic<int64_t> ids[7];
        // The low three bits pick the slot: 0xFFFFFFFF80000002 & 7 is 2. The range test above
        // keeps the index below 7.
        std::atomic<int64_t>& id = ids[reinterpret_cast<uintptr_t>(key) & 7];
        // Zero means not looked up yet, since row ids start at 1. Two threads may both get past
        // this and look the row up; they find the same one, so the double store does no harm.
        if (int64_t known = id.load(std::memory_order_acquire); known != 0) {
            ref->id = known;
            ref->granted = KEY_ALL_ACCESS;
            ref->ownHive = key == HKEY_CURRENT_USER;
            return ERROR_SUCCESS;
        }
        const LSTATUS status = PredefinedKey(key, ref);
        // Only a success is kept; after a failure the next call looks again.
        if (status == ERROR_SUCCESS) id.store(ref->id, std::memory_order_release);
        return status;
    }
    return Keys().Find(key, ref) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Expands generic rights into key rights, then cuts the mask down to KEY_ALL_ACCESS, which removes
// the generic bits themselves. MAXIMUM_ALLOWED adapts to the hive and adds only KEY_READ where it
// is not writable, so by itself it is not refused, whereas GENERIC_WRITE brings in KEY_SET_VALUE
// and is.
REGSAM MapAccess(REGSAM access, bool writable)
{
    access &= ~kViewBits;
    if (access & GENERIC_READ) access |= KEY_READ;
    if (access & GENERIC_WRITE) access |= KEY_WRITE;
    if (access & GENERIC_EXECUTE) access |= KEY_EXECUTE;
    if (access & GENERIC_ALL) access |= KEY_ALL_ACCESS;
    if (access & MAXIMUM_ALLOWED) access |= writable ? KEY_ALL_ACCESS : KEY_READ;
    return access & KEY_ALL_ACCESS;
}

// The key a path below `base` names lies in the user's hive when `base` does,
// or when `base` is HKEY_USERS and the path starts with the user's SID.
bool InOwnHive(const KeyRef& base, const std::vector<RegName>& path)
{
    if (base.ownHive) return true;
    // Folded names are compared, so the SID matches in any case. HKEY_USERS itself, with an empty
    // path, is not the user's own.
    return base.id == RegistryStore::kUsersRoot && !path.empty() && path.front().fold == OwnSid().fold;
}

// A null name equals an empty one: the base key when it is a path, the unnamed value when it is a
// value name.
std::u16string Units(LPCWSTR text) { return text == nullptr ? std::u16string() : ToUnits(text); }

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data travels as WCHAR buffers and is stored as UTF-16LE; a partial
// WCHAR at the end of a buffer is not part of the text.
std::string StoredBytes(DWORD type, const BYTE* data, DWORD size)
{
    if (!IsStringType(type)) return std::string(reinterpret_cast<const char*>(data), size);
    // The division drops the partial unit: with 4-byte WCHARs, 10 bytes give 2 units.
    std::vector<wchar_t> wide(size / sizeof(WCHAR));
    if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * sizeof(WCHAR));
    const std::u16string units = ToUnits(wide.data(), wide.size());
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        // Low byte first whatever the host's order: 0x0041 is stored as 41 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The reverse of StoredBytes: each two stored bytes become one WCHAR, so the size the caller sees
// differs from the stored size when WCHAR is wider than 2 bytes. No terminator is added.
std::string CallerBytes(DWORD type, const std::string& stored)
{
    if (!IsStringType(type)) return stored;
    std::string out;
    out.reserve((stored.size() + 1) / 2 * sizeof(WCHAR));
    for (size_t i = 0; i < stored.size(); i += 2) {
        const auto low = static_cast<unsigned char>(stored[i]);
        // An odd last byte is taken as a low byte with a zero high byte.
        const auto high = i + 1 < stored.size() ? static_cast<unsigned char>(stored[i + 1]) : 0;
        const WCHAR unit = static_cast<WCHAR>(low | (high << 8));
        out.append(reinterpret_cast<const char*>(&unit), sizeof unit);
    }
    return out;
}

LSTATUS OpenOrCreate(HKEY key, LPCWSTR subKey, REGSAM access, bool create, DWORD options, PHKEY result,
                     LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    KeyRef base;
    if (LSTATUS status = Resolve(key, &base); status != ERROR_SUCCESS) return status;
    const std::u16string path = Units(subKey);
    // Windows refuses a created path that starts at the root of the hive.
    if (create && !path.empty() && path.front() == u'\\') return ERROR_BAD_PATHNAME;
    const std::vector<RegName> parts = Components(path);
    KeyRef target;
    target.ownHive = InOwnHive(base, parts);
    const bool writable = Writable(target);
    target.granted = MapAccess(access, writable);
    // Checked before the lookup, so a refused write open reports ERROR_ACCESS_DENIED even when the
    // key is missing.
    if ((target.granted & kWriteRights) != 0 && !writable) return ERROR_ACCESS_DENIED;
    LSTATUS error = ERROR_SUCCESS;
    RegistryStore* store = RegistryStore::Get(&error);
    if (store == nullptr) return error;
    // Looking first lets a create call open an existing key with read rights in a hive that is not
    // writable.
    LSTATUS status = store->Find(base.id, parts, &target.id);
    bool created = false;
    if (status == ERROR_FILE_NOT_FOUND && create) {
        // As on Windows, the parent's rights decide, not those of the handle it was reached through.
        if (!writable) return ERROR_ACCESS_DENIED;
        // Volatile keys are refused only when one would have to be made; an existing key opens
        // despite the option.
        if (options & REG_OPTION_VOLATILE) return ERROR_NOT_SUPPORTED;
        // `created` stays false when another process made the key after the lookup above, and the
        // caller is then told that it was opened.
        status = store->Create(base.id, parts, &target.id, &created);
    }
    if (status != ERROR_SUCCESS) return status;
    *result = Keys().Insert(target);
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    return OpenOrCreate(key, subKey, access, false, 0, result, nullptr);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD options, REGSAM access,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    return OpenOrCreate(key, subKey, access, true, options, result, disposition);
}

// With null data only the type and size are reported. When the buffer is too small, *dataSize
// still receives the size needed and nothing is copied: 12 bytes of data and room for 8 give
// ERROR_MORE_DATA and 12.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LSTATUS status = Resolve(key, &ref); status != ERROR_SUCCESS) return status;
    if ((ref.granted & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    LSTATUS error = ERROR_SUCCESS;
    RegistryStore* store = RegistryStore::Get(&error);
    if (store == nullptr) return error;
    DWORD storedType = REG_NONE;
    std::string stored;
    if (LSTATUS status = store->GetValue(ref.id, MakeRegName(Units(name)), &storedType, &stored);
        status != ERROR_SUCCESS) {
        return status;
    }
    const std::string bytes = CallerBytes(storedType, stored);
    if (type != nullptr) *type = storedType;
    if (dataSize == nullptr) return ERROR_SUCCESS;
    // *dataSize is both input and output, so the room is read before the size overwrites it.
    const DWORD room = *dataSize;
    *dataSize = static_cast<DWORD>(bytes.size());
    if (data == nullptr) return ERROR_SUCCESS;
    if (room < bytes.size()) return ERROR_MORE_DATA;
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataSize)
{
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LSTATUS status = Resolve(key, &ref); status != ERROR_SUCCESS) return status;
    // Both tests are needed: a predefined key holds every right, so only Writable stops a write to
    // the machine's hive, and elevation may have changed since the key was opened.
    if ((ref.granted & KEY_SET_VALUE) == 0 || !Writable(ref)) return ERROR_ACCESS_DENIED;
    LSTATUS error = ERROR_SUCCESS;
    RegistryStore* store = RegistryStore::Get(&error);
    if (store == nullptr) return error;
    return store->SetValue(ref.id, MakeRegName(Units(name)), type, StoredBytes(type, data, dataSize));
}

LSTATUS RegCloseKey(HKEY key)
{
    // Predefined keys have no table entry; closing one does nothing and it stays usable.
    if (IsPredefined(key)) return ERROR_SUCCESS;
    return Keys().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
