// Frames on the service pipe: a 16-byte header (body length, a zero word, the
// body CRC, the CRC of the first twelve header bytes; all big-endian) and the
// body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class BasePacket;

constexpr size_t FRAME_HEADER_SIZE = 16;

// Bodies beyond this are treated like a header with a bad CRC, so that a
// broken peer cannot make the receive buffer grow without end.
constexpr uint64_t MAX_FRAME_BODY_SIZE = 64ull * 1024 * 1024;

// Builds header and body into `frame` as one string. Always true.
bool PackMessage(const std::shared_ptr<BasePacket>& packet, std::string& frame);
// Fills `packet` from a frame's body (BasePacket::ReadFrom's rules).
void UnpackMessage(const std::string& body, BasePacket& packet);

enum class FrameStatus {
    Complete,    // a whole frame starts at the offset
    Incomplete,  // wait for more bytes
    BadHeader,   // header CRC mismatch or body too large: drop the buffer
};

// Examines the frame starting at `offset`; on Complete sets `bodyLength`.
FrameStatus CheckFrame(const std::string& buffer, size_t offset, uint32_t& bodyLength);

// Cuts every complete frame off the front of `buffer`, oldest first, and
// hands each body to `onBody(std::string&&)`. A bad header discards the whole
// buffer. Bytes of an incomplete frame stay for the next call.
template <class OnBody>
void CutFrames(std::string& buffer, OnBody&& onBody)
{
    size_t offset = 0;
    for (;;) {
        uint32_t length = 0;
        const FrameStatus status = CheckFrame(buffer, offset, length);
        if (status == FrameStatus::BadHeader) {
            buffer.clear();
            return;
        }
        if (status == FrameStatus::Incomplete) break;
        onBody(buffer.substr(offset + FRAME_HEADER_SIZE, length));
        offset += FRAME_HEADER_SIZE + length;
    }
    // One erase per call keeps many small frames in one read linear.
    buffer.erase(0, offset);
}
