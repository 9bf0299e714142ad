// The cryptographic provider, as far as drawing random bytes goes.
#pragma once

#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ULONG_PTR HCRYPTPROV;

#define PROV_RSA_AES 24
#define CRYPT_VERIFYCONTEXT 0xF0000000u

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                          DWORD flags);
// Bytes from the kernel's random source.
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

#ifdef __cplusplus
}
#endif
