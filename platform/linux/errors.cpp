/*
 * Keeps a separate last-error code for each thread, ERROR_SUCCESS at first.
 */
#include "windows_api.h"

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError(void)
{
    return lastError;
}

void SetLastError(DWORD code)
{
    lastError = code;
}
