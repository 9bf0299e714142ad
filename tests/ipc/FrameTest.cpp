/*
 * Packs packets into frames and cuts frames back out of a byte buffer, checking the 16-byte
 * header: body length, a zero word, the body's CRC and a CRC over those first 12 bytes. FrameOf
 * builds well-formed input, the cutting tests truncate, join or corrupt it, and Cut runs the
 * cutter and gathers the bodies. The buffer carries the state between calls: complete frames leave
 * it, an incomplete one stays until more bytes come, and a bad header empties it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "ipc/BasePacket.h"
#include "ipc/Crc32.h"
#include "ipc/Frame.h"

namespace {

uint32_t Word(const std::string& s, size_t at)
{
    // Going through uint8_t keeps bytes of 0x80 and above from being sign-extended. The bytes are
    // joined in big-endian order, so 00 00 00 35 gives 0x35.
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string FrameOf(int32_t msgId, const std::string& payload)
{
    auto p = std::make_shared<BasePacket>();
    p->msgId = msgId;
    p->msgData = payload;
    std::string frame;
    // Non-fatal because the ASSERT macros return without a value, which a function returning a
    // string can't do.
    EXPECT_TRUE(PackMessage(p, frame));
    return frame;
}

std::vector<std::string> Cut(std::string& buffer)
{
    std::vector<std::string> bodies;
    CutFrames(buffer, [&](std::string&& body) { bodies.push_back(std::move(body)); });
    return bodies;
}

TEST(PackMessage, HandshakeFrameHeader)
{
    auto p = std::make_shared<BasePacket>();
    p->toModuleId = 0x10000;
    p->fromModuleId = 4660;
    p->msgId = 0x10001;
    p->msgData = "21299200 ";
    std::string frame;
    ASSERT_TRUE(PackMessage(p, frame));
    // The body is 53 bytes: the 44 of an empty packet plus the 9 characters of this payload.
    ASSERT_EQ(frame.size(), 16u + 53u);
    EXPECT_EQ(Word(frame, 0), 0x35u);
    EXPECT_EQ(Word(frame, 4), 0u);
    EXPECT_EQ(Word(frame, 8), Crc32(reinterpret_cast<const uint8_t*>(frame.data()) + 16, 53));
    EXPECT_EQ(Word(frame, 12), Crc32(reinterpret_cast<const uint8_t*>(frame.data()), 12));
}

TEST(PackMessage, EmptyPacketGivesA60ByteFrame)
{
    std::string frame = FrameOf(0, "");
    EXPECT_EQ(frame.size(), 60u);
    EXPECT_EQ(Word(frame, 0), 44u);
}

TEST(CutFrames, TwoFramesInOneReadAreCutInOrder)
{
    std::string a = FrameOf(1, "first"), b = FrameOf(2, "second");
    std::string buffer = a + b;
    auto bodies = Cut(buffer);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], a.substr(16));
    EXPECT_EQ(bodies[1], b.substr(16));
    EXPECT_TRUE(buffer.empty());
}

TEST(CutFrames, FrameSplitOverManyReadsIsCutOnceComplete)
{
    std::string frame = FrameOf(3, std::string(10000, 'z'));
    std::string buffer;
    size_t cut = 0;
    for (size_t i = 0; i < frame.size(); i += 997) {
        buffer += frame.substr(i, 997);
        cut += Cut(buffer).size();
        // More pieces are still to come, so nothing may be cut yet.
        if (i + 997 < frame.size()) {
            EXPECT_EQ(cut, 0u);
        }
    }
    EXPECT_EQ(cut, 1u);
    EXPECT_TRUE(buffer.empty());
}

TEST(CutFrames, FifteenBytesAreLeftAlone)
{
    std::string buffer = FrameOf(1, "x").substr(0, 15);
    const std::string before = buffer;
    EXPECT_TRUE(Cut(buffer).empty());
    EXPECT_EQ(buffer, before);
}

TEST(CutFrames, GoodHeaderWaitsForItsBody)
{
    std::string buffer = FrameOf(1, "payload").substr(0, 16);
    const std::string before = buffer;
    EXPECT_TRUE(Cut(buffer).empty());
    EXPECT_EQ(buffer, before);
}

TEST(CutFrames, BadHeaderCrcDiscardsEverythingBuffered)
{
    std::string bad = FrameOf(1, "bad");
    // Byte 13 lies in the header's own CRC. The good frame behind it is lost as well, since the
    // whole buffer is dropped.
    bad[13] ^= 0x40;
    std::string buffer = bad + FrameOf(2, "good");
    EXPECT_TRUE(Cut(buffer).empty());
    EXPECT_TRUE(buffer.empty());
    // The stream goes on with the next bytes.
    buffer = FrameOf(3, "next");
    EXPECT_EQ(Cut(buffer).size(), 1u);
}

TEST(CutFrames, WrongBodyCrcIsAccepted)
{
    std::string frame = FrameOf(1, "body");
    // Byte 8 belongs to the body CRC. The header CRC covers it and is computed again, which leaves
    // the body CRC as the only mismatch.
    frame[8] ^= 0xFF;
    frame[12] = frame[13] = frame[14] = frame[15] = 0;
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(frame.data()), 12);
    for (int i = 0; i < 4; ++i) frame[12 + i] = static_cast<char>(crc >> (24 - 8 * i));
    EXPECT_EQ(Cut(frame).size(), 1u);
}

TEST(CutFrames, OversizedBodyLengthIsTreatedAsABadHeader)
{
    std::string header(16, '\0');
    // One byte over the limit, under a valid header CRC, so the length alone causes the refusal.
    const uint32_t length = static_cast<uint32_t>(MAX_FRAME_BODY_SIZE + 1);
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>(length >> (24 - 8 * i));
    const uint32_t crc = Crc32(reinterpret_cast<const uint8_t*>(header.data()), 12);
    for (int i = 0; i < 4; ++i) header[12 + i] = static_cast<char>(crc >> (24 - 8 * i));
    std::string buffer = header + std::string(100, 'x');
    EXPECT_TRUE(Cut(buffer).empty());
    EXPECT_TRUE(buffer.empty());
}

TEST(CutFrames, BodyWithAZeroByteIsLoggedAndStillCut)
{
    winport::DebugCapture capture;
    std::string buffer = FrameOf(1, "text");
    EXPECT_EQ(Cut(buffer).size(), 1u);
    EXPECT_EQ(capture.Count("strlen(p) low msglen(BaseMessageClient::ExtractMessage)\n"), 1u);
}

}  // namespace
