/*
 * Maps numeric ids to OpenSSL algorithms; an unlisted id gets AES-256-GCM or SHA-512 rather than
 * an error.
 */
#include "cryptokit/Algorithms.h"

namespace krysel {

const EVP_CIPHER* CipherByNid(int nid)
{
    switch (nid) {
        case 895:
            return EVP_aes_128_gcm();
        case 898:
            return EVP_aes_192_gcm();
        default:
            return EVP_aes_256_gcm();
    }
}

const EVP_MD* DigestByNid(int nid)
{
    return nid == 673 ? EVP_sha384() : EVP_sha512();
}

}  // namespace krysel
