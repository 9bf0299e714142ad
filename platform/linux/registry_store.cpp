#include "registry_store.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <thread>
#include <utility>

#include "identity.h"
#include "text.h"

namespace winport::detail {
namespace {

// Run at each process's first open, so every step must be harmless when repeated. Rows 1 and 2
// must match kMachineRoot and kUsersRoot. UNIQUE(parent, fold) makes names that differ only in
// case the same key.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
INSERT OR IGNORE INTO keys VALUES(1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');
INSERT OR IGNORE INTO keys VALUES(2, 0, 'HKEY_USERS', 'HKEY_USERS');
)sql";

// Windows compares names by their upper case, over the whole of Unicode.
char16_t Upper(char16_t unit)
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // ASCII needs no locale: u'a' is 0x61, less 32 gives 0x41.
    if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
    // Halves of surrogate pairs stay as they are, so characters above 0xFFFF keep their case.
    // Without the locale only ASCII is folded.
    if ((unit >= 0xD800 && unit <= 0xDFFF) || utf8 == static_cast<locale_t>(nullptr)) return unit;
    const wint_t upper = towupper_l(unit, utf8);
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

LSTATUS StatusOf(int rc)
{
    // The low byte is the primary code; extended codes add detail above it. For example 1032 &
    // 0xFF is 8, SQLITE_READONLY, which gives ERROR_ACCESS_DENIED.
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    // A row and the end of the rows both count as success here, so a caller that must tell them
    // apart checks rc first.
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// Writers of other processes are waited for, however long they take: the
// registry never reports a busy store.
int WaitForOthers(void*, int attempt)
{
    // Ten waits of 0.1 ms, then ninety of 1 ms, then 5 ms each: short writes are caught quickly
    // and long ones cost little processor time.
    std::this_thread::sleep_for(std::chrono::microseconds(attempt < 10 ? 100 : attempt < 100 ? 1000 : 5000));
    // Nonzero tells SQLite to try again.
    return 1;
}

// The first opens of a new store can be refused at once rather than made to
// wait (the switch to WAL needs the file to itself): such steps are retried.
template <class Step>
int UntilNotBusy(Step step)
{
    // The step is run again from its start, so it must leave nothing half done when it reports
    // busy. Any other result, errors included, is returned at once.
    for (int attempt = 0;; ++attempt) {
        const int rc = step();
        if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) return rc;
        WaitForOthers(nullptr, attempt);
    }
}

// Borrows a shared prepared statement for one use. The reset ends the statement's hold on the
// database, and clearing the bindings drops pointers to the caller's text. Declare it after the
// lock guard, so that it is destroyed while mutex_ is still held.
class Statement {
public:
    explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
    ~Statement() { sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }
    sqlite3_stmt* operator*() const { return stmt_; }

private:
    sqlite3_stmt* stmt_;
};

void BindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    // SQLITE_STATIC makes no copy: the text must stay alive and unchanged until the statement is
    // done.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string DefaultPath()
{
    std::string base;
    // A relative XDG_DATA_HOME is ignored.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        base = data;
    } else {
        base = HomeFolder() + "/.local/share";
    }
    // Each level owned by the user alone when we make it.
    std::string folder;
    for (const std::string& part : {base, base + "/winport"}) {
        folder = part;
        // Makes the parents one by one: for /home/u/.local that is /home, then /home/u, with the
        // full path made after the loop. Results are not checked, since most folders exist
        // already; a folder that could not be made shows up when the database is opened.
        for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
            mkdir(folder.substr(0, slash).c_str(), 0700);
        }
        mkdir(folder.c_str(), 0700);
    }
    return folder + "/registry.sqlite3";
}

bool WalFilesThere(const std::string& path)
{
    return access((path + "-wal").c_str(), F_OK) == 0 && access((path + "-shm").c_str(), F_OK) == 0;
}

// Why this process cannot write the store there, empty when it can or when
// there is no store yet (made as before). A store whose WAL files are both
// there is writable through them even in a folder it cannot write.
std::string WhyReadOnly(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::strerror(errno);
    if (WalFilesThere(path)) return {};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return std::string("its folder: ") + std::strerror(errno);
    }
    return {};
}

// A read-only connection on a WAL store makes the -wal and -shm files when
// they are missing. They are missing only while no connection is open (the
// last one removes them), so the file then holds every commit and is read as
// it stands (immutable); while they exist they are used to see other
// processes' commits.
std::string ReadOnlyUri(const std::string& path, bool asItStands)
{
    std::string uri = path.front() == '/' ? "file://" : "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + (asItStands ? "?immutable=1" : "?mode=ro");
}

sqlite3* OpenReadOnlyConnection(const std::string& path, bool asItStands)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(ReadOnlyUri(path, asItStands).c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_handler(db, WaitForOthers, nullptr);
    return db;
}

void ReportReadOnly(const std::string& path, const std::string& why, bool opened)
{
    const std::string line = "winport: registry store " + path + " cannot be written (" + why +
                             "): " + (opened ? "opened read-only, writes are refused\n" : "cannot be read either\n");
    std::u16string units;
    Utf8ToUtf16(line, Invalid::kReplace, units);
    const std::wstring wide(units.begin(), units.end());
    OutputDebugStringW(wide.c_str());
}

}  // namespace

