// Locks of the pipe client: an abstract lock, a critical-section lock and a
// scope guard.
#pragma once

#include "windows_api.h"

namespace DE {

// A lock that never blocks; concrete locks override all three operations.
class BaseLock {
public:
    virtual ~BaseLock() = default;
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual bool TryLock() { return false; }
};

// A Windows critical section: the holder may take it again, and unlocks once
// per Lock.
class CommonLock : public BaseLock {
public:
    CommonLock() { InitializeCriticalSection(&m_section); }
    ~CommonLock() override { DeleteCriticalSection(&m_section); }
    CommonLock(const CommonLock&) = delete;
    CommonLock& operator=(const CommonLock&) = delete;

    void Lock() override { EnterCriticalSection(&m_section); }
    void Unlock() override { LeaveCriticalSection(&m_section); }
    bool TryLock() override { return TryEnterCriticalSection(&m_section) != FALSE; }

private:
    CRITICAL_SECTION m_section;
};

class AutoLock {
public:
    explicit AutoLock(BaseLock* lock) : m_lock(lock)
    {
        if (m_lock != nullptr) m_lock->Lock();
    }
    virtual ~AutoLock()
    {
        if (m_lock != nullptr) m_lock->Unlock();
    }
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

private:
    BaseLock* m_lock;
};

}  // namespace DE
