#include "local_files.h"

#include <sys/stat.h>

#include <cstdio>

#include "windows_api.h"

namespace winport {

std::string LocalPath(std::string_view windowsPath)
{
    return std::string(windowsPath);
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
bool RenameNoReplace(const char* from, const char* to)
{
    return MoveFileExA(from, to, 0) != 0;
}

bool FileSizeByPath(const char* path, int64_t& size)
{
    struct _stat64 status;
    if (_stat64(path, &status) != 0) return false;
    size = static_cast<int64_t>(status.st_size);
    return true;
}

// Straight to the handle, with the line ends the C runtime's text mode would
// give: no runtime lock is held while writing, so a writer that ExitProcess
// ends mid-line leaves nothing taken for the runtime's own exit.
bool WriteStandardOutput(std::string_view text)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
    std::string crlf;
    crlf.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const char* p = crlf.data();
    size_t left = crlf.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return false;
        p += written;
        left -= written;
    }
    return true;
}

// Others may read and write, and rename or delete: another process holding
// the log (a second instance of the application) must not stop its rotation.
bool AppendFile::Open(const char* path)
{
    Close();
    const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

void AppendFile::Close()
{
    if (handle_ == kClosed) return;
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = kClosed;
}

bool AppendFile::Write(const char* data, size_t size)
{
    if (handle_ == kClosed) return false;
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace winport
