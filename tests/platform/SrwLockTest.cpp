/*
 * Tests the slim reader/writer lock, first by single attempts from a second thread, then under
 * load, where readers watch for half-finished updates by competing writers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows_api.h"

namespace {

TEST(SrwLock, SharedHoldersCoexistAndExcludeWriters)
{
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockShared(&lock);
    BOOLEAN shared = 0;
    BOOLEAN exclusive = 1;
    // The attempts run on another thread because the holder itself must not acquire the lock
    // again. Joining at once makes the results readable without further locking.
    std::thread([&] {
        shared = TryAcquireSRWLockShared(&lock);
        // Given back at once, so that only the main thread's shared hold can stop the exclusive
        // attempt.
        if (shared) ReleaseSRWLockShared(&lock);
        exclusive = TryAcquireSRWLockExclusive(&lock);
        if (exclusive) ReleaseSRWLockExclusive(&lock);
    }).join();
    EXPECT_TRUE(shared);
    EXPECT_FALSE(exclusive);
    ReleaseSRWLockShared(&lock);

    AcquireSRWLockExclusive(&lock);
    std::thread([&] {
        shared = TryAcquireSRWLockShared(&lock);
        if (shared) ReleaseSRWLockShared(&lock);
    }).join();
    EXPECT_FALSE(shared);
    ReleaseSRWLockExclusive(&lock);
}

TEST(SrwLock, WritersAreExclusiveUnderReaderLoad)
{
    SRWLOCK lock;
    InitializeSRWLock(&lock);
    long a = 0;
    long b = 0;
    std::atomic<bool> torn{false};
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            while (writing.load()) {
                AcquireSRWLockShared(&lock);
                // Writers raise both numbers inside the lock, so a difference means a reader got
                // in between the two steps.
                if (a != b) torn = true;
                ReleaseSRWLockShared(&lock);
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                AcquireSRWLockExclusive(&lock);
                ++a;
                ++b;
                ReleaseSRWLockExclusive(&lock);
            }
        });
    }
    // Readers loop until `writing` is cleared, so the writers are joined first and work under
    // reader load throughout.
    for (auto& t : writers) t.join();
    writing = false;
    for (auto& t : threads) t.join();
    EXPECT_FALSE(torn.load());
    // 4 writers times 5000 rounds; a lost increment would leave less.
    EXPECT_EQ(a, 20000);
}

}  // namespace
