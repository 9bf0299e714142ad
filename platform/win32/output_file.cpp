#include "output_file.h"

#include <fcntl.h>
#include <io.h>

#include "windows_api.h"

namespace winport {

decltype(g_replaceFile) g_replaceFile = ReplaceFileW;

namespace {

// A narrow path is UTF-8 when it is valid UTF-8 (as JavaScript callers pass
// it), else ANSI text (as C callers may); pure ASCII reads the same either way.
std::wstring Wide(const std::string& path)
{
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        const DWORD flags = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(codePage, flags, path.c_str(), -1, nullptr, 0);
        if (n <= 0) continue;
        std::wstring wide(static_cast<size_t>(n), L'\0');
        if (MultiByteToWideChar(codePage, flags, path.c_str(), -1, &wide[0], n) != n) continue;
        wide.resize(static_cast<size_t>(n - 1));
        return wide;
    }
    return std::wstring();
}

std::wstring FolderOf(const std::wstring& path)
{
    const size_t cut = path.find_last_of(L"/\\:");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// Not shared with anyone while it is written. `name` is ASCII.
std::FILE* CreateBeside(const std::wstring& target, const std::string& name, std::wstring* path)
{
    *path = FolderOf(target) + std::wstring(name.begin(), name.end());
    HANDLE handle = CreateFileW(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(path->c_str());
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        DeleteFileW(path->c_str());
    }
    return file;
}

enum class Moved { Yes, No, KeepTemp };

// The C runtime's rename refuses an existing target on Windows. ReplaceFile
// keeps the replaced file's attributes and access rights. When it could not
// give the replacement the target's name, the target is already gone (or,
// 1177, renamed), and the replacement, now the only copy, takes the free name.
Moved MoveOver(const std::wstring& from, const std::wstring& to)
{
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? Moved::Yes : Moved::No;
    }
    if (g_replaceFile(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) {
        return Moved::Yes;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) return Moved::No;
    return MoveFileExW(from.c_str(), to.c_str(), 0) != 0 ? Moved::Yes : Moved::KeepTemp;
}

}  // namespace

std::FILE* OpenInput(const char* path)
{
    const std::wstring wide = Wide(path);
    return wide.empty() ? nullptr : _wfopen(wide.c_str(), L"rb");
}

OutputFile::~OutputFile()
{
    Abandon();
}

bool OutputFile::Open(const char* path, const std::string& tempName)
{
    target_ = Wide(path);
    if (target_.empty()) return false;
    // A plain open for writing refuses a read-only file; renaming would not.
    const DWORD attributes = GetFileAttributesW(target_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;
    stream_ = CreateBeside(target_, tempName, &temp_);
    return stream_ != nullptr;
}

bool OutputFile::Commit()
{
    if (stream_ == nullptr) return false;
    const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    const Moved moved = flushed && closed ? MoveOver(temp_, target_) : Moved::No;
    if (moved == Moved::No) DeleteFileW(temp_.c_str());
    temp_.clear();
    return moved == Moved::Yes;
}

void OutputFile::Abandon()
{
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) DeleteFileW(temp_.c_str());
    temp_.clear();
}

}  // namespace winport
