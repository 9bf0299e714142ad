// Writes chunks to a file on a thread of its own, so that writing one chunk
// overlaps reading and transforming the next: the file functions then run at
// about the speed of a plain copy instead of the sum of copy and cipher.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace krysel {

class ChunkWriter {
public:
    static constexpr size_t kChunk = 128 * 1024;

    explicit ChunkWriter(std::FILE* out);
    // Drops what is still queued and waits for the thread.
    ~ChunkWriter();
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // A free buffer of kChunk bytes; nullptr once a write has failed or when
    // the buffers could not be allocated.
    unsigned char* NextBuffer();
    // Queues the first len bytes of the buffer NextBuffer gave.
    void Submit(size_t len);
    // Waits until everything queued is written; false if any write failed.
    bool Finish();

private:
    static constexpr size_t kSlots = 4;

    void Run();
    bool Write(size_t slot);

    std::FILE* out_;
    std::unique_ptr<unsigned char[]> buffers_;
    size_t lengths_[kSlots] = {};
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t queued_ = 0;   // chunks submitted
    size_t written_ = 0;  // chunks the thread has written
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;  // not started when the system has no thread to give
};

}  // namespace krysel
