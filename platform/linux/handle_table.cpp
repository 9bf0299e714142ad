#include "handle_table.h"

#include <sched.h>

#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace winport::detail {
namespace {

// Handle values carry a slot index and the slot's generation, so a handle
// whose slot was reused is still recognised as closed.
//
// Lookups take no lock: slots live in blocks that are never freed, and a
// lookup pins its slot while it takes its reference, so a removal (which
// waits for the pins to go) never releases an object a lookup is about to
// reference. Inserts and removals are serialised by one mutex.
class HandleTable {
public:
    HANDLE Insert(Object* object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            if (next_ == kBlocks * kBlockSize) return nullptr;
            index = next_;
            std::atomic<Slot*>& block = blocks_[index / kBlockSize];
            if (block.load(std::memory_order_relaxed) == nullptr) {
                Slot* fresh = new (std::nothrow) Slot[kBlockSize];
                if (fresh == nullptr) return nullptr;
                block.store(fresh, std::memory_order_release);
            }
            ++next_;
        }
        Slot& slot = SlotAt(index);
        const uint32_t generation = slot.generation.load(std::memory_order_relaxed) + 1;
        slot.generation.store(generation, std::memory_order_relaxed);
        slot.object.store(object, std::memory_order_release);  // publishes the generation too
        const uintptr_t value = (static_cast<uintptr_t>(generation) << 32) | (static_cast<uintptr_t>(index + 1) << 2);
        return reinterpret_cast<HANDLE>(value);
    }

    Object* Acquire(HANDLE handle, uint32_t types)
    {
        uint32_t generation;
        Slot* slot = Find(handle, generation);
        if (slot == nullptr) return nullptr;
        slot->pins.fetch_add(1, std::memory_order_seq_cst);
        Object* object = slot->object.load(std::memory_order_seq_cst);
        if (object != nullptr &&
            (slot->generation.load(std::memory_order_relaxed) != generation || (object->Types() & types) != types)) {
            object = nullptr;
        }
        if (object != nullptr) object->AddRef();
        slot->pins.fetch_sub(1, std::memory_order_release);
        return object;
    }

    Ref<Object> Remove(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t generation;
        Slot* slot = Find(handle, generation);
        if (slot == nullptr || slot->generation.load(std::memory_order_relaxed) != generation) return Ref<Object>();
        Object* object = slot->object.exchange(nullptr, std::memory_order_seq_cst);
        if (object == nullptr) return Ref<Object>();
        // A lookup that saw the object before the exchange is still pinned.
        while (slot->pins.load(std::memory_order_acquire) != 0) sched_yield();
        free_.push_back(IndexOf(handle));
        return Ref<Object>::Adopt(object);
    }

private:
    struct Slot {
        std::atomic<Object*> object{nullptr};
        std::atomic<uint32_t> generation{0};
        std::atomic<uint32_t> pins{0};
    };
    static constexpr uint32_t kBlockSize = 256;
    static constexpr uint32_t kBlocks = 4096;  // about a million handles

    static uint32_t IndexOf(HANDLE handle)
    {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(handle) & 0xFFFFFFFFu) >> 2) - 1;
    }

    Slot& SlotAt(uint32_t index)
    {
        return blocks_[index / kBlockSize].load(std::memory_order_acquire)[index % kBlockSize];
    }

    // The slot a handle value names, or null when the value names none.
    Slot* Find(HANDLE handle, uint32_t& generation)
    {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        if ((value & 3) != 0 || (value & 0xFFFFFFFFu) == 0) return nullptr;
        const uint32_t index = IndexOf(handle);
        if (index >= kBlocks * kBlockSize) return nullptr;
        Slot* block = blocks_[index / kBlockSize].load(std::memory_order_acquire);
        if (block == nullptr) return nullptr;
        generation = static_cast<uint32_t>(value >> 32);
        return &block[index % kBlockSize];
    }

    std::mutex mutex_;
    std::atomic<Slot*> blocks_[kBlocks] = {};
    uint32_t next_ = 0;  // slots below it have been handed out at least once
    std::vector<uint32_t> free_;
};

// Never destroyed: threads still running at exit may use handles.
HandleTable& Table()
{
    static auto* table = new HandleTable;
    return *table;
}

}  // namespace

HANDLE InsertHandle(Object* object)
{
    const HANDLE handle = Table().Insert(object);
    if (handle == nullptr) {
        // As if the handle had been made and closed at once.
        object->OnClose();
        object->Release();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

Object* AcquireHandle(HANDLE handle, uint32_t types)
{
    Object* object = Table().Acquire(handle, types);
    if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace winport::detail

BOOL CloseHandle(HANDLE handle)
{
    winport::detail::Ref<winport::detail::Object> object = winport::detail::Table().Remove(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->OnClose();
    return TRUE;
}
