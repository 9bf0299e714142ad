// Handles, events and waits. A handle names a reference-counted object, so a
// handle closed while another thread waits on it only ends the handle, and a
// stale or closed handle is reported as ERROR_INVALID_HANDLE.
#pragma once

#include "winport/errors.h"
#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

BOOL CloseHandle(HANDLE handle);

// Unnamed events only: a name gives ERROR_NOT_SUPPORTED.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Any-of waits only (waitAll FALSE); waitAll TRUE gives ERROR_NOT_SUPPORTED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

#ifdef __cplusplus
}
#endif
