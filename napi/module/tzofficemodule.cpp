// TzOfficeSdk's registration with Node-API and the module's exports.
#include <napi.h>

#include "napi/module/DataReport.h"
#include "napi/module/JsFunctions.h"
#include "napi/system/FileLogger.h"
#include "export.h"

namespace {

// One export: in each row exactly one of the two callback pointers is set and the other is null.
// Init relies on this to choose the kind of function to create.
struct FunctionRow {
    // The property name JavaScript sees. It need not equal the callback's name: "Init" runs
    // Initialize.
    const char* name;
    // For callbacks without a result; the JavaScript caller gets undefined.
    void (*returnsNothing)(const Napi::CallbackInfo&);
    // For callbacks that hand a value back to the JavaScript caller. A non-null pointer here
    // decides the choice in Init.
    Napi::Value (*returnsValue)(const Napi::CallbackInfo&);
};

// The exports in their order of registration.
const FunctionRow kFunctionTable[] = {
    {"Init", Initialize, nullptr},
    {"RequestAccountLoginInfo", RequestAccountLoginInfo, nullptr},
    {"RequestCloudData", RequestCloudData, nullptr},
    {"SetCloudSyncSwitch", SetCloudSyncSwitch, nullptr},
    {"StartCloudSyncWnd", StartCloudSyncWnd, nullptr},
    {"StartAccountLoginWnd", StartAccountLoginWnd, nullptr},
    {"StartAccountInvalidWnd", StartAccountInvalidWnd, nullptr},
    {"GetEventsByDate", GetEventsByDate, nullptr},
    {"GetBriefEventsInfo", GetBriefEventsInfo, nullptr},
    {"SendCommonMsg", SendCommonMsg, nullptr},
    {"GetSwitchStateByAppName", nullptr, GetSwitchStateByAppName},
    {"QueryServiceStatus", QueryServiceStatus, nullptr},
    {"QueryWorkFreeDay", QueryWorkFreeDay, nullptr},
    {"CloseLoadingWnd", CloseLoadingWnd, nullptr},
    {"SearchEventByKeyWord", SearchEventByKeyWord, nullptr},
    {"ChangeSetting", ChangeSetting, nullptr},
    {"GetSettingContent", GetSettingContent, nullptr},
    {"GetCloudSyncState", GetCloudSyncState, nullptr},
    {"GetCurrentUserSid", nullptr, GetCurrentUserSid},
    {"GetRegistryValue", nullptr, GetRegistryValue},
    {"SetRegistryValue", nullptr, SetRegistryValue},
    {"SetCalendarSidebarSwitch", SetCalendarSidebarSwitch, nullptr},
    {"SendCalendarAccountsRequest", SendCalendarAccountsRequest, nullptr},
    {"SendCalendarAccountsUpdate", SendCalendarAccountsUpdate, nullptr},
    {"ResetSyncSwitch", ResetSyncSwitch, nullptr},
    {"GetRegistryValueRequest", GetRegistryValueRequest, nullptr},
    {"SetRegistryValueRequest", SetRegistryValueRequest, nullptr},
    {"RegisterRecvAccountLoginInfo", RegisterRecvAccountLoginInfo, nullptr},
    {"RegisterRecvCalendarSyncSwitch", RegisterRecvCalendarSyncSwitch, nullptr},
    {"RegisterRecvCloudSyncEndNotify", RegisterRecvCloudSyncEndNotify, nullptr},
    {"RegisterRecvNoteCloudSyncSwitch", RegisterRecvNoteCloudSyncSwitch, nullptr},
    {"RegisterRecvNoteDataReserveNotify", RegisterRecvNoteDataReserveNotify, nullptr},
    {"RegisterRecvEventUpdateNotify", RegisterRecvEventUpdateNotify, nullptr},
    {"RegisterRecvMsgCenterExitNotify", RegisterRecvMsgCenterExitNotify, nullptr},
    {"RegisterRecvGetDetailEventsInfoRspNotify", RegisterRecvGetDetailEventsInfoRspNotify, nullptr},
    {"RegisterRecvGetBriefEventsInfoRspNotify", RegisterRecvGetBriefEventsInfoRspNotify, nullptr},
    {"RegisterRecvCommonMsg", RegisterRecvCommonMsg, nullptr},
    {"RegisterRecvServiceStatus", RegisterRecvServiceStatus, nullptr},
    {"RegisterRecvWorkFreeDay", RegisterRecvWorkFreeDay, nullptr},
    {"RegisterRecvSearchEventByKeyWordRspNotify", RegisterRecvSearchEventByKeyWordRspNotify, nullptr},
    {"RegisterRecvGetSettingContextRspNotify", RegisterRecvGetSettingContextRspNotify, nullptr},
    {"RegisterRecvGetCloudSyncStateRsp", RegisterRecvGetCloudSyncStateRsp, nullptr},
    {"RegisterRecvCalendarSidebarSwitch", RegisterRecvCalendarSidebarSwitch, nullptr},
    {"RegisterRecvCalendarAccountsInfo", RegisterRecvCalendarAccountsInfo, nullptr},
    {"RegisterRecvNotepadSyncOperCode", RegisterRecvNotepadSyncOperCode, nullptr},
    {"RegisterRecvNotepadDataOperCode", RegisterRecvNotepadDataOperCode, nullptr},
    {"GetRegistryValueResponse", GetRegistryValueResponse, nullptr},
    {"SetRegistryValueResponse", SetRegistryValueResponse, nullptr},
    {"RegisterRecvNotepadNapiMsg", RegisterRecvNotepadNapiMsg, nullptr},
};

}  // namespace

