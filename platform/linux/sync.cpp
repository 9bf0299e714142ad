#include "spin_wait.h"
#include "windows_api.h"

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_destroy(&section->mutex);
}

// A critical section usually guards a few instructions (a queue push), so
// one found taken is mostly free again within a microsecond, while sleeping on
// it costs both threads a switch: it is tried a few microseconds first.
void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    if (pthread_mutex_trylock(&section->mutex) == 0) return;
    static winport::SpinWait spin(std::chrono::microseconds(5), 4);
    thread_local winport::SpinCredit credit;
    if (spin.Until(credit, [&] { return pthread_mutex_trylock(&section->mutex) == 0; })) return;
    pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section)
{
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    pthread_mutex_unlock(&section->mutex);
}
