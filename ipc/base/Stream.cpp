/*
 * Builds a size query, checked transfers and a big-endian encoding of integers and length-prefixed
 * strings on a stream's Read, Write and Seek, where a short transfer is logged and not returned to
 * the caller.
 */
#include "ipc/base/Stream.h"

#include "ipc/base/DebugLog.h"
#include "windows_api.h"

namespace DE {

int64_t Stream::GetSize()
{
    // The size is found by seeking to the end, so the position is saved and put back.
    const int64_t position = Seek(0, 1);
    const int64_t size = Seek(0, 2);
    Seek(position, 0);
    return size;
}

void Stream::ReadBuffer(void* buffer, uint32_t count)
{
    if (buffer == nullptr || count == 0) return;
    if (Read(buffer, count) != count) DebugLog("DE::Stream::ReadBuffer", "read buffer error!");
}

void Stream::WriteBuffer(const void* buffer, uint32_t count)
{
    if (buffer == nullptr || count == 0) return;
    if (Write(buffer, count) != count) DebugLog("DE::Stream::WriteBuffer", "write buffer error!");
}

int32_t StreamReader::ReadInt32()
{
    // Starts at zero so that a read at the end of the stream yields 0, which ReadString takes as
    // an empty string.
    uint32_t word = 0;
    m_stream->ReadBuffer(&word, sizeof word);
    return static_cast<int32_t>(ntohl(word));
}

std::string StreamReader::ReadString()
{
    const int32_t length = ReadInt32();
    if (length <= 0) return {};
    // A hostile length must not size the string past what the body holds.
    const int64_t remaining = m_stream->GetSize() - m_stream->Seek(0, 1);
    // A prefix of 100 with 10 bytes left gives a 10-byte string.
    const int64_t size = remaining < length ? (remaining > 0 ? remaining : 0) : length;
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size < length) {
        // Takes what remains and logs the shortfall, as a short read does.
        if (size > 0) m_stream->Read(bytes.data(), static_cast<uint32_t>(size));
        DebugLog("DE::Stream::ReadBuffer", "read buffer error!");
    } else {
        m_stream->ReadBuffer(bytes.data(), static_cast<uint32_t>(size));
    }
    return bytes;
}

void StreamWriter::WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }

void StreamWriter::WriteUInt32(uint32_t value)
{
    const uint32_t word = htonl(value);
    m_stream->WriteBuffer(&word, sizeof word);
}

void StreamWriter::WriteString(const std::string& bytes)
{
    // The text abc becomes 00 00 00 03 61 62 63.
    WriteUInt32(static_cast<uint32_t>(bytes.size()));
    m_stream->WriteBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace DE
