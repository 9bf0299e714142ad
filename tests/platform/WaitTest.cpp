/*
 * Exercises event handles through the single and multiple wait calls. The first tests pin down the
 * basic rules: index order, manual and automatic reset, timeouts and bad handles. The later ones
 * put threads in competition, passing one token round a ring or replacing handles while others use
 * them. Threads share atomics for their tallies, and the main thread joins them before it checks
 * the totals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows_api.h"

namespace {

// Milliseconds. A wait that lasts this long counts as a failure, so the value affects how long a
// stall takes to show, not a passing run.
constexpr DWORD kGenerous = 10000;

// Polls until `done` holds; a generous bound only keeps a broken build from hanging.
template <class F>
bool Eventually(F done)
{
    // At most 1000 sleeps of 10 ms, about ten seconds. The condition is tested once more after the
    // loop, so a change during the last sleep still counts.
    for (int i = 0; i < 1000 && !done(); ++i) Sleep(10);
    return done();
}

TEST(Wait, LowestSignalledIndexWinsAndOnlyItIsConsumed)
{
    HANDLE events[3];
    for (auto& e : events) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    SetEvent(events[2]);
    SetEvent(events[1]);
    // Event 2 was set first, yet index 1 is reported, so order of setting does not matter. Event 2
    // stays signalled for the next call, and the third finds both consumed.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    for (auto e : events) CloseHandle(e);
}

TEST(Wait, ManualResetEventStaysSignalledUntilReset)
{
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    CloseHandle(manual);
}

TEST(Wait, AutoResetEventReleasesOneWaiterPerSet)
{
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, kGenerous * 3) == WAIT_OBJECT_0) ++woken;
        });
    }
    Sleep(50);  // let both block; no outcome depends on it
    SetEvent(event);
    EXPECT_TRUE(Eventually([&] { return woken.load() >= 1; }));
    // Gives the second waiter time to wake wrongly. Had one set released both threads, the count
    // would be 2 here.
    Sleep(100);
    EXPECT_EQ(woken.load(), 1);
    SetEvent(event);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 2);
    // Two sets were consumed by two waiters, so no signal may be left over.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Wait, SetFromAnotherThreadWakesAnInfiniteWait)
{
    HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::thread setter([&] {
        Sleep(20);
        SetEvent(events[1]);
    });
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
    for (auto e : events) CloseHandle(e);
}

TEST(Wait, TimesOutWhenNothingIsSignalled)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(1, &event, FALSE, 30), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Wait, BadHandlesFailTheWait)
{
    // Nothing is created after the close, so the closed value cannot be handed out again meanwhile.
    HANDLE good = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE mixed[2] = {good, closed};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
    };
    const HANDLE null = nullptr;
    for (const Case& c : {Case{"closed", 1, &closed}, Case{"null", 1, &null}, Case{"one closed of two", 2, mixed}}) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, FALSE, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << c.what;
    }
    SetLastError(0);
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(good);
}

// One token passes round a ring of auto-reset events, each watched by several
// threads, with a manual-reset stop event beside it in every wait. A lost
// wake-up stalls the ring; a signal taken twice lets two threads hold the token.
TEST(Wait, TokenRingUnderManyWaitersPerEvent)
{
    constexpr int kEvents = 4, kWaitersPerEvent = 3, kPasses = 20000;
    HANDLE ring[kEvents];
    for (auto& e : ring) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> passes{0}, holders{0}, overlaps{0}, failures{0};
    std::vector<std::thread> threads;
    // Twelve threads on four events: threads 0, 4 and 8 all wait on ring[0], and one set must wake
    // just one of them.
    for (int i = 0; i < kEvents * kWaitersPerEvent; ++i) {
        threads.emplace_back([&, slot = i % kEvents] {
            const HANDLE mine[2] = {ring[slot], stop};
            for (;;) {
                // The stop event is signalled instead of passing the token on, so no ring event is
                // pending when the threads see it.
                const DWORD r = WaitForMultipleObjects(2, mine, FALSE, kGenerous);
                if (r == WAIT_OBJECT_0 + 1) return;
                if (r != WAIT_OBJECT_0) {
                    ++failures;
                    return;
                }
                // The previous value is 0 unless another thread is still between this line and the
                // matching decrement.
                if (holders.fetch_add(1) != 0) ++overlaps;
                // fetch_add returns the old value, so the pass that reads 19999 is the last. It
                // signals stop in place of the next slot, which keeps the total at exactly
                // kPasses.
                const bool last = passes.fetch_add(1) + 1 >= kPasses;
                holders.fetch_sub(1);
                SetEvent(last ? stop : ring[(slot + 1) % kEvents]);
            }
        });
    }
    // Puts the single token in. An auto-reset event keeps its signal until a wait takes it, so the
    // threads need not be waiting yet.
    SetEvent(ring[0]);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(passes.load(), kPasses);
    for (auto e : ring) CloseHandle(e);
    CloseHandle(stop);
}

// Handles closed and made again while other threads signal and wait through
// them: every call either works or reports an invalid handle.
TEST(Wait, HandlesClosedWhileOthersSignalAndWait)
{
    constexpr int kSlots = 8, kRounds = 3000;
    std::atomic<HANDLE> slots[kSlots];
    for (auto& s : slots) s = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> users;
    for (int u = 0; u < 4; ++u) {
        users.emplace_back([&, u] {
            for (unsigned i = u; !done.load(); ++i) {
                // The main thread may close this handle at any point after the load, which is why
                // an invalid-handle error is accepted below.
                const HANDLE h = slots[i % kSlots].load();
                // kSlots is even, so i and its slot have the same parity: odd slots are set and
                // even ones reset. Rounds follow the same pattern below, so waits meet both
                // signalled and unsignalled events.
                const BOOL ok = (i & 1) ? SetEvent(h) : ResetEvent(h);
                if (!ok && GetLastError() != ERROR_INVALID_HANDLE) ++unexpected;
                const DWORD r = WaitForSingleObject(h, i % 3 == 0 ? 1 : 0);
                if (r == WAIT_FAILED && GetLastError() != ERROR_INVALID_HANDLE) ++unexpected;
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        const HANDLE fresh = CreateEventW(nullptr, TRUE, round & 1, nullptr);
        // The new handle is published before the old one is closed, so a user that loads the slot
        // afterwards gets the fresh one. The 3000 rounds replace each slot 375 times.
        CloseHandle(slots[round % kSlots].exchange(fresh));
    }
    done = true;
    for (auto& t : users) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    for (auto& s : slots) CloseHandle(s.load());
}

TEST(Wait, ClosingAHandleWhileAnotherThreadWaitsIsSafe)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The wait's result is left open. Its 300 ms limit lets the join finish even if closing the
    // handle does not wake the thread.
    std::thread waiter([&] { WaitForSingleObject(event, 300); });
    Sleep(50);
    EXPECT_TRUE(CloseHandle(event));
    waiter.join();
}

}  // namespace
