#include "cryptokit/MoveOver.h"

#include <cstdio>

#ifdef _WIN32
#include "windows_api.h"
#endif

namespace krysel {

bool MoveOver(const char* from, const char* to)
{
#ifdef _WIN32
    // The C runtime's rename refuses an existing target on Windows; the ANSI
    // call reads narrow paths the way fopen does.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

}  // namespace krysel
