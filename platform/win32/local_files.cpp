#include "local_files.h"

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

bool WriteStandardOutput(std::string_view text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    return std::fflush(stdout) == 0 && written;
}

}  // namespace winport
