/*
 * Builds a frame from a packet, checks a frame in received bytes and turns a body back into a
 * packet. PackMessage and CheckFrame must agree on the header's offsets and on the big-endian
 * words that PutWord and GetWord convert. CutFrames calls CheckFrame at each frame start and cuts
 * out bodies in the form UnpackMessage reads.
 */
#include "ipc/Frame.h"

#include <cstring>

#include "ipc/BasePacket.h"
#include "ipc/Crc32.h"
#include "ipc/base/DebugLog.h"
#include "ipc/base/MemoryrStream.h"
#include "windows_api.h"

namespace {

void PutWord(uint8_t* at, uint32_t value)
{
    const uint32_t word = htonl(value);
    std::memcpy(at, &word, sizeof word);
}

uint32_t GetWord(const uint8_t* at)
{
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return ntohl(word);
}

}  // namespace

bool PackMessage(const std::shared_ptr<BasePacket>& packet, std::string& frame)
{
    DE::MemoryrStream stream;
    packet->WriteTo(&stream);
    const auto length = static_cast<uint32_t>(stream.GetSize());
    const uint8_t* body = stream.GetMemory();

    uint8_t header[FRAME_HEADER_SIZE];
    PutWord(header, length);
    PutWord(header + 4, 0);
    PutWord(header + 8, Crc32(body, length));
    // Computed last, because it covers the three words above in the big-endian form CheckFrame
    // will see.
    PutWord(header + 12, Crc32(header, 12));

    frame.reserve(FRAME_HEADER_SIZE + length);
    frame.assign(reinterpret_cast<const char*>(header), FRAME_HEADER_SIZE);
    if (length > 0) frame.append(reinterpret_cast<const char*>(body), length);
    return true;
}

void UnpackMessage(const std::string& body, BasePacket& packet)
{
    DE::MemoryrStream stream;
    stream.WriteBuffer(body.data(), static_cast<uint32_t>(body.size()));
    stream.Seek(0, 0);
    packet.ReadFrom(&stream);
}

FrameStatus CheckFrame(const std::string& buffer, size_t offset, uint32_t& bodyLength)
{
    if (buffer.size() - offset < FRAME_HEADER_SIZE) return FrameStatus::Incomplete;
    const auto* header = reinterpret_cast<const uint8_t*>(buffer.data()) + offset;
    if (Crc32(header, 12) != GetWord(header + 12)) return FrameStatus::BadHeader;
    const uint32_t length = GetWord(header);
    if (length > MAX_FRAME_BODY_SIZE) return FrameStatus::BadHeader;
    // The first test left at least 16 bytes, so this subtraction cannot wrap. With 50 bytes left
    // and a length of 40, 34 < 40 means waiting for more.
    if (buffer.size() - offset - FRAME_HEADER_SIZE < length) return FrameStatus::Incomplete;
    if (std::memchr(header + FRAME_HEADER_SIZE, 0, length) != nullptr)
        DE::DebugLog("BaseMessageClient::ExtractMessage", "strlen(p) low msglen");
    bodyLength = length;
    return FrameStatus::Complete;
}
