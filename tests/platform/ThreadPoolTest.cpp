#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "windows_api.h"

namespace {

struct Counter {
    std::atomic<long> count{0};
    long target = 0;
    HANDLE done = nullptr;
};

DWORD WINAPI CountOne(LPVOID arg)
{
    // Nothing of the counter is touched after the increment: the test may be gone by then.
    auto* counter = static_cast<Counter*>(arg);
    const long target = counter->target;
    HANDLE done = counter->done;
    if (++counter->count == target) SetEvent(done);
    return 0;
}

TEST(ThreadPool, EveryQueuedItemRuns)
{
    struct Case {
        ULONG flags;
        long items;
    };
    for (const Case& c : {Case{WT_EXECUTEDEFAULT, 200000}, Case{WT_EXECUTELONGFUNCTION, 20000}}) {
        Counter counter;
        counter.target = c.items;
        counter.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        for (long i = 0; i < c.items; ++i) ASSERT_TRUE(QueueUserWorkItem(CountOne, &counter, c.flags));
        EXPECT_EQ(WaitForSingleObject(counter.done, 60000), WAIT_OBJECT_0) << "flags " << c.flags;
        EXPECT_EQ(counter.count.load(), c.items);
        CloseHandle(counter.done);
    }
}

struct Blocker {
    std::atomic<long> running{0};
    HANDLE release = nullptr;
};

DWORD WINAPI BlockUntilReleased(LPVOID arg)
{
    auto* blocker = static_cast<Blocker*>(arg);
    ++blocker->running;
    WaitForSingleObject(blocker->release, INFINITE);
    --blocker->running;
    return 0;
}

TEST(ThreadPool, LongItemsRunSideBySideAndNeverHoldUpDefaultItems)
{
    // More blocking long items than there are CPUs: each still gets a thread.
    const long longItems = 2 * static_cast<long>(std::max(2u, std::thread::hardware_concurrency())) + 2;
    Blocker blocker;
    blocker.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (long i = 0; i < longItems; ++i) {
        ASSERT_TRUE(QueueUserWorkItem(BlockUntilReleased, &blocker, WT_EXECUTELONGFUNCTION));
    }
    for (int i = 0; i < 2000 && blocker.running.load() < longItems; ++i) Sleep(10);
    EXPECT_EQ(blocker.running.load(), longItems);

    Counter counter;
    counter.target = 1000;
    counter.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (long i = 0; i < counter.target; ++i) ASSERT_TRUE(QueueUserWorkItem(CountOne, &counter, WT_EXECUTEDEFAULT));
    EXPECT_EQ(WaitForSingleObject(counter.done, 20000), WAIT_OBJECT_0);

    SetEvent(blocker.release);
    for (int i = 0; i < 2000 && blocker.running.load() > 0; ++i) Sleep(10);
    EXPECT_EQ(blocker.running.load(), 0);
    CloseHandle(counter.done);
    // The items may still be returning from their wait; the event stays open for them.
}

TEST(ThreadPool, ABlockedItemDoesNotHoldUpTheItemsQueuedBehindIt)
{
    // A stream runs on few workers; the one blocked here held the stream
    // until another worker was added for the items behind it.
    for (ULONG flags : {WT_EXECUTEDEFAULT, WT_EXECUTELONGFUNCTION}) {
        Blocker blocker;
        blocker.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Counter counter;
        counter.target = 1000;
        counter.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(QueueUserWorkItem(BlockUntilReleased, &blocker, flags));
        for (int i = 0; i < 2000 && blocker.running.load() < 1; ++i) Sleep(1);
        for (long i = 0; i < counter.target; ++i) ASSERT_TRUE(QueueUserWorkItem(CountOne, &counter, flags));
        EXPECT_EQ(WaitForSingleObject(counter.done, 20000), WAIT_OBJECT_0) << "flags " << flags;
        EXPECT_EQ(blocker.running.load(), 1);
        SetEvent(blocker.release);
        for (int i = 0; i < 2000 && blocker.running.load() > 0; ++i) Sleep(10);
        EXPECT_EQ(blocker.running.load(), 0);
        CloseHandle(counter.done);
    }
}

}  // namespace
