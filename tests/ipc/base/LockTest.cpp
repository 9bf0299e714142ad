/*
 * Exercises the locks from one and two threads, then the scope guard and a queue that serves as
 * its own lock. CommonLock's refusal needs a second thread, because its holder may take it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ipc/base/Lock.h"
#include "ipc/base/LockContainers.h"

namespace {

TEST(CommonLock, IsRecursiveForItsHolder)
{
    DE::CommonLock lock;
    lock.Lock();
    EXPECT_TRUE(lock.TryLock());
    lock.Unlock();
    lock.Unlock();
}

TEST(CommonLock, TryLockFailsAtOnceWhileAnotherThreadHoldsIt)
{
    DE::CommonLock lock;
    lock.Lock();
    bool taken = true;
    std::thread([&] { taken = lock.TryLock(); }).join();
    EXPECT_FALSE(taken);
    lock.Unlock();
    // The thread that takes the lock also releases it, since the lock belongs to its holder.
    std::thread([&] {
        taken = lock.TryLock();
        if (taken) lock.Unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST(BaseLock, NeverBlocksAndNeverTakes)
{
    DE::BaseLock lock;
    lock.Lock();
    lock.Lock();
    EXPECT_FALSE(lock.TryLock());
    lock.Unlock();
}

struct CountingLock : DE::BaseLock {
    int locks = 0, unlocks = 0;
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
};

TEST(AutoLock, LocksForItsScopeAndIgnoresNull)
{
    CountingLock lock;
    {
        DE::AutoLock guard(&lock);
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.unlocks, 0);
    }
    EXPECT_EQ(lock.unlocks, 1);
    // Neither the constructor nor the destructor may use the null pointer.
    DE::AutoLock nothing(nullptr);
}

TEST(LockQueue, GuardsItsContainerAcrossThreads)
{
    DE::LockQueue<int> queue;
    constexpr int kPerThread = 20000;
    auto push = [&] {
        for (int i = 0; i < kPerThread; ++i) {
            DE::AutoLock guard(&queue);
            queue.m_queue.push_back(i);
        }
    };
    std::thread a(push), b(push);
    a.join();
    b.join();
    // Unguarded push_back calls from two threads would race and could lose some of the 40000
    // entries.
    EXPECT_EQ(queue.m_queue.size(), 2u * kPerThread);
}

}  // namespace
