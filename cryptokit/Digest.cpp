// SHA-384 or SHA-512 of one buffer.
#include "cryptokit/Algorithms.h"
#include "cryptokit/krysel.h"

// The length stays 0 unless all three EVP steps succeed; digest needs room for 64 bytes, or 48
// when nid is 673.
extern "C" void vidizizoreri_md_generate(int nid, const unsigned char* data, size_t dataLen, unsigned char* digest,
                                         uint32_t* digestLen)
{
    if (digestLen == nullptr) return;
    *digestLen = 0;
    // Null data with length 0 is accepted and gives the empty message's digest.
    if (digest == nullptr || (data == nullptr && dataLen > 0)) return;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return;
    unsigned int len = 0;
    if (EVP_DigestInit_ex(ctx, krysel::DigestByNid(nid), nullptr) == 1 && EVP_DigestUpdate(ctx, data, dataLen) == 1 &&
        EVP_DigestFinal_ex(ctx, digest, &len) == 1) {
        *digestLen = len;
    }
    EVP_MD_CTX_free(ctx);
}
