// AES-GCM over caller buffers: one update call for the whole input.
#include <openssl/crypto.h>

#include "cryptokit/AeadContext.h"
#include "cryptokit/krysel.h"

using krysel::AeadContext;

namespace {

// The tag is required even for empty input, whereas in and out may be null when len is 0.
bool BuffersUsable(const unsigned char* in, int len, const unsigned char* out, const unsigned char* tag)
{
    return len >= 0 && tag != nullptr && (len == 0 || (in != nullptr && out != nullptr));
}

}  // namespace

// Returns the ciphertext length, or -1 on failure. GCM adds no padding, so 20 bytes of plaintext
// give n = 20 from Update and m = 0 from Finish, for a result of 20.
extern "C" int vidizizoreri_aead_encrypt(int nid, const unsigned char* plaintext, int plaintextLen,
                                         const unsigned char* aad, int aadLen, const unsigned char* key,
                                         const unsigned char* iv, int ivLen, unsigned char* ciphertext,
                                         unsigned char* tag)
{
    if (!BuffersUsable(plaintext, plaintextLen, ciphertext, tag)) return -1;
    AeadContext ctx;
    int n = 0;
    int m = 0;
    // GetTag comes last because the tag is complete only after Finish.
    if (!ctx.Start(AeadContext::Direction::Encrypt, nid, aad, aadLen, key, iv, ivLen) ||
        !ctx.Update(plaintext, plaintextLen, ciphertext, &n) || !ctx.Finish(ciphertext + n, &m) || !ctx.GetTag(tag)) {
        return -1;
    }
    return n + m;
}

extern "C" int vidizizoreri_aead_decrypt(int nid, const unsigned char* ciphertext, int ciphertextLen,
                                         const unsigned char* aad, int aadLen, const unsigned char* tag,
                                         const unsigned char* key, const unsigned char* iv, int ivLen,
                                         unsigned char* plaintext)
{
    if (!BuffersUsable(ciphertext, ciphertextLen, plaintext, tag)) return -1;
    AeadContext ctx;
    int n = 0;
    int m = 0;
    // A failed Start has written nothing to plaintext, so there is nothing to wipe yet.
    if (!ctx.Start(AeadContext::Direction::Decrypt, nid, aad, aadLen, key, iv, ivLen)) return -1;
    // Update writes plaintext before it is verified. The expected tag must be set before Finish,
    // which compares it, so a length is returned only for authenticated data.
    if (!ctx.Update(ciphertext, ciphertextLen, plaintext, &n) || !ctx.SetTag(tag) || !ctx.Finish(plaintext + n, &m)) {
        // Unauthenticated plaintext must not stay in the caller's hands.
        if (ciphertextLen > 0) OPENSSL_cleanse(plaintext, static_cast<size_t>(ciphertextLen));
        return -1;
    }
    return n + m;
}