// A failing row leaves its JavaScript exception pending; the others go on.
Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    LOG_DEBUG("init. env = ", static_cast<napi_env>(env));
    // The class comes before every function.
    DataReport::Init(env, exports);
    for (const FunctionRow& row : kFunctionTable) {
        // The two pointer types select different overloads of Function::New, so the choice has to
        // be made before the call. A row with both pointers null would pass a null callback to the
        // second one.
        const Napi::Function fn = row.returnsValue ? Napi::Function::New(env, row.returnsValue)
                                                   : Napi::Function::New(env, row.returnsNothing);
        // An empty function is skipped, so its name is simply absent from the exports. The C call
        // reports trouble through a status, which is not examined, and the loop moves on to the
        // next row.
        if (!fn.IsEmpty()) napi_set_named_property(env, exports, row.name, fn);
    }
    // The object that came in is returned, now filled; RegisterModule passes it back to Node as
    // the module's exports.
    return exports;
}

namespace {

// Has the plain C signature that napi_module asks for. RegisterModule wraps the raw handles as
// Napi::Env and Napi::Object, calls Init and unwraps its result.
napi_value RegisterTzOfficeSdk(napi_env env, napi_value exports)
{
    return Napi::RegisterModule(env, exports, Init);
}

// Filled by position, so the order must follow napi_module's declaration. It has static storage
// because Node keeps the pointer it is given, and its constant initialisers mean it is complete
// before RegisterAtLoad runs.
napi_module g_module = {
    1,  // nm_version
    0,  // nm_flags
    __FILE__,
    RegisterTzOfficeSdk,
    "TzOfficeSdk",
    nullptr,
    {nullptr, nullptr, nullptr, nullptr},
};

// Runs before the library's other initialisers: Node only records the module here.
__attribute__((constructor(101))) void RegisterAtLoad()
{
    // Only hands over the address; Node calls RegisterTzOfficeSdk later, with the environment and
    // exports object it has made.
    napi_module_register(&g_module);
}

}  // namespace

extern "C" {
// The data export by which a loader finds the registration.
TZ6_EXPORT void (*_register_TzOfficeSdk_)(void) = RegisterAtLoad;

// The library is never unloaded, so its load-time registration runs once: a
// later environment (a worker, or the main thread after the worker that first
// loaded it has ended) finds the module through this entry point instead, and
// gets its own call of the same registration. Without a version export both
// ways get Node's default Node-API version.
TZ6_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports)
{
    return RegisterTzOfficeSdk(env, exports);
}
}
