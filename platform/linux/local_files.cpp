#include "local_files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "identity.h"

namespace winport {
namespace {

std::string DriveC()
{
    std::string root;
    if (const char* set = std::getenv("WINPORT_DRIVE_C"); set && *set)
        root = set;
    else
        root = detail::HomeFolder() + "/.local/share/winport/drive_c";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

std::string LocalPath(std::string_view windowsPath)
{
    const bool onDriveC = windowsPath.size() >= 3 && (windowsPath[0] == 'C' || windowsPath[0] == 'c') &&
                          windowsPath[1] == ':' && (windowsPath[2] == '\\' || windowsPath[2] == '/');
    if (!onDriveC) return std::string(windowsPath);
    std::string local = DriveC();
    for (char c : windowsPath.substr(2)) local += c == '\\' ? '/' : c;
    return local;
}

bool RenameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link also refuses an existing target.
    if (link(from, to) != 0) return false;
    unlink(from);
    return true;
}

bool FileSizeByPath(const char* path, int64_t& size)
{
    // Only the size is asked for. A query that reads the times makes the file
    // system stamp the next write with a fine-grained time, an inode update
    // for every line a logger appends after its size test.
    struct statx status;
    if (statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_SIZE, &status) == 0) {
        size = static_cast<int64_t>(status.stx_size);
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat old;
    if (::stat(path, &old) != 0) return false;
    size = static_cast<int64_t>(old.st_size);
    return true;
}

bool WriteStandardOutput(std::string_view text)
{
    std::fflush(stdout);  // whatever stdio holds goes first
    while (!text.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return false;
    }
    return true;
}

bool AppendFile::Open(const char* path)
{
    Close();
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

void AppendFile::Close()
{
    if (handle_ == kClosed) return;
    ::close(static_cast<int>(handle_));
    handle_ = kClosed;
}

bool AppendFile::Write(const char* data, size_t size)
{
    if (handle_ == kClosed) return false;
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace winport
