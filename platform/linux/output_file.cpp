#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a plain open of `path` reaches: its last component's symbolic
// links followed, each relative one from the folder that holds it.
bool ResolveLinks(const char* path, std::string* target)
{
    *target = path;
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = readlink(target->c_str(), link, sizeof link);
        if (n < 0) return errno == EINVAL || errno == ENOENT;
        if (static_cast<size_t>(n) == sizeof link) return false;
        const std::string to(link, static_cast<size_t>(n));
        *target = to[0] == '/' ? to : FolderOf(*target) + to;
    }
    return false;
}

// A private file `name` beside `target` with the owner and group of the
// existing output, so that renamed over it (and given its mode, ModeFor) it
// leaves the output as a plain open would. nullptr when it cannot be made so.
std::FILE* CreateBeside(const std::string& target, const std::string& name, const struct stat* existing,
                        std::string* path)
{
    *path = FolderOf(target) + name;
    const int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat made;
    bool ok = fstat(fd, &made) == 0;
    if (ok && existing != nullptr && (made.st_uid != existing->st_uid || made.st_gid != existing->st_gid)) {
        ok = fchown(fd, existing->st_uid, existing->st_gid) == 0;
    }
    std::FILE* file = ok ? fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        close(fd);
        unlink(path->c_str());
    }
    return file;
}

// The mode the output has, or that of any new file; given only once the
// result is complete, which stays private until then.
mode_t ModeFor(const std::string& target)
{
    struct stat st;
    return stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
}

// Copies the whole of `from` to the start of `to`, which it closes.
bool CopyInto(std::FILE* from, int to)
{
    std::FILE* out = fdopen(to, "wb");
    if (out == nullptr) {
        close(to);
        return false;
    }
    bool ok = std::fflush(from) == 0 && std::ferror(from) == 0 && std::fseek(from, 0, SEEK_SET) == 0;
    static constexpr size_t kBlock = 128 * 1024;
    std::string block(kBlock, '\0');
    while (ok) {
        const size_t got = std::fread(&block[0], 1, kBlock, from);
        if (got == 0) break;
        ok = std::fwrite(block.data(), 1, got, out) == got;
    }
    ok = ok && std::ferror(from) == 0 && std::fflush(out) == 0;
    return std::fclose(out) == 0 && ok;
}

}  // namespace

std::FILE* OpenInput(const char* path)
{
    return std::fopen(path, "rbe");
}

OutputFile::~OutputFile()
{
    Abandon();
}

bool OutputFile::Open(const char* path, const std::string& tempName)
{
    if (!ResolveLinks(path, &target_)) return false;
    // Opened as a plain open would, which for a FIFO waits for its reader;
    // not truncated, since the result is written only once it is complete.
    const int fd = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) return false;
        stream_ = CreateBeside(target_, tempName, nullptr, &temp_);
        return stream_ != nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
        stream_ = CreateBeside(target_, tempName, &st, &temp_);
        if (stream_ != nullptr) {
            close(fd);
            return true;
        }
    }
    // In place: the result gathers in an unnamed private file first, so the
    // output never holds a partial or unverified one, and an input that is
    // the output itself is read whole before the output is truncated.
    temp_.clear();
    stream_ = std::tmpfile();
    if (stream_ == nullptr) {
        close(fd);
        return false;
    }
    inPlace_ = fd;
    return true;
}

bool OutputFile::Commit()
{
    if (stream_ == nullptr) return false;
    if (inPlace_ < 0) {
        const bool flushed = std::fflush(stream_) == 0 && std::ferror(stream_) == 0 &&
                             fchmod(fileno(stream_), ModeFor(target_)) == 0;
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        const bool renamed = flushed && closed && std::rename(temp_.c_str(), target_.c_str()) == 0;
        if (!renamed) unlink(temp_.c_str());
        temp_.clear();
        return renamed;
    }
    struct stat st;
    const bool regular = fstat(inPlace_, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = !regular || ftruncate(inPlace_, 0) == 0;
    // The copy closes a descriptor of its own; this one stays to cut back a
    // result that did not fit.
    const int copy = ok ? fcntl(inPlace_, F_DUPFD_CLOEXEC, 0) : -1;
    ok = copy >= 0 && CopyInto(stream_, copy);
    if (!ok && regular && ftruncate(inPlace_, 0) != 0) ok = false;
    ok = close(inPlace_) == 0 && ok;
    inPlace_ = -1;
    std::fclose(stream_);
    stream_ = nullptr;
    return ok;
}

void OutputFile::Abandon()
{
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (inPlace_ >= 0) {
        close(inPlace_);
        inPlace_ = -1;
    } else if (!temp_.empty()) {
        unlink(temp_.c_str());
    }
    temp_.clear();
}

}  // namespace winport
