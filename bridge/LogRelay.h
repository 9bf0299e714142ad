// The bridge's log lines for the host's log function:
// "[time stamp][Brivel][function] message\n", handed over at level 2.
#pragma once

#include <cstdarg>
#include <string>

extern "C" typedef void (*LogFunction)(int level, const char* text);

namespace brivel {

constexpr int kLogLevel = 2;
// The message buffer holds 4095 characters; a message that fills it is dropped
// whole rather than cut.
constexpr int kMaxMessageLength = 4094;

// "[%Y-%m-%d %H:%M:%S]" in local time; empty when the clock or its conversion fails.
std::string LocalTimeStamp();

// One line; a null function name leaves the tag out. May throw std::bad_alloc.
std::string BuildLogLine(const char* functionName, const char* format, va_list args);

// Builds one line and calls `fn` with it on this thread; nothing at all when
// `fn` is null. Never throws: a line that cannot be built is dropped.
void RelayLog(LogFunction fn, const char* functionName, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace brivel
