#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "debug_capture.h"
#include "debug_capture_hook.h"
#include "text.h"
#include "windows_api.h"

namespace {

// Where WINPORT_DEBUG_OUTPUT sends the text: -1 when silent. Opened once.
int SinkFd()
{
    static const int fd = [] {
        const char* target = std::getenv("WINPORT_DEBUG_OUTPUT");
        if (target == nullptr || *target == '\0') return -1;
        if (std::strcmp(target, "stderr") == 0) return STDERR_FILENO;
        return ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

void Emit(const std::string& utf8)
{
    if (int fd = SinkFd(); fd >= 0) {
        // One write per call keeps lines whole, also across processes (O_APPEND).
        static std::mutex writeLock;
        std::lock_guard<std::mutex> lock(writeLock);
        size_t done = 0;
        while (done < utf8.size()) {
            ssize_t n = ::write(fd, utf8.data() + done, utf8.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    winport::DebugCapture::Deliver(utf8);
}

}  // namespace

void OutputDebugStringW(LPCWSTR text)
{
    // Nobody listens: as cheap as on Windows without a debugger.
    if (text == nullptr || (SinkFd() < 0 && !winport::DebugCapture::AnyActive())) return;
    Emit(winport::detail::WideToUtf8(text, std::wcslen(text)));
}

void OutputDebugStringA(LPCSTR text)
{
    if (text == nullptr || (SinkFd() < 0 && !winport::DebugCapture::AnyActive())) return;
    Emit(std::string(text));
}

namespace winport::detail {

void InstallDebugCaptureHook() {}

}  // namespace winport::detail
