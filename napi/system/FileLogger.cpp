#include "napi/system/FileLogger.h"

#include <charconv>
#include <cstdio>

#include "local_files.h"
#include "napi/system/LockSpinning.h"
#include "process_exit.h"

namespace TzOffice {
namespace {

// Once ExitProcess has ended the pool threads, one of them may have held the
// heap's lock, which freeing the logger's memory waits for: it is left whole.
winport::KeptAtExit<FileLogger> g_fileLogger(DEFAULT_LOG_FILE);

// A file exists when its status can be read.
bool Exists(const std::string& path)
{
    int64_t size;
    return winport::FileSizeByPath(path.c_str(), size);
}

}  // namespace

FileLogger& GlobalLogger()
{
    return g_fileLogger.Get();
}

FileLogger::FileLogger(const std::string& fileName)
    : logPath_(winport::LocalPath(std::string(LOG_DIRECTORY) + fileName))
{
    OpenLocked();
}

// Line feeds become CR LF by hand, so the file reads the same on every
// platform. A failed open leaves the file closed: lines reach standard
// output only until an open succeeds.
void FileLogger::OpenLocked()
{
    logFile_.Open(logPath_.c_str());
}

void FileLogger::SwitchFile(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(logMutex_);
    // Close, new path and open happen under one lock, so no line can land between the two files.
    logFile_.Close();
    logPath_ = winport::LocalPath(std::string(LOG_DIRECTORY) + fileName);
    OpenLocked();
}

std::string FileLogger::Path() const
{
    std::lock_guard<std::mutex> lock(logMutex_);
    return logPath_;
}

// Backups carry the digit right behind the whole name (TzOffice.log1); a
// rename never replaces, so a stuck backup leaves the current file in place
// and the next line tries again.
void FileLogger::RotateLocked()
{
    logFile_.Close();
    // Adds a single character, so this works for backup numbers up to 9.
    auto backup = [this](int n) { return logPath_ + static_cast<char>('0' + n); };
    // Works from the oldest down: 5 is deleted, 4 becomes 5, and so on until 1 is free for the
    // current file. Going upwards, each rename would meet an existing name and fail.
    for (int n = LOG_BACKUP_COUNT; n >= 1; --n) {
        const std::string name = backup(n);
        if (!Exists(name)) continue;
        if (n == LOG_BACKUP_COUNT)
            std::remove(name.c_str());
        else
            winport::RenameNoReplace(name.c_str(), backup(n + 1).c_str());
    }
    winport::RenameNoReplace(logPath_.c_str(), backup(1).c_str());
    OpenLocked();
}

void FileLogger::LogWrite(std::string line)
{
    std::unique_lock<std::mutex> lock(logMutex_, std::defer_lock);
    LockSpinning(lock);
    // A file whose status cannot be read (none yet) counts as empty.
    int64_t size = 0;
    // Checked before writing, so a file may pass the limit of 10485760 bytes by its last line;
    // exactly that size does not rotate.
    if (winport::FileSizeByPath(logPath_.c_str(), size) && size > LOG_ROTATE_SIZE) RotateLocked();

    winport::WriteStandardOutput(line);

    if (!logFile_.IsOpen()) return;
    std::string crlf;
    crlf.reserve(line.size() + 8);
    // "a\nb\n" becomes "a\r\nb\r\n"; the last pass appends whatever follows the final line feed,
    // here nothing.
    for (size_t at = 0;;) {
        const size_t lf = line.find('\n', at);
        if (lf == std::string::npos) {
            crlf.append(line, at, std::string::npos);
            break;
        }
        crlf.append(line, at, lf - at).append("\r\n");
        at = lf + 1;
    }
    logFile_.Write(crlf.data(), crlf.size());
}

namespace {

void AppendDigits(std::string& out, unsigned value, int width)
{
    // Digits are collected lowest first and then read backwards; 7 at width 3 gives "007". The
    // width pads but never cuts.
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < 8);
    for (int i = n; i < width; ++i) out += '0';
    while (n) out += digits[--n];
}

void AppendTimeStamp(std::string& out, const SYSTEMTIME& t)
{
    AppendDigits(out, t.wYear, 1);
    out += '-';
    AppendDigits(out, t.wMonth, 2);
    out += '-';
    AppendDigits(out, t.wDay, 2);
    out += ' ';
    AppendDigits(out, t.wHour, 2);
    out += ':';
    AppendDigits(out, t.wMinute, 2);
    out += ':';
    AppendDigits(out, t.wSecond, 2);
    out += ',';
    AppendDigits(out, t.wMilliseconds, 3);
}

}  // namespace

void AppendTimeStamp(std::ostream& out, const SYSTEMTIME& time)
{
    std::string text;
    AppendTimeStamp(text, time);
    out << text;
}

LogLine::LogLine(const char* levelWord, int32_t level) : level_(level), logger_(&g_fileLogger.Get())
{
    if (level_ < minLogLevel) return;
    const DWORD pid = GetCurrentProcessId();
    const DWORD tid = GetCurrentThreadId();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    text_.reserve(256);
    AppendTimeStamp(text_, now);
    text_ += '[';
    InsertInteger(pid, false);
    text_ += "][";
    InsertInteger(tid, false);
    text_ += "] [";
    text_ += levelWord;
    text_ += "] - ";
    text_ += LOG_TAG;
}

LogLine::~LogLine()
{
    // The same test as in the constructor, so a line that was never begun is not written.
    if (level_ < minLogLevel) return;
    text_ += '\n';
    logger_->LogWrite(std::move(text_));
}

void LogLine::InsertInteger(long long value, bool isSigned)
{
    // The longest 64-bit value takes 20 characters, sign included, so to_chars always has room.
    char digits[24];
    const auto end = isSigned ? std::to_chars(digits, digits + sizeof digits, value).ptr
                              : std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long long>(value)).ptr;
    text_.append(digits, end);
}

void LogLine::InsertAddress(const void* address)
{
    static const char kHex[] = "0123456789ABCDEF";
    auto bits = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address));
    char text[16];
    // Filled from the right, four bits at a time, so leading zeros stay: 0x1A ends in "001A".
    for (int i = 15; i >= 0; --i, bits >>= 4) text[i] = kHex[bits & 0xF];
    text_.append(text, sizeof text);
}

}  // namespace TzOffice

void SetLogFile(const std::string& fileName)
{
    TzOffice::GlobalLogger().SwitchFile(fileName);
}
