// Byte streams: the abstract stream and the reader and writer front ends
// through which packets are serialised.
#pragma once

#include <cstdint>
#include <string>

namespace DE {

class Stream {
public:
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
    // origin 0: from the beginning, 1: from the position, 2: from the end.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize) = 0;

    // Short reads and writes are logged, never reported: bytes of `buffer`
    // beyond what was read keep their values.
    void ReadBuffer(void* buffer, uint32_t count);
    void WriteBuffer(const void* buffer, uint32_t count);

protected:
    // Streams live on the stack of their user and are never deleted through
    // this type.
    ~Stream() = default;
};

class StreamReader {
public:
    explicit StreamReader(Stream* stream) : m_stream(stream) {}
    virtual ~StreamReader() = default;

    // A 32-bit big-endian integer; bytes missing from the stream read as 0.
    int32_t ReadInt32();
    // A 32-bit big-endian length and that many bytes. A length of 0 or less
    // gives an empty string; the string never grows past the bytes that remain.
    std::string ReadString();

private:
    Stream* m_stream;
};

class StreamWriter {
public:
    explicit StreamWriter(Stream* stream) : m_stream(stream) {}
    virtual ~StreamWriter() = default;

    void WriteInt32(int32_t value);
    void WriteUInt32(uint32_t value);
    // The low 32 bits of the size, big-endian, then the bytes.
    void WriteString(const std::string& bytes);

private:
    Stream* m_stream;
};

}  // namespace DE
