// Names and numbers the addon's units share: module ids, the ids of the
// messages the service sends the apps, callback keys, application names and
// the registry vocabulary of requests and replies.
#pragma once

#include <cstdint>

namespace TzOffice {

// Module ids.
inline constexpr int32_t SERVICE_MODULE_ID = 0x10000;
// In many message ids below, the upper digits repeat a module id: 0x1450017 is this id plus 0x17.
// It is no rule to compute with, though, as 0xC0002 and 0x13F0004 match none of the module ids
// listed here.
inline constexpr int32_t CALENDAR_MODULE_ID = 0x1450000;
inline constexpr int32_t NOTEPAD_MODULE_ID = 0x1510000;
inline constexpr int32_t OFFICE_SERVICE_MODULE_ID = 0x1440000;
inline constexpr int32_t LOADING_WINDOW_MODULE_ID = 0x14A0000;
inline constexpr int32_t CLOUD_SYNC_MODULE_ID = 0xAB0000;
inline constexpr int32_t ACCOUNT_MODULE_ID = 0x80000;
inline constexpr int32_t DATA_REPORT_MODULE_ID = 0x30000;

// Requests the app sends the service.
inline constexpr int32_t MSG_GET_REGISTRY_VALUE_REQUEST = 0x145001B;
// Each registry request id is directly followed by its reply id: 0x145001B is answered by
// 0x145001C, and this 0x145001D by 0x145001E.
inline constexpr int32_t MSG_SET_REGISTRY_VALUE_REQUEST = 0x145001D;

// Notifications and replies the service sends to the app's module.
inline constexpr int32_t MSG_ACCOUNT_LOGIN_NOTIFY = 0xC0002;
inline constexpr int32_t MSG_CALENDAR_SYNC_SWITCH = 0x1450017;
inline constexpr int32_t MSG_CLOUD_SYNC_END_NOTIFY = 0x1440006;
inline constexpr int32_t MSG_EVENT_UPDATE_NOTIFY = 0x1450005;
inline constexpr int32_t MSG_OPEN_CLOUD_SYNC_SWITCH = 0xAB000E;
// Shares one callback key with MSG_OPEN_CLOUD_SYNC_SWITCH: opening is delivered as 1, closing as
// 0, and both only when the payload names notepad.
inline constexpr int32_t MSG_CLOSE_CLOUD_SYNC_SWITCH = 0xAB000F;
inline constexpr int32_t MSG_RESERVE_DATA_NOTIFY = 0xAB0010;
// Pairs with MSG_RESERVE_DATA_NOTIFY in the same way, delivered as 0 against 1 under one key.
inline constexpr int32_t MSG_CLEAR_DATA_NOTIFY = 0xAB0011;
inline constexpr int32_t MSG_MSG_CENTER_EXIT_NOTIFY = 0x20002;
// Both exit ids lead to the same handler and callback, which cannot tell which of the two arrived.
inline constexpr int32_t MSG_SERVICE_MSG_CENTER_EXIT_NOTIFY = 0x10007;
inline constexpr int32_t MSG_GET_DETAIL_EVENTS_INFO_RSP_NOTIFY = 0x1450009;
inline constexpr int32_t MSG_GET_BRIEF_EVENTS_INFO_RSP_NOTIFY = 0x1450007;
// The payload of this message is not read; its callback runs without an argument, as for
// MSG_EVENT_UPDATE_NOTIFY.
inline constexpr int32_t MSG_SERVICE_STATUS = 0x145000B;
inline constexpr int32_t MSG_WORK_FREE_DAY = 0x145000D;
inline constexpr int32_t MSG_COMMON = 0x1440010;
inline constexpr int32_t MSG_SEARCH_EVENT_BY_KEY_WORD_RSP_NOTIFY = 0x145000F;
inline constexpr int32_t MSG_GET_SETTING_CONTEXT_RSP_NOTIFY = 0x1450012;
inline constexpr int32_t MSG_GET_CLOUD_SYNC_STATE_RSP = 0x144000D;
inline constexpr int32_t MSG_SYNC_OPER_CODE = 0xAB001F;
// Despite the names, the payloads of this id and of MSG_SYNC_OPER_CODE are passed on as text and
// not converted to a number.
inline constexpr int32_t MSG_DATA_OPER_CODE = 0xAB001E;
inline constexpr int32_t MSG_CALENDAR_SIDEBAR_SWITCH = 0x1450016;
inline constexpr int32_t MSG_CALENDAR_ACCOUNTS_INFO = 0x145001A;
inline constexpr int32_t MSG_GET_REG_RSP = 0x145001C;
inline constexpr int32_t MSG_SET_REG_RSP = 0x145001E;
inline constexpr int32_t MSG_NOTEPAD_NAPI_MSG = 0x13F0004;

// Callback keys: a registration function stores its callback under one, the
// handlers look it up there.
inline constexpr char KEY_RECV_ACCOUNT_LOGIN_INFO[] = "RecvAccountLoginInfo";
// Keys are compared as whole, case-sensitive text. A delivery under a key with no stored callback
// is dropped with a warning in the log, so a misspelt literal on either side loses messages
// without an error; use these constants on both.
inline constexpr char KEY_RECV_CALENDAR_SYNC_SWITCH[] = "RecvCalendarSyncSwitch";
inline constexpr char KEY_RECV_CLOUD_SYNC_END_NOTIFY[] = "RecvCloudSyncEndNotify";
// This key starts with Rcv where its neighbours start with Recv; the spelling is part of the key.
inline constexpr char KEY_RCV_NOTE_CLOUD_SYNC_SWITCH[] = "RcvNoteCloudSyncSwitch";
inline constexpr char KEY_RECV_NOTE_DATA_RESERVE_NOTIFY[] = "RecvNoteDataReserveNotify";
inline constexpr char KEY_RECV_EVENT_UPDATE_NOTIFY[] = "RecvEventUpdateNotify";
inline constexpr char KEY_RECV_MSG_CENTER_EXIT_NOTIFY[] = "RecvMsgCenterExitNotify";
inline constexpr char KEY_RECV_GET_DETAIL_EVENTS_INFO_RSP_NOTIFY[] = "RecvGetDetailEventsInfoRspNotify";
inline constexpr char KEY_RECV_GET_BRIEF_EVENTS_INFO_RSP_NOTIFY[] = "RecvGetBriefEventsInfoRspNotify";
inline constexpr char KEY_RECV_COMMON_MSG[] = "RecvCommonMsg";
inline constexpr char KEY_RECV_SERVICE_STATUS[] = "RecvServiceStatus";
inline constexpr char KEY_RECV_WORK_FREE_DAY[] = "RecvWorkFreeDay";
inline constexpr char KEY_RECV_SEARCH_EVENT_BY_KEY_WORD[] = "RecvSearchEventByKeyWord";
inline constexpr char KEY_RECV_GET_SETTING_CONTEXT[] = "RecvGetSettingContext";
inline constexpr char KEY_RECV_GET_CLOUD_SYNC_STATE[] = "RecvGetCloudSyncState";
inline constexpr char KEY_RECV_NOTEPAD_SYNC_OPER_CODE[] = "RecvNotepadSyncOperCode";
inline constexpr char KEY_RECV_NOTEPAD_DATA_OPER_CODE[] = "RecvNotepadDataOperCode";
inline constexpr char KEY_RECV_CALENDAR_SIDEBAR_SWITCH[] = "RecvCalendarSidebarSwitch";
inline constexpr char KEY_RECV_CALENDAR_ACCOUNTS_INFO[] = "RecvCalendarAccountsInfo";
inline constexpr char KEY_GET_REGISTRY_VALUE_RESPONSE[] = "GetRegistryValueResponse";
inline constexpr char KEY_SET_REGISTRY_VALUE_RESPONSE[] = "SetRegistryValueResponse";
inline constexpr char KEY_RECV_NOTEPAD_NAPI_MSG[] = "RecvNotepadNapiMsg";

// Application names given to JavaScript Init.
inline constexpr char APP_NAME_NOTEPAD[] = "notepad";
// The message handlers compare a received name only with notepad, so a cloud switch or data notice
// that names calendar reaches no callback.
inline constexpr char APP_NAME_CALENDAR[] = "calendar";

// Members of the registry JSON texts.
inline constexpr char REG_JSON_ROOT_NAME[] = "rootName";
inline constexpr char REG_JSON_KEY_PATH[] = "keyPath";
inline constexpr char REG_JSON_KEY[] = "key";
inline constexpr char REG_JSON_TYPE[] = "type";
inline constexpr char REG_JSON_VALUE[] = "value";
inline constexpr char REG_JSON_RESULT_CODE[] = "resultCode";

// Registry value types.
inline constexpr char REG_TYPE_DWORD[] = "REG_DWORD";
// These are type names held as text. The Windows headers define REG_SZ as the number 1 and
// REG_DWORD as 4, so a name has to be mapped before a registry function can take it.
inline constexpr char REG_TYPE_SZ[] = "REG_SZ";

// Registry root names.
inline constexpr char REG_ROOT_CLASSES_ROOT[] = "HKEY_CLASSES_ROOT";
// The roots are spelt in full, not in short forms such as HKCU. Windows resolves this one for the
// user of the process that opens it, so the key reached depends on which process does the access.
inline constexpr char REG_ROOT_CURRENT_USER[] = "HKEY_CURRENT_USER";
inline constexpr char REG_ROOT_LOCAL_MACHINE[] = "HKEY_LOCAL_MACHINE";
inline constexpr char REG_ROOT_USERS[] = "HKEY_USERS";
inline constexpr char REG_ROOT_CURRENT_CONFIG[] = "HKEY_CURRENT_CONFIG";

}  // namespace TzOffice
