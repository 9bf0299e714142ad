// Threads, the thread pool, process and thread ids, and Sleep.
#pragma once

#include "winport/errors.h"
#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define STILL_ACTIVE 259u

// Threads run detached: one still running at process exit does not stop the exit.
// Creation flags other than 0 give ERROR_NOT_SUPPORTED.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// A thread cannot be ended safely from outside on Linux: always FALSE with
// ERROR_CALL_NOT_IMPLEMENTED, and the thread goes on.
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

void Sleep(DWORD milliseconds);
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);

#define WT_EXECUTEDEFAULT 0x00000000u
#define WT_EXECUTELONGFUNCTION 0x00000010u

// Default items run on a worker set sized by the CPU count; long items run on
// threads of their own set, which grows while every one of them is busy, so a
// long item never holds up a default one.
BOOL QueueUserWorkItem(LPTHREAD_START_ROUTINE function, PVOID context, ULONG flags);

#ifdef __cplusplus
}
#endif
