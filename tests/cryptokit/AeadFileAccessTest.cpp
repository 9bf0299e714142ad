// File modes, a reader that blocks and a file-size limit: POSIX means of
// showing what the file functions leave on disk.
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <functional>
#include <future>
#include <thread>

#include "cryptokit/AeadFileFixture.h"

using namespace krysel_test;

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr int kCannotTakeUid = INT_MIN;

// Runs `call` in a child process as nobody when this runs as root, whom file
// modes do not bind, else as this user; kCannotTakeUid when it cannot.
int CallAsUnprivileged(const std::function<int()>& call)
{
    int fds[2];
    if (pipe(fds) != 0) return kCannotTakeUid;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int result = kCannotTakeUid;
        if (geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0)) {
            result = call();
        }
        const ssize_t ignored = write(fds[1], &result, sizeof result);
        static_cast<void>(ignored);
        _exit(0);
    }
    close(fds[1]);
    int result = kCannotTakeUid;
    if (pid < 0 || read(fds[0], &result, sizeof result) != sizeof result) result = kCannotTakeUid;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return result;
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }

private:
    mode_t old_;
};

// The result has the mode the output had; a new output the mode any new file
// gets under the umask.
TEST_F(AeadFile, OutputKeepsItsModeOrGetsANewFilesMode)
{
    struct Case {
        mode_t existing;  // 0: no output yet
        mode_t mask;
        mode_t expected;
    };
    const Case cases[] = {
        {0600, 022, 0600}, {0640, 022, 0640}, {0604, 077, 0604}, {0, 022, 0644}, {0, 077, 0600}, {0, 002, 0664},
    };
    Write(Path("plain"), Pattern(2000, 2));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 2000);
    for (const Case& c : cases) {
        UmaskScope mask(c.mask);
        for (const bool decrypt : {false, true}) {
            fs::remove(Path("out"));
            if (c.existing != 0) {
                Write(Path("out"), Pattern(10, 3));
                ASSERT_EQ(chmod(Path("out").c_str(), c.existing), 0);
            }
            const int got = decrypt ? Decrypt(Path("cipher"), Path("out"), tag) : Encrypt(Path("plain"), Path("out"), tag);
            ASSERT_EQ(got, 2000);
            EXPECT_EQ(ModeOf(Path("out")), c.expected)
                << (decrypt ? "decrypt" : "encrypt") << " existing " << std::oct << c.existing << " umask " << c.mask;
        }
    }
}

// While plaintext is being written it sits in a file only its owner can read,
// one that did not exist before.
TEST_F(AeadFile, PlaintextInTheMakingIsPrivate)
{
    const Bytes plain = Pattern(300000, 5);
    Write(Path("plain"), plain);
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 300000);
    const Bytes cipher = Read(Path("cipher"));
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);

    UmaskScope mask(022);
    auto result = std::async(std::launch::async, [&] { return Decrypt(Path("pipe"), Path("out"), tag); });
    const int fd = open(Path("pipe").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Half the ciphertext: the call now waits for the rest with its temporary file open.
    const size_t half = cipher.size() / 2;
    ASSERT_EQ(write(fd, cipher.data(), half), static_cast<ssize_t>(half));

    std::string temp;
    for (int i = 0; i < 1000 && temp.empty(); ++i) {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "plain" && name != "cipher" && name != "pipe") temp = entry.path().string();
        }
        if (temp.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(temp.empty()) << "no temporary file appeared";
    EXPECT_FALSE(fs::exists(Path("out")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp)));
    EXPECT_EQ(ModeOf(temp), 0600u);

    ASSERT_EQ(write(fd, cipher.data() + half, cipher.size() - half), static_cast<ssize_t>(cipher.size() - half));
    close(fd);
    ASSERT_EQ(result.get(), 300000);
    EXPECT_EQ(Read(Path("out")), plain);
    EXPECT_EQ(ModeOf(Path("out")), 0644u);
    EXPECT_FALSE(fs::exists(temp));
}

