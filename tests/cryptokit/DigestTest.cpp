/*
 * Checks the digest export against known SHA-384 and SHA-512 results, the length it reports when a
 * buffer is missing, and the random byte export's output and return codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cryptokit/krysel.h"
#include "cryptokit/KryselTestUtil.h"

using namespace krysel_test;

namespace {

const std::string kSha384Abc =
    "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7";
const std::string kSha512Abc =
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
    "454d4423643ce80e2a9ac94fa54ca49f";
const std::string kSha512Empty =
    "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
    "63b931bd47417a81a538327af927da3e";

struct DigestCase {
    int nid;
    const std::string* expected;
};

TEST(Digest, Nid673IsSha384AndEveryOtherIsSha512)
{
    // The neighbours of 673, zero and a negative number must all give SHA-512 instead of an error.
    const DigestCase cases[] = {
        {673, &kSha384Abc}, {672, &kSha512Abc}, {674, &kSha512Abc}, {0, &kSha512Abc}, {-1, &kSha512Abc}};
    const unsigned char abc[] = {'a', 'b', 'c'};
    for (const DigestCase& c : cases) {
        unsigned char digest[64];
        // No digest has this length, so a call that leaves len alone fails below.
        uint32_t len = 12345;
        vidizizoreri_md_generate(c.nid, abc, 3, digest, &len);
        // Two hex digits make a byte, so 96 digits mean 48 bytes. A wrong len stops the test here,
        // before Hex could read past the 64-byte buffer.
        ASSERT_EQ(len, c.expected->size() / 2) << c.nid;
        EXPECT_EQ(Hex(digest, len), *c.expected) << c.nid;
    }
}

TEST(Digest, EmptyDataHasADigest)
{
    unsigned char digest[64];
    uint32_t len = 0;
    // Null data is accepted with size 0; the next test shows it refused with size 10.
    vidizizoreri_md_generate(674, nullptr, 0, digest, &len);
    ASSERT_EQ(len, 64u);
    EXPECT_EQ(Hex(digest, len), kSha512Empty);
}

TEST(Digest, UnusableBuffersGiveLengthZero)
{
    unsigned char digest[64];
    uint32_t len = 99;
    vidizizoreri_md_generate(673, nullptr, 10, digest, &len);
    EXPECT_EQ(len, 0u);
    len = 99;
    const unsigned char abc[] = {'a', 'b', 'c'};
    vidizizoreri_md_generate(673, abc, 3, nullptr, &len);
    EXPECT_EQ(len, 0u);
    // With nowhere to report a length, the call only has to return.
    vidizizoreri_md_generate(673, abc, 3, digest, nullptr);
}

TEST(RandomBytes, FillsTheBufferAndRefusesNegativeCounts)
{
    Bytes a(64, 0), b(64, 0);
    EXPECT_EQ(generateRandomBytes(a.data(), 64), 0);
    EXPECT_EQ(generateRandomBytes(b.data(), 64), 0);
    EXPECT_NE(a, Bytes(64, 0));
    // Two random 64-byte draws match by chance once in 2^512, so this cannot fail now and then.
    EXPECT_NE(a, b);
    EXPECT_EQ(generateRandomBytes(a.data(), 0), 0);
    EXPECT_EQ(generateRandomBytes(a.data(), -1), -1);
    EXPECT_EQ(generateRandomBytes(nullptr, 8), -1);
}

}  // namespace
