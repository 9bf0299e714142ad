// Krysel's exports: AES-GCM over buffers and files, SHA-384/512 digests and
// random bytes. Every length is a signed 32-bit count; -1 means failure.
#pragma once

#include <stdint.h>
#include <stddef.h>

#include "export.h"

#ifdef __cplusplus
extern "C" {
#endif

// The tag (16 bytes) is the last argument here...
TZ6_EXPORT int vidizizoreri_aead_encrypt(int nid, const unsigned char* plaintext, int plaintextLen,
                                         const unsigned char* aad, int aadLen, const unsigned char* key,
                                         const unsigned char* iv, int ivLen, unsigned char* ciphertext,
                                         unsigned char* tag);

// ...but the sixth here, right after the AAD length.
TZ6_EXPORT int vidizizoreri_aead_decrypt(int nid, const unsigned char* ciphertext, int ciphertextLen,
                                         const unsigned char* aad, int aadLen, const unsigned char* tag,
                                         const unsigned char* key, const unsigned char* iv, int ivLen,
                                         unsigned char* plaintext);

TZ6_EXPORT int vidizizoreri_aead_file_encrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen,
                                              const unsigned char* key, const unsigned char* iv, int ivLen,
                                              const char* outputPath, unsigned char* tag);

TZ6_EXPORT int vidizizoreri_aead_file_decrypt(int nid, const char* inputPath, const unsigned char* aad, int aadLen,
                                              const unsigned char* key, const unsigned char* iv, int ivLen,
                                              const char* outputPath, const unsigned char* tag);

// *digestLen is 48 or 64 on success and 0 on failure.
TZ6_EXPORT void vidizizoreri_md_generate(int nid, const unsigned char* data, size_t dataLen, unsigned char* digest,
                                         uint32_t* digestLen);

// 0 on success, -1 on failure.
TZ6_EXPORT int generateRandomBytes(unsigned char* buffer, int count);

#ifdef __cplusplus
}
#endif
