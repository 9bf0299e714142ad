/*
 * Hands each debug text to every live DebugCapture. Construction lists the object in one
 * process-wide registry, Deliver stores a copy of the text per listed capture, and the queries
 * pick out the entries tagged with their own address. One mutex guards both lists, so texts may
 * arrive from several threads.
 */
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

// Lets AnyActive answer without taking the mutex. Relaxed order is enough because Deliver reads
// the capture list itself under the lock.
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
    // Entries are matched by address, so any left behind would show up in a later capture built at
    // the same place.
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
    // A text shorter than the prefix does not match, and an empty prefix counts every text.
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
    // Counts directly because the mutex is already held here; Count would lock it a second time. A
    // count of 0 is met at once.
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
    // Wakes all waiters, as each may await a different text or capture. The lock is released first
    // so that they can take it.
    r.changed.notify_all();
}

}  // namespace winport
