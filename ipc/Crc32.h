// CRC-32 of ISO-HDLC / IEEE 802.3 (zlib's crc32), for frame headers and bodies.
#pragma once

#include <cstdint>

// A null pointer or a length of 0 gives 0.
uint32_t Crc32(const uint8_t* data, uint32_t length);
