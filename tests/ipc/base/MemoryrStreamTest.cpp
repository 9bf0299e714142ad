/*
 * Checks a growable in-memory byte stream: how size, capacity and position move with reads,
 * writes, seeks and resizes. Reads and writes share one position, and a write leaves it behind its
 * last byte, so a test that reads its data back has to seek first. Growth goes in steps of 8192
 * bytes, and contents are compared with a generated pattern to show that resizing keeps them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "debug_capture.h"
#include "ipc/base/MemoryrStream.h"

namespace {

std::vector<uint8_t> Bytes(size_t n, uint8_t seed = 1)
{
    std::vector<uint8_t> v(n);
    // Steps of 7 run through all 256 values before repeating, so shifted data shows: with seed 1,
    // byte 0 is 1 and byte 5000 is 185.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST(MemoryrStream, NewStreamIsEmpty)
{
    DE::MemoryrStream s;
    uint8_t b[4];
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetMemory(), nullptr);
    EXPECT_EQ(s.Read(b, sizeof b), 0u);
}

struct CapacityCase {
    size_t bytes;
    int64_t capacity;
};

class MemoryrStreamCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(MemoryrStreamCapacity, FirstWriteRoundsUpToTheDelta)
{
    const auto [bytes, capacity] = GetParam();
    DE::MemoryrStream s;
    auto data = Bytes(bytes);
    EXPECT_EQ(s.Write(data.data(), static_cast<uint32_t>(bytes)), bytes);
    EXPECT_EQ(s.Capacity(), capacity);
    EXPECT_EQ(s.GetSize(), static_cast<int64_t>(bytes));
    EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes));
}

// One byte, exactly one step, and one byte more: 8193 needs a second step, hence 16384.
INSTANTIATE_TEST_SUITE_P(Sizes, MemoryrStreamCapacity,
                         ::testing::Values(CapacityCase{1, 8192}, CapacityCase{8192, 8192},
                                           CapacityCase{8193, 16384}));

TEST(MemoryrStream, GrowingAppendKeepsEveryByte)
{
    DE::MemoryrStream s;
    auto data = Bytes(10000);
    s.Write(data.data(), 5000);
    s.Write(data.data() + 5000, 5000);
    EXPECT_EQ(s.Capacity(), 16384);
    std::vector<uint8_t> back(10000);
    s.Seek(0, 0);
    EXPECT_EQ(s.Read(back.data(), 10000), 10000u);
    EXPECT_EQ(back, data);
}

TEST(MemoryrStream, SetSizeToTheSizeIsExactAndKeepsContent)
{
    DE::MemoryrStream s;
    auto data = Bytes(100);
    s.Write(data.data(), 100);
    // Passing the current size trims the 8192-byte capacity to exactly 100.
    s.SetSize(100);
    EXPECT_EQ(s.Capacity(), 100);
    EXPECT_EQ(0, std::memcmp(s.GetMemory(), data.data(), 100));
}

TEST(MemoryrStream, ShrinkingMovesThePositionToTheEnd)
{
    DE::MemoryrStream s;
    auto data = Bytes(100);
    s.Write(data.data(), 100);
    s.Seek(80, 0);
    // Position 80 would lie beyond the new end, so it is pulled back to 50, while the capacity
    // stays.
    s.SetSize(50);
    EXPECT_EQ(s.Capacity(), 8192);
    EXPECT_EQ(s.GetSize(), 50);
    EXPECT_EQ(s.Position(), 50);
}

TEST(MemoryrStream, GrowingSetSizeKeepsContentBehindThePosition)
{
    DE::MemoryrStream s;
    auto data = Bytes(100);
    s.Write(data.data(), 100);
    s.Seek(10, 0);
    // Three steps of 8192 hold 20000 bytes. Bytes 10 to 99 must survive too, so a copy can't stop
    // at the position.
    s.SetSize(20000);
    EXPECT_EQ(s.Capacity(), 24576);
    EXPECT_EQ(0, std::memcmp(s.GetMemory(), data.data(), 100));
}

TEST(MemoryrStream, SeekOrigins)
{
    DE::MemoryrStream s;
    auto data = Bytes(10);
    s.Write(data.data(), 10);
    s.Seek(4, 0);
    // Origin 7 is unknown and leaves the position at 4. Origin 1 counts from there (4 + 2 = 6) and
    // origin 2 from the end (10 - 3 = 7).
    EXPECT_EQ(s.Seek(5, 7), 4);
    EXPECT_EQ(s.Seek(2, 1), 6);
    EXPECT_EQ(s.Seek(-3, 2), 7);
    EXPECT_EQ(s.Seek(-20, 0), -20);  // no bound is enforced
    uint8_t b[1];
    EXPECT_EQ(s.Read(b, 1), 0u);
    EXPECT_EQ(s.Write(b, 1), 0u);
}

TEST(MemoryrStream, ShortReadReturnsWhatIsLeft)
{
    DE::MemoryrStream s;
    auto data = Bytes(10);
    s.Write(data.data(), 10);
    s.Seek(6, 0);
    uint8_t b[10] = {};
    EXPECT_EQ(s.Read(b, 10), 4u);
    EXPECT_EQ(s.Position(), 10);
    EXPECT_EQ(s.Read(b, 10), 0u);
}

TEST(MemoryrStream, ReadBufferLogsAShortReadAndKeepsTheRestOfTheBuffer)
{
    winport::DebugCapture capture;
    DE::MemoryrStream s;
    auto data = Bytes(10);
    s.Write(data.data(), 10);
    s.Seek(6, 0);
    uint8_t b[10];
    // The filler shows that bytes past the 4 available ones are left as they were.
    std::fill(std::begin(b), std::end(b), 0xEE);
    s.ReadBuffer(b, 10);
    EXPECT_EQ(0, std::memcmp(b, data.data() + 6, 4));
    for (int i = 4; i < 10; ++i) EXPECT_EQ(b[i], 0xEE);
    EXPECT_EQ(capture.Count("read buffer error!(DE::Stream::ReadBuffer)\n"), 1u);
}

TEST(MemoryrStream, WriteOfNothingChangesNothing)
{
    DE::MemoryrStream s;
    uint8_t b[1] = {1};
    EXPECT_EQ(s.Write(nullptr, 1), 0u);
    EXPECT_EQ(s.Write(b, 0), 0u);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetMemory(), nullptr);
}

TEST(MemoryrStream, WriteInsideOverwritesWithoutGrowing)
{
    DE::MemoryrStream s;
    auto data = Bytes(10);
    s.Write(data.data(), 10);
    s.Seek(2, 0);
    const uint8_t patch[3] = {0xA, 0xB, 0xC};
    s.Write(patch, 3);
    EXPECT_EQ(s.GetSize(), 10);
    EXPECT_EQ(s.GetMemory()[2], 0xA);
    EXPECT_EQ(s.GetMemory()[4], 0xC);
    EXPECT_EQ(s.GetMemory()[5], data[5]);
    // Two bytes overwrite the end and the third extends the stream from 10 to 11.
    s.Seek(8, 0);
    s.Write(patch, 3);
    EXPECT_EQ(s.GetSize(), 11);
}

TEST(MemoryrStream, WritePastTheSizeLimitWritesNothing)
{
    DE::MemoryrStream s;
    uint8_t b[2] = {};
    // Seeking alone doesn't grow the stream. The write would end one byte past the limit and
    // leaves no memory allocated.
    s.Seek(DE::MEMORY_STREAM_LIMIT - 1, 0);
    EXPECT_EQ(s.Write(b, 2), 0u);
    EXPECT_EQ(s.GetSize(), 0);
    EXPECT_EQ(s.GetMemory(), nullptr);
}

}  // namespace
