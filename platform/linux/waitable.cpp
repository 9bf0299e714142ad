#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "waitable.h"

namespace winport::detail {
namespace {

// Never destroyed: threads still running at exit may wait or signal.
std::mutex& SignalLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

class Event : public Waitable {
public:
    using Waitable::Waitable;
};

}  // namespace

struct Waiter {
    std::condition_variable wake;
};

void Waitable::Signal()
{
    std::lock_guard<std::mutex> lock(SignalLock());
    // Already signalled: its waiters were woken then and have not consumed it.
    if (signalled_) return;
    signalled_ = true;
    for (Waiter* waiter : waiters_) waiter->wake.notify_one();
}

void Waitable::Reset()
{
    std::lock_guard<std::mutex> lock(SignalLock());
    signalled_ = false;
}

DWORD WaitAny(Waitable* const* objects, DWORD count, DWORD milliseconds)
{
    std::unique_lock<std::mutex> lock(SignalLock());
    // An auto-reset object is consumed only by the wait that returns it.
    auto take = [&]() -> DWORD {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->signalled_) {
                if (objects[i]->autoReset_) objects[i]->signalled_ = false;
                return WAIT_OBJECT_0 + i;
            }
        }
        return WAIT_TIMEOUT;
    };
    DWORD result = take();
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

    Waiter waiter;
    for (DWORD i = 0; i < count; ++i) objects[i]->waiters_.push_back(&waiter);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (result == WAIT_TIMEOUT) {
        if (milliseconds == INFINITE) {
            waiter.wake.wait(lock);
        } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            result = take();
            break;
        }
        result = take();
    }
    for (DWORD i = 0; i < count; ++i) {
        auto& list = objects[i]->waiters_;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == &waiter) {
                list.erase(it);
                break;
            }
        }
    }
    return result;
}

}  // namespace winport::detail

using winport::detail::Ref;
using winport::detail::Waitable;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* event = new (std::nothrow) winport::detail::Event(!manualReset, initialState != FALSE);
    if (event == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return winport::detail::InsertHandle(event);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(attributes, manualReset, initialState, nullptr);
}

BOOL SetEvent(HANDLE handle)
{
    Ref<winport::detail::Event> event = winport::detail::Lookup<winport::detail::Event>(handle);
    if (!event) return FALSE;
    event->Signal();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    Ref<winport::detail::Event> event = winport::detail::Lookup<winport::detail::Event>(handle);
    if (!event) return FALSE;
    event->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    // The references keep every object alive for the wait, even when a handle is closed meanwhile.
    Ref<Waitable> held[MAXIMUM_WAIT_OBJECTS];
    Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        held[i] = winport::detail::Lookup<Waitable>(handles[i]);
        if (!held[i]) return WAIT_FAILED;
        objects[i] = held[i].get();
    }
    return winport::detail::WaitAny(objects, count, milliseconds);
}
