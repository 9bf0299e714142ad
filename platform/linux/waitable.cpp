#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <utility>

#include "reactor.h"
#include "spin_wait.h"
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
    static constexpr uint32_t kType = kEventType | kWaitableType;
    Event(bool autoReset, bool signalled) : Waitable(kEventType, autoReset, signalled) {}
};

// The eventfd through which signals wake this thread while it polls sockets;
// -1 when none can be made.
int ThreadWakeFd()
{
    struct Owned {
        int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Owned()
        {
            if (fd >= 0) close(fd);
        }
    };
    static thread_local Owned owned;
    return owned.fd;
}

// The wait of this thread while it completes the operations its poll saw
// ready: the signals they make wake nobody, since it looks again right after.
thread_local const Waiter* t_completing = nullptr;

int MillisecondsUntil(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ns = (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
    return ns <= 0 ? 0 : static_cast<int>((ns + 999999) / 1000000);
}

}  // namespace

// A wait asleep on its objects; a signal sets `woken` under the lock and wakes
// it, through the futex or, while it polls sockets, through its eventfd.
struct Waiter {
    std::atomic<uint32_t> woken{0};
    std::atomic<uint32_t> wakers{0};  // signals about to wake it without the lock
    int wakeFd = -1;

    // Sleeps until woken or, unless `deadline` is null, until that CLOCK_MONOTONIC
    // time; false when the deadline passed.
    bool Sleep(const timespec* deadline)
    {
        const long rc = syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG,
                                0u, deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
        return !(rc != 0 && errno == ETIMEDOUT);
    }

    void Wake()
    {
        woken.store(1, std::memory_order_relaxed);
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wakeFd, &one, sizeof one);
            return;
        }
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&woken), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr,
                0);
    }
};

Waitable::~Waitable()
{
    if (io_.source != nullptr) io_.source->Release();
}

void BindIo(HANDLE event, Pollable* source, int op, uint64_t ticket)
{
    Ref<Waitable> object = Lookup<Waitable>(event);
    if (!object) return;  // the reactor completes it all the same
    source->AddRef();
    Pollable* old;
    {
        std::lock_guard<std::mutex> lock(SignalLock());
        old = std::exchange(object->io_.source, source);
        object->io_.op = op;
        object->io_.ticket = ticket;
    }
    if (old != nullptr) old->Release();
}

void UnbindIo(HANDLE event, Pollable* source, uint64_t ticket)
{
    Ref<Waitable> object = Lookup<Waitable>(event);
    if (!object) return;
    {
        std::lock_guard<std::mutex> lock(SignalLock());
        if (object->io_.source != source || object->io_.ticket != ticket) return;
        object->io_.source = nullptr;
    }
    source->Release();  // the caller still holds its own reference
}

void Waitable::Signal()
{
    // Already signalled: whoever set it woke the waits then, and none has consumed it.
    if (signalled_.exchange(true, std::memory_order_seq_cst)) return;
    // A wait registers before it looks, so either it sees the flag or this sees it.
    if (registered_.load(std::memory_order_seq_cst) == 0) return;
    // Woken after the unlock, so they do not wake only to wait for the lock;
    // a wait does not end while a wake of it is in flight.
    constexpr size_t kBatch = 8;
    Waiter* batch[kBatch];
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(SignalLock());
        for (Waiter* waiter : sleepers_) {
            if (waiter == t_completing) continue;
            if (n == kBatch) {
                waiter->Wake();
                continue;
            }
            waiter->wakers.fetch_add(1, std::memory_order_relaxed);
            batch[n++] = waiter;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        batch[i]->Wake();
        batch[i]->wakers.fetch_sub(1, std::memory_order_release);
    }
}

void Waitable::Reset()
{
    signalled_.store(false, std::memory_order_seq_cst);
}

