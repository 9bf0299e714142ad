#include "ipc/Crc32.h"

#include <array>
#include <cstring>

namespace {

using Table = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the standard table of the reflected polynomial 0xEDB88320;
// tables[k] advances a byte through k further zero bytes, so that eight bytes
// are folded in one pass with independent lookups (slicing by eight).
constexpr Table MakeTables()
{
    Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
    return t;
}

constexpr Table kTables = MakeTables();

inline uint32_t LoadLittle32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    while (length >= 8) {
        const uint32_t lo = LoadLittle32(data) ^ crc;
        const uint32_t hi = LoadLittle32(data + 4);
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
              kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        data += 8;
        length -= 8;
    }
    while (length-- > 0) crc = kTables[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
