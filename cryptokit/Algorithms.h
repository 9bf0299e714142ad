// How an OpenSSL identifier (NID) chooses a cipher or a digest.
#pragma once

#include <openssl/evp.h>

namespace krysel {

constexpr int kTagLen = 16;

// 895 AES-128-GCM, 898 AES-192-GCM, any other value AES-256-GCM.
const EVP_CIPHER* CipherByNid(int nid);

// 673 SHA-384, any other value SHA-512.
const EVP_MD* DigestByNid(int nid);

}  // namespace krysel
