#include <string>

#include "napi/module/JsFunctions.h"
#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeManager.h"
#include "napi/module/TzOfficeMessage.h"
#include "napi/system/FileLogger.h"

using TzOffice::TzOfficeMessage;

void Initialize(const Napi::CallbackInfo& info)
{
    if (info.Length() != 1) return;
    // No type test: a non-string throws Node-API's error and reads as "".
    const std::string appName = info[0].As<Napi::String>().Utf8Value();
    LOG_DEBUG("appName = ", appName);
    if (appName == TzOffice::APP_NAME_NOTEPAD) {
        SetLogFile("TzOffice_Notepad.log");
        TzOfficeMessage::GetInstance().Init(TzOffice::NOTEPAD_MODULE_ID);
    } else if (appName == TzOffice::APP_NAME_CALENDAR) {
        SetLogFile("TzOffice_Calendar.log");
        TzOfficeMessage::GetInstance().Init(TzOffice::CALENDAR_MODULE_ID);
    }
    const napi_env env = info.Env();
    LOG_DEBUG("env = ", env);
    // One hook per call; a refused one is freed by node-addon-api.
    info.Env().AddCleanupHook(Uninitialize, env);
}

void Uninitialize(napi_env env)
{
    LOG_DEBUG("env = ", env);
    TzOffice::TzOfficeManager::GetInstance().Uninit();
    TzOfficeMessage::GetInstance().Uninit();
}
