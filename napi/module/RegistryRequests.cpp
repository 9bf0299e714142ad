// The message layer's two registry requests to the office service.
#include <string>

#include "napi/module/RegistryJson.h"
#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeMessage.h"
#include "napi/system/FileLogger.h"

namespace TzOffice {

// Both log a missing client as a failed post.
void TzOfficeMessage::GetRegistryValueRequest(const std::string& rootName, const std::string& keyPath,
                                              const std::string& key)
{
    nlohmann::json request = nlohmann::json::object();
    request[REG_JSON_ROOT_NAME] = rootName;
    request[REG_JSON_KEY_PATH] = keyPath;
    request[REG_JSON_KEY] = key;
    const std::string text = RegistryJsonText(request);
    if (Post(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_GET_REGISTRY_VALUE_REQUEST, text)) != PostResult::Sent)
        LOG_ERROR("Post ipc msg fail");
}

void TzOfficeMessage::SetRegistryValueRequest(const nlohmann::json& request)
{
    const std::string text = RegistryJsonText(request);
    if (Post(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_SET_REGISTRY_VALUE_REQUEST, text)) != PostResult::Sent)
        LOG_ERROR("Post ipc msg fail");
}

}  // namespace TzOffice
