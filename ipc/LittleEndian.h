// The little-endian 32-bit word: the CRC's slices, and the module id that a
// service notice carries in its first four payload bytes.
#pragma once

#include <cstdint>

// Reads four bytes at `at`, least significant first, on any host.
inline uint32_t LoadLittleEndian32(const void* at)
{
    const auto* b = static_cast<const unsigned char*>(at);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
