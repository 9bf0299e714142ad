/*
 * Passes chunks in order from one producer to a writing thread through a ring of buffers. The
 * producer repeats NextBuffer, fill and Submit, then calls Finish to learn the outcome before
 * destruction. The counters queued_ and written_, guarded by mutex_, decide which side may touch a
 * slot.
 */
#include "cryptokit/ChunkWriter.h"

#include <new>
#include <system_error>

namespace krysel {

ChunkWriter::ChunkWriter(std::FILE* out) : out_(out), buffers_(new (std::nothrow) unsigned char[kChunk * kSlots])
{
    if (!buffers_) {
        failed_ = true;
        return;
    }
    try {
        thread_ = std::thread(&ChunkWriter::Run, this);
    } catch (const std::system_error&) {
        // Without a thread Submit writes in the caller's thread.
    }
}

ChunkWriter::~ChunkWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

unsigned char* ChunkWriter::NextBuffer()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return failed_ || queued_ - written_ < kSlots; });
    if (failed_) return nullptr;
    // Repeated calls give the same slot until Submit advances queued_; at 5 it is slot 1, offset
    // 131072.
    return buffers_.get() + (queued_ % kSlots) * kChunk;
}

void ChunkWriter::Submit(size_t len)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t slot = queued_ % kSlots;
    lengths_[slot] = len;
    ++queued_;
    if (!thread_.joinable()) {
        lock.unlock();
        const bool ok = Write(slot);
        lock.lock();
        ++written_;
        failed_ = failed_ || !ok;
        return;
    }
    lock.unlock();
    changed_.notify_all();
}

bool ChunkWriter::Finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure must end the wait too: Run returns on it, so written_ may never catch up.
    changed_.wait(lock, [this] { return failed_ || written_ == queued_; });
    return !failed_;
}

void ChunkWriter::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || written_ < queued_; });
        if (stopping_ || failed_) return;
        const size_t slot = written_ % kSlots;
        lock.unlock();
        const bool ok = Write(slot);
        lock.lock();
        // Counted only after the write, or NextBuffer could hand out a slot still being read.
        ++written_;
        failed_ = !ok;
        changed_.notify_all();
    }
}

bool ChunkWriter::Write(size_t slot)
{
    const size_t len = lengths_[slot];
    return len == 0 || std::fwrite(buffers_.get() + slot * kChunk, 1, len, out_) == len;
}

}  // namespace krysel
