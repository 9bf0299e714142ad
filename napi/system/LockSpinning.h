#pragma once

#include <chrono>

#include "spin_wait.h"

// Pool workers delivering a stream of notifications meet at the logger's and
// the callback registry's locks all the time. Held for a few system calls at
// most, such a lock is usually free again within microseconds, while sleeping
// on it costs each delivery two thread switches: a short spin takes it as it
// is released.
namespace TzOffice {

template <class Lock>
void LockSpinning(Lock& lock)
{
    if (lock.try_lock()) return;
    static winport::SpinWait spin(std::chrono::microseconds(100), 8);
    thread_local winport::SpinCredit credit;
    if (!spin.Until(credit, [&] { return lock.try_lock(); })) lock.lock();
}

}  // namespace TzOffice
