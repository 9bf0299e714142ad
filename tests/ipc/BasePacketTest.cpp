/*
 * Pins down the byte layout of a packet body and how parsing treats damaged bodies. Body
 * serializes a packet through a memory stream and Parse turns bytes back into a packet, so tests
 * can compare exact hex, round-trip fields or feed hand-made input. Malformed bodies still yield a
 * packet, with whatever could be read in its fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "debug_capture.h"
#include "ipc/BasePacket.h"
#include "ipc/Frame.h"
#include "ipc/base/MemoryrStream.h"

namespace {

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would index outside digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Body(const BasePacket& p)
{
    DE::MemoryrStream s;
    p.WriteTo(&s);
    // The size is passed explicitly, so zero bytes, which most bodies contain, do not end the
    // string.
    return std::string(reinterpret_cast<const char*>(s.GetMemory()), static_cast<size_t>(s.GetSize()));
}

BasePacket Parse(const std::string& body)
{
    BasePacket p;
    UnpackMessage(body, p);
    return p;
}

BasePacket Handshake()
{
    BasePacket p;
    p.toModuleId = 0x10000;
    p.fromModuleId = 4660;
    p.msgId = 0x10001;
    p.msgData = "21299200 ";
    return p;
}

TEST(BasePacket, HandshakeBodyIsEveryFieldBigEndianInWireOrder)
{
    // 4660 is 0x1234, hence the second word. The ninth word is the length of msgData: nine bytes,
    // the last being the space (20).
    EXPECT_EQ(Hex(Body(Handshake())),
              "00010000" "00001234" "00010001" "00000000" "00000000" "00000000" "00000000"
              "00000000" "00000009" "3231323939323030" "20" "00000000" "00000000");
}

TEST(BasePacket, EmptyPacketIs44Bytes)
{
    // Seven integer words, three length words for the empty strings and extValue make 11 words of
    // 4 bytes.
    EXPECT_EQ(Body(BasePacket{}).size(), 44u);
}

TEST(BasePacket, RoundTripsEveryField)
{
    BasePacket p;
    p.toModuleId = -1;
    p.fromModuleId = 0x1450000;
    p.msgId = 0x7FFFFFFF;
    p.msgType = 0x10004;
    p.reserved = -1;
    p.uniqId = 42;
    p.encrypted = true;
    p.iv = std::string(16, '\x01');
    // The explicit length keeps the zero byte inside the string, so a parser that stopped at it
    // would fail.
    p.msgData = std::string("a\0b", 3);
    p.extData = "x";
    p.extValue = -9;
    BasePacket q = Parse(Body(p));
    EXPECT_EQ(q.toModuleId, p.toModuleId);
    EXPECT_EQ(q.fromModuleId, p.fromModuleId);
    EXPECT_EQ(q.msgId, p.msgId);
    EXPECT_EQ(q.msgType, p.msgType);
    EXPECT_EQ(q.reserved, p.reserved);
    EXPECT_EQ(q.uniqId, p.uniqId);
    EXPECT_TRUE(q.encrypted);
    EXPECT_EQ(q.iv, p.iv);
    EXPECT_EQ(q.msgData, p.msgData);
    EXPECT_EQ(q.extData, p.extData);
    EXPECT_EQ(q.extValue, p.extValue);
}

TEST(BasePacket, AnyNonZeroEncryptedWordIsTrue)
{
    std::string body = Body(BasePacket{});
    // Bytes 24 to 27 hold the encrypted word, high byte first, so this makes its value 2.
    body[27] = 2;
    EXPECT_TRUE(Parse(body).encrypted);
}

TEST(BasePacket, NegativeLengthIsEmptyAndTheNextFieldFollowsIt)
{
    // iv length -1, then msgData "hi", extData empty, extValue 7.
    const std::string body = Unhex("00000001" "00000002" "00000003" "00000004" "00000005" "00000006"
                                   "00000000" "ffffffff" "00000002" "6869" "00000000" "00000007");
    // The -1 takes up its own four bytes and no more, so the next word, 2, is read as the length
    // of msgData.
    BasePacket p = Parse(body);
    EXPECT_TRUE(p.iv.empty());
    EXPECT_EQ(p.msgData, "hi");
    EXPECT_EQ(p.extValue, 7);
}

TEST(BasePacket, OversizedLengthTakesWhatRemainsAndLogs)
{
    // The capture has to exist before Parse runs, since the message is logged during parsing.
    winport::DebugCapture capture;
    const std::string body = Unhex("00000001" "00000002" "00000003" "00000000" "00000000" "00000000"
                                   "00000000" "00000000" "7fffffff" "414243");
    BasePacket p = Parse(body);
    EXPECT_EQ(p.msgData, "ABC");
    EXPECT_TRUE(p.extData.empty());
    EXPECT_EQ(p.extValue, 0);
    // At least one, because extData and extValue are also missing from this body and may log as
    // well.
    EXPECT_GE(capture.Count("read buffer error!(DE::Stream::ReadBuffer)\n"), 1u);
}

TEST(BasePacket, TruncatedFieldKeepsItsBytesAsHighOrderBytes)
{
    winport::DebugCapture capture;
    // toModuleId whole, fromModuleId cut after two bytes.
    BasePacket p = Parse(Unhex("00010000" "1234"));
    EXPECT_EQ(p.toModuleId, 0x10000);
    // The two bytes present, 12 34, fill the upper half and the missing ones count as zero:
    // 0x12340000, not 0x1234.
    EXPECT_EQ(static_cast<uint32_t>(p.fromModuleId), 0x12340000u);
    EXPECT_EQ(p.msgId, 0);
    EXPECT_TRUE(p.msgData.empty());
    EXPECT_GE(capture.Count("read buffer error!(DE::Stream::ReadBuffer)\n"), 1u);
}

}  // namespace
