// Whole reads and writes on a blocking socket, for the benchmarks' plain peers.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Both helpers carry on after short transfers and EINTR until all `size` bytes have moved. False
// means an error or, when reading, end of stream, and part of the data may already have been
// transferred.
inline bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool ReadAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
