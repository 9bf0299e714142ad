// Holds a slim reader/writer lock for a scope, shared or exclusive.
#pragma once

#include "windows_api.h"

namespace DE {

template <void (WINAPI* Acquire)(SRWLOCK*), void (WINAPI* Release)(SRWLOCK*)>
class SrwGuard {
public:
    explicit SrwGuard(SRWLOCK* lock) : m_lock(lock) { Acquire(m_lock); }
    ~SrwGuard() { Release(m_lock); }
    SrwGuard(const SrwGuard&) = delete;
    SrwGuard& operator=(const SrwGuard&) = delete;

private:
    SRWLOCK* m_lock;
};

using SharedSrwGuard = SrwGuard<AcquireSRWLockShared, ReleaseSRWLockShared>;
using ExclusiveSrwGuard = SrwGuard<AcquireSRWLockExclusive, ReleaseSRWLockExclusive>;

}  // namespace DE
