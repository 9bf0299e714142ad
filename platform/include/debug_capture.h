// In-process capture of debug output, for tests on both platforms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace winport {

// Records, while it lives, the text of every debug-output call made in this
// process (UTF-8, exactly as passed, line feed included).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> Texts() const;
    // Number of calls whose text was exactly `text`.
    size_t Count(std::string_view text) const;
    // Number of calls whose text starts with `prefix`.
    size_t CountPrefix(std::string_view prefix) const;
    void Clear();
    // Waits up to timeoutMs until Count(text) reaches `count`.
    bool WaitFor(std::string_view text, size_t count, int timeoutMs) const;

    // Called by the platform's debug-output hook.
    static void Deliver(std::string_view text);
    // Whether any capture is running: the text need not be built otherwise.
    static bool AnyActive();
};

}  // namespace winport
