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

// Whether a thread's spins before a sleep pay, learned from its last ones: a
// spin that saw what it waited for raises the credit, one that did not lowers
// it, one cut short because the processor was wanted clears it. Without
// credit a spin is only tried as a probe, and each probe that does not pay
// doubles the gap to the next, so waits that never end within a spin cost
// next to nothing. Not thread-safe: each thread keeps its own.
class SpinCredit {
public:
    bool WorthSpinning()
    {
        if (credit_ > 0) return true;
        if (++sinceProbe_ < probeEvery_) return false;
        sinceProbe_ = 0;
        return true;
    }
    void Paid()
    {
        credit_ = std::min(kMaxCredit, credit_ + 2);
        probeEvery_ = kFirstProbe;
    }
    void Unpaid()
    {
        if (credit_ > 0) --credit_;
        else Backoff();
    }
    void Lost()  // the processor was wanted elsewhere
    {
        if (credit_ > 0) credit_ = 0;
        else Backoff();
    }

private:
    static constexpr int kMaxCredit = 8;
    static constexpr unsigned kFirstProbe = 16;
    static constexpr unsigned kLastProbe = 1024;
    void Backoff() { probeEvery_ = std::min(kLastProbe, probeEvery_ * 2); }
    int credit_ = kMaxCredit / 2;
    unsigned probeEvery_ = kFirstProbe;
    unsigned sinceProbe_ = 0;
};

// The one spin-wait of this tree: polls a condition for at most `bound` before
// the caller sleeps, never on a single processor, with at most `maxSpinners`
// threads in this wait at once, and only while the thread's credit says it
// pays. A spin long enough for a yield to tell whether the processor is
// wanted yields between polls and stops at a long yield; a shorter one only
// pauses.
class SpinWait {
public:
    using Clock = std::chrono::steady_clock;

    constexpr SpinWait(std::chrono::nanoseconds bound, int maxSpinners) : bound_(bound), maxSpinners_(maxSpinners) {}

    // True when ready() turned true within the spin; false means sleep.
    template <class Ready>
    bool Until(SpinCredit& credit, Ready ready)
    {
        if (!SeveralProcessors() || !credit.WorthSpinning()) return false;
        if (spinners_.fetch_add(1, std::memory_order_relaxed) >= maxSpinners_) {
            spinners_.fetch_sub(1, std::memory_order_relaxed);
            return false;
        }
        const Outcome outcome = Spin(ready);
        spinners_.fetch_sub(1, std::memory_order_relaxed);
        if (outcome == Outcome::kReady) credit.Paid();
        else if (outcome == Outcome::kCrowded) credit.Lost();
        else credit.Unpaid();
        return outcome == Outcome::kReady;
    }

private:
    enum class Outcome { kReady, kTimedOut, kCrowded };
    static constexpr std::chrono::nanoseconds kCrowdedYield = std::chrono::microseconds(10);
    static constexpr int kPausesPerPoll = 16;

    template <class Ready>
    Outcome Spin(Ready& ready) const
    {
        const auto start = Clock::now();
        for (;;) {
            if (ready()) return Outcome::kReady;
            const auto before = Clock::now();
            if (before - start >= bound_) return Outcome::kTimedOut;
            if (bound_ < kCrowdedYield) {
                for (int i = 0; i < kPausesPerPoll; ++i) CpuPause();
                continue;
            }
            std::this_thread::yield();
            if (Clock::now() - before >= kCrowdedYield) return Outcome::kCrowded;
        }
    }

    const std::chrono::nanoseconds bound_;
    const int maxSpinners_;
    std::atomic<int> spinners_{0};
};

}  // namespace winport
