/*
 * Serves random bytes from the kernel through a provider handle that is a plain constant, so
 * acquiring allocates nothing and releasing only checks the value.
 */
#include <sys/random.h>

#include <cerrno>

#include "windows_api.h"

namespace {

// Any non-zero value names the one provider there is.
constexpr HCRYPTPROV kProvider = 1;

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR, LPCSTR, DWORD providerType, DWORD flags)
{
    if (provider == nullptr || providerType != PROV_RSA_AES || (flags & CRYPT_VERIFYCONTEXT) == 0) return FALSE;
    *provider = kProvider;
    return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer)
{
    if (provider != kProvider || (buffer == nullptr && length > 0)) return FALSE;
    DWORD done = 0;
    while (done < length) {
        // getrandom may deliver fewer bytes than asked, so each round continues at done; EINTR
        // means a signal came first and the call is repeated.
        const ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD)
{
    return provider == kProvider ? TRUE : FALSE;
}
