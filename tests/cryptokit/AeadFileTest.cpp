#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "cryptokit/krysel.h"
#include "cryptokit/KryselTestUtil.h"

using namespace krysel_test;
namespace fs = std::filesystem;

namespace {

class AeadFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("krysel-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    static void Write(const std::string& path, const Bytes& data)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    static Bytes Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Names in the folder other than the ones a test made itself.
    size_t EntryCount() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    int Encrypt(const std::string& in, const std::string& out, unsigned char* tag, int ivLen = 12)
    {
        return vidizizoreri_aead_file_encrypt(901, in.c_str(), aad_.data(), 7, key_.data(), iv_.data(), ivLen,
                                              out.c_str(), tag);
    }
    int Decrypt(const std::string& in, const std::string& out, const unsigned char* tag, int ivLen = 12)
    {
        return vidizizoreri_aead_file_decrypt(901, in.c_str(), aad_.data(), 7, key_.data(), iv_.data(), ivLen,
                                              out.c_str(), tag);
    }

    fs::path dir_;
    Bytes key_ = Pattern(32, 11);
    Bytes iv_ = Pattern(16, 12);
    Bytes aad_ = Pattern(7, 13);
};

// Sizes around the 16-byte block and the file functions' internal chunk.
TEST_F(AeadFile, MatchesBufferEncryptionAndRoundTrips)
{
    for (size_t size : {size_t{0}, size_t{20}, size_t{32}, size_t{1} << 18, (size_t{3} << 18) + 5}) {
        const Bytes plain = Pattern(size, static_cast<unsigned>(size));
        Write(Path("plain"), plain);
        unsigned char tag[16] = {};
        ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), static_cast<int>(size)) << size;

        Bytes expected(size);
        unsigned char expectedTag[16];
        ASSERT_EQ(vidizizoreri_aead_encrypt(901, plain.data(), static_cast<int>(size), aad_.data(), 7, key_.data(),
                                            iv_.data(), 12, expected.data(), expectedTag),
                  static_cast<int>(size));
        EXPECT_EQ(Read(Path("cipher")), expected) << size;
        EXPECT_EQ(Hex(tag, 16), Hex(expectedTag, 16)) << size;

        ASSERT_EQ(Decrypt(Path("cipher"), Path("back"), tag), static_cast<int>(size)) << size;
        EXPECT_EQ(Read(Path("back")), plain) << size;
        EXPECT_EQ(EntryCount(), 3u) << "no temporary file stays behind";
    }
}

TEST_F(AeadFile, EmptyFileGivesTheTagOfTheAadAlone)
{
    Write(Path("empty"), {});
    unsigned char tag[16], aadOnly[16];
    ASSERT_EQ(Encrypt(Path("empty"), Path("out"), tag), 0);
    EXPECT_TRUE(fs::exists(Path("out")));
    EXPECT_EQ(fs::file_size(Path("out")), 0u);
    ASSERT_EQ(vidizizoreri_aead_encrypt(901, nullptr, 0, aad_.data(), 7, key_.data(), iv_.data(), 12, nullptr, aadOnly),
              0);
    EXPECT_EQ(Hex(tag, 16), Hex(aadOnly, 16));
}

TEST_F(AeadFile, MissingInputOrOutputFolderGivesMinusOne)
{
    Write(Path("plain"), Pattern(20, 1));
    unsigned char tag[16] = {};
    EXPECT_EQ(Encrypt(Path("absent"), Path("out"), tag), -1);
    EXPECT_EQ(Decrypt(Path("absent"), Path("out"), tag), -1);
    EXPECT_FALSE(fs::exists(Path("out")));
    EXPECT_EQ(Encrypt(Path("plain"), Path("no-such-dir/out"), tag), -1);
    EXPECT_EQ(Decrypt(Path("plain"), Path("no-such-dir/out"), tag), -1);
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(AeadFile, IvLengthZeroGivesMinusOne)
{
    Write(Path("plain"), Pattern(20, 1));
    unsigned char tag[16] = {};
    EXPECT_EQ(Encrypt(Path("plain"), Path("out"), tag, 0), -1);
    EXPECT_EQ(Decrypt(Path("plain"), Path("out"), tag, 0), -1);
    EXPECT_EQ(vidizizoreri_aead_file_encrypt(901, Path("plain").c_str(), nullptr, 0, key_.data(), iv_.data(), -3,
                                             Path("out").c_str(), tag),
              -1);
}

// A failed decryption leaves no plaintext behind: the output path is as it was.
TEST_F(AeadFile, TamperedTagLeavesTheOutputPathUntouched)
{
    Write(Path("plain"), Pattern(5000, 3));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 5000);
    tag[7] ^= 0x20;

    EXPECT_EQ(Decrypt(Path("cipher"), Path("fresh"), tag), -1);
    EXPECT_FALSE(fs::exists(Path("fresh")));

    const Bytes before = Pattern(64, 99);
    Write(Path("existing"), before);
    EXPECT_EQ(Decrypt(Path("cipher"), Path("existing"), tag), -1);
    EXPECT_EQ(Read(Path("existing")), before);

    aad_[0] ^= 1;
    tag[7] ^= 0x20;
    EXPECT_EQ(Decrypt(Path("cipher"), Path("existing"), tag), -1);
    EXPECT_EQ(Read(Path("existing")), before);
    EXPECT_EQ(EntryCount(), 3u) << "plain, cipher, existing";
}

TEST_F(AeadFile, DecryptionReplacesAnExistingOutput)
{
    Write(Path("plain"), Pattern(300, 4));
    Write(Path("back"), Pattern(5000, 5));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 300);
    ASSERT_EQ(Decrypt(Path("cipher"), Path("back"), tag), 300);
    EXPECT_EQ(Read(Path("back")), Pattern(300, 4));
}

TEST_F(AeadFile, OutputThatCannotBeReplacedGivesMinusOne)
{
    Write(Path("plain"), Pattern(30, 4));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path("cipher"), tag), 30);
    fs::create_directory(Path("a-folder"));
    EXPECT_EQ(Decrypt(Path("cipher"), Path("a-folder"), tag), -1);
    EXPECT_TRUE(fs::is_directory(Path("a-folder")));
    EXPECT_EQ(EntryCount(), 3u);
}

// A full disk must not be reported as a byte count.
TEST_F(AeadFile, WriteFailureGivesMinusOne)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // Small: the failure shows in the flush; large: in a write of a full chunk.
    for (size_t size : {size_t{20}, size_t{1} << 20}) {
        Write(Path("plain"), Pattern(size, 1));
        unsigned char tag[16];
        EXPECT_EQ(Encrypt(Path("plain"), "/dev/full", tag), -1) << size;
    }
}

}  // namespace
