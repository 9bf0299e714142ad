// The Linux layer's own registry store: processes sharing it, elevation,
// the stored bytes and the identity behind HKEY_CURRENT_USER.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "RegistryTestUtil.h"
#include "windows_api.h"

// Tests a registry kept in an SQLite file by driving it from this process and from child processes
// that run the REGISTRY_CHILD program. A child gets its store through the environment and reports
// through a pipe and its exit code, so a test reads the output first and then calls Wait, which
// reaps the child and closes the pipe. Some tests open the SQLite file directly to check what was
// really stored. The read-only tests work on a temporary store of their own, while the others
// share the one WINPORT_REGISTRY names.
extern char** environ;

namespace {

using tz6test::CreateKey;
using tz6test::QueryValue;
using tz6test::SetValue;
using tz6test::WideBytes;

// Cuts each wide character to one char, so the result is faithful for ASCII text only.
std::string Narrow(const std::wstring& wide) { return std::string(wide.begin(), wide.end()); }

// A running child process with its standard output on a pipe.
struct Child {
    // Stays -1 until a child is started; ReadOnlyStore::TearDown relies on this to tell whether
    // there is a holder to kill.
    pid_t pid = -1;
    FILE* out = nullptr;

    // `store`, when given, is the child's WINPORT_REGISTRY, which it opens at
    // the wall-clock time `startAtMs` (since the epoch).
    static Child Start(const std::vector<std::string>& args, const std::string& store = "", int64_t startAtMs = 0)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv{const_cast<char*>(REGISTRY_CHILD)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env;
        // Without a store of its own the child inherits the environment unchanged and opens the
        // same registry as this process. With one, the inherited entry is left out (17 is the
        // length of "WINPORT_REGISTRY="), so that the name does not occur twice.
        for (char** e = environ; *e != nullptr; ++e) {
            if (store.empty() || std::strncmp(*e, "WINPORT_REGISTRY=", 17) != 0) env.emplace_back(*e);
        }
        if (!store.empty()) {
            env.push_back("WINPORT_REGISTRY=" + store);
            env.push_back("TZ6_START_AT_MS=" + std::to_string(startAtMs));
        }
        // The pointers refer into the strings of env, so they are taken only once env is complete:
        // a later push_back could move the strings.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        Child child;
        EXPECT_EQ(posix_spawn(&child.pid, REGISTRY_CHILD, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // While the parent kept its own copy of the write end, reads from the pipe would never
        // reach end of file, and Line and Rest would block after the child had ended.
        close(fds[1]);
        child.out = fdopen(fds[0], "r");
        return child;
    }
    // As `uid` (unless -1) on `store`, the debug output on standard error,
    // and both on the pipe; exits with kCannotTakeUid when it cannot take the uid.
    static Child StartAs(uid_t uid, const std::vector<std::string>& args, const std::string& store)
    {
        // The argument and environment arrays are built before the fork, so that the child makes
        // only plain system calls between fork and execve and allocates no memory.
        std::vector<char*> argv{const_cast<char*>(REGISTRY_CHILD)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env{"WINPORT_REGISTRY=" + store, "WINPORT_DEBUG_OUTPUT=stderr"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "WINPORT_REGISTRY=", 17) != 0 && std::strncmp(*e, "WINPORT_DEBUG_OUTPUT=", 21) != 0) {
                env.emplace_back(*e);
            }
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        Child child;
        child.pid = fork();
        if (child.pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups or gid. The first call that fails ends the chain.
            if (uid != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) {
                // _exit, unlike exit, runs no exit handlers and flushes no stdio buffers, which
                // here are copies of the parent's.
                _exit(kCannotTakeUid);
            }
            execve(REGISTRY_CHILD, argv.data(), envp.data());
            // Reached only when execve itself failed.
            _exit(127);
        }
        close(fds[1]);
        child.out = fdopen(fds[0], "r");
        return child;
    }
    static constexpr int kCannotTakeUid = 77;

    // Blocks until the write end of the pipe is closed, in practice until the child ends. A blank
    // line does not stop it, because Line returns that as "\n" and not as an empty string.
    std::string Rest()
    {
        std::string all;
        for (std::string line = Line(); !line.empty(); line = Line()) all += line;
        return all;
    }
    // Keeps the newline and returns an empty string at end of file. A line over 255 characters
    // comes back in pieces, so a test that compares one whole line needs it shorter than that.
    std::string Line()
    {
        char line[256];
        return std::fgets(line, sizeof line, out) != nullptr ? std::string(line) : std::string();
    }
    // Returns the exit code, or the negated signal number when a signal ended the child: -9 after
    // SIGKILL. The pipe is closed only after the child has ended, since a child still writing
    // would otherwise get SIGPIPE. Call it once per child, and read long output beforehand,
    // because a child blocked on a full pipe does not exit.
    int Wait()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        std::fclose(out);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
};

// The four bytes in the machine's own order: 41 gives 29 00 00 00 in hex on a little-endian
// processor.
std::vector<BYTE> Dword(DWORD value)
{
    return std::vector<BYTE>(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + 4);
}

using RegistryStore = tz6test::OwnKeyTest;

TEST_F(RegistryStore, TwoProcessesSeeEachOthersWrites)
{
    ASSERT_EQ(SetValue(key_, L"fromParent", REG_DWORD, Dword(41)), ERROR_SUCCESS);
    // The name is asked for in another case than it was written in, so this also checks that
    // lookups ignore case.
    Child reader = Child::Start({"get", Narrow(path_), "FROMPARENT"});
    EXPECT_EQ(reader.Line(), "41\n");
    EXPECT_EQ(reader.Wait(), 0);
    Child writer = Child::Start({"set", Narrow(path_), "fromChild", "42"});
    ASSERT_EQ(writer.Wait(), 0);
    EXPECT_EQ(QueryValue(key_, L"fromChild").data, Dword(42));
    // A key another process makes after this one looked for it in vain.
    HKEY late = nullptr;
    ASSERT_EQ(RegOpenKeyExW(key_, L"late\\deeper", 0, KEY_READ, &late), ERROR_FILE_NOT_FOUND);
    Child maker = Child::Start({"set", Narrow(path_ + L"\\late\\deeper"), "v", "7"});
    ASSERT_EQ(maker.Wait(), 0);
    ASSERT_EQ(RegOpenKeyExW(key_, L"late\\deeper", 0, KEY_READ, &late), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(late, L"v").data, Dword(7));
    RegCloseKey(late);
}

TEST_F(RegistryStore, ConcurrentWritersOfEightProcessesLoseNothing)
{
    constexpr int kWriters = 8, kValues = 1000;
    std::vector<Child> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(Child::Start({"write-many", Narrow(path_), "w" + std::to_string(w), std::to_string(kValues)}));
    }
    for (auto& writer : writers) {
        const std::string said = writer.Line();
        EXPECT_EQ(writer.Wait(), 0) << said;
    }
    // Counted rather than expected one by one, so that a broken store gives one failure and not up
    // to 8000.
    int missing = 0;
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValues; ++i) {
            const std::wstring name = L"w" + std::to_wstring(w) + L"-" + std::to_wstring(i);
            missing += QueryValue(key_, name.c_str()).data != Dword(static_cast<DWORD>(i));
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST(RegistryStoreOpen, ProcessesOpeningANewStoreTogetherAllGetIt)
{
    const std::string fresh = std::string(std::getenv("WINPORT_REGISTRY")) + ".fresh-" + std::to_string(getpid());
    for (int round = 0; round < 3; ++round) {
        // The side files go too: SQLite could otherwise try to apply a left-over -wal to the new
        // database.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((fresh + suffix).c_str());
        // All of them open the new store at the same moment.
        using namespace std::chrono;
        // The 300 ms leave time to spawn all eight children before the common start.
        const int64_t at = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + 300;
        std::vector<Child> openers;
        for (int p = 0; p < 8; ++p) {
            openers.push_back(Child::Start({"write-many", "Software\\new", "p" + std::to_string(p), "20"}, fresh, at));
        }
        for (auto& opener : openers) {
            const std::string said = opener.Line();
            EXPECT_EQ(opener.Wait(), 0) << "round " << round << ": " << said;
        }
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((fresh + suffix).c_str());
}

TEST_F(RegistryStore, AWriterKilledMidTransactionLeavesASoundStore)
{
    Child writer = Child::Start({"write-until-killed", Narrow(path_)});
    int committed = 0;
    while (committed < 20 && !writer.Line().empty()) ++committed;
    kill(writer.pid, SIGKILL);
    // Lines still in the pipe are commits too.
    while (!writer.Line().empty()) ++committed;
    // The negative result shows that the signal ended the writer, and that it had not finished or
    // failed by itself before.
    EXPECT_EQ(writer.Wait(), -SIGKILL);
    ASSERT_GE(committed, 20);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(std::getenv("WINPORT_REGISTRY"), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 60000);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    // SQLite answers with the single row "ok" when it finds no damage, and with descriptions of
    // the problems otherwise.
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    // Only commits the writer reported are checked. One made just before the kill but not yet
    // printed may be there as well, and is not counted.
    for (int i = 0; i < committed; ++i) {
        const auto read = QueryValue(key_, (L"big-" + std::to_wstring(i)).c_str());
        ASSERT_EQ(read.status, ERROR_SUCCESS) << i;
        // Each value is 512 KiB of one repeated byte that differs from its neighbours': big-250
        // holds 250, big-251 holds 0 and big-252 holds 1. A torn or swapped value would therefore
        // show.
        ASSERT_EQ(read.data, std::vector<BYTE>(512 * 1024, static_cast<BYTE>(i % 251))) << i;
    }
}

TEST_F(RegistryStore, StringsAreStoredAsUtf16LeAndNamesKeepTheirCase)
{
    const wchar_t pair[] = {L'a', 0xD83D, 0xDE00, 0};
    ASSERT_EQ(SetValue(key_, L"MixedCase", REG_SZ, WideBytes(pair, 4)), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key_, L"Empty", REG_SZ, WideBytes(L"", 1)), ERROR_SUCCESS);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(std::getenv("WINPORT_REGISTRY"), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // The fold column is matched in upper case while name keeps the case as written. Other keys in
    // the shared store may hold the same names, so the highest key number with a MIXEDCASE value
    // is taken as this test's key. Sorting by fold puts EMPTY first, the order in which the rows
    // are read below.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name, data FROM vals WHERE fold IN ('MIXEDCASE', 'EMPTY') "
                                     "AND key = (SELECT max(key) FROM vals WHERE fold = 'MIXEDCASE') ORDER BY fold",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    // Each call steps to the next row. Both columns are copied into strings at once, because the
    // next step makes SQLite's pointers invalid. The blob pointer is null for a blob of no bytes.
    auto row = [&] {
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
        return std::make_pair(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))),
                              std::string(bytes ? bytes : "", sqlite3_column_bytes(stmt, 1)));
    };
    EXPECT_EQ(row(), std::make_pair(std::string("Empty"), std::string("\0\0", 2)));
    // Four UTF-16 units make eight bytes, low byte first: 61 00, 3D D8, 00 DE and the terminator
    // 00 00. The length is given because the text contains zero bytes, at which the string would
    // otherwise end.
    EXPECT_EQ(row(), std::make_pair(std::string("MixedCase"), std::string("a\0\x3D\xD8\x00\xDE\0\0", 8)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(RegistryElevation, MachineKeysAreReadOnlyUnlessElevated)
{
    const std::wstring path = tz6test::UniqueTestPath(L"machine");
    // Appended without a separator, this names a key under HKEY_USERS that merely begins with the
    // user's SID. A check that compared only the prefix would wrongly take it for the user's own
    // hive.
    const std::wstring otherHive = tz6test::CurrentSid() + L"Software";
    HKEY key = nullptr;
    const DWORD one = 1;
    auto set = [&](HKEY k) { return RegSetValueExW(k, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4); };
    setenv("WINPORT_ELEVATED", "0", 1);
    EXPECT_EQ(CreateKey(HKEY_LOCAL_MACHINE, path, &key), ERROR_ACCESS_DENIED);
    // Read access does not help here: the key does not exist yet, so the call would have to make
    // it.
    EXPECT_EQ(CreateKey(HKEY_LOCAL_MACHINE, path, &key, KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateKey(HKEY_CLASSES_ROOT, L"tz6-test", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateKey(HKEY_USERS, otherHive, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"", 0, KEY_ALL_ACCESS, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(set(HKEY_LOCAL_MACHINE), ERROR_ACCESS_DENIED);

    setenv("WINPORT_ELEVATED", "1", 1);
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    EXPECT_EQ(set(key), ERROR_SUCCESS);
    RegCloseKey(key);

    // Reading needs no elevation; a handle opened for reading stays read-only.
    setenv("WINPORT_ELEVATED", "0", 1);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(key, L"v").data, Dword(1));
    EXPECT_EQ(set(key), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

// Sorted, because readdir gives no fixed order and the tests compare whole listings. A folder that
// cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The last connection to close removes the -wal and -shm files; the layer's
// own connections stay open until their process ends.
void CloseCleanly(const std::string& store)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // SQLite does not read the file on opening. The query makes this connection really use the
    // database, so that closing it can fold the -wal back in and remove the side files.
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM keys", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// A store its process may read but not write: as nobody when this runs as
// root (whom file modes do not bind), else as this user, on a 0444 store in a
// folder open to all, so that only the open itself could make files there.
class ReadOnlyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/tz6-readonly-store-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
        store_ = dir_ + "/registry.sqlite3";
        // mkdtemp makes the folder accessible to its owner only, which would shut out a child
        // running under another uid.
        ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
        // A child seeds the store so that its files belong to the uid the later children run as,
        // and this process does not open it through the layer.
        Child seeder = Child::StartAs(uid_, {"set", "Software\\ro", "seeded", "41"}, store_);
        const std::string said = seeder.Rest();
        const int seeded = seeder.Wait();
        if (seeded == Child::kCannotTakeUid) {
            GTEST_SKIP() << "running as root, which ignores file modes, and cannot start a child as uid 65534";
        }
        ASSERT_EQ(seeded, 0) << said;
    }
    void TearDown() override
    {
        // The holder is killed and reaped before its files are removed; rmdir then needs the
        // folder empty.
        if (holder_.pid > 0) {
            kill(holder_.pid, SIGKILL);
            holder_.Wait();
        }
        for (const std::string& name : FilesIn(dir_)) std::remove((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }

    // False when this user would write it anyway.
    bool MakeReadOnly()
    {
        EXPECT_EQ(chmod(store_.c_str(), 0444), 0);
        // For a child under another uid the mode is enough. Otherwise the check uses the effective
        // ids, as opening a file does, and notices a user whose privileges override the mode.
        return uid_ != static_cast<uid_t>(-1) || faccessat(AT_FDCWD, store_.c_str(), W_OK, AT_EACCESS) != 0;
    }
    // Each run is a new process that opens the store afresh, so the debug line is expected again
    // at the start of each output.
    std::string Run(const std::vector<std::string>& args, int* exitCode)
    {
        Child child = Child::StartAs(uid_, args, store_);
        const std::string said = child.Rest();
        *exitCode = child.Wait();
        return said;
    }
    // The one debug line of a store opened read-only.
    std::string Why() const
    {
        return "winport: registry store " + store_ +
               " cannot be written (Permission denied): opened read-only, writes are refused\n";
    }

    // The value -1 tells StartAs to keep the current user.
    const uid_t uid_ = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
    std::string dir_;
    std::string store_;
    Child holder_;
};

const char* const kWritesAnyway = "this user may write a 0444 file, and is not root to start a child as another uid";

struct ReadOnlyCase {
    const char* name;
    bool closedCleanly;  // no -wal and -shm left
    bool writerHoldsIt;  // and its last commit is only in the -wal
};

class ReadOnlyStoreStates : public ReadOnlyStore, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyStoreStates, ReadsWorkWritesAreRefusedAndNoFileIsMade)
{
    const ReadOnlyCase& c = GetParam();
    if (c.closedCleanly) CloseCleanly(store_);
    if (c.writerHoldsIt) {
        holder_ = Child::StartAs(uid_, {"set-and-hold", "Software\\ro", "held", "43"}, store_);
        // Waiting for this line makes sure the value is committed before the files are listed and
        // the store loses its write permission.
        ASSERT_EQ(holder_.Line(), "held\n");
    }
    const std::vector<std::string> before = FilesIn(dir_);
    // One file is the store alone; three are the store with its -wal and -shm.
    ASSERT_EQ(before.size(), c.closedCleanly ? 1u : 3u);
    if (!MakeReadOnly()) GTEST_SKIP() << kWritesAnyway;

    struct Step {
        std::vector<std::string> args;
        int exitCode;
        std::string printed;
    };
    // A refused write to an existing key exits with ERROR_ACCESS_DENIED, which is 5. For a new key
    // the child already fails to open it, prints that 5 and exits with 2. The last read shows that
    // the refused write left 41 in place.
    std::vector<Step> steps = {
        {{"get", "Software\\ro", "seeded"}, 0, "41\n"},
        {{"set", "Software\\ro", "seeded", "42"}, ERROR_ACCESS_DENIED, ""},
        {{"set", "Software\\ro\\new", "v", "1"}, 2, "open failed 5\n"},
        {{"get", "Software\\ro", "seeded"}, 0, "41\n"},
    };
    // This commit is only in the -wal, so reading 43 shows that a read-only open takes in the -wal
    // and not just the main file.
    if (c.writerHoldsIt) steps.push_back({{"get", "Software\\ro", "held"}, 0, "43\n"});
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[2]);
        int exitCode = -1;
        EXPECT_EQ(Run(step.args, &exitCode), Why() + step.printed);
        EXPECT_EQ(exitCode, step.exitCode);
    }
    EXPECT_EQ(FilesIn(dir_), before);
}

INSTANTIATE_TEST_SUITE_P(, ReadOnlyStoreStates,
                         ::testing::Values(ReadOnlyCase{"AfterACleanClose", true, false},
                                           ReadOnlyCase{"LeftByAProcessThatEnded", false, false},
                                           ReadOnlyCase{"WhileAWriterHoldsItOpen", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Read as the file stood while nobody had it open; a writer that comes later
// makes the WAL files, and from then on its commits are seen.
TEST_F(ReadOnlyStore, AWriterThatComesLaterIsSeen)
{
    CloseCleanly(store_);
    if (!MakeReadOnly()) GTEST_SKIP() << kWritesAnyway;
    Child reader = Child::StartAs(uid_, {"get-until", "Software\\ro", "seeded", "42"}, store_);
    EXPECT_EQ(reader.Line(), Why());
    // Receiving the old value proves that the reader has the store open before the writer starts.
    // Without this wait it might open the store only afterwards, and the test would show nothing.
    EXPECT_EQ(reader.Line(), "41\n");
    ASSERT_EQ(FilesIn(dir_).size(), 1u);

    // Gives the owner write permission again for the new writer, while the reader keeps the store
    // it opened read-only.
    ASSERT_EQ(chmod(store_.c_str(), 0644), 0);
    int exitCode = -1;
    const std::string said = Run({"set", "Software\\ro", "seeded", "42"}, &exitCode);
    ASSERT_EQ(exitCode, 0) << said;
    EXPECT_EQ(reader.Line(), "42\n");
    EXPECT_EQ(reader.Wait(), 0);
}

TEST(LinuxIdentity, TheSidComesFromTheMachineIdAndTheUid)
{
    std::string machineId;
    std::ifstream("/etc/machine-id") >> machineId;
    if (machineId.size() < 24) GTEST_SKIP() << "no machine id";
    std::string expected = "S-1-5-21";
    // The first 24 hex digits are read as three numbers of eight digits each, printed in decimal:
    // "0000000a" becomes 10. The last part is the uid plus 1000, so uid 1000 gives 2000.
    for (int part = 0; part < 3; ++part) {
        expected += "-" + std::to_string(std::strtoul(machineId.substr(part * 8, 8).c_str(), nullptr, 16));
    }
    expected += "-" + std::to_string(1000 + geteuid());
    EXPECT_EQ(Narrow(tz6test::CurrentSid()), expected);

    WCHAR name[260];
    ULONG size = 260;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, name, &size));
    const std::string user = Narrow(name);
    // Drops the part up to the backslash. Without a backslash, find returns npos, adding 1 wraps
    // to 0, and the whole name is compared.
    EXPECT_EQ(user.substr(user.find('\\') + 1), getpwuid(geteuid())->pw_name);

    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token));
    // Read straight after the failed call, before another call can replace the error code.
    EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_FALSE(ImpersonateLoggedOnUser(token));
    EXPECT_TRUE(RevertToSelf());
}

}  // namespace