// Each kind of output path gets what a plain open for writing would give it;
// an ordinary file is still replaced by rename, and a failed decryption
// leaves every kind as it was.
TEST_F(AeadFile, EachKindOfOutputPathIsWrittenAsAPlainOpenWould)
{
    enum Written { ByRename, InPlace, Refused };
    struct Kind {
        const char* name;
        std::function<std::string()> make;  // the output path
        std::string alsoShows;              // another name that must show the output's content
        bool link;                          // the output path is a symbolic link and stays one
        bool unprivileged;                  // the call runs as a user file modes bind
        Written written;
    };
    const Bytes before = Pattern(77, 30);
    const Kind kinds[] = {
        {"ordinary file", [&] { Write(Path("out"), before); return Path("out"); }, "", false, false, ByRename},
        {"new file", [&] { return Path("out"); }, "", false, false, ByRename},
        {"symbolic link, relative, into another folder",
         [&] {
             fs::create_directory(Path("sub"));
             Write(Path("sub/target"), before);
             fs::create_symlink("sub/target", Path("link"));
             return Path("link");
         },
         Path("sub/target"), true, false, ByRename},
        {"symbolic link to no file yet",
         [&] {
             fs::create_symlink("target", Path("link"));
             return Path("link");
         },
         Path("target"), true, false, ByRename},
        {"link to a link",
         [&] {
             Write(Path("target"), before);
             fs::create_symlink(Path("target"), Path("first"));
             fs::create_symlink("first", Path("link"));
             return Path("link");
         },
         Path("target"), true, false, ByRename},
        {"second hard link",
         [&] {
             Write(Path("out"), before);
             fs::create_hard_link(Path("out"), Path("other"));
             return Path("out");
         },
         Path("other"), false, false, InPlace},
        {"writable file in a folder the user cannot write",
         [&] {
             fs::create_directory(Path("locked"));
             Write(Path("locked/out"), before);
             EXPECT_EQ(chmod(Path("locked/out").c_str(), 0666), 0);
             EXPECT_EQ(chmod(Path("locked").c_str(), 0555), 0);
             return Path("locked/out");
         },
         "", false, true, InPlace},
        {"read-only file",
         [&] {
             Write(Path("out"), before);
             EXPECT_EQ(chmod(Path("out").c_str(), 0444), 0);
             return Path("out");
         },
         "", false, true, Refused},
    };
    const Bytes plain = Pattern(150000, 31);
    Write(Path("plain"), plain);
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 150000);
    const Bytes cipher = Read(Path("cipher"));
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    unsigned char badTag[16];
    std::copy(tag, tag + 16, badTag);
    badTag[0] ^= 1;

    for (const Kind& kind : kinds) {
        struct Call {
            const char* what;
            bool decrypt;
            const unsigned char* tag;
            const Bytes* result;  // nullptr: the call fails
        };
        const Call calls[] = {{"encrypt", false, tag, &cipher},
                              {"decrypt", true, tag, &plain},
                              {"decrypt with a bad tag", true, badTag, nullptr}};
        for (const Call& call : calls) {
            const std::string out = kind.make();
            const Bytes old = Read(out);
            const bool existed = fs::exists(out);
            const ino_t inode = InodeOf(out);
            auto run = [&] {
                unsigned char t[16];
                std::copy(call.tag, call.tag + 16, t);
                return call.decrypt ? Decrypt(Path("cipher"), out, t) : Encrypt(Path("plain"), out, t);
            };
            const int got = kind.unprivileged ? CallAsUnprivileged(run) : run();
            chmod(Path("locked").c_str(), 0755);
            if (got == kCannotTakeUid) {
                ADD_FAILURE() << kind.name << ": running as root and cannot start a child as uid 65534";
                break;
            }
            const std::string what = std::string(kind.name) + ", " + call.what;
            const bool succeeds = kind.written != Refused && call.result != nullptr;
            EXPECT_EQ(got, succeeds ? 150000 : -1) << what;
            const Bytes& now = succeeds ? *call.result : old;
            EXPECT_EQ(Read(out), now) << what;
            if (!kind.alsoShows.empty()) {
                EXPECT_EQ(Read(kind.alsoShows), now) << what;
            }
            EXPECT_EQ(fs::is_symlink(out), kind.link) << what;
            if (succeeds && existed) {
                EXPECT_EQ(InodeOf(out) == inode, kind.written == InPlace) << what;
            } else if (!succeeds) {
                EXPECT_EQ(fs::exists(out), existed) << what;
                EXPECT_EQ(InodeOf(out), inode) << what;
            }
            for (const auto& entry : fs::directory_iterator(dir_)) {
                const std::string name = entry.path().filename().string();
                if (name != "plain" && name != "cipher") fs::remove_all(entry.path());
            }
        }
    }
}

