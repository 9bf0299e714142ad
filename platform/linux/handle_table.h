// The handle table: kernel-like objects behind handles, for the Linux layer's own files.
#pragma once

#include <atomic>
#include <utility>

#include "windows_api.h"

namespace winport::detail {

class Object {
public:
    virtual ~Object() = default;
    // Runs once, when the handle is closed: pending work on the object ends here.
    virtual void OnClose() {}
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    std::atomic<int> refs_{1};
};

// An owning reference to an object.
template <class T>
class Ref {
public:
    Ref() = default;
    // Adopts a reference the caller already holds.
    static Ref Adopt(T* object)
    {
        Ref r;
        r.object_ = object;
        return r;
    }
    Ref(const Ref& other) : object_(other.object_)
    {
        if (object_) object_->AddRef();
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref()
    {
        if (object_) object_->Release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Takes over the caller's reference; the handle holds it until CloseHandle.
HANDLE InsertHandle(Object* object);
Ref<Object> LookupHandle(HANDLE handle);

// The object of a handle when it is of type T; empty (and ERROR_INVALID_HANDLE
// set) otherwise.
template <class T>
Ref<T> Lookup(HANDLE handle)
{
    Ref<Object> object = LookupHandle(handle);
    T* typed = dynamic_cast<T*>(object.get());
    if (typed == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return Ref<T>();
    }
    typed->AddRef();
    return Ref<T>::Adopt(typed);
}

}  // namespace winport::detail
