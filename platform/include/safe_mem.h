// The bounded fill memset_s(dest, destMax, value, count).
#pragma once

#ifdef _WIN32
#include <cerrno>
#include <cstddef>
#include <cstring>

// mingw's runtime has no memset_s; this keeps the same contract: never write
// past destMax, and report a count that does not fit.
inline int memset_s(void* dest, size_t destMax, int value, size_t count)
{
    if (dest == nullptr) return EINVAL;
    if (count > destMax) {
        std::memset(dest, value, destMax);
        return ERANGE;
    }
    std::memset(dest, value, count);
    return 0;
}
#else
extern "C" {
#include <safe_mem_lib.h>
}
#endif
