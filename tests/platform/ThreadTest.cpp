/*
 * Starts threads through the Win32 calls and checks what a caller can learn of them: handle state,
 * exit code, ids and last error. The main case parks a thread on an event, so its running and
 * finished states can be examined in a fixed order.
 */
#include <gtest/gtest.h>

#include <thread>

#include "windows_api.h"

namespace {

struct Job {
    HANDLE go;
    DWORD seenThreadId;
    DWORD seenLastError;
};

DWORD WINAPI RunJob(LPVOID arg)
{
    auto* job = static_cast<Job*>(arg);
    job->seenThreadId = GetCurrentThreadId();
    // Set before the wait and read after it, so the value must survive both the block and the main
    // thread's own 1234.
    SetLastError(5);
    WaitForSingleObject(job->go, INFINITE);
    job->seenLastError = GetLastError();
    return 42;
}

TEST(Thread, HandleIsSignalledWhenTheThreadEndsWithItsExitCode)
{
    Job job{CreateEventW(nullptr, TRUE, FALSE, nullptr), 0, 0};
    DWORD id = 0;
    SetLastError(1234);
    HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    // The thread cannot pass its wait before go is set, so these checks hold whether or not it has
    // been scheduled yet.
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(job.go);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(job.seenThreadId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(job.seenLastError, 5u);  // the last error is the thread's own
    EXPECT_EQ(GetLastError(), 1234u);
    CloseHandle(thread);
    CloseHandle(job.go);
}

TEST(Thread, ProcessIdIsTheSameOnEveryThread)
{
    DWORD other = 0;
    std::thread([&] { other = GetCurrentProcessId(); }).join();
    EXPECT_NE(GetCurrentProcessId(), 0u);
    EXPECT_EQ(other, GetCurrentProcessId());
}

TEST(Thread, ExitCodeOfABadHandleFails)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(event, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
