/*
 * Compares the payload cipher with OpenSSL's AES-256-CBC in both directions and checks which
 * inputs it refuses. OpensslCbc plays the peer: with padding it makes regular messages, and
 * without it WithLastBlock can plant chosen, even malformed, padding bytes. EncryptData hands back
 * the IV it drew, and that IV has to accompany the ciphertext into DecryptData.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "ipc/PayloadCipher.h"

namespace {

// The cipher under test has to run with these same 32 counting bytes, or its output would not
// match OpenSSL's.
const std::string kKey = [] {
    std::string key;
    for (int i = 0; i < 32; ++i) key += static_cast<char>(i);
    return key;
}();

// Standard AES-256-CBC, as a peer would run it.
std::string OpensslCbc(bool encrypt, const std::string& in, const std::string& iv, bool padding)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                      reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0);
    // With padding off, the input must be a multiple of 16 bytes or the final call fails.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // Padding adds at most 16 bytes; the resize below cuts the surplus.
    std::string out(in.size() + 32, '\0');
    int n = 0, m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    EXPECT_EQ(EVP_CipherUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, o + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

const std::string kIv = "0123456789abcdef";

TEST(PayloadCipher, CiphertextLengthAlwaysAddsPadding)
{
    // A full block gets a whole block of padding, so 16 bytes become 32; other lengths round up to
    // the next multiple of 16.
    for (auto [plain, cipher] : std::vector<std::pair<size_t, size_t>>{{1, 16}, {15, 16}, {16, 32}, {17, 32}}) {
        std::string out, iv;
        ASSERT_TRUE(tz6::EncryptData(std::string(plain, 'a'), out, iv)) << plain;
        EXPECT_EQ(out.size(), cipher) << plain;
        EXPECT_EQ(iv.size(), 16u);
    }
}

TEST(PayloadCipher, IsStandardAes256CbcWithPkcs7)
{
    const std::string plain = "seventeen bytes!!";
    std::string out, iv;
    ASSERT_TRUE(tz6::EncryptData(plain, out, iv));
    // The reference run uses the IV that was just drawn; with another one the ciphertexts would
    // differ.
    EXPECT_EQ(out, OpensslCbc(true, plain, iv, true));
    std::string back;
    ASSERT_TRUE(tz6::DecryptData(OpensslCbc(true, "from a peer", kIv, true), back, kIv));
    EXPECT_EQ(back, "from a peer");
}

TEST(PayloadCipher, EachEncryptionDrawsANewIv)
{
    const std::string plain = "same text";
    std::string out1, iv1, out2, iv2, back1, back2;
    ASSERT_TRUE(tz6::EncryptData(plain, out1, iv1));
    ASSERT_TRUE(tz6::EncryptData(plain, out2, iv2));
    EXPECT_NE(iv1, iv2);
    EXPECT_NE(out1, out2);
    ASSERT_TRUE(tz6::DecryptData(out1, back1, iv1));
    ASSERT_TRUE(tz6::DecryptData(out2, back2, iv2));
    EXPECT_EQ(back1, plain);
    EXPECT_EQ(back2, plain);
}

TEST(PayloadCipher, NothingToEncryptLeavesTheOutputsAlone)
{
    std::string out = "old out", iv = "old iv";
    EXPECT_FALSE(tz6::EncryptData(std::string(), out, iv));
    EXPECT_FALSE(tz6::EncryptData(nullptr, 5, out, iv));
    const unsigned char byte = 1;
    EXPECT_FALSE(tz6::EncryptData(&byte, 0, out, iv));
    EXPECT_EQ(out, "old out");
    EXPECT_EQ(iv, "old iv");
}

// Ciphertexts whose last block decrypts to a chosen 16 bytes.
std::string WithLastBlock(const std::string& block) { return OpensslCbc(true, block, kIv, false); }

TEST(PayloadCipher, RefusesBadCiphertexts)
{
    std::string block(16, 'x');
    // PKCS#7 padding bytes each hold the padding length, 1 to 16. So 0 and 17 are out of range,
    // and 03 04 04 04 fails because the last byte promises four equal ones. Sixteen 0x10 bytes are
    // valid padding around nothing, yet an empty plaintext is refused as well.
    struct Case {
        const char* what;
        std::string cipher;
    } cases[] = {
        {"empty", ""},
        {"17 bytes", std::string(17, 'c')},
        {"pad 0", WithLastBlock(block.substr(0, 15) + '\x00')},
        {"pad 17", WithLastBlock(block.substr(0, 15) + '\x11')},
        {"padding bytes disagree", WithLastBlock(block.substr(0, 12) + "\x03\x04\x04\x04")},
        {"all padding", WithLastBlock(std::string(16, '\x10'))},
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_FALSE(tz6::DecryptData(c.cipher, out, kIv)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
    }
    // The same construction with correct padding succeeds, so the planted blocks above fail
    // because of their bytes and not because of the helper.
    std::string out;
    EXPECT_TRUE(tz6::DecryptData(WithLastBlock(block.substr(0, 12) + "\x04\x04\x04\x04"), out, kIv));
    EXPECT_EQ(out, block.substr(0, 12));
}

TEST(PayloadCipher, IvStringNeedsSixteenBytesAndUsesTheFirstSixteen)
{
    const std::string cipher = OpensslCbc(true, "payload", kIv, true);
    std::string out;
    EXPECT_FALSE(tz6::DecryptData(cipher, out, kIv.substr(0, 15)));
    ASSERT_TRUE(tz6::DecryptData(cipher, out, kIv + "extra"));
    EXPECT_EQ(out, "payload");
}

TEST(PayloadCipher, PointerFormGivesAnExactBuffer)
{
    const std::string cipher = OpensslCbc(true, "twenty bytes of text", kIv, true);
    unsigned char* plain = nullptr;
    unsigned int length = 0;
    ASSERT_TRUE(tz6::DecryptData(cipher, plain, length, reinterpret_cast<const unsigned char*>(kIv.data())));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length), "twenty bytes of text");
    // The caller owns the buffer and frees it with delete[]. Its length is the 20 bytes of
    // plaintext, not the 32 of ciphertext.
    delete[] plain;
    EXPECT_FALSE(tz6::DecryptData(cipher, plain, length, nullptr));
}

}  // namespace
