// Objects a wait can be satisfied by, for the Linux layer's own files.
#pragma once

#include <atomic>
#include <vector>

#include "handle_table.h"

namespace winport::detail {

struct Waiter;
class Pollable;

// An object waits can be satisfied by. Its signal state is an atomic flag, so
// signalling an object nobody waits on takes no lock. Waits that may sleep
// (and every wait on several objects) register on their objects under one
// process-wide lock before they look, and a signal that finds waits
// registered takes that lock too: a wait on several objects sees and
// consumes them atomically.
class Waitable : public Object {
public:
    static constexpr uint32_t kType = kWaitableType;
    Waitable(uint32_t types, bool autoReset, bool signalled)
        : Object(types | kWaitableType), autoReset_(autoReset), signalled_(signalled)
    {
    }
    ~Waitable() override;
    void Signal();
    void Reset();

private:
    friend DWORD WaitAny(Waitable* const* objects, DWORD count, DWORD milliseconds);
    // Consumes the signal (of an auto-reset object) when there is one.
    bool TryTake()
    {
        if (!autoReset_) return signalled_.load(std::memory_order_acquire);
        bool expected = true;
        return signalled_.compare_exchange_strong(expected, false, std::memory_order_acq_rel);
    }

    const bool autoReset_;
    std::atomic<bool> signalled_;
    std::atomic<uint32_t> registered_{0};  // waits registered on this object
    std::vector<Waiter*> sleepers_;        // under the lock: waits asleep on it
    // Under the lock: the pending operation whose completion sets this object
    // (referenced), for a wait to complete itself rather than sleep.
    struct {
        Pollable* source = nullptr;
        int op = 0;
        uint64_t ticket = 0;
    } io_;
    friend void BindIo(HANDLE event, Pollable* source, int op, uint64_t ticket);
    friend void UnbindIo(HANDLE event, Pollable* source, uint64_t ticket);
};

// Names the pending operation (`op` of `source`, begun as `ticket`) whose
// completion will set `event`: a wait on the event then watches the socket
// and completes the operation on its own thread, instead of sleeping until
// the reactor thread does. Unbind when the operation ends.
void BindIo(HANDLE event, Pollable* source, int op, uint64_t ticket);
void UnbindIo(HANDLE event, Pollable* source, uint64_t ticket);

// WAIT_OBJECT_0 + the lowest signalled index, or WAIT_TIMEOUT.
DWORD WaitAny(Waitable* const* objects, DWORD count, DWORD milliseconds);

}  // namespace winport::detail
