// The registry functions of JavaScript: read and write in this process, or
// ask the service to.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "napi/module/JsFunctions.h"
#include "napi/module/RegistryJson.h"
#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeMessage.h"
#include "napi/system/CurrentUser.h"
#include "napi/system/FileLogger.h"
#include "napi/system/Registry.h"
#include "napi/system/TextConversion.h"

using namespace TzOffice;

namespace {

// A failed conversion leaves its JavaScript exception pending and gives "" or 0.
bool ToText(const Napi::CallbackInfo& info, size_t index, std::string& text)
{
    text = info[index].As<Napi::String>().Utf8Value();
    return !info.Env().IsExceptionPending();
}

bool ToNumber(const Napi::CallbackInfo& info, size_t index, uint32_t& number)
{
    number = info[index].As<Napi::Number>().Uint32Value();
    return !info.Env().IsExceptionPending();
}

// The arguments of a registry write: four texts, then a value as `type` says.
struct WriteArguments {
    std::string rootName, keyPath, key, type, text;
    uint32_t number = 0;

    // Every argument is converted before any failure counts, so the log line
    // still names the key when an earlier argument failed.
    bool Read(const Napi::CallbackInfo& info)
    {
        ToText(info, 0, rootName);
        ToText(info, 1, keyPath);
        ToText(info, 2, key);
        ToText(info, 3, type);
        if (type == REG_TYPE_DWORD) ToNumber(info, 4, number);
        if (type == REG_TYPE_SZ) ToText(info, 4, text);
        return !info.Env().IsExceptionPending();
    }
};

}  // namespace

Napi::Value GetCurrentUserSid(const Napi::CallbackInfo& info)
{
    return Napi::String::New(info.Env(), WideToUtf8(DE::GetCurrentUserSidStr()));
}

Napi::Value GetRegistryValue(const Napi::CallbackInfo& info)
{
    nlohmann::json result = nlohmann::json::object();
    std::string key;
    bool found = false;
    if (info.Length() == 3) {
        std::string rootName, keyPath;
        // A failed conversion goes on with "": JavaScript gets the exception instead.
        ToText(info, 0, rootName);
        ToText(info, 1, keyPath);
        ToText(info, 2, key);
        const HKEY root = DE::Registry::GetRootKey(rootName);
        const std::wstring subKey = BuildRegistrySubKey(rootName, keyPath);
        const std::wstring name = Utf8ToWide(key);
        std::wstring text;
        if (DE::Registry::ReadString(root, subKey, name, text)) {
            result[REG_JSON_TYPE] = REG_TYPE_SZ;
            result[REG_JSON_VALUE] = WideToUtf8(text);
            found = true;
        } else {
            // May hold the bytes of a short value of another type even when nothing was found.
            DWORD buffer = 0;
            found = DE::Registry::ReadDword(root, subKey, name, buffer);
            result[REG_JSON_TYPE] = REG_TYPE_DWORD;
            result[REG_JSON_VALUE] = static_cast<int32_t>(buffer);
        }
    }
    result[REG_JSON_RESULT_CODE] = found;
    const std::string rtnMsgStr = RegistryJsonText(result);
    LOG_DEBUG("key = ", key, ", rtnMsgStr = ", rtnMsgStr);
    return Napi::String::New(info.Env(), rtnMsgStr);
}

Napi::Value SetRegistryValue(const Napi::CallbackInfo& info)
{
    bool result = false;
    WriteArguments args;
    if (info.Length() == 5 && args.Read(info)) {
        const HKEY root = DE::Registry::GetRootKey(args.rootName);
        const std::wstring subKey = BuildRegistrySubKey(args.rootName, args.keyPath);
        // The key is made before the type is looked at, so an unknown type still creates it.
        DE::Registry registry(root);
        if (!registry.KeyExists(subKey)) registry.CreateKey(subKey);
        if (args.type == REG_TYPE_DWORD) {
            result = DE::Registry::WriteDword(root, subKey, Utf8ToWide(args.key), args.number);
        } else if (args.type == REG_TYPE_SZ) {
            result = DE::Registry::WriteString(root, subKey, Utf8ToWide(args.key), Utf8ToWide(args.text));
        }
    }
    LOG_DEBUG("key = ", args.key, ", resultCode = ", result ? 1 : 0);
    return Napi::Boolean::New(info.Env(), result);
}

void GetRegistryValueRequest(const Napi::CallbackInfo& info)
{
    if (info.Length() != 3) {
        LOG_ERROR("param error.");
        return;
    }
    std::string rootName, keyPath, key;
    // Sent even when a conversion fails, with "" in its place.
    ToText(info, 0, rootName);
    ToText(info, 1, keyPath);
    ToText(info, 2, key);
    TzOfficeMessage::GetInstance().GetRegistryValueRequest(rootName, keyPath, key);
}

void SetRegistryValueRequest(const Napi::CallbackInfo& info)
{
    if (info.Length() != 5) {
        LOG_ERROR("param error.");
        return;
    }
    WriteArguments args;
    if (!args.Read(info)) return;
    nlohmann::json request = nlohmann::json::object();
    request[REG_JSON_ROOT_NAME] = args.rootName;
    request[REG_JSON_KEY_PATH] = args.keyPath;
    request[REG_JSON_KEY] = args.key;
    request[REG_JSON_TYPE] = args.type;
    if (args.type == REG_TYPE_DWORD) request[REG_JSON_VALUE] = static_cast<int32_t>(args.number);
    if (args.type == REG_TYPE_SZ) request[REG_JSON_VALUE] = args.text;
    LOG_DEBUG("set registry request:", RegistryJsonText(request));
    TzOfficeMessage::GetInstance().SetRegistryValueRequest(request);
}
