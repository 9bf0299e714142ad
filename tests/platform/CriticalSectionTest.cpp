/*
 * Checks that a critical section lets its owner enter repeatedly, keeps other threads out until
 * the last leave, and loses no update under load; a small separate test covers network byte order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "windows_api.h"

namespace {

TEST(CriticalSection, OwnerReentersAndOthersAreExcluded)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL other = TRUE;
    // The attempt needs a second thread, because the owner would simply re-enter. Joining before
    // the check makes `other` ready to read.
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);  // still held once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        // The section belongs to the thread that entered it, so this thread must leave before it
        // ends and before the section is deleted.
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

// Threads entering (and re-entering) one section at once, some holding it long
// enough that the others give up trying and sleep: never two inside, no
// update lost.
TEST(CriticalSection, ContendedEntriesExcludeEachOther)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Deliberately not atomic: the section is its sole protection, so a broken one could lose
    // increments from the expected 8 * 20000 = 160000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                if (inside.fetch_add(1) != 0) ++overlaps;
                ++counter;
                // Adding t staggers the threads, each of which sleeps 10 times in its 20000
                // rounds.
                if ((i + t) % 2000 == 0) Sleep(1);
                inside.fetch_sub(1);
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    DeleteCriticalSection(&cs);
}

TEST(ByteOrder, NetworkOrderIsBigEndian)
{
    const uint32_t word = htonl(0x01020304u);
    // Looks at the bytes in memory, since the value of `word` itself depends on the host's byte
    // order.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(ntohl(word), 0x01020304u);
}

}  // namespace
