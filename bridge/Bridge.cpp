#include "bridge/Brivel.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/IPCMessageClient.h"
#include "ipc/TagIPCMessageItem.h"
#include "ipc/base/SrwGuard.h"

namespace {

const std::string kMsgIdKey = "msgId";
const std::string kToModuleIdKey = "toModuleId";
const std::string kFromModuleIdKey = "fromModuleId";
const std::string kMsgDataKey = "msgData";

// dump() recurses once per nesting level and the host calls us on a small
// stack (koffi: 2 MiB), so a deeper payload is refused instead of overflowing it.
constexpr size_t kMaxPayloadDepth = 1000;

// Every export's result.
enum class Status : int {
    Done = 0,
    NothingToWorkWith = 1,  // no client, no text, no log function, or no memory for the client
    JsonRefused = 2,
    PostFailed = 3,
};

int Result(Status status)
{
    return static_cast<int>(status);
}

// The stored client. SendIPCMessage holds its lock shared while it looks at
// the pointer and while it posts, Initialize and Uninitialize exclusive while
// they replace or delete it, so a host whose calls overlap never posts through
// a deleted client. No log function runs under it: one that calls an export
// again would otherwise wait for ever behind a queued Initialize.
SRWLOCK g_clientLock = SRWLOCK_INIT;
IPCMessageClient* g_client = nullptr;
// Atomic because RegisterLogFunction may overlap the other exports.
std::atomic<LogFunction> g_logFunction{nullptr};

#define BRIVEL_LOG(...) brivel::RelayLog(g_logFunction.load(std::memory_order_relaxed), __func__, __VA_ARGS__)

// The low 32 bits of an integer member; 0 for any other type.
int32_t IdFrom(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<uint64_t>()));
    if (value.is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(value.get<int64_t>()));
    return 0;
}

bool NestingWithin(const nlohmann::json& value, size_t limit)
{
    std::vector<std::pair<const nlohmann::json*, size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return false;
        for (const auto& child : *node) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return true;
}

bool ClientStored()
{
    DE::SharedSrwGuard look(&g_clientLock);
    return g_client != nullptr;
}

// Posts through the client stored now, which may differ from the one seen at
// the start of the call; NothingToWorkWith when none is left.
Status PostThroughClient(const TagIPCMessageItem& item)
{
    DE::SharedSrwGuard inUse(&g_clientLock);
    if (g_client == nullptr) return Status::NothingToWorkWith;
    return g_client->PostIPCMessage(item) ? Status::Done : Status::PostFailed;
}

// Under g_clientLock, exclusive.
void DeleteClient()
{
    IPCMessageClient* client = std::exchange(g_client, nullptr);
    delete client;
}

// Fills a prepared item from a message description, its payload kept in `payload`;
// false when the value is no object with the four members, or its payload
// cannot be written.
bool ItemFrom(const nlohmann::json& doc, TagIPCMessageItem& item, std::string& payload)
{
    try {
        if (!doc.contains(kMsgIdKey) || !doc.contains(kToModuleIdKey) || !doc.contains(kFromModuleIdKey) ||
            !doc.contains(kMsgDataKey)) {
            return false;
        }
        item.toModuleId = IdFrom(doc[kToModuleIdKey]);
        item.fromModuleId = IdFrom(doc[kFromModuleIdKey]);
        item.msgId = IdFrom(doc[kMsgIdKey]);

        const nlohmann::json& data = doc[kMsgDataKey];
        if (data.is_object()) {
            if (!NestingWithin(data, kMaxPayloadDepth)) return false;
            payload = data.dump();
        }
        if (payload.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
        item.msgDataLen = static_cast<int32_t>(payload.size());
        item.msgData = payload.empty() ? nullptr : reinterpret_cast<const unsigned char*>(payload.data());
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

extern "C" {

int Initialize(int moduleId)
{
    bool created = false;
    {
        DE::ExclusiveSrwGuard change(&g_clientLock);
        try {
            // A client left behind would stay registered for the life of the process.
            DeleteClient();
            g_client = new (std::nothrow) IPCMessageClient(moduleId);
        } catch (...) {
            g_client = nullptr;
        }
        created = g_client != nullptr;
    }
    if (!created) {
        BRIVEL_LOG("ipcclient is nullptr");
        return Result(Status::NothingToWorkWith);
    }
    return Result(Status::Done);
}

int Uninitialize()
{
    {
        DE::ExclusiveSrwGuard change(&g_clientLock);
        try {
            DeleteClient();
        } catch (...) {
        }
    }
    g_logFunction.store(nullptr, std::memory_order_relaxed);
    return Result(Status::Done);
}

int SendIPCMessage(const char* json)
{
    if (json == nullptr || !ClientStored()) {
        BRIVEL_LOG("ipcclient or json param is nullptr");
        return Result(Status::NothingToWorkWith);
    }
    BRIVEL_LOG("json param is: %s", json);
    try {
        // Parsed once: a discarded value is exactly a text that is not one JSON value.
        const nlohmann::json doc = nlohmann::json::parse(json, json + std::strlen(json), nullptr,
                                                         /*allow_exceptions=*/false, /*ignore_comments=*/false);
        if (doc.is_discarded()) {
            BRIVEL_LOG("json accept error");
            return Result(Status::JsonRefused);
        }
        TagIPCMessageItem item = PreparedItem();
        std::string payload;
        if (!ItemFrom(doc, item, payload)) {
            BRIVEL_LOG("json param is invalid");
            return Result(Status::JsonRefused);
        }
        const Status posted = PostThroughClient(item);
        if (posted == Status::NothingToWorkWith) {
            // Uninitialize came in between, from another thread or the log function.
            BRIVEL_LOG("ipcclient or json param is nullptr");
        } else if (posted == Status::PostFailed) {
            BRIVEL_LOG("post ipc message failed");
        }
        return Result(posted);
    } catch (...) {
        // Out of memory while building the message: it was not posted.
        BRIVEL_LOG("post ipc message failed");
        return Result(Status::PostFailed);
    }
}

int RegisterLogFunction(LogFunction fn)
{
    if (fn == nullptr) return Result(Status::NothingToWorkWith);
    g_logFunction.store(fn, std::memory_order_relaxed);
    return Result(Status::Done);
}

}  // extern "C"
