#pragma once

#include "cpu_pause.h"

// Pool workers delivering a stream of notifications meet at the logger's and
// the callback registry's locks all the time. Held for a few system calls at
// most, such a lock is usually free again within microseconds, while sleeping
// on it costs each delivery two thread switches: a short spin takes it as it
// is released.
namespace TzOffice {

template <class Lock>
void LockSpinning(Lock& lock)
{
    constexpr int kSpins = 4000;  // about 100 us on current processors
    for (int i = 0; i < kSpins; ++i) {
        if (lock.try_lock()) return;
        winport::CpuPause();
    }
    lock.lock();
}

}  // namespace TzOffice
