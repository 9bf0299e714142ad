// Random bytes from OpenSSL's generator.
#include <openssl/err.h>
#include <openssl/rand.h>

#include "cryptokit/krysel.h"

extern "C" int generateRandomBytes(unsigned char* buffer, int count)
{
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    const int ok = RAND_bytes(buffer, count);
    // The caller's thread keeps no stale entry from this call.
    ERR_get_error();
    return ok == 1 ? 0 : -1;
}
