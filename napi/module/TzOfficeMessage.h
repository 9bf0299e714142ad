// The addon's one link to the service: owns its module client, registers a
// handler for every notification the service sends the app, and turns each
// received message into at most one value for the app's JavaScript callback.
#pragma once

#include <cstdint>
#include <mutex>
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

    // Runs `use` with the client (null before Init and after Uninit), which
    // no other JavaScript thread can delete meanwhile.
    template <class Use>
    auto WithClient(Use&& use)
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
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

private:
    TzOfficeMessage();
    ~TzOfficeMessage();

    // JavaScript threads of several environments (workers) share the layer.
    std::mutex clientMutex_;
    IPCMessageClient* ipcClient_ = nullptr;
    int32_t moduleId_ = 0;
};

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
