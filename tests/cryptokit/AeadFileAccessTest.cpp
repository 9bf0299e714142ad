// File modes, a reader that blocks and a file-size limit: POSIX means of
// showing what the file functions leave on disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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