namespace {

// Pending I/O behind an object of a wait.
struct PendingIo {
    Ref<Pollable> source;
    int op = 0;
    uint64_t ticket = 0;
};

// A wait for a socket often ends within tens of microseconds (the peer's answer,
// the next post); sleeping then costs a wake-up on each side, which on a virtual
// machine is several times the wait. So a wait first polls without sleeping
// for a short while, while that pays; two threads at most spin at a time.
bool SpinPoll(pollfd* fds, nfds_t count)
{
    static SpinWait spin(std::chrono::microseconds(100), 2);
    thread_local SpinCredit credit;
    return spin.Until(credit, [&] { return poll(fds, count, 0) != 0; });
}

// Sleeps in poll(2) on the sockets of the pending operations and on the
// waiter's eventfd, and completes whatever operation became ready; false when
// the deadline passed.
bool PollIo(PendingIo* io, DWORD count, const Waiter* waiter, const timespec* deadline)
{
    pollfd fds[MAXIMUM_WAIT_OBJECTS + 1];
    DWORD of[MAXIMUM_WAIT_OBJECTS];
    nfds_t watched = 0;
    for (DWORD i = 0; i < count; ++i) {
        int fd;
        short events;
        if (!io[i].source->Watch(io[i].op, io[i].ticket, fd, events)) continue;
        fds[watched] = pollfd{fd, events, 0};
        of[watched++] = i;
    }
    const int wakeFd = waiter->wakeFd;
    fds[watched] = pollfd{wakeFd, POLLIN, 0};
    if (watched == 0 || !SpinPoll(fds, watched + 1)) {
        poll(fds, watched + 1, deadline == nullptr ? -1 : MillisecondsUntil(*deadline));
    }
    t_completing = waiter;
    for (nfds_t k = 0; k < watched; ++k) {
        const PendingIo& watchedIo = io[of[k]];
        watchedIo.source->Polled(watchedIo.op, watchedIo.ticket, fds[k].revents != 0);
    }
    t_completing = nullptr;
    if (fds[watched].revents != 0) {
        uint64_t wakes;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &wakes, sizeof wakes);
    }
    return deadline == nullptr || MillisecondsUntil(*deadline) > 0;
}

}  // namespace

DWORD WaitAny(Waitable* const* objects, DWORD count, DWORD milliseconds)
{
    // One object is seen and consumed atomically without the lock.
    if (count == 1) {
        if (objects[0]->TryTake()) return WAIT_OBJECT_0;
        if (milliseconds == 0) return WAIT_TIMEOUT;
    }
    timespec deadline{};
    if (milliseconds != INFINITE) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    const timespec* until = milliseconds == INFINITE ? nullptr : &deadline;
    // An auto-reset object is consumed only by the wait that returns it.
    auto take = [&]() -> DWORD {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->TryTake()) return WAIT_OBJECT_0 + i;
        }
        return WAIT_TIMEOUT;
    };
    // Under the lock.
    auto collectIo = [&](PendingIo* io) {
        DWORD n = 0;
        for (DWORD i = 0; i < count; ++i) {
            Pollable* source = objects[i]->io_.source;
            if (source == nullptr) continue;
            source->AddRef();
            io[n++] = PendingIo{Ref<Pollable>::Adopt(source), objects[i]->io_.op, objects[i]->io_.ticket};
        }
        return n;
    };

    std::unique_lock<std::mutex> lock(SignalLock());
    for (DWORD i = 0; i < count; ++i) objects[i]->registered_.fetch_add(1, std::memory_order_seq_cst);
    DWORD result = take();
    if (result == WAIT_TIMEOUT && milliseconds != 0) {
        Waiter waiter;
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->io_.source != nullptr) waiter.wakeFd = ThreadWakeFd();
            objects[i]->sleepers_.push_back(&waiter);
        }
        for (bool inTime = true; result == WAIT_TIMEOUT && inTime;) {
            PendingIo io[MAXIMUM_WAIT_OBJECTS];
            const DWORD ios = waiter.wakeFd >= 0 ? collectIo(io) : 0;
            waiter.woken.store(0, std::memory_order_relaxed);
            lock.unlock();
            inTime = waiter.wakeFd >= 0 ? PollIo(io, ios, &waiter, until) : waiter.Sleep(until);
            // Dropped without the lock: the last reference may end a pipe.
            for (DWORD i = 0; i < ios; ++i) io[i].source = Ref<Pollable>();
            lock.lock();
            result = take();
        }
        for (DWORD i = 0; i < count; ++i) {
            auto& list = objects[i]->sleepers_;
            for (auto it = list.begin(); it != list.end(); ++it) {
                if (*it == &waiter) {
                    list.erase(it);
                    break;
                }
            }
        }
        if (waiter.wakers.load(std::memory_order_acquire) != 0) {
            lock.unlock();
            while (waiter.wakers.load(std::memory_order_acquire) != 0) sched_yield();
            lock.lock();
        }
    }
    for (DWORD i = 0; i < count; ++i) objects[i]->registered_.fetch_sub(1, std::memory_order_seq_cst);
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
