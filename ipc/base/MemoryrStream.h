// A growable stream in one C-heap block.
#pragma once

#include <cstdint>

#include "ipc/base/Stream.h"

namespace DE {

// Capacity grows in steps of this many bytes.
constexpr int64_t MEMORY_DELTA = 8192;
// Ends and capacities are 32-bit values: the largest content a stream holds.
constexpr int64_t MEMORY_STREAM_LIMIT = 0xFFFFE000;

class MemoryrStream : public Stream {
public:
    MemoryrStream() = default;
    ~MemoryrStream();
    MemoryrStream(const MemoryrStream&) = delete;
    MemoryrStream& operator=(const MemoryrStream&) = delete;

    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t newSize) override;

    void SetCapacity(int64_t newCapacity);
    // Rounds `newCapacity` in place and returns the block to use (null after a
    // release or a failed allocation).
    uint8_t* Realloc(int64_t& newCapacity);
    uint8_t* GetMemory() const { return m_memory; }

    int64_t Capacity() const { return m_capacity; }
    int64_t Position() const { return m_position; }

private:
    uint8_t* m_memory = nullptr;
    int64_t m_size = 0;
    int64_t m_position = 0;
    int64_t m_capacity = 0;
    int64_t m_fixedCapacity = 0;
};

}  // namespace DE
