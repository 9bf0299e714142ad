#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "detached_thread.h"
#include "spin_wait.h"
#include "windows_api.h"

namespace {

// One set of workers with its own queue. A queued item wakes an idle worker,
// or starts a new one while the set is below its base size, only when no
// worker is awake: one that is waking, spinning or inside an item takes it.
// A worker that leaves items queued behind the one it takes wakes the next,
// up to a few at a time: a stream of short items gains nothing from more,
// which would only take turns at the locks the items share, each turn a
// wake-up. The watchdog wakes or adds a worker whenever queued items have
// not started for a while, so items that block do not hold up the ones
// queued behind them.
class WorkerSet {
public:
    WorkerSet(size_t baseThreads, size_t maxThreads) : baseThreads_(baseThreads), maxThreads_(maxThreads)
    {
    }

    DWORD Queue(LPTHREAD_START_ROUTINE function, PVOID context)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        try {
            items_.push_back(Item{function, context});
            queued_.store(items_.size(), std::memory_order_relaxed);
        } catch (const std::bad_alloc&) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        // An awake worker takes it, or wakes the next one when it finds more
        // queued behind.
        if (Awake() > 0) {
            WatchStall();
            return ERROR_SUCCESS;
        }
        if (idle_ > 0) {
            // Woken after the unlock, so it does not wake only to wait for the lock.
            --idle_;
            ++tokens_;
            lock.unlock();
            wake_.notify_one();
            return ERROR_SUCCESS;
        }
        if (threads_ < baseThreads_ && Spawn(&WorkerSet::WorkerMain)) return ERROR_SUCCESS;
        if (threads_ == 0) {
            items_.pop_back();
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        WatchStall();
        return ERROR_SUCCESS;  // a busy worker takes it when done
    }

private:
    struct Item {
        LPTHREAD_START_ROUTINE function;
        PVOID context;
    };

    static constexpr auto kRetireAfter = std::chrono::seconds(10);
    static constexpr auto kStallCheck = std::chrono::milliseconds(10);
    static constexpr size_t kStreamWorkers = 3;  // woken for a backlog, beyond those the watchdog adds

    // Items wait for a busy worker; the watchdog times whether they start.
    void WatchStall()
    {
        if (!watching_) {
            if (!watchdogStarted_) watchdogStarted_ = Spawn(&WorkerSet::WatchdogMain, false);
            watch_.notify_one();
        }
    }

    // Wakes exactly one idle worker: the token is what it waits for.
    void Claim()
    {
        --idle_;
        ++tokens_;
        wake_.notify_one();
    }

    bool Spawn(void* (*main)(void*), bool worker = true)
    {
        const bool ok = winport::detail::StartDetachedThread(main, this);
        if (ok && worker) {
            ++threads_;
            ++starting_;
        }
        return ok;
    }

    // Workers that will look at the queue before they sleep.
    size_t Awake() const
    {
        return starting_ + tokens_ + running_ + (spinning_ ? 1 : 0);
    }

    static void* WorkerMain(void* arg)
    {
        static_cast<WorkerSet*>(arg)->Work();
        return nullptr;
    }

    static void* WatchdogMain(void* arg)
    {
        static_cast<WorkerSet*>(arg)->Watch();
        return nullptr;
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        --starting_;
        for (;;) {
            while (!items_.empty()) {
                Item item = items_.front();
                items_.pop_front();
                queued_.store(items_.size(), std::memory_order_relaxed);
                ++started_;
                ++running_;
                bool wakeNext = false;
                if (!items_.empty() && Awake() < kStreamWorkers) {
                    if (idle_ > 0) {
                        --idle_;
                        ++tokens_;
                        wakeNext = true;
                    } else if (threads_ < baseThreads_) {
                        Spawn(&WorkerSet::WorkerMain);
                    }
                }
                lock.unlock();
                if (wakeNext) wake_.notify_one();  // after the unlock, like a queueing's wake
                item.function(item.context);
                lock.lock();
                --running_;
            }
            // A short spin before sleeping spares a stream of items, or the hops of
            // a request and its reply, a wake-up each, while it pays. One spinner
            // a set, so the spin does not turn into lock contention (checked
            // here under the lock, so the others go straight to sleep); it
            // counts as awake, so a queueing meanwhile wakes no one.
            if (!spinning_) {
                spinning_ = true;
                lock.unlock();
                thread_local winport::SpinCredit spinCredit;
                spin_.Until(spinCredit, [this] { return queued_.load(std::memory_order_relaxed) != 0; });
                lock.lock();
                spinning_ = false;
                if (!items_.empty()) continue;
            }
            ++idle_;
            const bool claimed = wake_.wait_for(lock, kRetireAfter, [this] { return tokens_ > 0; });
            if (claimed) {
                --tokens_;
                continue;
            }
            // Unclaimed for a while: workers above the base size retire.
            --idle_;
            if (threads_ > baseThreads_) {
                --threads_;
                return;
            }
        }
    }

    void Watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            watch_.wait(lock, [this] { return !items_.empty(); });
            const uint64_t before = started_;
            // Queued items do not wake it meanwhile: one wake-up per item
            // would cost every queueing a system call.
            watching_ = true;
            const auto until = std::chrono::steady_clock::now() + kStallCheck;
            while (watch_.wait_until(lock, until) != std::cv_status::timeout) {
            }
            watching_ = false;
            if (items_.empty() || started_ != before) continue;
            if (idle_ > 0) {
                Claim();
            } else if (threads_ < maxThreads_) {
                Spawn(&WorkerSet::WorkerMain);
            }
        }
    }

    const size_t baseThreads_;
    const size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable watch_;
    std::deque<Item> items_;
    std::atomic<size_t> queued_{0};  // items_.size(), readable without the lock
    size_t threads_ = 0;
    size_t idle_ = 0;    // waiting workers not yet claimed
    size_t tokens_ = 0;  // claims not yet taken by a woken worker
    uint64_t started_ = 0;
    bool watchdogStarted_ = false;
    bool spinning_ = false;
    // Long enough to span the gap between the hops of a request and its reply.
    winport::SpinWait spin_{std::chrono::microseconds(100), 1};
    bool watching_ = false;  // the watchdog is timing a stall
    size_t running_ = 0;     // workers inside an item
    size_t starting_ = 0;    // workers started that have not yet looked at the queue
};

size_t CpuCount()
{
    return std::max(2u, std::thread::hardware_concurrency());
}

// Never destroyed: workers may still run at process exit.
WorkerSet& DefaultSet()
{
    static auto* set = new WorkerSet(CpuCount(), CpuCount());
    return *set;
}

WorkerSet& LongSet()
{
    static auto* set = new WorkerSet(CpuCount(), 512);
    return *set;
}

}  // namespace

BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags)
{
    if (function == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WorkerSet& set = (flags & WT_EXECUTELONGFUNCTION) != 0 ? LongSet() : DefaultSet();
    const DWORD error = set.Queue(function, context);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
