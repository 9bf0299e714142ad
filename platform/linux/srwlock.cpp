/*
 * Forwards the SRW lock calls to the pthread read-write lock inside SRWLOCK; both releases are the
 * same unlock, which ends whichever mode is held.
 */
#include "windows_api.h"

void InitializeSRWLock(PSRWLOCK lock)
{
    *lock = SRWLOCK SRWLOCK_INIT;
}

void AcquireSRWLockShared(PSRWLOCK lock)
{
    pthread_rwlock_rdlock(&lock->lock);
}

void AcquireSRWLockExclusive(PSRWLOCK lock)
{
    pthread_rwlock_wrlock(&lock->lock);
}

void ReleaseSRWLockShared(PSRWLOCK lock)
{
    pthread_rwlock_unlock(&lock->lock);
}

void ReleaseSRWLockExclusive(PSRWLOCK lock)
{
    pthread_rwlock_unlock(&lock->lock);
}

BOOLEAN TryAcquireSRWLockShared(PSRWLOCK lock)
{
    // Any error, such as EBUSY, counts as not acquired.
    return pthread_rwlock_tryrdlock(&lock->lock) == 0 ? 1 : 0;
}

BOOLEAN TryAcquireSRWLockExclusive(PSRWLOCK lock)
{
    return pthread_rwlock_trywrlock(&lock->lock) == 0 ? 1 : 0;
}
