/*
 * Runs Windows-style threads on detached pthreads and provides their exit codes, sleeping and ids.
 * CreateThread allocates a waitable object, adds a reference for the new thread and starts Main on
 * it; Main publishes the id, runs the routine, stores its result and then signals. The thread's
 * own reference keeps the object alive until Main ends, whatever happens to the handle. No pthread
 * is joined, so waiting for a thread means waiting on its object.
 */
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "detached_thread.h"
#include "waitable.h"

namespace winport::detail {
namespace {

// Signalled when the thread's routine returns.
class Thread : public Waitable {
public:
    static constexpr uint32_t kType = kThreadType | kWaitableType;
    Thread(LPTHREAD_START_ROUTINE start, LPVOID parameter)
        : Waitable(kThreadType, false, false), start_(start), parameter_(parameter)
    {
    }

    // Runs on the new thread, which holds one reference.
    static void* Main(void* arg)
    {
        auto* self = static_cast<Thread*>(arg);
        self->id_.store(GetCurrentThreadId());
        self->id_.notify_all();
        // The result is stored before the signal, so a wait ended by that signal finds the final
        // code. Release comes last because it may drop the last reference.
        self->exitCode_.store(self->start_(self->parameter_));
        self->Signal();
        self->Release();
        return nullptr;
    }

    DWORD WaitForId()
    {
        // Returns at once when Main has already stored the id, as the value is then no longer 0.
        id_.wait(0);
        return id_.load();
    }

    DWORD ExitCode() const { return exitCode_.load(); }

private:
    LPTHREAD_START_ROUTINE start_;
    LPVOID parameter_;
    std::atomic<DWORD> id_{0};
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

}  // namespace

bool StartDetachedThread(void* (*main)(void*), void* arg, size_t stackSize)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // Zero keeps the default size; a smaller request than PTHREAD_STACK_MIN is raised to it,
    // because pthread_attr_setstacksize rejects such sizes.
    if (stackSize != 0) pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_t id;
    const int rc = pthread_create(&id, &attr, main, arg);
    pthread_attr_destroy(&attr);
    return rc == 0;
}

}  // namespace winport::detail

using winport::detail::Ref;
using winport::detail::Thread;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId)
{
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (creationFlags != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* thread = new (std::nothrow) Thread(start, parameter);
    if (thread == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->AddRef();  // the new thread's own reference

    if (!winport::detail::StartDetachedThread(&Thread::Main, thread, stackSize)) {
        // Main never ran, so both references are dropped here: the one meant for it and the
        // creator's own.
        thread->Release();
        thread->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) *threadId = thread->WaitForId();
    return winport::detail::InsertHandle(thread);
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    Ref<Thread> thread = winport::detail::Lookup<Thread>(handle);
    if (!thread) return FALSE;
    if (exitCode != nullptr) *exitCode = thread->ExitCode();
    return TRUE;
}

BOOL TerminateThread(HANDLE handle, DWORD)
{
    Ref<Thread> thread = winport::detail::Lookup<Thread>(handle);
    if (!thread) return FALSE;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        for (;;) pause();
    }
    // 1500 ms becomes 1 s and 500000000 ns, which keeps tv_nsec below one second as nanosleep
    // requires.
    timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the remaining time back to left, so a signal does not
    // lengthen the sleep.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {
// getpid() is a system call each time; Windows reads the id from memory.
// A forked child learns its own id again.
std::atomic<DWORD> g_processId{0};
}  // namespace

DWORD GetCurrentProcessId(void)
{
    DWORD id = g_processId.load(std::memory_order_relaxed);
    if (id == 0) {
        // Registered once, before the first id is cached, so a later fork clears it in the child.
        static const int resetInChild = pthread_atfork(nullptr, nullptr, [] { g_processId.store(0); });
        (void)resetInChild;
        id = static_cast<DWORD>(getpid());
        g_processId.store(id, std::memory_order_relaxed);
    }
    return id;
}

DWORD GetCurrentThreadId(void)
{
    static thread_local const DWORD id = static_cast<DWORD>(gettid());
    return id;
}
