// Whether library detach runs after the process's other threads were ended,
// as in Windows' ExitProcess: waiting for work on those threads would never
// return.
#pragma once

#include <new>
#include <utility>

namespace winport {

// True while the process is exiting with its other threads already gone. On
// Linux exit() leaves them running, so it is always false there.
bool OtherThreadsEndedByExit();

// Holds a library's singleton for its exit-time destruction, which takes it
// apart only while the process runs on (unload, or Linux exit). Once
// ExitProcess has ended the other threads, destroying it would free memory and
// locks they may have held mid-use, and could hang or crash: it is left whole,
// and the system takes everything back. Meant for a static object.
template <class T>
class KeptAtExit {
public:
    template <class... Args>
    explicit KeptAtExit(Args&&... args) : object_(new (storage_) T(std::forward<Args>(args)...))
    {
    }
    ~KeptAtExit()
    {
        if (!OtherThreadsEndedByExit()) object_->~T();
    }
    KeptAtExit(const KeptAtExit&) = delete;
    KeptAtExit& operator=(const KeptAtExit&) = delete;

    T& Get() { return *object_; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
    T* const object_;
};

}  // namespace winport
