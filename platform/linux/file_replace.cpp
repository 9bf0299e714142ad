/*
 * Provides the steps for replacing a file by way of a new one in the same folder: CreateFileBeside
 * makes it, TakeAccessOf sets its mode, and MoveOver renames it over the target. The mode must be
 * taken before the move, while the target's name still leads to the old file.
 */
#include "file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace winport {

namespace {

// The process's umask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    // Unknown: a new file stays private.
    mode_t mask = 077;
    if (status == nullptr) return mask;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

}  // namespace

std::FILE* CreateFileBeside(const char* target, const char* name, std::string* path)
{
    const char* slash = std::strrchr(target, '/');
    // Keeps the slash: target "/a/b.txt" with name "b.new" gives "/a/b.new". Without a slash the
    // path is the name alone.
    path->assign(target, slash == nullptr ? 0 : static_cast<size_t>(slash - target + 1));
    *path += name;
    // O_EXCL fails on a name already in use, so an existing file is never opened or cut short
    // here.
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(path->c_str());
    }
    return file;
}

bool TakeAccessOf(std::FILE* file, const char* target)
{
    struct stat st;
    // A missing target gets the mode of an ordinary new file: a umask of 022 gives 0644, the
    // unknown case 077 gives 0600.
    const mode_t mode = stat(target, &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    return fchmod(fileno(file), mode) == 0;
}

bool MoveOver(const char* from, const char* to)
{
    return std::rename(from, to) == 0;
}

}  // namespace winport
