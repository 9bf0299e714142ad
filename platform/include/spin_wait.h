#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "cpu_pause.h"

namespace winport {

// Whether the process may run on more than one processor; spinning on one
// only delays what it waits for.
bool SeveralProcessors();

// Whether a thread's spins before a sleep pay, learned from its last ones. A
// spin costs the time it took; one that saw its condition also earns a whole
// bound, what the sleep and wake-up it spared are taken to cost. The thread
// spins while its balance is positive, banking up to four bounds (where it
// starts, so the slow waits of a start-up do not end spinning). Once the
// balance runs out a spin is only tried as a probe, and each time it runs out
// again the probes grow rarer (every 16, 32 ... 1024 waits) until it is full
// once more: waits that mostly end long after a spin cost next to nothing.
// Not thread-safe: each thread keeps its own.
class SpinCredit {
public:
    bool WorthSpinning()
    {
        if (credit_ > 0) return true;
        if (++sinceProbe_ < probeEvery_) return false;
        sinceProbe_ = 0;
        return true;
    }

    // One spin, `spent` of at most `bound`, that saw its condition or not.
    void Spun(bool ready, std::chrono::nanoseconds spent, std::chrono::nanoseconds bound)
    {
        const int cost = static_cast<int>(std::min<long long>(kBound, spent * kBound / bound));
        credit_ = std::clamp(credit_ + (ready ? kBound : 0) - cost, 0, kMaxCredit);
        if (credit_ == kMaxCredit) probeEvery_ = kFirstProbe / 2;
        else if (credit_ == 0) probeEvery_ = std::min(kLastProbe, probeEvery_ * 2);
    }

private:
    static constexpr int kBound = 16;  // the credit's unit: a sixteenth of the bound
    static constexpr int kMaxCredit = 4 * kBound;
    static constexpr unsigned kFirstProbe = 16;
    static constexpr unsigned kLastProbe = 1024;
    int credit_ = kMaxCredit;
    unsigned probeEvery_ = kFirstProbe / 2;
    unsigned sinceProbe_ = 0;
};

// The one spin-wait of this tree: polls a condition for at most `bound` before
// the caller sleeps, never on a single processor, with at most `maxSpinners`
// threads in this wait at once, and only while the thread's credit says it
// pays. It polls after every pause, so a lock is taken as it is released, and
// yields every 10 us: a yield that long means another thread wanted the
// processor, and the spin stops.
class SpinWait {
public:
    using Clock = std::chrono::steady_clock;

    constexpr SpinWait(std::chrono::nanoseconds bound, int maxSpinners) : bound_(bound), maxSpinners_(maxSpinners) {}

    // True when poll() turned true within the spin; false means sleep.
    template <class Poll>
    bool Until(SpinCredit& credit, Poll poll)
    {
        if (!SeveralProcessors() || !credit.WorthSpinning()) return false;
        if (spinners_.fetch_add(1, std::memory_order_relaxed) >= maxSpinners_) {
            spinners_.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        const auto start = Clock::now();
        const bool ready = Spin(poll, start);
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        credit.Spun(ready, Clock::now() - start, bound_);
        return ready;
    }

private:
    static constexpr std::chrono::nanoseconds kYieldEvery = std::chrono::microseconds(10);
    static constexpr int kPollsPerClockRead = 16;

    template <class Poll>
    bool Spin(Poll& poll, Clock::time_point start) const
    {
        auto yielded = start;
        for (;;) {
            for (int i = 0; i < kPollsPerClockRead; ++i) {
                if (poll()) return true;
                CpuPause();
            }
            const auto now = Clock::now();
            if (now - start >= bound_) return false;
            if (now - yielded >= kYieldEvery) {
                std::this_thread::yield();
                yielded = Clock::now();
                if (yielded - now >= kYieldEvery) return false;  // the processor is wanted elsewhere
            }
        }
    }

    const std::chrono::nanoseconds bound_;
    const int maxSpinners_;
    std::atomic<int> spinners_{0};
};

}  // namespace winport
