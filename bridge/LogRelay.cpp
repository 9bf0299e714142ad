/*
 * Turns a printf-style call into one stamped line for the host's callback. RelayLog formats
 * nothing without a callback, and the text it passes on lives only until that callback returns.
 */
#include "bridge/LogRelay.h"

#include <cstdio>
#include <ctime>

namespace brivel {

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return {};
    char stamp[128];
    const size_t n = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);
    return std::string(stamp, n);
}

std::string BuildLogLine(const char* functionName, const char* format, va_list args)
{
    char message[kMaxMessageLength + 2];
    const int n = std::vsnprintf(message, sizeof message, format, args);

    std::string line = LocalTimeStamp();
    if (functionName != nullptr) {
        line += "[Brivel][";
        line += functionName;
        line += ']';
    }
    line += ' ';
    // A failed (negative), empty or overlong result leaves only the message out; stamp, tag and
    // newline still go out. A length of 4095 fits the buffer but is dropped.
    if (n >= 1 && n <= kMaxMessageLength) line.append(message, static_cast<size_t>(n));
    line += '\n';
    return line;
}

void RelayLog(LogFunction fn, const char* functionName, const char* format, ...)
{
    if (fn == nullptr) return;
    std::string line;
    bool built = true;
    va_list args;
    va_start(args, format);
    try {
        line = BuildLogLine(functionName, format, args);
    } catch (...) {
        built = false;
    }
    va_end(args);
    if (!built) return;
    fn(kLogLevel, line.c_str());
}

}  // namespace brivel
