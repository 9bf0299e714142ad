// The message layer's two registry requests to the office service.
#include <string>

#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeMessage.h"
#include "napi/system/FileLogger.h"

namespace TzOffice {
namespace {

// Posts the text and its NUL, counted, to the office service; false without a client.
bool PostRequest(TzOfficeMessage& layer, int32_t msgId, const nlohmann::json& request)
{
    const std::string text = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    TagIPCMessageItem item;
    item.toModuleId = OFFICE_SERVICE_MODULE_ID;
    item.fromModuleId = -1;
    item.msgId = msgId;
    item.reserved = -1;
    item.msgType = -1;
    item.uniqId = 0;
    item.msgDataLen = static_cast<int32_t>(text.size() + 1);
    item.msgData = reinterpret_cast<const unsigned char*>(text.c_str());
    item.encrypt = false;
    return layer.WithClient([&](IPCMessageClient* client) { return client != nullptr && client->PostIPCMessage(item); });
}

}  // namespace

void TzOfficeMessage::GetRegistryValueRequest(const std::string& rootName, const std::string& keyPath,
                                              const std::string& key)
{
    nlohmann::json request = nlohmann::json::object();
    request[REG_JSON_ROOT_NAME] = rootName;
    request[REG_JSON_KEY_PATH] = keyPath;
    request[REG_JSON_KEY] = key;
    if (!PostRequest(*this, MSG_GET_REGISTRY_VALUE_REQUEST, request)) LOG_ERROR("Post ipc msg fail");
}

void TzOfficeMessage::SetRegistryValueRequest(const nlohmann::json& request)
{
    if (!PostRequest(*this, MSG_SET_REGISTRY_VALUE_REQUEST, request)) LOG_ERROR("Post ipc msg fail");
}

}  // namespace TzOffice
