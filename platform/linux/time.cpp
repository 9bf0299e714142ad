/*
 * Fills a SYSTEMTIME with local time, taking the calendar fields from a per-thread cache and the
 * milliseconds from the current clock reading.
 */
#include "winport/time.h"

#include <ctime>

void GetLocalTime(LPSYSTEMTIME out)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The calendar fields change once a second; each thread converts once per second.
    thread_local time_t cachedSecond = -1;
    thread_local tm local{};
    if (now.tv_sec != cachedSecond) {
        localtime_r(&now.tv_sec, &local);
        cachedSecond = now.tv_sec;
    }
    // tm counts years from 1900 and months from 0, so 124 and 0 give 2024 and 1.
    out->wYear = static_cast<WORD>(local.tm_year + 1900);
    out->wMonth = static_cast<WORD>(local.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    out->wDay = static_cast<WORD>(local.tm_mday);
    out->wHour = static_cast<WORD>(local.tm_hour);
    out->wMinute = static_cast<WORD>(local.tm_min);
    out->wSecond = static_cast<WORD>(local.tm_sec);
    out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}
