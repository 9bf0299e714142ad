/*
 * Encrypts and decrypts payloads by chaining blocks by hand over OpenSSL's single-block AES-256.
 * The public functions check their arguments and turn strings into buffers and back; EncryptBuffer
 * and DecryptBuffer allocate the work memory, and CbcEncrypt and CbcDecrypt do the chaining and
 * padding with a BlockCipher built for that one call. Failure travels up as -1 and leaves the
 * public functions as false. Encryption hands back the IV it drew, and decryption needs that same
 * IV with the ciphertext.
 */
#include "ipc/PayloadCipher.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "ipc/BuildFlavour.h"
#include "ipc/PayloadKey.h"
#include "safe_mem.h"
#include "windows_api.h"

namespace tz6 {
namespace {

constexpr unsigned int kBlock = 16;
// Lengths from here on are refused because the padded length would wrap: 0xFFFFFFEF pads by 1 to
// 0xFFFFFFF0, but 0xFFFFFFF0 would need 16 more and become 0.
constexpr unsigned int kMaxPlain = 0xFFFFFFF0u;

// AES-256 on single blocks, keyed from the setting, for one call's duration.
class BlockCipher {
public:
    explicit BlockCipher(bool encrypt) : m_ctx(EVP_CIPHER_CTX_new())
    {
        const PayloadKey* key = GetPayloadKey();
        // The key is read only after its null check. OpenSSL's own padding is off because
        // decryption would otherwise hold back the last block, and Transform expects 16 bytes out
        // for 16 in.
        m_ready = m_ctx != nullptr && key != nullptr &&
                  EVP_CipherInit_ex(m_ctx, EVP_aes_256_ecb(), nullptr, key->bytes, nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(m_ctx, 0) == 1;
    }
    ~BlockCipher() { EVP_CIPHER_CTX_free(m_ctx); }
    BlockCipher(const BlockCipher&) = delete;
    BlockCipher& operator=(const BlockCipher&) = delete;

    bool Ready() const { return m_ready; }
    bool Transform(const unsigned char* in, unsigned char* out)
    {
        int n = 0;
        return EVP_CipherUpdate(m_ctx, out, &n, in, kBlock) == 1 && n == static_cast<int>(kBlock);
    }

private:
    EVP_CIPHER_CTX* m_ctx;
    bool m_ready = false;
};

// Both wrappers make the same call; the flag given to the constructor fixed the direction.
bool EncryptBlock(BlockCipher& cipher, const unsigned char* in, unsigned char* out) { return cipher.Transform(in, out); }
bool DecryptBlock(BlockCipher& cipher, const unsigned char* in, unsigned char* out) { return cipher.Transform(in, out); }

bool GenRandomIv(unsigned char* buffer, unsigned int length)
{
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return false;
    const bool drawn = CryptGenRandom(provider, length, buffer) != FALSE;
    CryptReleaseContext(provider, 0);
    return drawn;
}

void XorBlock(unsigned char* dest, const unsigned char* src, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) dest[i] ^= src[i];
}

int CbcEncrypt(const unsigned char* iv, const unsigned char* data, unsigned int len, unsigned char* out,
               unsigned int& outLen)
{
    BlockCipher cipher(true);
    if (!cipher.Ready()) return -1;
    // The padding is 1 to 16 bytes, never 0: length 20 gets 12 and fills 2 blocks, length 32 gets
    // 16 and fills 3.
    const unsigned int pad = kBlock - len % kBlock;
    const unsigned int blocks = (len + pad) / kBlock;
    unsigned char chain[kBlock];
    std::memcpy(chain, iv, kBlock);
    for (unsigned int b = 0; b + 1 < blocks; ++b) {
        XorBlock(chain, data + b * kBlock, kBlock);
        if (!EncryptBlock(cipher, chain, out + b * kBlock)) return -1;
        std::memcpy(chain, out + b * kBlock, kBlock);
    }
    const unsigned int tail = len % kBlock;
    XorBlock(chain, data + (blocks - 1) * kBlock, tail);
    // For length 20 the 4 remaining data bytes are followed by 12 bytes of value 12; for length 32
    // this block is padding throughout.
    for (unsigned int i = tail; i < kBlock; ++i) chain[i] ^= static_cast<unsigned char>(pad);
    if (!EncryptBlock(cipher, chain, out + (blocks - 1) * kBlock)) return -1;
    outLen = len + pad;
    return 0;
}

int CbcDecrypt(const unsigned char* iv, const unsigned char* data, unsigned int len, unsigned char* out,
               unsigned int& outLen)
{
    if (len == 0 || len % kBlock != 0) return -1;
    BlockCipher cipher(false);
    if (!cipher.Ready()) return -1;
    const unsigned int blocks = len / kBlock;
    // The chain points into the ciphertext, so `out` must not overlap `data`: each block is needed
    // again after the next one is decrypted.
    const unsigned char* chain = iv;
    for (unsigned int b = 0; b + 1 < blocks; ++b) {
        if (!DecryptBlock(cipher, data + b * kBlock, out + b * kBlock)) return -1;
        XorBlock(out + b * kBlock, chain, kBlock);
        chain = data + b * kBlock;
    }
    // The last block is decrypted aside so that its padding is checked before its data is copied,
    // and padding never reaches `out`.
    unsigned char last[kBlock];
    if (!DecryptBlock(cipher, data + (blocks - 1) * kBlock, last)) return -1;
    XorBlock(last, chain, kBlock);
    const unsigned int pad = last[kBlock - 1];
    // The range check keeps the subtraction below from wrapping. A pad of 12 then has bytes 4 to
    // 14 compared, byte 15 being the pad itself.
    if (pad == 0 || pad > kBlock) return -1;
    for (unsigned int i = kBlock - pad; i < kBlock - 1; ++i) {
        if (last[i] != pad) return -1;
    }
    std::memcpy(out + (blocks - 1) * kBlock, last, kBlock - pad);
    outLen = len - pad;
    return 0;
}

void ClearIv(unsigned char* iv)
{
    if constexpr (kPlainIvFill) {
        std::memset(iv, 0, kBlock);
    } else {
        memset_s(iv, kBlock, 0, kBlock);
    }
}

int EncryptBuffer(const unsigned char* data, unsigned int len, unsigned char*& out, unsigned int& outLen,
                  unsigned char*& ivOut)
{
    auto* iv = static_cast<unsigned char*>(std::malloc(kBlock));
    if (iv == nullptr) return -1;
    ClearIv(iv);
    // The size equals the padded length, for example 20 - 4 + 16 = 32. A failed draw yields null
    // and shares the cleanup below.
    auto* cipher = GenRandomIv(iv, kBlock) ? static_cast<unsigned char*>(std::malloc(len - len % kBlock + kBlock))
                                           : nullptr;
    if (cipher == nullptr || CbcEncrypt(iv, data, len, cipher, outLen) != 0) {
        std::free(cipher);
        std::free(iv);
        return -1;
    }
    out = cipher;
    ivOut = iv;
    return 0;
}

int DecryptBuffer(const unsigned char* iv, const unsigned char* data, unsigned int len, unsigned char*& out,
                  unsigned int& outLen)
{
    // Padding takes at least one byte, so the plaintext fits in `len` bytes.
    auto* plain = static_cast<unsigned char*>(std::malloc(len));
    if (plain == nullptr) return -1;
    if (CbcDecrypt(iv, data, len, plain, outLen) != 0) {
        std::free(plain);
        return -1;
    }
    out = plain;
    return 0;
}

}  // namespace

bool EncryptData(const unsigned char* data, unsigned int len, std::string& out, std::string& iv)
{
    if (data == nullptr || len == 0 || len >= kMaxPlain) return false;
    unsigned char* cipher = nullptr;
    unsigned char* ivBytes = nullptr;
    unsigned int cipherLen = 0;
    if (EncryptBuffer(data, len, cipher, cipherLen, ivBytes) != 0) return false;
    bool done = false;
    try {
        // Both strings are built before either swap, so a failed allocation leaves `out` and `iv`
        // as they were.
        std::string newIv(reinterpret_cast<const char*>(ivBytes), kBlock);
        std::string newOut(reinterpret_cast<const char*>(cipher), cipherLen);
        iv.swap(newIv);
        out.swap(newOut);
        done = true;
    } catch (const std::bad_alloc&) {
    }
    std::free(cipher);
    std::free(ivBytes);
    return done;
}

bool EncryptData(const std::string& in, std::string& out, std::string& iv)
{
    if (in.size() >= kMaxPlain) return false;
    return EncryptData(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()), out, iv);
}

