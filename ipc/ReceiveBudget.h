// What a connection holds in messages received from the pipe and not yet
// delivered, in bytes. A received packet gives its bytes back when its last
// reference goes, that is when its deliveries have ended or were dropped, so
// the count stays right for deliveries that outlive a stopped connection.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "ipc/BasePacket.h"
#include "windows_api.h"

class ReceiveBudget {
public:
    explicit ReceiveBudget(size_t limit) : m_limit(limit) {}

    void Take(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held += bytes;
    }

    // Sets the wake-up event when the count falls back below the limit.
    void Give(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool wasFull = m_held >= m_limit;
        m_held -= bytes < m_held ? bytes : m_held;
        if (wasFull && m_held < m_limit && m_wake != nullptr) SetEvent(m_wake);
    }

    bool Full() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held >= m_limit;
    }

    // The event to set, or null once it is about to be closed.
    void SetWakeEvent(HANDLE event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wake = event;
    }

private:
    mutable std::mutex m_mutex;
    const size_t m_limit;
    size_t m_held = 0;
    HANDLE m_wake = nullptr;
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
        return std::shared_ptr<BasePacket>(packet, [budget, bytes](BasePacket* p) {
            delete p;
            budget->Give(bytes);
        });
    } catch (...) {
        // The deleter has run: the packet is freed and the bytes given back.
        return nullptr;
    }
}
