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

namespace {

const std::string kMsgIdKey = "msgId";
const std::string kToModuleIdKey = "toModuleId";
const std::string kFromModuleIdKey = "fromModuleId";
const std::string kMsgDataKey = "msgData";

// dump() recurses once per nesting level and the host calls us on a small
// stack (koffi: 2 MiB), so a deeper payload is refused instead of overflowing it.
constexpr size_t kMaxPayloadDepth = 1000;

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

void DeleteClient()
{
    IPCMessageClient* client = std::exchange(g_client, nullptr);
    delete client;
}

}  // namespace

extern "C" {

int Initialize(int moduleId)
{
    try {
        // A client left behind would stay registered for the life of the process.
        DeleteClient();
        g_client = new (std::nothrow) IPCMessageClient(moduleId);
    } catch (...) {
        g_client = nullptr;
    }
    if (g_client == nullptr) {
        BRIVEL_LOG("ipcclient is nullptr");
        return 1;
    }
    return 0;
}

int Uninitialize()
{
    try {
        DeleteClient();
    } catch (...) {
    }
    g_logFunction.store(nullptr, std::memory_order_relaxed);
    return 0;
}

int SendIPCMessage(const char* json)
{
    IPCMessageClient* client = g_client;
    if (client == nullptr || json == nullptr) {
        BRIVEL_LOG("ipcclient or json param is nullptr");
        return 1;
    }
    BRIVEL_LOG("json param is: %s", json);
    try {
        const char* const end = json + std::strlen(json);
        if (!nlohmann::json::accept(json, end, /*ignore_comments=*/false)) {
            BRIVEL_LOG("json accept error");
            return 2;
        }
        const nlohmann::json doc = nlohmann::json::parse(json, end, nullptr, true, /*ignore_comments=*/false);
        if (!doc.contains(kMsgIdKey) || !doc.contains(kToModuleIdKey) || !doc.contains(kFromModuleIdKey) ||
            !doc.contains(kMsgDataKey)) {
            BRIVEL_LOG("json param is invalid");
            return 2;
        }

        TagIPCMessageItem item;
        item.toModuleId = IdFrom(doc[kToModuleIdKey]);
        item.fromModuleId = IdFrom(doc[kFromModuleIdKey]);
        item.msgId = IdFrom(doc[kMsgIdKey]);
        item.reserved = -1;
        item.msgType = -1;
        item.uniqId = 0;
        item.encrypt = false;

        std::string payload;
        const nlohmann::json& data = doc[kMsgDataKey];
        if (data.is_object()) {
            if (!NestingWithin(data, kMaxPayloadDepth)) {
                BRIVEL_LOG("json param is invalid");
                return 2;
            }
            payload = data.dump();
        }
        if (payload.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            BRIVEL_LOG("json param is invalid");
            return 2;
        }
        item.msgDataLen = static_cast<int32_t>(payload.size());
        item.msgData = payload.empty() ? nullptr : reinterpret_cast<const unsigned char*>(payload.data());

        if (!client->PostIPCMessage(item)) {
            BRIVEL_LOG("post ipc message failed");
            return 3;
        }
        return 0;
    } catch (const nlohmann::json::exception&) {
        BRIVEL_LOG("json param is invalid");
        return 2;
    } catch (...) {
        // Out of memory while building the message: it was not posted.
        BRIVEL_LOG("post ipc message failed");
        return 3;
    }
}

int RegisterLogFunction(LogFunction fn)
{
    if (fn == nullptr) return 1;
    g_logFunction.store(fn, std::memory_order_relaxed);
    return 0;
}

}  // extern "C"
