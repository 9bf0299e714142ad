/*
 * Compares Crc32 with the published check value and with a slow bit-by-bit reference over many
 * lengths and start offsets.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ipc/Crc32.h"

namespace {

// Reflected CRC-32: the register starts as all ones, shifts right one bit at a time and is
// inverted at the end.
uint32_t BytewiseCrc(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, CheckValue)
{
    const char* digits = "123456789";
    // Length 9 leaves out the string's terminating zero.
    EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
}

TEST(Crc32, NullOrEmptyGivesZero)
{
    const uint8_t byte = 0x55;
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(Crc32(nullptr, 100), 0u);
    EXPECT_EQ(Crc32(&byte, 0), 0u);
}

TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment)
{
    // The fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(3000);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset) {
        // Lengths go 1, 38, 75 and so on; as 37 is odd, they cover every remainder modulo 8.
        for (size_t n = 1; n + offset <= data.size(); n += 37) {
            ASSERT_EQ(Crc32(data.data() + offset, static_cast<uint32_t>(n)),
                      BytewiseCrc(data.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
}

}  // namespace
