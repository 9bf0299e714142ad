// The addon's one link to the service: owns its module client, registers a
// handler for every notification the service sends the app, and turns each
// received message into at most one value for the app's JavaScript callback.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/IPCMessageClient.h"

namespace TzOffice {

class TzOfficeMessage {
public:
    static TzOfficeMessage& GetInstance();
    TzOfficeMessage(const TzOfficeMessage&) = delete;
    TzOfficeMessage& operator=(const TzOfficeMessage&) = delete;

    // Creates the client for `moduleId` and registers the handlers; a client
    // already present is kept.
    void Init(int32_t moduleId);
    // Deletes the client; its queued deliveries are dropped.
    void Uninit();
    // Uninit at library detach, unless the process's exit has already ended
    // the threads the client's deliveries run on.
    void Detach();

    // Runs `use` with the client (null before Init and after Uninit), which
    // no other JavaScript thread can delete meanwhile; uses on several
    // threads run side by side.
    template <class Use>
    auto WithClient(Use&& use)
    {
        std::shared_lock<std::shared_mutex> lock(clientMutex_);
        return use(ipcClient_);
    }

    // Ask the service to read or write a registry value; the answer comes as
    // MSG_GET_REG_RSP or MSG_SET_REG_RSP. Failures show only in the log.
    void GetRegistryValueRequest(const std::string& rootName, const std::string& keyPath, const std::string& key);
    void SetRegistryValueRequest(const nlohmann::json& request);

    void OnRecvAccountLoginNotify(TagIPCMessageItem& item);
    void OnRecvCalendarSyncSwitch(TagIPCMessageItem& item);
    void OnRecvCloudSyncEndNotify(TagIPCMessageItem& item);
    void OnRecvEventUpdateNotify(TagIPCMessageItem& item);
    void OnRecvOpenCloudSyncSwitch(TagIPCMessageItem& item);
    void OnRecvCloseCloudSyncSwitch(TagIPCMessageItem& item);
    void OnRecvReserveDataNotify(TagIPCMessageItem& item);
    void OnRecvClearDataNotify(TagIPCMessageItem& item);
    void OnRecvMsgCenterExitNotify(TagIPCMessageItem& item);
    void OnRecvGetDetailEventsInfoRspNotify(TagIPCMessageItem& item);
    void OnRecvGetBriefEventsInfoRspNotify(TagIPCMessageItem& item);
    void OnRecvServiceStatus(TagIPCMessageItem& item);
    void OnRecvWorkFreeDay(TagIPCMessageItem& item);
    void OnRecvCommonMsg(TagIPCMessageItem& item);
    void OnRecvSearchEventByKeyWordRspNotify(TagIPCMessageItem& item);
    void OnRecvGetSettingContextRspNotify(TagIPCMessageItem& item);
    void OnRecvGetCloudSyncStateRsp(TagIPCMessageItem& item);
    void OnRecvSyncOperCode(TagIPCMessageItem& item);
    void OnRecvDataOperCode(TagIPCMessageItem& item);
    void OnRecvCalendarSidebarSwitch(TagIPCMessageItem& item);
    void OnRecvCalendarAccountsInfo(TagIPCMessageItem& item);
    void OnRecvGetRegRsp(TagIPCMessageItem& item);
    void OnRecvSetRegRsp(TagIPCMessageItem& item);
    void OnRecvNotepadNapiMsg(TagIPCMessageItem& item);

    void ForwardNoteCloudSyncSwitch(const std::string& appName, uint8_t value);
    void ForwardNoteDataReserveNotify(const std::string& appName, uint8_t value);

    // One-way requests to the service: each posts one item (CloseLoadingWnd
    // two) and reports failures only in the log.
    void QueryAccountLoginInfo();
    void SetCloudSyncSwitch(bool syncSwitch);
    void GetEventsByDate(const std::string& date);
    void GetBriefEventsInfo(const std::string& text);
    void SendCommonMsg(const std::string& text);
    void RequestCloudData(int32_t syncType);
    void SearchEventByKeyWord(const std::string& text);
    void ChangeSetting(const std::string& settingContent);
    void GetSettingContent();
    void GetCloudSyncState();
    void SetCalendarSidebarSwitch(bool sidebarSwitch);
    void StartCloudSyncWnd();
    void StartAccountLoginWnd();
    void StartAccountInvalidWnd();
    void QueryServiceStatus();
    void QueryWorkFreeDay();
    void CloseLoadingWnd();
    void SendCalendarAccountsRequest();
    void SendCalendarAccountsUpdate(const std::string& text);
    void ResetSyncSwitch(const std::string& text);

    // Asks the cloud-sync module for the application's switch and waits for
    // the answer: 0 or 1 as answered, -1 for anything else or no answer.
    int32_t GetSwitchStateByAppName(const std::string& appName);

private:
    enum class PostResult { NoClient, Failed, Sent };
    // One post through the client, under the client lock.
    PostResult Post(const TagIPCMessageItem& item);

    TzOfficeMessage();
    ~TzOfficeMessage();

    // JavaScript threads of several environments (workers) share the layer:
    // requests and queries hold the client shared, Init and Uninit exclusive.
    std::shared_mutex clientMutex_;
    IPCMessageClient* ipcClient_ = nullptr;
    int32_t moduleId_ = 0;
};

// A request item: every other id and type -1, uniqId 0, not encrypted; with
// TextRequest the payload is the text and a NUL (the item points into `text`).
TagIPCMessageItem Request(int32_t toModuleId, int32_t msgId);
TagIPCMessageItem TextRequest(int32_t toModuleId, int32_t msgId, const std::string& text);

// The payload readings of the notifications (all bytes of a message; null or
// empty payloads never reach them).
namespace payload {
std::string Text(const TagIPCMessageItem& item);
int32_t NumberText(const std::string& text);
bool SwitchText(const std::string& text);
// Bytes 4 to 7, little-endian; false when the record is shorter than 8 bytes.
bool LoginStatus(const TagIPCMessageItem& item, int32_t& status);
}  // namespace payload

}  // namespace TzOffice
