// Who may serve and use a pipe on Linux: the folder of the sockets, the user
// at the other end of a connection, and what lies at a socket's path.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "debug_capture.h"
#include "windows_api.h"

namespace {

namespace fs = std::filesystem;

constexpr DWORD kClientFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
// Serves as user id and as group id wherever a test needs somebody other than the current user.
constexpr uid_t kNobody = 65534;

// Sets (or, with nullopt, unsets) an environment variable for a scope.
class EnvScope {
public:
    // Copies the old value into a string before changing anything, because the pointer from getenv
    // may no longer hold it after setenv.
    EnvScope(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    // A variable that was unset before is unset again, not left as an empty string; the two can
    // mean different things to the code under test.
    ~EnvScope()
    {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the scope; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Gives each test a fresh private folder for its sockets and files, and short forms of the two
// calls that create and open a pipe.
class PipeAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern must be a writable array, and it
        // creates the folder with mode 0700.
        char pattern[] = "/tmp/pipe-access-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates the single instance that the name allows, so a second Serve on the same name needs
    // the first handle closed. The caller owns the handle.
    static HANDLE Serve(const std::wstring& name)
    {
        return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    }
    // Does not call WaitNamedPipeW first, so the result and the last error come from CreateFileW
    // alone.
    static HANDLE Open(const std::wstring& name)
    {
        return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, kClientFlags,
                           nullptr);
    }

    std::string dir_;
};

// Without WINPORT_PIPE_DIR the sockets live in the user's runtime folder,
// or in /tmp/winport-<uid> when there is none.
TEST_F(PipeAccess, DefaultFolderIsTheUsersOwn)
{
    const std::string runtime = dir_ + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    struct Case {
        std::optional<std::string> runtimeDir;
        std::string folder;
    };
    const std::string fallback = "/tmp/winport-" + std::to_string(getuid());
    // A relative XDG_RUNTIME_DIR counts as none: the last row expects the same fallback folder as
    // the unset one.
    const Case cases[] = {
        {runtime, runtime + "/winport"},
        {std::nullopt, fallback},
        {std::string("relative/run"), fallback},
    };
    EnvScope noDir("WINPORT_PIPE_DIR", std::nullopt);
    for (const Case& c : cases) {
        EnvScope env("XDG_RUNTIME_DIR", c.runtimeDir);
        // The mixed case is deliberate: the socket is looked for below as folder-test-<pid>, in
        // lower case. The process id keeps parallel runs apart in the shared fallback folder.
        const std::wstring name = L"\\\\.\\pipe\\Folder-Test-" + std::to_wstring(getpid());
        HANDLE server = Serve(name);
        ASSERT_NE(server, INVALID_HANDLE_VALUE) << c.folder;
        struct stat st;
        EXPECT_EQ(stat((c.folder + "/folder-test-" + std::to_string(getpid())).c_str(), &st), 0) << c.folder;
        EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.folder;
        ASSERT_EQ(stat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.folder;
        // The last two rows use the same folder and name, and only one instance is allowed, so
        // each row must give up its server before the next.
        CloseHandle(server);
    }
}

// A folder that is not this user's private directory serves nobody, and
// says so once.
TEST_F(PipeAccess, ForeignOrOpenFolderIsRefusedWithOneLine)
{
    // The link's target is itself a private folder of this user, so that row can only be refused
    // for being a link.
    const std::string elsewhere = dir_ + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* what;
        // Puts the unsuitable object at the given path, where the pipe folder would otherwise be.
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"symlink", [&](const std::string& at) { ASSERT_EQ(symlink(elsewhere.c_str(), at.c_str()), 0); }},
        {"file", [](const std::string& at) { std::ofstream(at) << "x"; }},
        {"open folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); chmod(at.c_str(), 0755); }},
        {"another user's folder",
         [](const std::string& at) {
             ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
             if (chown(at.c_str(), kNobody, kNobody) != 0) GTEST_SKIP() << "needs root to give a folder away";
         }},
    };
    EnvScope noDir("WINPORT_PIPE_DIR", std::nullopt);
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new path for each row (run1, run2 and so on), so that each refusal is the first for
        // its folder and its line can be expected again.
        const std::string runtime = dir_ + "/run" + std::to_string(++serial);
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        c.make(runtime + "/winport");
        // GTEST_SKIP inside the lambda leaves only the lambda, so the test has to return here
        // itself. The row that needs root stands last, so the others have run by then.
        if (::testing::Test::IsSkipped()) return;
        EnvScope env("XDG_RUNTIME_DIR", runtime);
        winport::DebugCapture capture;
        const std::wstring name = L"\\\\.\\pipe\\refused";
        // Three rounds of serving, waiting and opening make nine refused calls, which together may
        // log just the one line counted below.
        for (int attempt = 0; attempt < 3; ++attempt) {
            EXPECT_EQ(Serve(name), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
            EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 0));
            EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        }
        EXPECT_EQ(capture.Count("winport: pipe folder " + runtime +
                                "/winport refused: not a directory of this user closed to group and others\n"),
                  1u);
    }
}

