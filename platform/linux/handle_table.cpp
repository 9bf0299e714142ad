#include "handle_table.h"

#include <mutex>
#include <vector>

namespace winport::detail {
namespace {

// Handle values carry a slot index and the slot's generation, so a handle
// whose slot was reused is still recognised as closed.
class HandleTable {
public:
    HANDLE Insert(Object* object)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t index;
        if (free_.empty()) {
            index = static_cast<uint32_t>(slots_.size());
            slots_.emplace_back();
        } else {
            index = free_.back();
            free_.pop_back();
        }
        Slot& slot = slots_[index];
        slot.object = object;
        ++slot.generation;
        const uintptr_t value = (static_cast<uintptr_t>(slot.generation) << 32) | (static_cast<uintptr_t>(index + 1) << 2);
        return reinterpret_cast<HANDLE>(value);
    }

    Ref<Object> Lookup(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = Find(handle);
        if (slot == nullptr) return Ref<Object>();
        slot->object->AddRef();
        return Ref<Object>::Adopt(slot->object);
    }

    Ref<Object> Remove(HANDLE handle)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot* slot = Find(handle);
        if (slot == nullptr) return Ref<Object>();
        Object* object = slot->object;
        slot->object = nullptr;
        free_.push_back(static_cast<uint32_t>(slot - slots_.data()));
        return Ref<Object>::Adopt(object);
    }

private:
    struct Slot {
        Object* object = nullptr;
        uint32_t generation = 0;
    };

    Slot* Find(HANDLE handle)
    {
        const auto value = reinterpret_cast<uintptr_t>(handle);
        if ((value & 3) != 0) return nullptr;
        const uintptr_t index = (value & 0xFFFFFFFFu) >> 2;
        if (index == 0 || index > slots_.size()) return nullptr;
        Slot& slot = slots_[index - 1];
        if (slot.object == nullptr || slot.generation != static_cast<uint32_t>(value >> 32)) return nullptr;
        return &slot;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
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
    return Table().Insert(object);
}

Ref<Object> LookupHandle(HANDLE handle)
{
    Ref<Object> object = Table().Lookup(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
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
