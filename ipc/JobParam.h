// The work item of one local delivery, and the gate through which work items
// reach the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class BaseMessageClient;
class BasePacket;

// Shared by the connection and every work item it queued, so that an item
// that starts after the connection has stopped finds out without touching it,
// and the stopping connection can wait for the items already running.
struct JobGate {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    bool closed = false;

    // False once closed: the item must not touch the connection.
    bool Enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return false;
        ++running;
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0) idle.notify_all();
    }
    // Refuses later items and waits up to `timeout` for the running ones.
    bool Close(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        closed = true;
        return idle.wait_for(lock, timeout, [this] { return running == 0; });
    }
};

struct JobParam {
    BaseMessageClient* client = nullptr;
    std::shared_ptr<BasePacket> packet;
    std::shared_ptr<JobGate> gate;
};
