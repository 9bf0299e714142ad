// What a connection holds in messages received from the pipe and not yet
// delivered, in bytes. A received packet gives its bytes back when its last
// reference goes, that is when its deliveries have ended or were dropped, so
// the count stays right for deliveries that outlive a stopped connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "ipc/BasePacket.h"
#include "windows_api.h"

// The count is atomic: every delivery takes and gives on it, from the pool's
// threads and the JavaScript thread at once; only the wake-up takes the lock.
class ReceiveBudget {
public:
    explicit ReceiveBudget(size_t limit) : m_limit(limit) {}

    void Take(size_t bytes) { m_held.fetch_add(bytes, std::memory_order_relaxed); }

    // Every Give follows the Take of its bytes. Sets the wake-up event when
    // the count falls back below the limit.
    void Give(size_t bytes)
    {
        const size_t before = m_held.fetch_sub(bytes, std::memory_order_relaxed);
        if (before < m_limit || before - bytes >= m_limit) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wake != nullptr) SetEvent(m_wake);
    }

    bool Full() const { return m_held.load(std::memory_order_relaxed) >= m_limit; }

    // The event to set, or null once it is about to be closed.
    void SetWakeEvent(HANDLE event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake = event;
    }

private:
    std::mutex m_mutex;
    const size_t m_limit;
    std::atomic<size_t> m_held{0};
    HANDLE m_wake = nullptr;
};

// What a received packet's last reference runs: frees it and gives its bytes back.
struct ReceivedPacketRelease {
    std::shared_ptr<ReceiveBudget> budget;
    size_t bytes;

    void operator()(BasePacket* packet) const
    {
        delete packet;
        budget->Give(bytes);
    }
};

// A new packet that holds `bytes` of `budget` until its last reference goes;
// null when memory runs out.
inline std::shared_ptr<BasePacket> MakeReceivedPacket(const std::shared_ptr<ReceiveBudget>& budget,
                                                      size_t bytes) noexcept
{
    BasePacket* packet = new (std::nothrow) BasePacket;
    if (packet == nullptr) return nullptr;
    budget->Take(bytes);
    try {
        return std::shared_ptr<BasePacket>(packet, ReceivedPacketRelease{budget, bytes});
    } catch (...) {
        // The deleter has run: the packet is freed and the bytes given back.
        return nullptr;
    }
}

// Bytes that a delivery hands on past its callback (a copy of the payload
// queued for another thread), counted in the budget of the connection that
// received its packet until the hold goes. Empty for a packet that did not
// come from the pipe.
class ReceiveHold {
public:
    ReceiveHold() = default;
    ReceiveHold(const std::shared_ptr<BasePacket>& packet, size_t bytes)
    {
        const auto* release = std::get_deleter<ReceivedPacketRelease>(packet);
        if (release == nullptr) return;
        m_budget = release->budget;
        m_bytes = bytes;
        m_budget->Take(bytes);
    }
    ReceiveHold(ReceiveHold&& other) noexcept : m_budget(std::move(other.m_budget)), m_bytes(other.m_bytes) {}
    ReceiveHold& operator=(ReceiveHold&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_budget = std::move(other.m_budget);
            m_bytes = other.m_bytes;
        }
        return *this;
    }
    ~ReceiveHold() { Release(); }

private:
    void Release()
    {
        if (m_budget) m_budget->Give(m_bytes);
        m_budget.reset();
    }

    std::shared_ptr<ReceiveBudget> m_budget;
    size_t m_bytes = 0;
};
