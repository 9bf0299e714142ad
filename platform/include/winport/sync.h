// Critical sections, for the Linux layer only.
#pragma once

#include <pthread.h>

#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Recursive like the Windows object: the owning thread may enter again and
// leaves once per entry.
typedef struct _RTL_CRITICAL_SECTION {
    pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

#ifdef __cplusplus
}
#endif
