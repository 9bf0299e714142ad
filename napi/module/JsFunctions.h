// The module's JavaScript functions, each a free function bearing its
// JavaScript name (the log lines carry it); `Initialize` is JavaScript `Init`.
#pragma once

#include <napi.h>

void Initialize(const Napi::CallbackInfo& info);
// The environment clean-up hook that JavaScript Init adds.
void Uninitialize(napi_env env);

// The registry and the console user's identity, in this process or through the service.
Napi::Value GetCurrentUserSid(const Napi::CallbackInfo& info);
Napi::Value GetRegistryValue(const Napi::CallbackInfo& info);
Napi::Value SetRegistryValue(const Napi::CallbackInfo& info);
void GetRegistryValueRequest(const Napi::CallbackInfo& info);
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
void GetRegistryValueResponse(const Napi::CallbackInfo& info);
void SetRegistryValueResponse(const Napi::CallbackInfo& info);
void RegisterRecvNotepadNapiMsg(const Napi::CallbackInfo& info);