// The result keeps the output's owner and group: root's renamed file takes
// them over, and a user whose new file cannot take them writes in place.
TEST_F(AeadFile, OutputKeepsItsOwner)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    Write(Path("plain"), Pattern(3000, 34));
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    struct Case {
        const char* who;
        uid_t owner;         // the output's owner and group
        bool unprivileged;   // the call runs as nobody
    } cases[] = {{"root, output of nobody", 65534, false}, {"nobody, writable output of root", 0, true}};
    for (const Case& c : cases) {
        Write(Path("out"), Pattern(10, 35));
        ASSERT_EQ(chown(Path("out").c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(Path("out").c_str(), 0666), 0);
        auto run = [&] {
            unsigned char tag[16];
            return Encrypt(Path("plain"), Path("out"), tag);
        };
        ASSERT_EQ(c.unprivileged ? CallAsUnprivileged(run) : run(), 3000) << c.who;
        struct stat st;
        ASSERT_EQ(stat(Path("out").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner) << c.who;
        EXPECT_EQ(st.st_gid, c.owner) << c.who;
        EXPECT_EQ(st.st_mode & 07777, 0666u) << c.who;
        EXPECT_EQ(fs::file_size(Path("out")), 3000u) << c.who;
        EXPECT_EQ(EntryCount(), 2u) << c.who;
    }
}

// A FIFO or a device stays what it is and gets the result only once it is
// complete: a failed decryption writes nothing to it, as it cannot be undone.
TEST_F(AeadFile, FifoAndDeviceOutputsGetOnlyAVerifiedResult)
{
    const Bytes plain = Pattern(200000, 32);
    Write(Path("plain"), plain);
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 200000);
    const Bytes cipher = Read(Path("cipher"));
    unsigned char badTag[16];
    std::copy(tag, tag + 16, badTag);
    badTag[15] ^= 0x80;

    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    // A device of our own where this may make one (root), else the system's
    // null device, which a user cannot replace anyway.
    std::string device = Path("null");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        if (geteuid() == 0) GTEST_SKIP() << "running as root and cannot make a device node";
        device = "/dev/null";
    }
    struct Call {
        const char* what;
        bool decrypt;
        const unsigned char* tag;
        const Bytes* result;
    };
    const Bytes none;
    const Call calls[] = {
        {"encrypt", false, tag, &cipher}, {"decrypt", true, tag, &plain}, {"decrypt with a bad tag", true, badTag, &none}};
    for (const Call& call : calls) {
        unsigned char t[16];
        std::copy(call.tag, call.tag + 16, t);
        const int expected = call.result == &none ? -1 : 200000;

        auto reader = std::async(std::launch::async, [&] { return Read(Path("pipe")); });
        const int got = call.decrypt ? Decrypt(Path("cipher"), Path("pipe"), t) : Encrypt(Path("plain"), Path("pipe"), t);
        if (reader.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Lets the reader go before failing.
            close(open(Path("pipe").c_str(), O_WRONLY | O_NONBLOCK));
            FAIL() << "the FIFO's reader got no end of file: " << call.what;
        }
        EXPECT_EQ(got, expected) << "FIFO, " << call.what;
        EXPECT_EQ(reader.get(), *call.result) << "FIFO, " << call.what;
        EXPECT_EQ(fs::symlink_status(Path("pipe")).type(), fs::file_type::fifo) << call.what;

        std::copy(call.tag, call.tag + 16, t);
        const int toDevice = call.decrypt ? Decrypt(Path("cipher"), device, t) : Encrypt(Path("plain"), device, t);
        EXPECT_EQ(toDevice, expected) << "device, " << call.what;
        EXPECT_EQ(fs::symlink_status(device).type(), fs::file_type::character) << call.what;
        EXPECT_EQ(EntryCount(), device == Path("null") ? 4u : 3u) << "plain, cipher, pipe and the device";
    }
}

// An output written in place may be the input itself: the input is read
// whole before the output is truncated.
TEST_F(AeadFile, InputCanBeItsOwnOutputWhenWrittenInPlace)
{
    const Bytes plain = Pattern(300000, 33);
    Write(Path("doc"), plain);
    fs::create_hard_link(Path("doc"), Path("other"));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("doc"), Path("doc"), tag), 300000);
    EXPECT_NE(Read(Path("other")), plain);
    ASSERT_EQ(Decrypt(Path("other"), Path("doc"), tag), 300000);
    EXPECT_EQ(Read(Path("other")), plain);
    EXPECT_EQ(fs::hard_link_count(Path("doc")), 2u);
}

// Writes that fail (here past the process's file-size limit, as on a full
// disk) give -1 and leave the output as it was.
TEST_F(AeadFile, WriteFailureGivesMinusOneAndKeepsTheOutput)
{
    const Bytes before = Pattern(8, 9);
    // Small: the failure shows in the flush; large: in a write of a full chunk.
    for (size_t size : {size_t{20}, size_t{1} << 20}) {
        Write(Path("plain"), Pattern(size, 1));
        Write(Path("out"), before);
        unsigned char tag[16];
        ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), static_cast<int>(size));

        rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 16;
        void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int encrypted = Encrypt(Path("plain"), Path("out"), tag);
        const int decrypted = Decrypt(Path("cipher"), Path("out"), tag);
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(encrypted, -1) << size;
        EXPECT_EQ(decrypted, -1) << size;
        EXPECT_EQ(Read(Path("out")), before) << size;
        EXPECT_EQ(EntryCount(), 3u) << "plain, cipher, out";
    }
}

}  // namespace
