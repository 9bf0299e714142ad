#include "ipc/Crc32.h"

#include <array>
#include <cstddef>

#include "ipc/LittleEndian.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using Table = std::array<std::array<uint32_t, 256>, 8>;

// tables[0] is the standard table of the reflected polynomial; tables[k]
// advances a byte through k further zero bytes, so that eight bytes are
// folded in one pass with independent lookups.
constexpr Table MakeTables()
{
    Table t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
        t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFF] ^ (t[k - 1][i] >> 8);
    }
    return t;
}

constexpr Table kTables = MakeTables();

// One pass: eight bytes into the register.
inline uint32_t Fold8(uint32_t crc, const uint8_t* p)
{
    const uint32_t lo = LoadLittleEndian32(p) ^ crc;
    const uint32_t hi = LoadLittleEndian32(p + 4);
    return kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
           kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
           kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
}

// The register after `length` bytes, eight per pass and the rest singly.
uint32_t Update(uint32_t crc, const uint8_t* data, size_t length)
{
    for (; length >= 8; data += 8, length -= 8) crc = Fold8(crc, data);
    while (length-- > 0) crc = kTables[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Polynomial product modulo the CRC polynomial (bit 31 is x^0).
constexpr uint32_t MultiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = (b & 1) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// Large inputs go in blocks of three streams of kStreamBytes, folded in the
// same loop so that the passes of one stream overlap the table lookups of
// the others. Every step is linear, so a stream started from a zero register
// joins the one before it once that one is advanced over kStreamBytes zero
// bytes, which four lookups do.
constexpr size_t kStreamBytes = 256;
constexpr size_t kBlockBytes = 3 * kStreamBytes;

using ShiftTable = std::array<std::array<uint32_t, 256>, 4>;

constexpr ShiftTable MakeShiftTable()
{
    uint32_t shift = 1u << 31;  // x^0, raised to x^(8 * kStreamBytes)
    for (size_t bit = 0; bit < 8 * kStreamBytes; ++bit) shift = MultiplyModP(1u << 30, shift);
    ShiftTable t{};
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t v = 0; v < 256; ++v) t[k][v] = MultiplyModP(shift, v << (8 * k));
    }
    return t;
}

constexpr ShiftTable kShift = MakeShiftTable();

inline uint32_t AdvanceOverStream(uint32_t crc)
{
    return kShift[0][crc & 0xFF] ^ kShift[1][(crc >> 8) & 0xFF] ^ kShift[2][(crc >> 16) & 0xFF] ^
           kShift[3][crc >> 24];
}

}  // namespace

uint32_t Crc32(const uint8_t* data, uint32_t length)
{
    if (data == nullptr || length == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    size_t left = length;
    for (; left >= kBlockBytes; data += kBlockBytes, left -= kBlockBytes) {
        uint32_t a = crc, b = 0, c = 0;
        for (size_t i = 0; i < kStreamBytes; i += 8) {
            a = Fold8(a, data + i);
            b = Fold8(b, data + kStreamBytes + i);
            c = Fold8(c, data + 2 * kStreamBytes + i);
        }
        crc = AdvanceOverStream(AdvanceOverStream(a) ^ b) ^ c;
    }
    return ~Update(crc, data, left);
}
