// Objects a wait can be satisfied by, for the Linux layer's own files.
#pragma once

#include <vector>

#include "handle_table.h"

namespace winport::detail {

struct Waiter;

// An object waits can be satisfied by. The signal state of every waitable
// object is guarded by one process-wide lock, so a wait on several objects
// sees and consumes them atomically.
class Waitable : public Object {
public:
    Waitable(bool autoReset, bool signalled) : autoReset_(autoReset), signalled_(signalled) {}
    void Signal();
    void Reset();

private:
    friend DWORD WaitAny(Waitable* const* objects, DWORD count, DWORD milliseconds);
    bool autoReset_;
    bool signalled_;
    std::vector<Waiter*> waiters_;
};

// WAIT_OBJECT_0 + the lowest signalled index, or WAIT_TIMEOUT.
DWORD WaitAny(Waitable* const* objects, DWORD count, DWORD milliseconds);

}  // namespace winport::detail
