#include "ipc/base/MemoryrStream.h"

#include <cstdlib>
#include <cstring>

#include "ipc/base/DebugLog.h"

namespace DE {
namespace {

// A copy that refuses to overrun its destination, as memmove_s does.
bool BoundedMove(void* dest, int64_t destSize, const void* src, int64_t count)
{
    if (dest == nullptr || src == nullptr || count < 0 || count > destSize) return false;
    std::memmove(dest, src, static_cast<size_t>(count));
    return true;
}

}  // namespace

MemoryrStream::~MemoryrStream()
{
    SetCapacity(0);
    SetSize(0);
    Seek(0, 0);
}

int64_t MemoryrStream::Seek(int64_t offset, int origin)
{
    switch (origin) {
    case 0: m_position = offset; break;
    case 1: m_position += offset; break;
    case 2: m_position = m_size + offset; break;
    default: break;
    }
    return m_position;
}

uint32_t MemoryrStream::Read(void* buffer, uint32_t count)
{
    if (buffer == nullptr || m_position < 0 || m_position >= m_size) return 0;
    const int64_t n = count < m_size - m_position ? count : m_size - m_position;
    if (!BoundedMove(buffer, count, m_memory + m_position, n)) {
        DebugLog("DE::MemoryrStream::Read", "memmove_s buffer fail");
        return 0;
    }
    m_position += n;
    return static_cast<uint32_t>(n);
}

uint32_t MemoryrStream::Write(const void* buffer, uint32_t count)
{
    if (buffer == nullptr || count == 0 || m_position < 0) return 0;
    const int64_t end = m_position + count;
    if (end > MEMORY_STREAM_LIMIT) return 0;
    if (end > m_size) {
        if (end > m_capacity) SetCapacity(end);
        if (m_capacity < end) return 0;
        m_size = end;
    }
    if (!BoundedMove(m_memory + m_position, m_capacity - m_position, buffer, count)) {
        DebugLog("DE::MemoryrStream::Write", "memmove_s fail");
        return 0;
    }
    m_position = end;
    return count;
}

void MemoryrStream::SetCapacity(int64_t newCapacity)
{
    if (m_fixedCapacity > 0) {
        DebugLog("DE::MemoryrStream::SetCapacity", "Can not set capacity!");
        return;
    }
    uint8_t* block = Realloc(newCapacity);
    if (block == nullptr && newCapacity != 0) return;  // allocation failed
    m_memory = block;
    m_capacity = newCapacity;
}

uint8_t* MemoryrStream::Realloc(int64_t& newCapacity)
{
    if (newCapacity > 0 && newCapacity != m_size)
        newCapacity = (newCapacity + (MEMORY_DELTA - 1)) & ~(MEMORY_DELTA - 1);
    if (newCapacity == m_capacity) return m_memory;
    if (newCapacity == 0) {
        std::free(m_memory);
        m_memory = nullptr;
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(newCapacity + 2)));
    if (block == nullptr) {
        DebugLog("DE::MemoryrStream::Realloc", "Realloc Failed!");
        return nullptr;
    }
    if (m_capacity == 0) return block;
    // Keep the whole content (not only the bytes before the position, which a
    // growing SetSize would lose) as far as the new block holds it.
    int64_t keep = m_size > m_position ? m_size : m_position;
    if (keep > m_capacity) keep = m_capacity;
    if (keep > newCapacity) keep = newCapacity;
    if (keep > 0 && !BoundedMove(block, newCapacity + 2, m_memory, keep)) {
        // The content bytes only: zeroing the whole block lets the compiler
        // turn every allocation here into a zeroing calloc.
        std::memset(block, 0, static_cast<size_t>(newCapacity));
        DebugLog("DE::MemoryrStream::Realloc", "memcpy_s Capacity fail");
    }
    std::free(m_memory);
    m_memory = nullptr;
    return block;
}

void MemoryrStream::SetSize(int64_t newSize)
{
    const int64_t position = m_position;
    SetCapacity(newSize);
    if (m_capacity < newSize) return;  // no room: the content stays as it was
    m_size = newSize;
    if (position > newSize) m_position = newSize;
}

}  // namespace DE
