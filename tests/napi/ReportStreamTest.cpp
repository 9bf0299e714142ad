/*
 * Drives a ReportStream over a ReportBuffer and checks what ends up in both. The buffer record
 * carries the byte block and its capacity, while each stream keeps its own position, so a second
 * stream over the same record reads from the start what the first one wrote. Growth goes in whole
 * blocks up to a limit, and a refused call returns 0. The attached flag decides whether the block
 * outlives the stream.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "napi/module/ReportStream.h"

namespace {

using TzOffice::ReportBuffer;
using TzOffice::ReportStream;

// Successive values differ by 7 modulo 256, so no value repeats within 256 bytes and a shifted or
// dropped byte shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

struct GrowthCase {
    std::vector<uint32_t> writes;  // sizes of successive writes
    int32_t capacity;              // after all of them, block size 64
};

class ReportStreamGrowth : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(ReportStreamGrowth, RoundsUpToTheBlockAndKeepsEveryByte)
{
    const GrowthCase& c = GetParam();
    ReportBuffer buffer;
    ReportStream stream(&buffer, 64);
    std::vector<uint8_t> all;
    for (uint32_t n : c.writes) {
        // Seeding with the count so far gives each piece its own start: after 60 bytes the next
        // piece begins with 60, not 0, so a piece copied to the wrong offset is noticed.
        const auto piece = Bytes(n, static_cast<uint8_t>(all.size()));
        ASSERT_EQ(stream.Write(piece.data(), n), n);
        all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(buffer.capacity, c.capacity);
    ASSERT_EQ(stream.Position(), all.size());
    EXPECT_EQ(std::memcmp(stream.Data(), all.data(), all.size()), 0);
}

// Filling a block exactly (60 + 4 = 64) must not add another, while one byte more (60 + 5 = 65)
// takes the capacity to 128. The last case ends at 213 bytes, which rounds up to 256.
INSTANTIATE_TEST_SUITE_P(Sizes, ReportStreamGrowth,
                         ::testing::Values(GrowthCase{{1}, 64}, GrowthCase{{64}, 64}, GrowthCase{{65}, 128},
                                           GrowthCase{{60, 4}, 64}, GrowthCase{{60, 5}, 128},
                                           GrowthCase{{4, 4, 4, 200, 1}, 256}));

TEST(ReportStream, WritesIntegersLittleEndian)
{
    ReportBuffer buffer;
    ReportStream stream(&buffer, 64);
    EXPECT_EQ(stream.WriteUInt32(0x01020304), 4u);
    EXPECT_EQ(stream.WriteUInt8(0xAB), 1u);
    const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0xAB};
    EXPECT_EQ(std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Position()), expected);
}

TEST(ReportStream, AWriteBeyondTheLimitChangesNothing)
{
    ReportBuffer buffer;
    ReportStream stream(&buffer, 64, false, false, 128);
    const auto data = Bytes(100);
    ASSERT_EQ(stream.Write(data.data(), 100), 100u);
    // Kept to show that the refused write does not even move the block.
    const uint8_t* block = buffer.data;
    // 100 + 29 = 129, one past the limit of 128.
    EXPECT_EQ(stream.Write(data.data(), 29), 0u);
    EXPECT_EQ(stream.Position(), 100u);
    EXPECT_EQ(buffer.capacity, 128);
    EXPECT_EQ(buffer.data, block);
    EXPECT_EQ(std::memcmp(buffer.data, data.data(), 100), 0);
    // Exactly up to the limit still fits.
    EXPECT_EQ(stream.Write(data.data(), 28), 28u);
    EXPECT_EQ(stream.Position(), 128u);
}

TEST(ReportStream, RefusesWhatNoStreamCanHoldWithoutAllocating)
{
    ReportBuffer buffer;
    ReportStream stream(&buffer, 64);
    EXPECT_EQ(stream.Reserve(static_cast<uint32_t>(TzOffice::ReportStreamLimit(64) + 1)), 0u);
    EXPECT_EQ(stream.Reserve(UINT32_MAX), 0u);
    EXPECT_EQ(buffer.data, nullptr);
    // A size that wraps around 32 bits past the position is refused too.
    ASSERT_EQ(stream.WriteUInt32(7), 4u);
    // 4 + (2^32 - 2) is 2^32 + 2, which 32-bit arithmetic would turn into 2, a size that seems to
    // fit in the block of 64.
    EXPECT_EQ(stream.Reserve(UINT32_MAX - 1), 0u);
    EXPECT_EQ(buffer.capacity, 64);
}

TEST(ReportStream, NothingToWorkWithGivesZero)
{
    ReportStream detached(nullptr, 64);
    uint8_t byte = 1;
    uint32_t word = 0;
    EXPECT_EQ(detached.Reserve(4), 0u);
    EXPECT_EQ(detached.Write(&byte, 1), 0u);
    EXPECT_EQ(detached.WriteUInt32(1), 0u);
    EXPECT_EQ(detached.Read(&byte, 1), 0u);

    ReportBuffer buffer;
    ReportStream stream(&buffer, 64);
    EXPECT_EQ(stream.Write(nullptr, 4), 0u);
    EXPECT_EQ(stream.Reserve(0), 0u);
    EXPECT_EQ(stream.ReadUInt32(&word), 0u);  // no capacity yet
    EXPECT_EQ(stream.ReadUInt32(nullptr), 0u);
    EXPECT_EQ(stream.Position(), 0u);
}

TEST(ReportStream, ReadsWithinTheCapacity)
{
    ReportBuffer buffer;
    {
        ReportStream writer(&buffer, 8, true);  // attached: the bytes outlive it
        ASSERT_EQ(writer.WriteUInt32(0xDEADBEEF), 4u);
        ASSERT_EQ(writer.WriteUInt8(0x5A), 1u);
    }
    ASSERT_NE(buffer.data, nullptr);
    ASSERT_EQ(buffer.capacity, 8);
    ReportStream reader(&buffer, 8, false);  // frees the bytes when it ends
    uint32_t word = 0;
    uint8_t byte = 0;
    uint8_t rest[4];
    EXPECT_EQ(reader.ReadUInt32(&word), 4u);
    EXPECT_EQ(word, 0xDEADBEEFu);
    EXPECT_EQ(reader.ReadUInt8(&byte), 1u);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(reader.Read(rest, 4), 0u);  // 5 + 4 > 8
    EXPECT_EQ(reader.Position(), 5u);
    // 5 + 3 = 8 just fits. Reads are bounded by the capacity and not by what was written, so these
    // three bytes have no expected content.
    EXPECT_EQ(reader.Read(rest, 3), 3u);
}

TEST(ReportStream, EndFreesTheBytesUnlessAttached)
{
    ReportBuffer plain;
    {
        ReportStream stream(&plain, 64);
        stream.WriteUInt32(1);
    }
    EXPECT_EQ(plain.data, nullptr);
    EXPECT_EQ(plain.capacity, 0);

    ReportBuffer lent;
    {
        ReportStream stream(&lent, 64, true);
        stream.WriteUInt32(1);
    }
    ASSERT_NE(lent.data, nullptr);
    EXPECT_EQ(lent.capacity, 64);
    // The attached stream left its block behind, so freeing it falls to the test.
    delete[] lent.data;

    // Owning its record, the stream frees both (the sanitizer build checks it).
    for (bool attached : {false, true}) {
        auto* owned = new ReportBuffer;
        ReportStream stream(owned, 64, attached, true);
        stream.WriteUInt32(1);
    }
}

}  // namespace
