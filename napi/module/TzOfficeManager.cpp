#include "napi/module/TzOfficeManager.h"

#include "napi/system/FileLogger.h"
#include "process_exit.h"

namespace TzOffice {

void CallDelivery(Napi::Env env, Napi::Function callback, std::nullptr_t*, Delivery* delivery)
{
    // Its hold goes with it, once the call has returned or was dropped.
    std::unique_ptr<Delivery> owned(delivery);
    // Queued calls left at teardown arrive without an environment.
    if (env == nullptr || callback.IsEmpty() || !owned) return;
    if (!owned->value) {
        callback.Call(env.Undefined(), {});
        return;
    }
    const Napi::Value argument = std::visit(
        [&](const auto& v) -> Napi::Value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32_t>)
                return Napi::Number::New(env, v);
            else if constexpr (std::is_same_v<T, bool>)
                return Napi::Boolean::New(env, v);
            else if constexpr (std::is_same_v<T, std::string>)
                return Napi::String::New(env, v.data(), v.size());
            else
                return Napi::Number::New(env, static_cast<double>(v));
        },
        *owned->value);
    callback.Call(env.Undefined(), {argument});
}

// A pool thread that ExitProcess ended inside a delivery may have left the
// lock (or the log's) taken for good, or the records mid-use: then the
// registry is left whole.
TzOfficeManager& TzOfficeManager::GetInstance()
{
    static winport::KeptAtExit<TzOfficeManager> instance;
    return instance.Get();
}

TzOfficeManager::~TzOfficeManager()
{
    Uninit();
}

TzOfficeCallbackData* TzOfficeManager::AddTzOfficeCallbackData(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(callbackDataMutex_);
    auto& slot = callbackDataMap_[key];
    slot = std::make_unique<TzOfficeCallbackData>();
    return slot.get();
}

TzOfficeCallbackData* TzOfficeManager::GetTzOfficeCallbackData(const std::string& key)
{
    std::lock_guard<std::recursive_mutex> lock(callbackDataMutex_);
    const auto found = callbackDataMap_.find(key);
    if (found == callbackDataMap_.end()) {
        LOG_WARN("Get TzOfficeCallbackData Ptr fail, key = ", key);
        return nullptr;
    }
    return found->second.get();
}

void TzOfficeManager::Uninit()
{
    std::lock_guard<std::recursive_mutex> lock(callbackDataMutex_);
    LOG_DEBUG("Uninit. callbackDataMap_.size = ", callbackDataMap_.size());
    callbackDataMap_.clear();
}

void TzOfficeManager::Register(Napi::Env env, const std::string& key, Napi::Value callback)
{
    std::lock_guard<std::recursive_mutex> lock(callbackDataMutex_);
    TzOfficeCallbackData* record = AddTzOfficeCallbackData(key);
    auto* handle = new napi_threadsafe_function(nullptr);
    record->tsfn = CallbackTsfn::New(env, callback.As<Napi::Function>(), "TSFN", 0, 1, nullptr,
                                     &TzOfficeManager::OnTsfnFinalized, handle);
    *handle = record->tsfn;
    if (*handle == nullptr) delete handle;
}

// A thread-safe function dies with the environment that made it; a record
// still holding it (the environment had no clean-up hook of ours, or it ran
// later) must not outlive it.
void TzOfficeManager::OnTsfnFinalized(Napi::Env, napi_threadsafe_function* handle, std::nullptr_t*)
{
    std::unique_ptr<napi_threadsafe_function> owned(handle);
    TzOfficeManager& registry = GetInstance();
    std::lock_guard<std::recursive_mutex> lock(registry.callbackDataMutex_);
    std::erase_if(registry.callbackDataMap_, [&](const auto& entry) {
        return static_cast<napi_threadsafe_function>(entry.second->tsfn) == *owned;
    });
}

}  // namespace TzOffice
