#include <gtest/gtest.h>

#include <thread>

#include "windows_api.h"

namespace {

TEST(CriticalSection, OwnerReentersAndOthersAreExcluded)
{
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);  // still held once
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        if (other) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

TEST(ByteOrder, NetworkOrderIsBigEndian)
{
    const uint32_t word = htonl(0x01020304u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&word);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[3], 4);
    EXPECT_EQ(ntohl(word), 0x01020304u);
}

}  // namespace
