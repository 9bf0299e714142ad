// Windows error codes (their real values, since they are logged) and the
// calling thread's last error.
#pragma once

#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The registry calls return these codes directly, so their result is compared with this one and
// GetLastError is not consulted.
#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INVALID_NAME 123u
#define ERROR_BAD_PATHNAME 161u
#define ERROR_BUSY 170u
#define ERROR_PIPE_BUSY 231u
#define ERROR_NO_DATA 232u
#define ERROR_PIPE_NOT_CONNECTED 233u
// RegQueryValueExW returns this when the buffer is too small for the value.
#define ERROR_MORE_DATA 234u
#define ERROR_PIPE_CONNECTED 535u
#define ERROR_PIPE_LISTENING 536u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
// Not a failure: the overlapped operation has started and finishes later.
#define ERROR_IO_PENDING 997u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_TOKEN 1008u
#define ERROR_REGISTRY_IO_FAILED 1016u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_PRIVILEGE_NOT_HELD 1314u
#define ERROR_NONE_MAPPED 1332u
#define ERROR_INVALID_SID 1337u

// Read it straight after the failing call, before another call on the same thread can replace the
// code.
DWORD GetLastError(void);
void SetLastError(DWORD code);

#ifdef __cplusplus
}
#endif
