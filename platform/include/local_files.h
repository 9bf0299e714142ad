// Where a fixed Windows path lies on this machine, the rename that never
// replaces and whole writes to standard output: the file operations of the
// addon's logger that differ by platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace winport {

// The local spelling of an absolute Windows path. On Windows it is the path
// itself; on Linux "C:\" stands for the folder WINPORT_DRIVE_C (by default
// ~/.local/share/winport/drive_c) and backslashes become slashes, letter case
// kept. Paths on other drives are returned unchanged.
std::string LocalPath(std::string_view windowsPath);

// Renames `from` to `to`; fails, leaving both alone, when `to` exists.
bool RenameNoReplace(const char* from, const char* to);

// The size of the file at `path`, from a status query by path; false when
// there is none (no such file, no access).
bool FileSizeByPath(const char* path, int64_t& size);

// Writes all of `text` to standard output, waiting while it is full, also
// when the host has made it non-blocking (Node does so with a pipe); false
// when it is closed or fails otherwise.
bool WriteStandardOutput(std::string_view text);

// A file written only at its end, straight to the system: no runtime buffer
// or lock, so a writer ended mid-write (as ExitProcess ends threads) leaves
// nothing taken. Other processes may read, write, rename and delete it
// meanwhile; a renamed file keeps its open handles.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path`, creating it when missing; false when it cannot.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return handle_ != kClosed; }
    // Appends all `size` bytes; false when not open or the write failed.
    bool Write(const char* data, size_t size);

private:
    static constexpr intptr_t kClosed = -1;
    intptr_t handle_ = kClosed;
};

}  // namespace winport
