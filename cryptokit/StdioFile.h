// A C runtime file stream taken over and closed in every case; Close() says
// whether everything written reached the file.
#pragma once

#include <cstdio>

namespace krysel {

class StdioFile {
public:
    explicit StdioFile(std::FILE* file) : file_(file) {}
    ~StdioFile() { Close(); }
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    explicit operator bool() const { return file_ != nullptr; }
    std::FILE* get() const { return file_; }

    // A full disk shows up here at the latest: in the flush or the close.
    bool Close()
    {
        if (file_ == nullptr) return false;
        std::FILE* file = file_;
        file_ = nullptr;
        const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
        return std::fclose(file) == 0 && flushed;
    }

private:
    std::FILE* file_;
};

}  // namespace krysel