RegName MakeRegName(std::u16string_view units)
{
    RegName name;
    Utf16ToUtf8(units, Invalid::kKeep, name.text);
    std::u16string folded(units);
    // Folded unit by unit before the conversion to UTF-8: "Foo" keeps that as its text and gets
    // "FOO" as its fold.
    for (char16_t& unit : folded) unit = Upper(unit);
    Utf16ToUtf8(folded, Invalid::kKeep, name.fold);
    return name;
}

std::string RegistryStore::Path()
{
    // Used as given: unlike for the default path, no folders are made for it.
    if (const char* path = std::getenv("WINPORT_REGISTRY"); path != nullptr && *path != '\0') return path;
    return DefaultPath();
}

RegistryStore* RegistryStore::Get(LSTATUS* error)
{
    // Opened once and never closed: threads may still use it at exit.
    static LSTATUS openError = ERROR_SUCCESS;
    static RegistryStore* store = [] () -> RegistryStore* {
        sqlite3* db = nullptr;
        const std::string path = Path();
        if (const std::string why = WhyReadOnly(path); !why.empty()) {
            RegistryStore* opened = OpenReadOnly(path);
            ReportReadOnly(path, why, opened != nullptr);
            if (opened == nullptr) openError = ERROR_ACCESS_DENIED;
            return opened;
        }
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_busy_handler(db, WaitForOthers, nullptr);
            rc = UntilNotBusy([db] {
                return sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                                    nullptr);
            });
        }
        if (rc == SQLITE_OK) {
            const std::string schema = std::string("BEGIN IMMEDIATE;") + kSchema + "COMMIT;";
            rc = UntilNotBusy([db, &schema] {
                const int done = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
                if (done != SQLITE_OK && sqlite3_get_autocommit(db) == 0) {
                    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
                }
                return done;
            });
        }
        auto* opened = rc == SQLITE_OK ? new RegistryStore(db) : nullptr;
        if (opened != nullptr) rc = opened->Prepare() == ERROR_SUCCESS ? SQLITE_OK : SQLITE_ERROR;
        if (rc != SQLITE_OK) {
            openError = StatusOf(rc == SQLITE_OK ? SQLITE_ERROR : rc);
            if (openError == ERROR_SUCCESS) openError = ERROR_REGISTRY_IO_FAILED;
            delete opened;
            sqlite3_close_v2(db);
            return nullptr;
        }
        return opened;
    }();
    if (store == nullptr && error != nullptr) *error = openError;
    return store;
}

RegistryStore::RegistryStore(sqlite3* db) : db_(db) {}

RegistryStore* RegistryStore::OpenReadOnly(const std::string& path)
{
    const bool asItStands = !WalFilesThere(path);
    sqlite3* db = OpenReadOnlyConnection(path, asItStands);
    if (db == nullptr) return nullptr;
    auto* store = new RegistryStore(db);
    // Only reads can work, so only an existing schema will do.
    if (store->Prepare() != ERROR_SUCCESS) {
        for (sqlite3_stmt** slot : store->StatementSlots()) sqlite3_finalize(*slot);
        delete store;
        sqlite3_close_v2(db);
        return nullptr;
    }
    if (asItStands) store->asItStands_ = path;
    return store;
}

// Under mutex_. A writer that has come since the file was read as it stands
// changes it only through the WAL files it makes: from then on they are read.
void RegistryStore::FollowWriters()
{
    if (asItStands_.empty() || !WalFilesThere(asItStands_)) return;
    sqlite3* db = OpenReadOnlyConnection(asItStands_, false);
    if (db == nullptr) return;
    sqlite3* old = std::exchange(db_, db);
    const auto slots = StatementSlots();
    std::array<sqlite3_stmt*, slots.size()> kept{};
    for (size_t i = 0; i < slots.size(); ++i) kept[i] = std::exchange(*slots[i], nullptr);
    const bool prepared = Prepare() == ERROR_SUCCESS;
    // The statements of the connection that is not kept go with it.
    for (size_t i = 0; i < slots.size(); ++i) {
        sqlite3_finalize(prepared ? kept[i] : std::exchange(*slots[i], kept[i]));
    }
    if (!prepared) std::swap(db_, old);
    sqlite3_close_v2(old);
    if (prepared) asItStands_.clear();
}

std::array<sqlite3_stmt**, 7> RegistryStore::StatementSlots()
{
    return {&findKey_, &insertKey_, &getValue_, &setValue_, &begin_, &commit_, &rollback_};
}

LSTATUS RegistryStore::Prepare()
{
    const std::pair<sqlite3_stmt**, const char*> statements[] = {
        {&findKey_, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2"},
        {&insertKey_, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)"},
        {&getValue_, "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2"},
        // A value written again keeps the name it was created with, as on Windows.
        {&setValue_, "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"},
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&rollback_, "ROLLBACK"},
    };
    for (const auto& [stmt, sql] : statements) {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr) != SQLITE_OK) {
            return ERROR_REGISTRY_IO_FAILED;
        }
    }
    return ERROR_SUCCESS;
}

