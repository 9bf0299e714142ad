#include "debug_capture.h"

#include "debug_capture_hook.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace winport {
namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DebugCapture*> captures;
    std::vector<std::pair<DebugCapture*, std::string>> texts;
};

std::atomic<int> g_activeCaptures{0};

Registry& TheRegistry()
{
    // Never destroyed: debug output may come from threads still running at exit.
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

DebugCapture::DebugCapture()
{
    detail::InstallDebugCaptureHook();
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.captures.push_back(this);
    ++g_activeCaptures;
}

DebugCapture::~DebugCapture()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.captures.erase(std::remove(r.captures.begin(), r.captures.end(), this), r.captures.end());
    --g_activeCaptures;
    r.texts.erase(std::remove_if(r.texts.begin(), r.texts.end(),
                                 [this](const auto& entry) { return entry.first == this; }),
                  r.texts.end());
}

std::vector<std::string> DebugCapture::Texts() const
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> out;
    for (const auto& entry : r.texts) {
        if (entry.first == this) out.push_back(entry.second);
    }
    return out;
}

size_t DebugCapture::Count(std::string_view text) const
{
    size_t n = 0;
    for (const std::string& t : Texts()) n += (t == text);
    return n;
}

size_t DebugCapture::CountPrefix(std::string_view prefix) const
{
    size_t n = 0;
    for (const std::string& t : Texts()) n += (t.compare(0, prefix.size(), prefix) == 0);
    return n;
}

void DebugCapture::Clear()
{
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.texts.erase(std::remove_if(r.texts.begin(), r.texts.end(),
                                 [this](const auto& entry) { return entry.first == this; }),
                  r.texts.end());
}

bool DebugCapture::WaitFor(std::string_view text, size_t count, int timeoutMs) const
{
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto reached = [&] {
        size_t n = 0;
        for (const auto& entry : r.texts) n += (entry.first == this && entry.second == text);
        return n >= count;
    };
    return r.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), reached);
}

bool DebugCapture::AnyActive() { return g_activeCaptures.load(std::memory_order_relaxed) > 0; }

void DebugCapture::Deliver(std::string_view text)
{
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        for (DebugCapture* capture : r.captures) r.texts.emplace_back(capture, std::string(text));
    }
    r.changed.notify_all();
}

std::string WideToUtf8(const wchar_t* text, size_t length)
{
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
                uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace winport
