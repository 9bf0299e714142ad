// The module's JavaScript functions, each a free function bearing its
// JavaScript name (the log lines carry it); `Initialize` is JavaScript `Init`.
#pragma once

#include <napi.h>

// Acts only on exactly one argument, the application's name; any other count returns before the
// clean-up hook is added. A known name selects the log file first and then starts the message
// layer with that application's module id. An unknown name starts nothing, yet the hook is still
// added.
void Initialize(const Napi::CallbackInfo& info);
// The environment clean-up hook that JavaScript Init adds.
void Uninitialize(napi_env env);

// Requests to the service; GetSwitchStateByAppName waits for its answer.
void RequestAccountLoginInfo(const Napi::CallbackInfo& info);
void RequestCloudData(const Napi::CallbackInfo& info);
void SetCloudSyncSwitch(const Napi::CallbackInfo& info);
void StartCloudSyncWnd(const Napi::CallbackInfo& info);
void StartAccountLoginWnd(const Napi::CallbackInfo& info);
void StartAccountInvalidWnd(const Napi::CallbackInfo& info);
void GetEventsByDate(const Napi::CallbackInfo& info);
void GetBriefEventsInfo(const Napi::CallbackInfo& info);
void SendCommonMsg(const Napi::CallbackInfo& info);
Napi::Value GetSwitchStateByAppName(const Napi::CallbackInfo& info);
void QueryServiceStatus(const Napi::CallbackInfo& info);
void QueryWorkFreeDay(const Napi::CallbackInfo& info);
void CloseLoadingWnd(const Napi::CallbackInfo& info);
void SearchEventByKeyWord(const Napi::CallbackInfo& info);
void ChangeSetting(const Napi::CallbackInfo& info);
void GetSettingContent(const Napi::CallbackInfo& info);
void GetCloudSyncState(const Napi::CallbackInfo& info);
void SetCalendarSidebarSwitch(const Napi::CallbackInfo& info);
void SendCalendarAccountsRequest(const Napi::CallbackInfo& info);
void SendCalendarAccountsUpdate(const Napi::CallbackInfo& info);
void ResetSyncSwitch(const Napi::CallbackInfo& info);

// The registry and the console user's identity, in this process or through the service.
Napi::Value GetCurrentUserSid(const Napi::CallbackInfo& info);
// Expects a root name, a key path and a value name, and returns JSON text, not an object. The
// value is tried as a string first and as a DWORD only when that fails. A DWORD comes out signed,
// so 4294967295 reads as -1. Any other argument count gives a text with just a false result code.
Napi::Value GetRegistryValue(const Napi::CallbackInfo& info);
// Expects the three arguments of GetRegistryValue, then the type and the value. A wrong count
// gives false without an exception, while a failed conversion throws before any key is made.
Napi::Value SetRegistryValue(const Napi::CallbackInfo& info);
// Takes the arguments of GetRegistryValue but only posts them to the service; a wrong count or a
// failed post shows in the log alone.
void GetRegistryValueRequest(const Napi::CallbackInfo& info);
// Takes the arguments of SetRegistryValue. A failed conversion sends nothing, whereas
// GetRegistryValueRequest still sends its request. An unknown type is sent without a value.
void SetRegistryValueRequest(const Napi::CallbackInfo& info);

// Callback registrations: each stores its first argument under its key.
void RegisterRecvAccountLoginInfo(const Napi::CallbackInfo& info);
void RegisterRecvCalendarSyncSwitch(const Napi::CallbackInfo& info);
void RegisterRecvCloudSyncEndNotify(const Napi::CallbackInfo& info);
void RegisterRecvNoteCloudSyncSwitch(const Napi::CallbackInfo& info);
void RegisterRecvNoteDataReserveNotify(const Napi::CallbackInfo& info);
void RegisterRecvEventUpdateNotify(const Napi::CallbackInfo& info);
void RegisterRecvMsgCenterExitNotify(const Napi::CallbackInfo& info);
void RegisterRecvGetDetailEventsInfoRspNotify(const Napi::CallbackInfo& info);
void RegisterRecvGetBriefEventsInfoRspNotify(const Napi::CallbackInfo& info);
void RegisterRecvCommonMsg(const Napi::CallbackInfo& info);
void RegisterRecvServiceStatus(const Napi::CallbackInfo& info);
void RegisterRecvWorkFreeDay(const Napi::CallbackInfo& info);
void RegisterRecvSearchEventByKeyWordRspNotify(const Napi::CallbackInfo& info);
void RegisterRecvGetSettingContextRspNotify(const Napi::CallbackInfo& info);
void RegisterRecvGetCloudSyncStateRsp(const Napi::CallbackInfo& info);
void RegisterRecvCalendarSidebarSwitch(const Napi::CallbackInfo& info);
void RegisterRecvCalendarAccountsInfo(const Napi::CallbackInfo& info);
void RegisterRecvNotepadSyncOperCode(const Napi::CallbackInfo& info);
void RegisterRecvNotepadDataOperCode(const Napi::CallbackInfo& info);
// Stores a callback like the functions above, and returns no registry value.
void GetRegistryValueResponse(const Napi::CallbackInfo& info);
void SetRegistryValueResponse(const Napi::CallbackInfo& info);
void RegisterRecvNotepadNapiMsg(const Napi::CallbackInfo& info);