// Only a stale socket is replaced; a file or a link at the socket's path stays
// and the pipe is refused.
TEST_F(PipeAccess, OnlyAStaleSocketIsReplaced)
{
    EnvScope env("WINPORT_PIPE_DIR", dir_);
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "keep me";
    std::ofstream(dir_ + "/notes") << "my notes";
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
    // Both names map straight to paths in dir_: the pipe "notes" would need its socket where the
    // file notes already lies.
    for (const char* name : {"notes", "link"}) {
        SCOPED_TRACE(name);
        const std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(name, name + std::strlen(name));
        EXPECT_EQ(Serve(pipe), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    std::string text;
    std::getline(std::ifstream(dir_ + "/notes"), text);
    EXPECT_EQ(text, "my notes");
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link"));
    // Reads the link's target too, since a server that followed the link could have damaged that
    // file while leaving the link in place.
    std::getline(std::ifstream(target), text);
    EXPECT_EQ(text, "keep me");

    // A socket nobody listens on any more.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string stale = dir_ + "/stale";
    // copy adds no terminating NUL; the zeroed address supplies it.
    stale.copy(address.sun_path, stale.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket leaves its file behind, which is just what a server that died
    // would leave.
    close(fd);
    HANDLE server = Serve(L"\\\\.\\pipe\\stale");
    EXPECT_NE(server, INVALID_HANDLE_VALUE);
    CloseHandle(server);
}

// A child process that ends with the test.
struct Child {
    // Stays -1 until fork and is 0 in the child. The destructor acts on positive values only,
    // because kill with 0 or -1 would signal a whole group of processes.
    pid_t pid = -1;
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            // Reaps the killed child, so that no zombie is left for the rest of the run.
            waitpid(pid, nullptr, 0);
        }
    }
};

// A server of another user in a shared folder never gets our client.
TEST_F(PipeAccess, ClientRefusesAServerOfAnotherUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    // Lets the other user create a socket here, as in /tmp. A folder named by WINPORT_PIPE_DIR is
    // expected to work even when it is open like this, unlike the default folder.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    EnvScope env("WINPORT_PIPE_DIR", dir_);
    // Filled in before the fork, so the child needs no string work or allocation.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ + "/shared";
    path.copy(address.sun_path, path.size());
    // Carries one byte from the child once it listens, so the parent does not try the pipe too
    // early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    Child child;
    child.pid = fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        // Only system calls from here on: the parent has other threads.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) _exit(1);
        // Opens the socket to everybody, so that file permissions cannot be the reason our client
        // is refused.
        fchmod(fd, 0777);
        chmod(address.sun_path, 0777);
        if (write(ready[1], "r", 1) != 1) _exit(1);
        // Greets whoever connects and never ends by itself; the Child destructor kills it.
        for (;;) {
            const int client = accept(fd, nullptr, nullptr);
            if (client >= 0) (void)!write(client, "stolen", 6);
        }
    }
    // With the parent's write end closed, a child that exits early makes the read return 0, and
    // the test fails instead of hanging.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);

    // The wait succeeds because somebody does listen there. The check of the server's user shows
    // only when the pipe is opened.
    EXPECT_TRUE(WaitNamedPipeW(L"\\\\.\\pipe\\shared", 0));
    EXPECT_EQ(Open(L"\\\\.\\pipe\\shared"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// A client of another user never reaches our server instance.
TEST_F(PipeAccess, ServerTurnsAwayAClientOfAnotherUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    EnvScope env("WINPORT_PIPE_DIR", dir_);
    HANDLE server = Serve(L"\\\\.\\pipe\\guarded");
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    const std::string path = dir_ + "/guarded";
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);  // so that only the peer check stands in the way
    // The accept must be pending before the foreign client comes, so that the event can show
    // whether that client was taken for a real one.
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(ConnectNamedPipe(server, &ov));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // If the alarm ends the child, WIFEXITED below is false. The exit codes name the step that
        // failed otherwise: 10 for changing user, 11 for connecting, 12 for a read that did not
        // end cleanly.
        alarm(10);  // a server that let it in would keep it waiting
        // The group goes first, because after setuid the process may no longer change it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
        char byte;
        // Turned away: the server closes the connection without a byte.
        _exit(read(fd, &byte, 1) == 0 ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The same accept has to stay pending: a client that is turned away must not use up the only
    // instance.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "the instance still waits";

    // Our own user still gets through.
    HANDLE client = Open(L"\\\\.\\pipe\\guarded");
    EXPECT_NE(client, INVALID_HANDLE_VALUE);
    // Completes the accept begun before the foreign client, without a second ConnectNamedPipe.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(client);
    CloseHandle(server);
    CloseHandle(ov.hEvent);
}

}  // namespace
