#include "napi/system/FileLogger.h"

#include <cstdio>
#include <iomanip>

#include "local_files.h"

namespace TzOffice {
namespace {

FileLogger g_fileLogger(DEFAULT_LOG_FILE);

bool Exists(const std::string& path, struct stat& status)
{
    return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

FileLogger& GlobalLogger()
{
    return g_fileLogger;
}

FileLogger::FileLogger(const std::string& fileName)
    : logPath_(winport::LocalPath(std::string(LOG_DIRECTORY) + fileName))
{
    OpenLocked();
}

// Appends in binary mode: line feeds become CR LF by hand, so the file reads
// the same on every platform. Other processes may read and write it meanwhile.
void FileLogger::OpenLocked()
{
    logFile_.open(logPath_, std::ios::out | std::ios::app | std::ios::binary);
    if (logFile_.is_open()) logFile_.clear();
}

void FileLogger::SwitchFile(const std::string& fileName)
{
    std::lock_guard<std::mutex> lock(logMutex_);
    logFile_.close();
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
    logFile_.close();
    auto backup = [this](int n) { return logPath_ + static_cast<char>('0' + n); };
    for (int n = LOG_BACKUP_COUNT; n >= 1; --n) {
        const std::string name = backup(n);
        if (!Exists(name, status_)) continue;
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
    std::lock_guard<std::mutex> lock(logMutex_);
    const int64_t size = Exists(logPath_, status_) ? static_cast<int64_t>(status_.st_size) : 0;
    if (size > LOG_ROTATE_SIZE) RotateLocked();

    winport::WriteStandardOutput(line);

    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type feed = line.find('\n', start);
        if (feed == std::string::npos) {
            logFile_.write(line.data() + start, static_cast<std::streamsize>(line.size() - start));
            break;
        }
        logFile_.write(line.data() + start, static_cast<std::streamsize>(feed - start));
        logFile_.write("\r\n", 2);
        start = feed + 1;
    }
    logFile_.flush();
}

void AppendTimeStamp(std::ostream& out, const SYSTEMTIME& time)
{
    out << time.wYear << '-' << std::setfill('0') << std::setw(2) << time.wMonth << '-' << std::setw(2)
        << time.wDay << ' ' << std::setw(2) << time.wHour << ':' << std::setw(2) << time.wMinute << ':'
        << std::setw(2) << time.wSecond << ',' << std::setw(3) << time.wMilliseconds;
}

LogLine::LogLine(const char* levelWord, int32_t level) : level_(level), logger_(&g_fileLogger)
{
    if (level_ < minLogLevel) return;
    const DWORD pid = GetCurrentProcessId();
    const DWORD tid = GetCurrentThreadId();
    SYSTEMTIME now{};
    GetLocalTime(&now);
    AppendTimeStamp(stream_, now);
    stream_ << '[' << pid << ']' << '[' << tid << "] " << '[' << levelWord << "] - " << LOG_TAG;
}

LogLine::~LogLine()
{
    if (level_ < minLogLevel) return;
    stream_ << '\n';
    stream_.flush();
    logger_->LogWrite(std::move(stream_).str());
}

void LogLine::InsertAddress(const void* address)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    stream_ << text;
}

}  // namespace TzOffice

void SetLogFile(const std::string& fileName)
{
    TzOffice::GlobalLogger().SwitchFile(fileName);
}
