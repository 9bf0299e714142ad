// The registry's SQLite store: one database file, one connection per
// process. Keys are rows below a parent; names are kept as given and found by
// their case fold. Every change is one transaction, so a process killed in
// the middle of one leaves the store as before it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "windows_api.h"

namespace winport::detail {

// A key or value name: as given (for storing) and case-folded (for finding), both UTF-8.
struct RegName {
    std::string text;
    std::string fold;
};
RegName MakeRegName(std::u16string_view units);

class RegistryStore {
public:
    static constexpr int64_t kMachineRoot = 1;  // HKEY_LOCAL_MACHINE
    static constexpr int64_t kUsersRoot = 2;    // HKEY_USERS

    // The process's store, opened on first use; null and *error when it cannot be opened.
    static RegistryStore* Get(LSTATUS* error);
    // The file: WINPORT_REGISTRY, else the per-user default.
    static std::string Path();

    // ERROR_FILE_NOT_FOUND when a key along the path is missing.
    LSTATUS Find(int64_t parent, const std::vector<RegName>& path, int64_t* id);
    // Creates the missing keys along the path in one transaction; *created
    // tells whether the last one is new.
    LSTATUS Create(int64_t parent, const std::vector<RegName>& path, int64_t* id, bool* created);
    LSTATUS GetValue(int64_t key, const RegName& name, DWORD* type, std::string* data);
    LSTATUS SetValue(int64_t key, const RegName& name, DWORD type, std::string_view data);

private:
    explicit RegistryStore(sqlite3* db);
    // For a store this process cannot write; null when it holds no registry.
    static RegistryStore* OpenReadOnly(const std::string& path);
    LSTATUS Prepare();
    std::array<sqlite3_stmt**, 7> StatementSlots();
    void FollowWriters();
    LSTATUS FindLocked(int64_t parent, const std::vector<RegName>& path, size_t* found, int64_t* id);
    static std::string ChildKey(int64_t parent, const std::string& fold);

    std::mutex mutex_;
    // Key rows already seen, by parent and folded name. Keys are never
    // removed and their ids never reused, so an entry stays true for every
    // process; this holds only while nothing deletes keys.
    std::unordered_map<std::string, int64_t> knownKeys_;
    sqlite3* db_;
    // Read-only and read as the file stands, until a writer makes the WAL files.
    std::string asItStands_;
    sqlite3_stmt* findKey_ = nullptr;
    sqlite3_stmt* insertKey_ = nullptr;
    sqlite3_stmt* getValue_ = nullptr;
    sqlite3_stmt* setValue_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* rollback_ = nullptr;
};

}  // namespace winport::detail
