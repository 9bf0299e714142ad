// The process-wide table of JavaScript callbacks, each behind a thread-safe
// function, and the queueing of one delivery to a callback from any thread.
#pragma once

#include <napi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "ipc/IPCMessageClient.h"
#include "napi/system/LockSpinning.h"
#include "process_exit.h"

namespace TzOffice {

// One delivery's value, made on a pool thread and turned into the callback's
// argument on the JavaScript thread: number, switch, text or flag.
using DeliveryValue = std::variant<int32_t, bool, std::string, uint8_t>;

// One queued call: its value (none: no argument), and the hold that keeps
// what it takes counted among the connection's undelivered bytes until the
// call has run or was dropped, so a slow callback holds back the pipe.
struct Delivery {
    std::optional<DeliveryValue> value;
    ReceiveHold hold;
};

// Runs a queued delivery on the JavaScript thread (or disposes of it when the
// environment is gone).
void CallDelivery(Napi::Env env, Napi::Function callback, std::nullptr_t*, Delivery* delivery);
using CallbackTsfn = Napi::TypedThreadSafeFunction<std::nullptr_t, Delivery, CallDelivery>;

struct TzOfficeCallbackData {
    CallbackTsfn tsfn;
};

class TzOfficeManager {
public:
    static TzOfficeManager& GetInstance();
    TzOfficeManager(const TzOfficeManager&) = delete;
    TzOfficeManager& operator=(const TzOfficeManager&) = delete;

    // A new record with an empty tsfn under `key`, replacing (and freeing) the
    // one stored there.
    TzOfficeCallbackData* AddTzOfficeCallbackData(const std::string& key);
    // The record under `key`, or null after a WARN line.
    TzOfficeCallbackData* GetTzOfficeCallbackData(const std::string& key);
    // Frees every record; their thread-safe functions live on with their environment.
    void Uninit();

    // Stores a thread-safe function for `callback` under `key`. A failed
    // creation leaves a JavaScript exception pending and the record empty.
    void Register(Napi::Env env, const std::string& key, Napi::Value callback);

    // Queues one call of the callback under `key` with `value` (none: no
    // argument); inside a message callback the call counts as undelivered
    // until it has run. `beforeQueue` runs once a record is found, just
    // before the call is queued, under the registry's lock.
    template <class BeforeQueue>
    void Deliver(const std::string& key, std::optional<DeliveryValue> value, BeforeQueue&& beforeQueue)
    {
        auto delivery = std::make_unique<Delivery>();
        const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
        delivery->hold = IPCMessageClient::HoldDelivered(sizeof(Delivery) + (text ? text->size() : 0));
        delivery->value = std::move(value);
        std::unique_lock<std::recursive_mutex> lock(callbackDataMutex_, std::defer_lock);
        LockSpinning(lock);
        TzOfficeCallbackData* record = GetTzOfficeCallbackData(key);
        if (!record) return;
        beforeQueue();
        // A failed registration left no thread-safe function: Node-API would
        // abort on the null handle rather than refuse it.
        if (static_cast<napi_threadsafe_function>(record->tsfn) == nullptr) return;
        // Refused (closing or gone): the delivery is ours to free again.
        if (record->tsfn.BlockingCall(delivery.get()) == napi_ok) delivery.release();
    }
    void Deliver(const std::string& key, std::optional<DeliveryValue> value)
    {
        Deliver(key, std::move(value), [] {});
    }

private:
    friend class winport::KeptAtExit<TzOfficeManager>;
    TzOfficeManager() = default;
    ~TzOfficeManager();
    static void OnTsfnFinalized(Napi::Env env, napi_threadsafe_function* handle, std::nullptr_t*);

    std::map<std::string, std::unique_ptr<TzOfficeCallbackData>> callbackDataMap_;
    std::recursive_mutex callbackDataMutex_;
};

}  // namespace TzOffice
