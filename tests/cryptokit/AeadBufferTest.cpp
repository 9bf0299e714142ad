/*
 * Checks the in-memory AEAD encrypt and decrypt calls through their return values and output
 * buffers. Success returns the data length, so 0 is a success for empty data, and failure returns
 * -1. A parameterized suite ties each nid to its key length and known vectors. The tests after it
 * use nid 901 or 0 and cover AAD, IV lengths, empty data, tampering and bad arguments. Several of
 * them start from a Sample, which encrypts one message in its constructor, and then alter a member
 * or pass a bad argument.
 */
#include <gtest/gtest.h>

#include <memory>

#include "cryptokit/krysel.h"
#include "cryptokit/KryselTestUtil.h"

using namespace krysel_test;

namespace {

// The GCM reference vectors (McGrew and Viega): zero key, zero 12-byte IV.
struct NidCase {
    int nid;
    size_t keyLen;
    // Hex text, compared with what Hex returns: the tag when there is neither data nor AAD. The
    // two fields after it belong to one block of 16 zero bytes.
    const char* emptyTag;
    const char* zeroBlockCiphertext;
    const char* zeroBlockTag;
};

// The rows for 0 and -7 repeat the vectors of 901: these values are expected to act as 901 with
// its 32-byte key, not to fail.
const NidCase kNidCases[] = {
    {895, 16, "58e2fccefa7e3061367f1d57a4e7455a", "0388dace60b6a392f328c2b971b2fe78",
     "ab6e47d42cec13bdf53a67b21257bddf"},
    {898, 24, "cd33b28ac773f74ba00ed1f312572435", "98e7247c07f0fe411c267e4384b0f600",
     "2ff58d80033927ab8ef4d4587514f0fb"},
    {901, 32, "530f8afbc74536b9a963b4f1c4cb738b", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {0, 32, "530f8afbc74536b9a963b4f1c4cb738b", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {-7, 32, "530f8afbc74536b9a963b4f1c4cb738b", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
};

class NidChoice : public ::testing::TestWithParam<NidCase> {};

TEST_P(NidChoice, SelectsTheCipherAndReadsExactlyItsKeyLength)
{
    const NidCase& c = GetParam();
    // Exactly keyLen bytes on the heap: a longer read is caught by ASan.
    std::unique_ptr<unsigned char[]> key(new unsigned char[c.keyLen]());
    // The trailing () above zero-fills the key, so key, IV and data are all zero, as the vectors
    // require.
    const Bytes iv(12, 0);
    const Bytes zeros(16, 0);
    Bytes ct(16);
    unsigned char tag[16];

    // With length 0 the input and output pointers may both be null, and the 0 returned is the
    // length, not an error.
    EXPECT_EQ(vidizizoreri_aead_encrypt(c.nid, nullptr, 0, nullptr, 0, key.get(), iv.data(), 12, nullptr, tag), 0);
    EXPECT_EQ(Hex(tag, 16), c.emptyTag);

    ASSERT_EQ(vidizizoreri_aead_encrypt(c.nid, zeros.data(), 16, nullptr, 0, key.get(), iv.data(), 12, ct.data(), tag),
              16);
    EXPECT_EQ(Hex(ct), c.zeroBlockCiphertext);
    EXPECT_EQ(Hex(tag, 16), c.zeroBlockTag);

    // Filled with 0xAA so that a call that wrote nothing could not pass for the all-zero
    // plaintext.
    Bytes back(16, 0xAA);
    EXPECT_EQ(vidizizoreri_aead_decrypt(c.nid, ct.data(), 16, nullptr, 0, tag, key.get(), iv.data(), 12, back.data()),
              16);
    EXPECT_EQ(back, zeros);
}

// Without data or AAD the tag depends only on cipher, key and IV, so it shows which key bytes
// count. For keyLen 16, flipping key[16] must leave the tag alone and flipping key[15] must change
// it.
TEST_P(NidChoice, TheLastKeyByteCountsAndTheOneAfterDoesNot)
{
    const NidCase& c = GetParam();
    const Bytes iv(12, 1);
    // Longer than the longest key, so that key[keyLen] is inside the buffer even for keyLen 32.
    Bytes key(40, 0x5C);
    unsigned char base[16], tag[16];
    ASSERT_EQ(vidizizoreri_aead_encrypt(c.nid, nullptr, 0, nullptr, 0, key.data(), iv.data(), 12, nullptr, base), 0);

    key[c.keyLen] ^= 1;
    ASSERT_EQ(vidizizoreri_aead_encrypt(c.nid, nullptr, 0, nullptr, 0, key.data(), iv.data(), 12, nullptr, tag), 0);
    EXPECT_EQ(Hex(tag, 16), Hex(base, 16));

    // The byte after the key is still flipped here; the check above has shown that it has no
    // effect.
    key[c.keyLen - 1] ^= 1;
    ASSERT_EQ(vidizizoreri_aead_encrypt(c.nid, nullptr, 0, nullptr, 0, key.data(), iv.data(), 12, nullptr, tag), 0);
    EXPECT_NE(Hex(tag, 16), Hex(base, 16));
}

INSTANTIATE_TEST_SUITE_P(Krysel, NidChoice, ::testing::ValuesIn(kNidCases));

// A valid message under nid 901: 100 bytes of data, 13 of AAD and 12 of IV, with the ciphertext
// and tag made from them. Changing a member after construction leaves the others as they were, so
// they no longer belong together.
struct Sample {
    Bytes key = Pattern(32, 1);
    // Room for the longest vector OpenSSL's GCM refuses; 12 bytes are used.
    Bytes iv = Pattern(129, 2);
    Bytes aad = Pattern(13, 3);
    Bytes plain = Pattern(100, 4);
    Bytes cipher = Bytes(100);
    unsigned char tag[16] = {};

    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor. A failure here is reported, but the test goes on.
    Sample()
    {
        EXPECT_EQ(vidizizoreri_aead_encrypt(901, plain.data(), 100, aad.data(), 13, key.data(), iv.data(), 12,
                                            cipher.data(), tag),
                  100);
    }
};

TEST(AeadBuffer, AadLengthZeroOrNegativeFeedsNoAad)
{
    const Bytes key = Pattern(32, 1), iv = Pattern(12, 2), aad = Pattern(8, 3), plain = Pattern(40, 4);
    Bytes ct(40);
    unsigned char noAad[16], tag[16];
    ASSERT_EQ(vidizizoreri_aead_encrypt(901, plain.data(), 40, nullptr, 0, key.data(), iv.data(), 12, ct.data(), noAad),
              40);
    // The AAD pointer is valid in both rounds, so only the length can tell the call to leave it
    // out.
    for (int aadLen : {0, -5}) {
        ASSERT_EQ(vidizizoreri_aead_encrypt(901, plain.data(), 40, aad.data(), aadLen, key.data(), iv.data(), 12,
                                            ct.data(), tag),
                  40);
        EXPECT_EQ(Hex(tag, 16), Hex(noAad, 16)) << aadLen;
    }
    // The same bytes with their true length must change the tag, or the equalities above would
    // prove nothing.
    ASSERT_EQ(
        vidizizoreri_aead_encrypt(901, plain.data(), 40, aad.data(), 8, key.data(), iv.data(), 12, ct.data(), tag), 40);
    EXPECT_NE(Hex(tag, 16), Hex(noAad, 16));
}

TEST(AeadBuffer, RoundTripsForSeveralIvLengths)
{
    const Bytes key = Pattern(32, 9), aad = Pattern(5, 8), plain = Pattern(1000, 7);
    // GCM uses a 12-byte IV directly and hashes other lengths, so both ways are covered. 128 is
    // the last length accepted; 129 is refused in BadLengthsGiveMinusOneAndLeaveTheTag.
    for (int ivLen : {1, 8, 12, 16, 64, 128}) {
        const Bytes iv = Pattern(static_cast<size_t>(ivLen), 6);
        Bytes ct(1000), back(1000);
        unsigned char tag[16];
        ASSERT_EQ(vidizizoreri_aead_encrypt(0, plain.data(), 1000, aad.data(), 5, key.data(), iv.data(), ivLen,
                                            ct.data(), tag),
                  1000);
        EXPECT_NE(ct, plain);
        ASSERT_EQ(vidizizoreri_aead_decrypt(0, ct.data(), 1000, aad.data(), 5, tag, key.data(), iv.data(), ivLen,
                                            back.data()),
                  1000);
        EXPECT_EQ(back, plain) << ivLen;
    }
}

TEST(AeadBuffer, EmptyBufferEncryptsToATagAndDecryptsBack)
{
    Sample s;
    unsigned char tag[16] = {};
    // A marker byte: with length 0 the call must not touch the output.
    unsigned char out[1] = {0x77};
    EXPECT_EQ(
        vidizizoreri_aead_encrypt(901, s.plain.data(), 0, s.aad.data(), 13, s.key.data(), s.iv.data(), 12, out, tag),
        0);
    EXPECT_EQ(out[0], 0x77);
    EXPECT_NE(Hex(tag, 16), std::string(32, '0'));
    EXPECT_EQ(vidizizoreri_aead_decrypt(901, out, 0, s.aad.data(), 13, tag, s.key.data(), s.iv.data(), 12, out), 0);
    // The 0 above means the tag was accepted. One flipped bit must turn it into -1, so the tag is
    // checked even when there is no data.
    tag[15] ^= 0x80;
    EXPECT_EQ(vidizizoreri_aead_decrypt(901, out, 0, s.aad.data(), 13, tag, s.key.data(), s.iv.data(), 12, out), -1);
}

// Each case spoils one input of decryption; the result is -1 and the
// caller's plaintext buffer holds nothing of the unauthenticated output.
struct Tamper {
    const char* name;
    void (*spoil)(Sample&);
};

// Each index lies in the range that the call reads: aad[12] is the last of 13 bytes and key[31]
// the last of 32. Of iv only the first 12 bytes count, so spoiling iv[12] or a later one would
// change nothing.
const Tamper kTampers[] = {
    {"tag bit", [](Sample& s) { s.tag[0] ^= 0x01; }},
    {"last tag bit", [](Sample& s) { s.tag[15] ^= 0x80; }},
    {"aad byte", [](Sample& s) { s.aad[12] ^= 0x10; }},
    {"key byte", [](Sample& s) { s.key[31] ^= 0x01; }},
    {"ciphertext byte", [](Sample& s) { s.cipher[50] ^= 0x04; }},
    {"iv byte", [](Sample& s) { s.iv[0] ^= 0x01; }},
};

TEST(AeadBuffer, TamperedInputGivesMinusOneAndAClearedBuffer)
{
    for (const Tamper& t : kTampers) {
        // Made anew for each case, so that one change does not carry over to the next.
        Sample s;
        t.spoil(s);
        // The buffer must end as zeros, not as 0xEE, so a decryption that fails without clearing
        // it does not pass.
        Bytes out(100, 0xEE);
        EXPECT_EQ(vidizizoreri_aead_decrypt(901, s.cipher.data(), 100, s.aad.data(), 13, s.tag, s.key.data(),
                                            s.iv.data(), 12, out.data()),
                  -1)
            << t.name;
        EXPECT_EQ(out, Bytes(100, 0)) << t.name;
    }
}

TEST(AeadBuffer, MissingAadGivesMinusOne)
{
    Sample s;
    Bytes out(100);
    EXPECT_EQ(vidizizoreri_aead_decrypt(901, s.cipher.data(), 100, nullptr, 0, s.tag, s.key.data(), s.iv.data(), 12,
                                        out.data()),
              -1);
}

TEST(AeadBuffer, BadLengthsGiveMinusOneAndLeaveTheTag)
{
    Sample s;
    Bytes out(100, 0x33);
    struct Case {
        const char* name;
        // The last case writes INT_MIN as -2147483647 - 1, since 2147483648 does not fit in an int
        // before the minus sign is applied.
        int len;
        int ivLen;
    } cases[] = {{"iv length 0", 100, 0},
                 {"iv length -1", 100, -1},
                 {"iv length 129, past OpenSSL's limit", 100, 129},
                 {"data length -1", -1, 12},
                 {"data length INT_MIN", -2147483647 - 1, 12}};
    for (const Case& c : cases) {
        unsigned char tag[16] = {};
        EXPECT_EQ(vidizizoreri_aead_encrypt(901, s.plain.data(), c.len, nullptr, 0, s.key.data(), s.iv.data(), c.ivLen,
                                            out.data(), tag),
                  -1)
            << c.name;
        EXPECT_EQ(Hex(tag, 16), std::string(32, '0')) << c.name;
        // Key, tag and AAD are the sample's own, so the bad length is the only thing wrong with
        // this call.
        EXPECT_EQ(vidizizoreri_aead_decrypt(901, s.cipher.data(), c.len, s.aad.data(), 13, s.tag, s.key.data(),
                                            s.iv.data(), c.ivLen, out.data()),
                  -1)
            << c.name;
    }
}

TEST(AeadBuffer, NullPointersGiveMinusOne)
{
    Sample s;
    Bytes out(100);
    EXPECT_EQ(
        vidizizoreri_aead_encrypt(901, s.plain.data(), 100, nullptr, 0, nullptr, s.iv.data(), 12, out.data(), s.tag),
        -1);
    EXPECT_EQ(
        vidizizoreri_aead_encrypt(901, s.plain.data(), 100, nullptr, 0, s.key.data(), nullptr, 12, out.data(), s.tag),
        -1);
    EXPECT_EQ(
        vidizizoreri_aead_encrypt(901, s.plain.data(), 100, nullptr, 0, s.key.data(), s.iv.data(), 12, nullptr, s.tag),
        -1);
    // A null AAD pointer is refused because the length is 4; with length 0 it is accepted, as the
    // tests above show.
    EXPECT_EQ(vidizizoreri_aead_encrypt(901, s.plain.data(), 100, nullptr, 4, s.key.data(), s.iv.data(), 12, out.data(),
                                        s.tag),
              -1);
    EXPECT_EQ(vidizizoreri_aead_decrypt(901, s.cipher.data(), 100, s.aad.data(), 13, nullptr, s.key.data(), s.iv.data(),
                                        12, out.data()),
              -1);
}

}  // namespace