bool DecryptData(const std::string& in, unsigned char*& out, unsigned int& outLen, const unsigned char* iv)
{
    if (in.empty() || iv == nullptr || in.size() > 0xFFFFFFFFu) return false;
    unsigned char* plain = nullptr;
    unsigned int plainLen = 0;
    if (DecryptBuffer(iv, reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned int>(in.size()),
                      plain, plainLen) != 0)
        return false;
    bool done = false;
    // A ciphertext that holds only padding counts as failure, in line with EncryptData refusing
    // empty input.
    if (plainLen > 0) {
        out = new (std::nothrow) unsigned char[plainLen];
        if (out != nullptr) {
            std::memcpy(out, plain, plainLen);
            outLen = plainLen;
            done = true;
        }
    }
    std::free(plain);
    return done;
}

bool DecryptData(const std::string& in, std::string& out, const std::string& iv)
{
    // Only the first 16 bytes of a longer IV are used.
    if (iv.size() < kBlock) return false;
    unsigned char* plain = nullptr;
    unsigned int plainLen = 0;
    if (!DecryptData(in, plain, plainLen, reinterpret_cast<const unsigned char*>(iv.data()))) return false;
    bool done = false;
    try {
        out.assign(reinterpret_cast<const char*>(plain), plainLen);
        done = true;
    } catch (const std::bad_alloc&) {
    }
    delete[] plain;
    return done;
}

}  // namespace tz6
