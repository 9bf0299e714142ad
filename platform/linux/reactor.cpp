/*
 * One detached thread sleeps in epoll and passes readiness on to the registered owners. Add files
 * an owner under a key, Arm requests a single report, and Remove forgets the key; the thread looks
 * up the key of each event and calls OnReady. The mutex guards the key table that callers share
 * with the thread.
 */
#include "reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "detached_thread.h"

namespace winport::detail {
namespace {

class Reactor {
public:
    Reactor() : epoll_(epoll_create1(EPOLL_CLOEXEC)) { StartDetachedThread(&Reactor::Main, this); }

    uint64_t Add(int fd, Pollable* owner)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Keys are not reused as descriptors are, so a late event cannot reach the next owner of
        // the same fd.
        const uint64_t key = ++lastKey_;
        owner->AddRef();
        owners_.emplace(key, Ref<Pollable>::Adopt(owner));
        epoll_event event{};
        // With no event requested, only an error or hang-up can be reported before Arm.
        event.events = EPOLLONESHOT;
        event.data.u64 = key;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
        return key;
    }

    void Arm(int fd, uint64_t key, uint32_t events)
    {
        epoll_event event{};
        event.events = events | EPOLLONESHOT;
        event.data.u64 = key;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event);
    }

    void Remove(int fd, uint64_t key)
    {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        // Outlives the lock below, so a destructor run by the last reference does not hold mutex_.
        Ref<Pollable> owner;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = owners_.find(key);
            if (it == owners_.end()) return;
            owner = std::move(it->second);
            owners_.erase(it);
        }
    }

private:
    static void* Main(void* arg)
    {
        static_cast<Reactor*>(arg)->Run();
        return nullptr;
    }

    void Run()
    {
        epoll_event events[64];
        for (;;) {
            const int n = epoll_wait(epoll_, events, 64, -1);
            for (int i = 0; i < n; ++i) {
                Ref<Pollable> owner;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    auto it = owners_.find(events[i].data.u64);
                    if (it == owners_.end()) continue;  // removed meanwhile
                    owner = it->second;
                }
                // Runs without mutex_ because OnReady may call Add or Remove; the local reference
                // keeps the owner alive if Remove runs meanwhile.
                owner->OnReady(events[i].events);
            }
        }
    }

    const int epoll_;
    std::mutex mutex_;
    std::unordered_map<uint64_t, Ref<Pollable>> owners_;
    uint64_t lastKey_ = 0;
};

// Never destroyed: pipes may still be in use while the process exits.
Reactor& TheReactor()
{
    static auto* reactor = new Reactor;
    return *reactor;
}

}  // namespace

uint64_t ReactorAdd(int fd, Pollable* owner)
{
    return TheReactor().Add(fd, owner);
}

void ReactorArm(int fd, uint64_t key, uint32_t events)
{
    TheReactor().Arm(fd, key, events);
}

void ReactorRemove(int fd, uint64_t key)
{
    TheReactor().Remove(fd, key);
}

}  // namespace winport::detail
