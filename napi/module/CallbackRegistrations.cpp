/*
 * Lets JavaScript hand over its callbacks, with one free function for each key. Every function
 * passes its call on to RegisterUnder with its own fixed key, and RegisterUnder gives the first
 * argument to the TzOfficeManager singleton, so the key is the one thing that tells the
 * registrations apart. No state is kept here: the records belong to the manager, whose Uninit runs
 * from the environment's clean-up hook. Nothing is returned to JavaScript.
 */
#include "napi/module/JsFunctions.h"
#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeManager.h"
#include "napi/system/FileLogger.h"

namespace {

// No type test: anything but a function fails to make the thread-safe
// function, which throws in JavaScript and leaves the key's record empty.
void RegisterUnder(const Napi::CallbackInfo& info, const char* key)
{
    // A call without arguments counts as passing undefined and so takes the same path as any other
    // value that is not a function. Arguments after the first are ignored.
    const Napi::Value callback = info.Length() > 0 ? info[0] : info.Env().Undefined();
    TzOffice::TzOfficeManager::GetInstance().Register(info.Env(), key, callback);
}

}  // namespace

using namespace TzOffice;

void RegisterRecvAccountLoginInfo(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_ACCOUNT_LOGIN_INFO); }
void RegisterRecvCalendarSyncSwitch(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_CALENDAR_SYNC_SWITCH); }
void RegisterRecvCloudSyncEndNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_CLOUD_SYNC_END_NOTIFY); }

void RegisterRecvNoteCloudSyncSwitch(const Napi::CallbackInfo& info)
{
    LOG_DEBUG("Register Recv Note Cloud Sync Switch");
    // This constant is spelled RCV where its neighbours have RECV, so a search for KEY_RECV_
    // misses it.
    RegisterUnder(info, KEY_RCV_NOTE_CLOUD_SYNC_SWITCH);
}

void RegisterRecvNoteDataReserveNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_NOTE_DATA_RESERVE_NOTIFY); }
void RegisterRecvEventUpdateNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_EVENT_UPDATE_NOTIFY); }
void RegisterRecvMsgCenterExitNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_MSG_CENTER_EXIT_NOTIFY); }
void RegisterRecvGetDetailEventsInfoRspNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_GET_DETAIL_EVENTS_INFO_RSP_NOTIFY); }
void RegisterRecvGetBriefEventsInfoRspNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_GET_BRIEF_EVENTS_INFO_RSP_NOTIFY); }
void RegisterRecvCommonMsg(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_COMMON_MSG); }
void RegisterRecvServiceStatus(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_SERVICE_STATUS); }
void RegisterRecvWorkFreeDay(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_WORK_FREE_DAY); }
// The key's name drops the RspNotify of the function's name, as it does in the next function, so
// neither name can be derived from the other.
void RegisterRecvSearchEventByKeyWordRspNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_SEARCH_EVENT_BY_KEY_WORD); }
void RegisterRecvGetSettingContextRspNotify(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_GET_SETTING_CONTEXT); }
void RegisterRecvGetCloudSyncStateRsp(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_GET_CLOUD_SYNC_STATE); }
void RegisterRecvCalendarSidebarSwitch(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_CALENDAR_SIDEBAR_SWITCH); }
void RegisterRecvCalendarAccountsInfo(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_CALENDAR_ACCOUNTS_INFO); }
void RegisterRecvNotepadSyncOperCode(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_NOTEPAD_SYNC_OPER_CODE); }
void RegisterRecvNotepadDataOperCode(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_NOTEPAD_DATA_OPER_CODE); }
// Named like an answer, but it stores a callback as the functions above do and reads no registry
// value. GetRegistryValueRequest is the function that asks the service for one.
void GetRegistryValueResponse(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_GET_REGISTRY_VALUE_RESPONSE); }
void SetRegistryValueResponse(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_SET_REGISTRY_VALUE_RESPONSE); }
void RegisterRecvNotepadNapiMsg(const Napi::CallbackInfo& info) { RegisterUnder(info, KEY_RECV_NOTEPAD_NAPI_MSG); }
