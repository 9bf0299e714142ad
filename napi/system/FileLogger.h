// The addon's diagnostic log: every line goes to standard output and to a
// file in a fixed folder that rotates through five numbered backups.
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "local_files.h"
#include "windows_api.h"

namespace TzOffice {

inline constexpr char LOG_DIRECTORY[] = "C:\\ProgramData\\Ziviz\\Palvorin\\log\\usr\\";
inline constexpr char DEFAULT_LOG_FILE[] = "TzOffice.log";
inline constexpr int64_t LOG_ROTATE_SIZE = 0xA00000;
inline constexpr int LOG_BACKUP_COUNT = 5;
inline constexpr char LOG_TAG[] = "[TzOfficeSdk] ";

inline constexpr int32_t LOG_LEVEL_DEBUG = 0;
inline constexpr int32_t LOG_LEVEL_WARN = 2;
inline constexpr int32_t LOG_LEVEL_ERROR = 3;
// Lines below this level are not even built; every level is written.
inline constexpr int32_t minLogLevel = 0;

class FileLogger {
public:
    explicit FileLogger(const std::string& fileName);
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Rotates when the file is over LOG_ROTATE_SIZE, then writes the line
    // (ending in a line feed) to standard output and to the file.
    void LogWrite(std::string line);
    // Closes the current file and appends to `fileName` in the log folder.
    void SwitchFile(const std::string& fileName);
    std::string Path() const;

private:
    void OpenLocked();
    void RotateLocked();

    std::string logPath_;
    winport::AppendFile logFile_;
    mutable std::mutex logMutex_;
};

// The one logger of the library, built at load with DEFAULT_LOG_FILE.
FileLogger& GlobalLogger();

// "YYYY-MM-DD hh:mm:ss,mmm", the stamp that opens every line.
void AppendTimeStamp(std::ostream& out, const SYSTEMTIME& time);

// One line under construction; written to the global logger when it ends.
// Texts and integers are appended as a narrow stream would format them,
// without building a stream per line; other values go through one.
class LogLine {
public:
    LogLine(const char* levelWord, int32_t level);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class... Pieces>
    void Append(const Pieces&... pieces)
    {
        if (level_ >= minLogLevel) (Insert(pieces), ...);
    }

private:
    template <class T>
    void Insert(const T& value)
    {
        using D = std::decay_t<T>;
        using Plain = std::remove_cv_t<std::remove_pointer_t<D>>;
        if constexpr (std::is_array_v<T> && std::is_same_v<Plain, char>) {
            text_ += value;
        } else if constexpr (std::is_pointer_v<D> && std::is_same_v<Plain, char>) {
            if (value) text_ += value;
        } else if constexpr (std::is_pointer_v<D>) {
            InsertAddress(reinterpret_cast<const void*>(value));
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            text_ += std::string_view(value);
        } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, signed char> ||
                             std::is_same_v<D, unsigned char>) {
            text_ += static_cast<char>(value);
        } else if constexpr (std::is_integral_v<D> && !std::is_same_v<D, bool>) {
            InsertInteger(static_cast<long long>(value), std::is_signed_v<D>);
        } else {
            std::ostringstream stream;
            stream.fill('0');
            stream << value;
            text_ += stream.str();
        }
    }
    void InsertInteger(long long value, bool isSigned);
    // Sixteen upper-case hex digits, the same on every platform.
    void InsertAddress(const void* address);

    std::string text_;
    int32_t level_;
    FileLogger* logger_;
};

// "ret ns::Class::Method(args) ..." -> "ns::Class::Method"; a free function
// gives its bare name.
constexpr std::string_view QualifiedFunctionName(std::string_view pretty)
{
    std::string_view::size_type open = pretty.find('(');
    if (open == std::string_view::npos) return pretty;
    std::string_view::size_type begin = open;
    int depth = 0;
    while (begin > 0) {
        const char c = pretty[begin - 1];
        if (c == '>') ++depth;
        else if (c == '<') --depth;
        else if ((c == ' ' || c == '*' || c == '&') && depth == 0) break;
        --begin;
    }
    return pretty.substr(begin, open - begin);
}

}  // namespace TzOffice

// Switches the global logger to `fileName` in the log folder.
void SetLogFile(const std::string& fileName);

#define TZ_LOG_AT(word, level, ...)                                                                  \
    do {                                                                                             \
        if constexpr ((level) >= ::TzOffice::minLogLevel) {                                          \
            static constexpr std::string_view tzLogFunction_ =                                       \
                ::TzOffice::QualifiedFunctionName(__PRETTY_FUNCTION__);                              \
            ::TzOffice::LogLine tzLogLine_(word, level);                                             \
            tzLogLine_.Append(__VA_ARGS__);                                                          \
            tzLogLine_.Append(" (", tzLogFunction_, "[", __LINE__, "])");                            \
        }                                                                                            \
    } while (0)

// LOG_DEBUG("size = ", n): one line naming the enclosing function and line.
#define LOG_DEBUG(...) TZ_LOG_AT("DEBUG", ::TzOffice::LOG_LEVEL_DEBUG, __VA_ARGS__)
#define LOG_WARN(...) TZ_LOG_AT("WARN", ::TzOffice::LOG_LEVEL_WARN, __VA_ARGS__)
#define LOG_ERROR(...) TZ_LOG_AT("ERROR", ::TzOffice::LOG_LEVEL_ERROR, __VA_ARGS__)
