// The small growable byte stream that a DataReport record is written into.
#pragma once

#include <cstdint>

namespace TzOffice {

// The stream's storage: a record apart from the stream, so that a stream may
// work over one it does not own.
struct ReportBuffer {
    int32_t capacity = 0;    // bytes allocated
    uint8_t* data = nullptr;  // null before the first growth
};

// The most a stream holds: 0x80000000 less its block size.
constexpr int64_t ReportStreamLimit(int32_t blockSize) { return int64_t{0x80000000} - blockSize; }

class ReportStream {
public:
    // attached: `buffer->data` belongs to someone else and is not freed
    // (unless the stream also owns the record); ownsRecord: the stream frees
    // `buffer` itself too. `maxBytes` lowers the limit, never raises it.
    ReportStream(ReportBuffer* buffer, int32_t blockSize, bool attached = false, bool ownsRecord = false,
                 int64_t maxBytes = INT64_MAX);
    virtual ~ReportStream();
    ReportStream(const ReportStream&) = delete;
    ReportStream& operator=(const ReportStream&) = delete;

    // Makes room for n more bytes at the position; n, or 0 when it cannot
    // (the buffer is then as it was).
    virtual uint32_t Reserve(uint32_t n);
    virtual uint32_t WriteUInt32(uint32_t value);  // little-endian
    virtual uint32_t WriteUInt8(uint8_t value);
    // n, or 0 when nothing was copied.
    virtual uint32_t Write(const void* data, uint32_t n);
    virtual uint32_t ReadUInt32(uint32_t* out);
    virtual uint32_t ReadUInt8(uint8_t* out);
    // Reads within the capacity; n, or 0 when nothing was copied.
    virtual uint32_t Read(void* out, uint32_t n);

    uint32_t Position() const { return position_; }
    const uint8_t* Data() const { return buffer_ ? buffer_->data : nullptr; }

private:
    int32_t blockSize_;
    ReportBuffer* buffer_;
    bool attached_;
    bool ownsRecord_;
    uint32_t position_ = 0;
    int64_t maxBytes_;
};

}  // namespace TzOffice
