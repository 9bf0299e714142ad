// The output of a file function. It reaches the file a plain open for writing
// would reach, but gets the result only once it is complete: an ordinary file
// is replaced by renaming a complete private file over it; a file that
// renaming would detach or turn into something else (on Linux: a second hard
// link, a FIFO, a device, one in a folder the user cannot write) is opened
// for writing and gets the result copied in. A symbolic link is followed.
#pragma once

#include <cstdio>
#include <string>

namespace winport {

// Opens `path` for reading in binary mode; narrow paths are read as
// OutputFile reads them.
std::FILE* OpenInput(const char* path);

class OutputFile {
public:
    OutputFile() = default;
    // Not committed: the output stays as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path` for the result, the way it will be written; `tempName`
    // names the private file beside it when it is replaced by rename. False
    // when a plain open for writing would fail too (a read-only output, a
    // folder, a missing folder), and the output is then untouched.
    bool Open(const char* path, const std::string& tempName);

    // Where the result is written until Commit.
    std::FILE* get() const { return stream_; }

    // Makes the complete result the output's content; false when it could not.
    bool Commit();

private:
    void Abandon();

#ifdef _WIN32
    // Read once from the caller's narrow path, so the private file's path is
    // read in the same code page as the output's.
    using Path = std::wstring;
#else
    using Path = std::string;
#endif
    std::FILE* stream_ = nullptr;
    Path target_;  // the file the result ends up in, links resolved
    Path temp_;    // the private file beside it, when replaced by rename
    int inPlace_ = -1;    // the output open for writing, when written in place
};

#ifdef _WIN32
// The call that replaces an existing output; tests swap it to inject its failures.
extern int(__stdcall* g_replaceFile)(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup,
                                     unsigned long flags, void* exclude, void* reserved);
#endif

}  // namespace winport
