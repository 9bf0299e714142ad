// The handle table: kernel-like objects behind handles, for the Linux layer's own files.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "windows_api.h"

namespace winport::detail {

// Type bits of the objects behind handles. Each class adds its own bit to
// what it passes to its base, so a lookup checks a type with one test.
enum ObjectType : uint32_t {
    kWaitableType = 1u << 0,
    kEventType = 1u << 1,
    kThreadType = 1u << 2,
    kPipeType = 1u << 3,
};

class Object {
public:
    explicit Object(uint32_t types = 0) : types_(types) {}
    virtual ~Object() = default;
    uint32_t Types() const { return types_; }
    // Runs once, when the handle is closed: pending work on the object ends here.
    virtual void OnClose() {}
    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    const uint32_t types_;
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
// Null (ERROR_NOT_ENOUGH_MEMORY) when no handle can be made: the object is
// then closed and released.
HANDLE InsertHandle(Object* object);
// A new reference to the object of a handle whose type bits include `types`;
// null (and ERROR_INVALID_HANDLE set) otherwise.
Object* AcquireHandle(HANDLE handle, uint32_t types);

// The object of a handle when it is of type T (which names its bits kType);
// empty (and ERROR_INVALID_HANDLE set) otherwise.
template <class T>
Ref<T> Lookup(HANDLE handle)
{
    return Ref<T>::Adopt(static_cast<T*>(AcquireHandle(handle, T::kType)));
}

}  // namespace winport::detail