// Needs mutex_ held. When a component is missing, *found counts those that exist and *id is the
// last of them, which is where Create goes on: for A\B\C with only A present, *found is 1 and *id
// is A's row. An empty path yields the parent itself.
LSTATUS RegistryStore::FindLocked(int64_t parent, const std::vector<RegName>& path, size_t* found, int64_t* id)
{
    *found = 0;
    *id = parent;
    for (const RegName& part : path) {
        const std::string child = ChildKey(*id, part.fold);
        if (auto known = knownKeys_.find(child); known != knownKeys_.end()) {
            *id = known->second;
            ++*found;
            continue;
        }
        // Scoped to one round of the loop, so the statement is reset before the next component
        // uses it.
        Statement find(findKey_);
        sqlite3_bind_int64(*find, 1, *id);
        BindText(*find, 2, part.fold);
        const int rc = sqlite3_step(*find);
        if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
        if (rc != SQLITE_ROW) return StatusOf(rc);
        *id = sqlite3_column_int64(*find, 0);
        knownKeys_.emplace(child, *id);  // a committed row: only what is committed is read here
        ++*found;
    }
    return ERROR_SUCCESS;
}

std::string RegistryStore::ChildKey(int64_t parent, const std::string& fold)
{
    std::string key = std::to_string(parent);
    // The id is all digits, so the first backslash ends it and two different pairs cannot give the
    // same string: 1 with "2A" is 1\2A, 12 with "A" is 12\A.
    key += '\\';
    key += fold;
    return key;
}

LSTATUS RegistryStore::Find(int64_t parent, const std::vector<RegName>& path, int64_t* id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FollowWriters();
    size_t found = 0;
    return FindLocked(parent, path, &found, id);
}

LSTATUS RegistryStore::Create(int64_t parent, const std::vector<RegName>& path, int64_t* id, bool* created)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FollowWriters();
    *created = false;
    size_t found = 0;
    // Keys are never removed, so one that exists can be opened without a write.
    LSTATUS status = FindLocked(parent, path, &found, id);
    if (status != ERROR_FILE_NOT_FOUND) return status;
    if (int rc = sqlite3_step(begin_); sqlite3_reset(begin_), rc != SQLITE_DONE) return StatusOf(rc);
    // Another process may have created part of the path since.
    status = FindLocked(parent, path, &found, id);
    std::vector<std::pair<std::string, int64_t>> inserted;
    for (size_t i = found; status == ERROR_FILE_NOT_FOUND && i < path.size(); ++i) {
        const int64_t parentId = *id;
        Statement insert(insertKey_);
        sqlite3_bind_int64(*insert, 1, *id);
        BindText(*insert, 2, path[i].text);
        BindText(*insert, 3, path[i].fold);
        const int rc = sqlite3_step(*insert);
        if (rc != SQLITE_DONE) {
            status = StatusOf(rc);
            break;
        }
        *id = sqlite3_last_insert_rowid(db_);
        inserted.emplace_back(ChildKey(parentId, path[i].fold), *id);
        if (i + 1 == path.size()) {
            *created = true;
            status = ERROR_SUCCESS;
        }
    }
    if (status == ERROR_SUCCESS) {
        const int rc = sqlite3_step(commit_);
        sqlite3_reset(commit_);
        if (rc == SQLITE_DONE) {
            knownKeys_.insert(inserted.begin(), inserted.end());
            return ERROR_SUCCESS;
        }
        status = StatusOf(rc);
    }
    sqlite3_step(rollback_);
    sqlite3_reset(rollback_);
    *created = false;
    return status;
}

LSTATUS RegistryStore::GetValue(int64_t key, const RegName& name, DWORD* type, std::string* data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    FollowWriters();
    Statement get(getValue_);
    sqlite3_bind_int64(*get, 1, key);
    BindText(*get, 2, name.fold);
    const int rc = sqlite3_step(*get);
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return StatusOf(rc);
    *type = static_cast<DWORD>(sqlite3_column_int64(*get, 0));
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(*get, 1));
    data->assign(bytes != nullptr ? bytes : "", static_cast<size_t>(sqlite3_column_bytes(*get, 1)));
    return ERROR_SUCCESS;
}

LSTATUS RegistryStore::SetValue(int64_t key, const RegName& name, DWORD type, std::string_view data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Statement set(setValue_);
    sqlite3_bind_int64(*set, 1, key);
    BindText(*set, 2, name.text);
    BindText(*set, 3, name.fold);
    sqlite3_bind_int64(*set, 4, type);
    if (data.empty()) {
        // An empty view may hold a null pointer, which SQLite would bind as NULL and the NOT NULL
        // column would refuse; this binds an empty blob instead.
        sqlite3_bind_zeroblob(*set, 5, 0);
    } else {
        sqlite3_bind_blob64(*set, 5, data.data(), data.size(), SQLITE_STATIC);
    }
    return StatusOf(sqlite3_step(*set));
}

}  // namespace winport::detail
