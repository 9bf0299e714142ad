// The JavaScript functions of the requests: convert the first argument, log,
// hand over to the message layer. A failed conversion leaves Node-API's
// TypeError pending, and the request goes with the empty value.
#include <cstdint>
#include <string>

#include "napi/module/JsFunctions.h"
#include "napi/module/TzOfficeMessage.h"
#include "napi/system/FileLogger.h"

using TzOffice::TzOfficeMessage;

namespace {

// Nothing is coerced: the number 1 or the text "true" fails just like a missing argument, which
// info[0] yields as undefined, and the result is then false.
bool BoolArg(const Napi::CallbackInfo& info) { return info[0].As<Napi::Boolean>().Value(); }
// Gives the text as UTF-8 with its own length, so NUL characters inside it survive. A number is
// not turned into text but fails, which gives an empty string.
std::string TextArg(const Napi::CallbackInfo& info) { return info[0].As<Napi::String>().Utf8Value(); }
// Node-API reduces the number to 32 bits; they are read as signed.
int32_t NumberArg(const Napi::CallbackInfo& info) { return static_cast<int32_t>(info[0].As<Napi::Number>().Uint32Value()); }

}  // namespace

void RequestAccountLoginInfo(const Napi::CallbackInfo&)
{
    LOG_DEBUG("Request Cloud Sync Switch");
    // The void return gives JavaScript undefined whatever becomes of the request; the message
    // layer reports failures only in its log.
    TzOfficeMessage::GetInstance().QueryAccountLoginInfo();
}

void RequestCloudData(const Napi::CallbackInfo& info)
{
    // A script's -1 leaves Node-API as 4294967295 and the signed cast restores -1; 2.7 loses its
    // fraction and arrives as 2.
    const int32_t syncType = NumberArg(info);
    LOG_DEBUG("syncType = ", syncType);
    TzOfficeMessage::GetInstance().RequestCloudData(syncType);
}

void SetCloudSyncSwitch(const Napi::CallbackInfo& info)
{
    const bool syncSwitch = BoolArg(info);
    LOG_DEBUG("syncSwitch = ", syncSwitch);
    TzOfficeMessage::GetInstance().SetCloudSyncSwitch(syncSwitch);
}

void StartCloudSyncWnd(const Napi::CallbackInfo&)
{
    LOG_DEBUG("Start cloud wnd.");
    TzOfficeMessage::GetInstance().StartCloudSyncWnd();
}

void StartAccountLoginWnd(const Napi::CallbackInfo&)
{
    LOG_DEBUG("Start account login wnd.");
    TzOfficeMessage::GetInstance().StartAccountLoginWnd();
}

void StartAccountInvalidWnd(const Napi::CallbackInfo&)
{
    LOG_DEBUG("Start account invalid wnd.");
    TzOfficeMessage::GetInstance().StartAccountInvalidWnd();
}

void GetEventsByDate(const Napi::CallbackInfo& info)
{
    const std::string date = TextArg(info);
    // The logger gets only a pointer here, so it cannot know of text behind an embedded NUL, while
    // the message layer below receives the full string.
    LOG_DEBUG("date = ", date.c_str());
    TzOfficeMessage::GetInstance().GetEventsByDate(date);
}

void GetBriefEventsInfo(const Napi::CallbackInfo& info)
{
    const std::string request = TextArg(info);
    LOG_DEBUG("request = ", request.c_str());
    TzOfficeMessage::GetInstance().GetBriefEventsInfo(request);
}

void SendCommonMsg(const Napi::CallbackInfo& info)
{
    const std::string request = TextArg(info);
    LOG_DEBUG("request = ", request.c_str());
    TzOfficeMessage::GetInstance().SendCommonMsg(request);
}

Napi::Value GetSwitchStateByAppName(const Napi::CallbackInfo& info)
{
    // The query runs in full even when the name did not convert; JavaScript
    // then gets the pending TypeError instead of the number.
    const std::string appName = TextArg(info);
    // Unlike the one-way requests around it, this call waits for the answer on the calling
    // JavaScript thread, which runs no other script meanwhile. It yields 0 or 1 as answered, or -1
    // when no usable answer came.
    const int32_t state = TzOfficeMessage::GetInstance().GetSwitchStateByAppName(appName);
    return Napi::Number::New(info.Env(), state);
}

void QueryServiceStatus(const Napi::CallbackInfo&)
{
    TzOfficeMessage::GetInstance().QueryServiceStatus();
}

void QueryWorkFreeDay(const Napi::CallbackInfo&)
{
    TzOfficeMessage::GetInstance().QueryWorkFreeDay();
}

void CloseLoadingWnd(const Napi::CallbackInfo&)
{
    TzOfficeMessage::GetInstance().CloseLoadingWnd();
}

void SearchEventByKeyWord(const Napi::CallbackInfo& info)
{
    TzOfficeMessage::GetInstance().SearchEventByKeyWord(TextArg(info));
}

void ChangeSetting(const Napi::CallbackInfo& info)
{
    const std::string settingContent = TextArg(info);
    LOG_DEBUG("TzOfficeInterface ChangeSetting requst = ", settingContent.c_str(), "  ");
    TzOfficeMessage::GetInstance().ChangeSetting(settingContent);
}

void GetSettingContent(const Napi::CallbackInfo&)
{
    LOG_DEBUG("TzOfficeInterface GetSettingContent");
    TzOfficeMessage::GetInstance().GetSettingContent();
}

void GetCloudSyncState(const Napi::CallbackInfo&)
{
    LOG_DEBUG("TzOfficeInterface GetCloudSyncState()");
    TzOfficeMessage::GetInstance().GetCloudSyncState();
}

void SetCalendarSidebarSwitch(const Napi::CallbackInfo& info)
{
    // Exactly one argument is accepted: with none, or with two, nothing is sent, no exception is
    // raised and no line is logged. Only the count is checked here; the type is left to BoolArg.
    if (info.Length() != 1) return;
    TzOfficeMessage::GetInstance().SetCalendarSidebarSwitch(BoolArg(info));
}

void SendCalendarAccountsRequest(const Napi::CallbackInfo&)
{
    TzOfficeMessage::GetInstance().SendCalendarAccountsRequest();
}

void SendCalendarAccountsUpdate(const Napi::CallbackInfo& info)
{
    // The count is tested before TextArg runs, so a call without arguments ends in a log line
    // rather than a TypeError, and no empty text is sent for it.
    if (info.Length() != 1) {
        LOG_ERROR("param error.");
        return;
    }
    TzOfficeMessage::GetInstance().SendCalendarAccountsUpdate(TextArg(info));
}

void ResetSyncSwitch(const Napi::CallbackInfo& info)
{
    // Same gate as in SendCalendarAccountsUpdate: a wrong count shows only in the log, since
    // JavaScript gets undefined either way.
    if (info.Length() != 1) {
        LOG_ERROR("param error.");
        return;
    }
    TzOfficeMessage::GetInstance().ResetSyncSwitch(TextArg(info));
}
