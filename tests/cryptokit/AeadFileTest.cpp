/*
 * Checks the file encrypt and decrypt calls by comparing the files they write with the in-memory
 * call's results, and by looking at what a failure leaves on disk. Both use the fixture's key, IV
 * and AAD, so ciphertext and tag must be identical. The calls return the number of bytes
 * processed, or -1. Several tests end by counting the folder's entries, which catches a temporary
 * file left behind.
 */
#include "cryptokit/AeadFileFixture.h"

using namespace krysel_test;

namespace {

// Sizes around the 16-byte block and the file functions' internal chunk.
TEST_F(AeadFile, MatchesBufferEncryptionAndRoundTrips)
{
    // 20 ends inside a block and 32 is exactly two blocks. The last two are 262144 and 786437
    // bytes; the latter is 3 * 262144 + 5, so it ends inside a block as well.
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
        // Each size reuses the same names, so the count stays at three: plain, cipher and back.
        EXPECT_EQ(EntryCount(), 3u) << "no temporary file stays behind";
    }
}

TEST_F(AeadFile, EmptyFileGivesTheTagOfTheAadAlone)
{
    Write(Path("empty"), {});
    unsigned char tag[16], aadOnly[16];
    ASSERT_EQ(Encrypt(Path("empty"), Path("out"), tag), 0);
    // The output must be created even though there is nothing to write to it.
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
    // The input exists this time, so for encryption only the missing output folder can be the
    // cause of the -1.
    EXPECT_EQ(Encrypt(Path("plain"), Path("no-such-dir/out"), tag), -1);
    EXPECT_EQ(Decrypt(Path("plain"), Path("no-such-dir/out"), tag), -1);
    // Only plain is left: the failed calls created no output, temporary file or folder.
    EXPECT_EQ(EntryCount(), 1u);
}

TEST_F(AeadFile, IvLengthZeroGivesMinusOne)
{
    Write(Path("plain"), Pattern(20, 1));
    unsigned char tag[16] = {};
    EXPECT_EQ(Encrypt(Path("plain"), Path("out"), tag, 0), -1);
    EXPECT_EQ(Decrypt(Path("plain"), Path("out"), tag, 0), -1);
    // Called directly, as the helper would pass the AAD; a negative length must fail without it
    // too.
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

    // The second flip of the tag's bit restores it, so now only the changed AAD can make
    // decryption fail.
    aad_[0] ^= 1;
    tag[7] ^= 0x20;
    EXPECT_EQ(Decrypt(Path("cipher"), Path("existing"), tag), -1);
    EXPECT_EQ(Read(Path("existing")), before);
    EXPECT_EQ(EntryCount(), 3u) << "plain, cipher, existing";
}

TEST_F(AeadFile, DecryptionReplacesAnExistingOutput)
{
    Write(Path("plain"), Pattern(300, 4));
    // Longer than the 300-byte result, so old bytes left after the new end would show in the
    // comparison.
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
    // A folder cannot be replaced by the decrypted file. The three entries counted below are
    // plain, cipher and this folder.
    fs::create_directory(Path("a-folder"));
    EXPECT_EQ(Decrypt(Path("cipher"), Path("a-folder"), tag), -1);
    EXPECT_TRUE(fs::is_directory(Path("a-folder")));
    EXPECT_EQ(EntryCount(), 3u);
}

// The output may be the input itself: it is replaced only once the whole
// input has been read.
TEST_F(AeadFile, InputCanBeItsOwnOutput)
{
    const Bytes plain = Pattern(140000, 8);
    Write(Path("doc"), plain);
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("doc"), Path("doc"), tag), 140000);

    // Computed from the copy in memory, since doc itself now holds ciphertext.
    Bytes expected(plain.size());
    unsigned char expectedTag[16];
    ASSERT_EQ(vidizizoreri_aead_encrypt(901, plain.data(), 140000, aad_.data(), 7, key_.data(), iv_.data(), 12,
                                        expected.data(), expectedTag),
              140000);
    EXPECT_EQ(Read(Path("doc")), expected);
    EXPECT_EQ(Hex(tag, 16), Hex(expectedTag, 16));

    ASSERT_EQ(Decrypt(Path("doc"), Path("doc"), tag), 140000);
    EXPECT_EQ(Read(Path("doc")), plain);
    EXPECT_EQ(EntryCount(), 1u);
}

// Whatever makes a call fail, an existing output keeps its content.
TEST_F(AeadFile, FailedCallLeavesAnExistingOutputAsItWas)
{
    const Bytes before = Pattern(3000, 21);
    fs::create_directory(Path("a-folder"));
    unsigned char tag[16] = {};
    // Two kinds of bad input: a name that exists but is no file to read, and one that does not
    // exist.
    for (const std::string input : {"a-folder", "absent"}) {
        Write(Path("out"), before);
        EXPECT_EQ(Encrypt(Path(input), Path("out"), tag), -1) << input;
        EXPECT_EQ(Read(Path("out")), before) << input;
        EXPECT_EQ(Decrypt(Path(input), Path("out"), tag), -1) << input;
        EXPECT_EQ(Read(Path("out")), before) << input;
    }
    EXPECT_EQ(EntryCount(), 2u) << "a-folder, out";
}

// The temporary name does not grow with the output's: any name the folder
// takes can be written.
TEST_F(AeadFile, LongestOutputNameWorks)
{
    // File systems commonly stop at 255 characters, so a temporary name made by adding six or more
    // to this one would not fit.
    const std::string longName(250, 'n');
    Write(Path(longName), Pattern(10, 1));
    // Write reports no error, so the missing file is the sign that the name was refused.
    if (!fs::exists(Path(longName))) GTEST_SKIP() << "this system takes no name of 250 characters here";
    fs::remove(Path(longName));

    Write(Path("plain"), Pattern(5000, 6));
    unsigned char tag[16];
    ASSERT_EQ(Encrypt(Path("plain"), Path(longName), tag), 5000);
    // Input and output are the same here, so an existing file with the long name must be
    // replaceable too.
    ASSERT_EQ(Decrypt(Path(longName), Path(longName), tag), 5000);
    EXPECT_EQ(Read(Path(longName)), Pattern(5000, 6));
    EXPECT_EQ(EntryCount(), 2u);
}

}  // namespace
