/*
 * Appends bytes to a block that grows in whole steps of the block size. Writes go through Write,
 * which calls Reserve before copying, and reads go through Read; both move the same position. Each
 * call handles all of its bytes or none.
 */
#include "napi/module/ReportStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ipc/LittleEndian.h"

namespace TzOffice {

ReportStream::ReportStream(ReportBuffer* buffer, int32_t blockSize, bool attached, bool ownsRecord,
                           int64_t maxBytes)
    : blockSize_(blockSize),
      buffer_(buffer),
      attached_(attached),
      ownsRecord_(ownsRecord),
      maxBytes_(std::min(maxBytes, ReportStreamLimit(blockSize)))
{
}

ReportStream::~ReportStream()
{
    if (!buffer_) return;
    // A record owned by the stream loses its data too, even when attached, since nothing could
    // reach the data afterwards.
    if (!attached_ || ownsRecord_) {
        delete[] buffer_->data;
        buffer_->data = nullptr;
        buffer_->capacity = 0;
    }
    if (ownsRecord_) delete buffer_;
}

uint32_t ReportStream::Reserve(uint32_t n)
{
    if (!buffer_ || n == 0 || blockSize_ <= 0) return 0;
    // In 64 bits, so that no n wraps around to a need that seems to fit.
    const int64_t need = int64_t{position_} + n;
    if (need > maxBytes_) return 0;
    if (need <= buffer_->capacity) return n;
    // Rounds up to whole blocks: a need of 100 with blocks of 64 gives 128. The limit leaves one
    // block below 0x80000000, so the result fits int32_t.
    const int64_t newCapacity = (need + blockSize_ - 1) / blockSize_ * blockSize_;
    uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity)];
    if (!block) return 0;
    if (buffer_->data) {
        std::memcpy(block, buffer_->data, position_);
        delete[] buffer_->data;
    }
    buffer_->data = block;
    buffer_->capacity = static_cast<int32_t>(newCapacity);
    return n;
}

uint32_t ReportStream::WriteUInt32(uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return Write(bytes, sizeof bytes);
}

uint32_t ReportStream::WriteUInt8(uint8_t value)
{
    return Write(&value, 1);
}

uint32_t ReportStream::Write(const void* data, uint32_t n)
{
    // An empty write returns 0 just as a refused one does, so callers compare the result with n.
    if (!data || !buffer_ || n == 0) return 0;
    if (Reserve(n) != n) return 0;
    std::memcpy(buffer_->data + position_, data, n);
    position_ += n;
    return n;
}

uint32_t ReportStream::ReadUInt32(uint32_t* out)
{
    uint8_t bytes[4];
    if (!out || Read(bytes, sizeof bytes) != sizeof bytes) return 0;
    *out = LoadLittleEndian32(bytes);
    return sizeof bytes;
}

uint32_t ReportStream::ReadUInt8(uint8_t* out)
{
    return Read(out, 1);
}

uint32_t ReportStream::Read(void* out, uint32_t n)
{
    if (!out || !buffer_ || n == 0) return 0;
    // A request that runs past the capacity copies nothing and leaves the position where it was.
    if (int64_t{position_} + n > buffer_->capacity) return 0;
    std::memcpy(out, buffer_->data + position_, n);
    position_ += n;
    return n;
}

}  // namespace TzOffice
