// Local time of day, for the Linux layer only.
#pragma once

#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// The wall clock in the process's time zone (TZ, as localtime_r reads it).
void GetLocalTime(LPSYSTEMTIME time);

#ifdef __cplusplus
}
#endif
