// The message as it travels, and its byte form (the body of a frame).
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace DE {
class Stream;
}

// Always created with a non-throwing new and held by std::shared_ptr; it is
// only read once it has been handed on.
class BasePacket {
public:
    std::string msgData;  // the payload, or its ciphertext when `encrypted`
    std::string iv;       // 16 bytes when `encrypted`, empty otherwise
    bool encrypted = false;
    int32_t reserved = 0;
    int32_t uniqId = 0;
    std::string extData;  // always sent empty, never read
    int32_t extValue = 0; // always sent 0, never read
    int32_t toModuleId = 0;
    int32_t fromModuleId = 0;
    int32_t msgId = 0;
    int32_t msgType = 0;

    // Appends the body at the stream's position.
    void WriteTo(DE::Stream* stream) const;
    // The length of the body WriteTo appends: seven 32-bit fields, three
    // strings with their 32-bit lengths, one more field.
    size_t ByteSize() const { return 7 * 4 + 3 * 4 + iv.size() + msgData.size() + extData.size() + 4; }
    // Fills the packet from the body at the stream's position. A truncated
    // body leaves the missing fields 0 or empty.
    void ReadFrom(DE::Stream* stream);
};

// A new packet held by shared reference, or null when memory runs out.
inline std::shared_ptr<BasePacket> MakePacket() noexcept
{
    BasePacket* packet = new (std::nothrow) BasePacket;
    if (packet == nullptr) return nullptr;
    try {
        return std::shared_ptr<BasePacket>(packet);  // frees the packet if it throws
    } catch (...) {
        return nullptr;
    }
}
