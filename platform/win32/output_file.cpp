#include "file_replace.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>

#include "windows_api.h"

namespace winport {

std::FILE* CreateFileBeside(const char* target, const char* name, std::string* path)
{
    const char* cut = nullptr;
    for (const char* p = target; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\' || *p == ':') cut = p;
    }
    path->assign(target, cut == nullptr ? 0 : static_cast<size_t>(cut - target + 1));
    *path += name;
    // Not shared with anyone while it is written.
    HANDLE handle = CreateFileA(path->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileA(path->c_str());
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        _close(fd);
        DeleteFileA(path->c_str());
    }
    return file;
}

// The new file gets the folder's inherited rights; MoveOver keeps those of a
// file it replaces.
bool TakeAccessOf(std::FILE*, const char*)
{
    return true;
}

// The C runtime's rename refuses an existing target on Windows. ReplaceFile
// keeps the replaced file's attributes and access rights; the ANSI calls read
// narrow paths the way fopen does.
bool MoveOver(const char* from, const char* to)
{
    const DWORD attributes = GetFileAttributesA(to);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ReplaceFileA(to, from, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    }
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace winport
