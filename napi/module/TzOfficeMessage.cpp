#include "napi/module/TzOfficeMessage.h"

#include <cstring>
#include <new>
#include <sstream>

#include "ipc/LittleEndian.h"
#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeManager.h"
#include "napi/system/FileLogger.h"
#include "process_exit.h"

namespace TzOffice {

namespace payload {

// The length alone decides where the text ends, so NULs inside it or at its end stay in the
// string: "abc" followed by two NUL bytes gives a string of size 5.
std::string Text(const TagIPCMessageItem& item)
{
    // A negative length has to stop here, since the cast to size_t below would turn -1 into the
    // largest possible size.
    if (!item.msgData || item.msgDataLen <= 0) return {};
    return std::string(reinterpret_cast<const char*>(item.msgData), static_cast<size_t>(item.msgDataLen));
}

// Formatted extraction: white space skipped, sign and digits up to the first
// other character, out-of-range values clamped to the limit.
int32_t NumberText(const std::string& text)
{
    std::istringstream in(text);
    // Stays 0 when the text is empty or only white space, as extraction then stops before writing.
    // "-7 apples" gives -7 and "3000000000" gives 2147483647; "abc" gives 0, which the caller
    // cannot tell from a real "0".
    int32_t value = 0;
    in >> value;
    return value;
}

bool SwitchText(const std::string& text)
{
    std::istringstream in(text);
    // Without boolalpha the stream expects a number: "0" gives false and "1" true. Any other
    // number, such as "2", also gives true, while the word "true" holds no digits and gives false.
    bool value = false;
    in >> value;
    return value;
}

bool LoginStatus(const TagIPCMessageItem& item, int32_t& status)
{
    // The status occupies the four bytes that end at byte 8, so a shorter record is refused before
    // the load, and status keeps the caller's value.
    if (!item.msgData || item.msgDataLen < 8) return false;
    // Bytes 02 00 00 00 at offset 4 give 2; FF FF FF FF give -1 through the signed cast.
    status = static_cast<int32_t>(LoadLittleEndian32(item.msgData + 4));
    return true;
}

}  // namespace payload

namespace {

// Keeps a message without content from looking like a real value: without this test the helpers
// below would deliver an empty text, 0 or false that the service did not send.
bool HasPayload(const TagIPCMessageItem& item)
{
    return item.msgData != nullptr && item.msgDataLen > 0;
}

template <class T, class... Args>
std::optional<DeliveryValue> Value(Args&&... args)
{
    return DeliveryValue(std::in_place_type<T>, std::forward<Args>(args)...);
}

void DeliverText(const TagIPCMessageItem& item, const char* key)
{
    if (!HasPayload(item)) return;
    TzOfficeManager::GetInstance().Deliver(key, Value<std::string>(payload::Text(item)));
}

void DeliverNumber(const TagIPCMessageItem& item, const char* key)
{
    if (!HasPayload(item)) return;
    TzOfficeManager::GetInstance().Deliver(key, Value<int32_t>(payload::NumberText(payload::Text(item))));
}

void DeliverSwitch(const TagIPCMessageItem& item, const char* key)
{
    if (!HasPayload(item)) return;
    TzOfficeManager::GetInstance().Deliver(key, Value<bool>(payload::SwitchText(payload::Text(item))));
}

void DeliverNothing(const char* key)
{
    TzOfficeManager::GetInstance().Deliver(key, std::nullopt);
}

// The app name up to its first NUL, as the log shows it.
std::string Visible(const std::string& text)
{
    return text.substr(0, std::strlen(text.c_str()));
}

// Deletes a client still present at library detach while the connection,
// created after the layer, still exists: made after the connection, it is
// destroyed before it.
void DeleteClientBeforeConnection()
{
    struct DetachGuard {
        // Detach can run twice, here and in the layer's own destructor; the second run finds a
        // null client and has nothing left to delete.
        ~DetachGuard() { TzOfficeMessage::GetInstance().Detach(); }
    };
    // Built on the first pass only. The call has to come after the client's constructor, because
    // statics are destroyed in the reverse order of their construction.
    static DetachGuard guard;
}

}  // namespace

TzOfficeMessage& TzOfficeMessage::GetInstance()
{
    // Environments on several threads may arrive here at once; C++ runs the initialisation of a
    // local static once and makes the others wait for it.
    static TzOfficeMessage instance;
    return instance;
}

// The registry is made first so that it goes last: no delivery outlives it.
TzOfficeMessage::TzOfficeMessage()
{
    TzOfficeManager::GetInstance();
}

TzOfficeMessage::~TzOfficeMessage()
{
    Detach();
}

// After ExitProcess has ended the pool threads, deleting the client would
// wait for deliveries that never finish; nothing runs its callbacks any more,
// so it is left to the process's end. Not even the client lock is taken: a
// worker's request that exit ended may hold it.
void TzOfficeMessage::Detach()
{
    if (winport::OtherThreadsEndedByExit()) return;
    Uninit();
}

void TzOfficeMessage::Init(int32_t moduleId)
{
    LOG_DEBUG("init.");
    {
        // A client already there is only read: a query waiting on it does
        // not hold this up.
        std::shared_lock<std::shared_mutex> lock(clientMutex_);
        if (ipcClient_) {
            LOG_WARN("Has been initialized. ipcClient_ = ", ipcClient_);
            return;
        }
    }
    std::unique_lock<std::shared_mutex> lock(clientMutex_);
    if (ipcClient_) {
        LOG_WARN("Has been initialized. ipcClient_ = ", ipcClient_);
        return;
    }
    moduleId_ = moduleId;
    LOG_DEBUG("moduleId_ = ", moduleId_);
    ipcClient_ = new (std::nothrow) IPCMessageClient(moduleId_);
    if (!ipcClient_) return;
    DeleteClientBeforeConnection();
    LOG_DEBUG("ipcClient_ = ", ipcClient_);

    IPCMessageClient& c = *ipcClient_;
    c.RegisterMsgCallback(MSG_ACCOUNT_LOGIN_NOTIFY, this, &TzOfficeMessage::OnRecvAccountLoginNotify);
    c.RegisterMsgCallback(MSG_CALENDAR_SYNC_SWITCH, this, &TzOfficeMessage::OnRecvCalendarSyncSwitch);
    c.RegisterMsgCallback(MSG_CLOUD_SYNC_END_NOTIFY, this, &TzOfficeMessage::OnRecvCloudSyncEndNotify);
    c.RegisterMsgCallback(MSG_EVENT_UPDATE_NOTIFY, this, &TzOfficeMessage::OnRecvEventUpdateNotify);
    c.RegisterMsgCallback(MSG_OPEN_CLOUD_SYNC_SWITCH, this, &TzOfficeMessage::OnRecvOpenCloudSyncSwitch);
    c.RegisterMsgCallback(MSG_CLOSE_CLOUD_SYNC_SWITCH, this, &TzOfficeMessage::OnRecvCloseCloudSyncSwitch);
    c.RegisterMsgCallback(MSG_RESERVE_DATA_NOTIFY, this, &TzOfficeMessage::OnRecvReserveDataNotify);
    c.RegisterMsgCallback(MSG_CLEAR_DATA_NOTIFY, this, &TzOfficeMessage::OnRecvClearDataNotify);
    c.RegisterMsgCallback(MSG_MSG_CENTER_EXIT_NOTIFY, this, &TzOfficeMessage::OnRecvMsgCenterExitNotify);
    c.RegisterMsgCallback(MSG_SERVICE_MSG_CENTER_EXIT_NOTIFY, this, &TzOfficeMessage::OnRecvMsgCenterExitNotify);
    c.RegisterMsgCallback(MSG_GET_DETAIL_EVENTS_INFO_RSP_NOTIFY, this,
                          &TzOfficeMessage::OnRecvGetDetailEventsInfoRspNotify);
    c.RegisterMsgCallback(MSG_GET_BRIEF_EVENTS_INFO_RSP_NOTIFY, this,
                          &TzOfficeMessage::OnRecvGetBriefEventsInfoRspNotify);
    c.RegisterMsgCallback(MSG_SERVICE_STATUS, this, &TzOfficeMessage::OnRecvServiceStatus);
    c.RegisterMsgCallback(MSG_WORK_FREE_DAY, this, &TzOfficeMessage::OnRecvWorkFreeDay);
    c.RegisterMsgCallback(MSG_COMMON, this, &TzOfficeMessage::OnRecvCommonMsg);
    c.RegisterMsgCallback(MSG_SEARCH_EVENT_BY_KEY_WORD_RSP_NOTIFY, this,
                          &TzOfficeMessage::OnRecvSearchEventByKeyWordRspNotify);
    c.RegisterMsgCallback(MSG_GET_SETTING_CONTEXT_RSP_NOTIFY, this,
                          &TzOfficeMessage::OnRecvGetSettingContextRspNotify);
    c.RegisterMsgCallback(MSG_GET_CLOUD_SYNC_STATE_RSP, this, &TzOfficeMessage::OnRecvGetCloudSyncStateRsp);
    c.RegisterMsgCallback(MSG_SYNC_OPER_CODE, this, &TzOfficeMessage::OnRecvSyncOperCode);
    c.RegisterMsgCallback(MSG_DATA_OPER_CODE, this, &TzOfficeMessage::OnRecvDataOperCode);
    c.RegisterMsgCallback(MSG_CALENDAR_SIDEBAR_SWITCH, this, &TzOfficeMessage::OnRecvCalendarSidebarSwitch);
    c.RegisterMsgCallback(MSG_CALENDAR_ACCOUNTS_INFO, this, &TzOfficeMessage::OnRecvCalendarAccountsInfo);
    c.RegisterMsgCallback(MSG_GET_REG_RSP, this, &TzOfficeMessage::OnRecvGetRegRsp);
    c.RegisterMsgCallback(MSG_SET_REG_RSP, this, &TzOfficeMessage::OnRecvSetRegRsp);
    c.RegisterMsgCallback(MSG_NOTEPAD_NAPI_MSG, this, &TzOfficeMessage::OnRecvNotepadNapiMsg);
    LOG_DEBUG("init succ.");
}

void TzOfficeMessage::Uninit()
{
    LOG_DEBUG("Uninit.");
    {
        // A query on another JavaScript thread holds the client through its
        // wait of up to 5 s: it is ended first, without an answer, and later
        // ones are refused, so the exclusive lock comes at once.
        std::shared_lock<std::shared_mutex> lock(clientMutex_);
        if (ipcClient_) ipcClient_->EndSyncRequests();
    }
    std::unique_lock<std::shared_mutex> lock(clientMutex_);
    if (!ipcClient_) return;
    LOG_DEBUG("ipcClient_ = ", ipcClient_);
    delete ipcClient_;
    ipcClient_ = nullptr;
}

void TzOfficeMessage::OnRecvAccountLoginNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv login response");
    int32_t status = 0;
    // A record too short to hold the status is dropped.
    if (!payload::LoginStatus(item, status)) return;
    LOG_DEBUG("status = ", status);
    // This number comes straight from the binary record, whereas DeliverNumber parses its number
    // from text.
    TzOfficeManager::GetInstance().Deliver(KEY_RECV_ACCOUNT_LOGIN_INFO, Value<int32_t>(status));
}

void TzOfficeMessage::OnRecvCalendarSyncSwitch(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv cloud sync switch");
    DeliverSwitch(item, KEY_RECV_CALENDAR_SYNC_SWITCH);
}

void TzOfficeMessage::OnRecvCloudSyncEndNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv cloud sync end notify.");
    DeliverNumber(item, KEY_RECV_CLOUD_SYNC_END_NOTIFY);
}

void TzOfficeMessage::OnRecvEventUpdateNotify(TagIPCMessageItem&)
{
    LOG_DEBUG("Rcv event update notify");
    DeliverNothing(KEY_RECV_EVENT_UPDATE_NOTIFY);
}

void TzOfficeMessage::OnRecvOpenCloudSyncSwitch(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv note cloud sync switch");
    if (!HasPayload(item)) return;
    const std::string appName = payload::Text(item);
    LOG_DEBUG("appName = ", Visible(appName));
    // The 1 travels as uint8_t and so reaches JavaScript as a number, unlike the calendar switch,
    // which arrives as a boolean.
    ForwardNoteCloudSyncSwitch(appName, 1);
}

void TzOfficeMessage::OnRecvCloseCloudSyncSwitch(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv note cloud sync switch");
    if (!HasPayload(item)) return;
    const std::string appName = payload::Text(item);
    LOG_DEBUG("appName = ", Visible(appName));
    ForwardNoteCloudSyncSwitch(appName, 0);
}

void TzOfficeMessage::OnRecvReserveDataNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv note data reserve notify");
    if (!HasPayload(item)) return;
    const std::string appName = payload::Text(item);
    LOG_DEBUG("appName = ", Visible(appName));
    // Reserve is reported as 1 and clear as 0 under the same key, so the callback tells the two
    // notices apart by the value alone.
    ForwardNoteDataReserveNotify(appName, 1);
}

void TzOfficeMessage::OnRecvClearDataNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv note data reserve notify");
    if (!HasPayload(item)) return;
    const std::string appName = payload::Text(item);
    LOG_DEBUG("appName = ", Visible(appName));
    ForwardNoteDataReserveNotify(appName, 0);
}

void TzOfficeMessage::ForwardNoteCloudSyncSwitch(const std::string& appName, uint8_t value)
{
    // The comparison counts every byte, so the name must be exactly the seven bytes of notepad; a
    // message with any other name ends here.
    if (appName != APP_NAME_NOTEPAD) return;
    TzOfficeManager::GetInstance().Deliver(KEY_RCV_NOTE_CLOUD_SYNC_SWITCH, Value<uint8_t>(value));
}

void TzOfficeMessage::ForwardNoteDataReserveNotify(const std::string& appName, uint8_t value)
{
    if (appName != APP_NAME_NOTEPAD) return;
    TzOfficeManager::GetInstance().Deliver(KEY_RECV_NOTE_DATA_RESERVE_NOTIFY, Value<uint8_t>(value));
}

void TzOfficeMessage::OnRecvMsgCenterExitNotify(TagIPCMessageItem&)
{
    LOG_DEBUG("Recv msg center exit notify.");
    DeliverNothing(KEY_RECV_MSG_CENTER_EXIT_NOTIFY);
}

void TzOfficeMessage::OnRecvGetDetailEventsInfoRspNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv get detail event info response msg notify.");
    DeliverText(item, KEY_RECV_GET_DETAIL_EVENTS_INFO_RSP_NOTIFY);
}

void TzOfficeMessage::OnRecvGetBriefEventsInfoRspNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv get brief event info response msg notify.");
    DeliverText(item, KEY_RECV_GET_BRIEF_EVENTS_INFO_RSP_NOTIFY);
}

void TzOfficeMessage::OnRecvServiceStatus(TagIPCMessageItem&)
{
    LOG_DEBUG("Rcv service status");
    DeliverNothing(KEY_RECV_SERVICE_STATUS);
}

void TzOfficeMessage::OnRecvWorkFreeDay(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv work free");
    DeliverText(item, KEY_RECV_WORK_FREE_DAY);
}

void TzOfficeMessage::OnRecvCommonMsg(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv common msg");
    DeliverText(item, KEY_RECV_COMMON_MSG);
}

void TzOfficeMessage::OnRecvSearchEventByKeyWordRspNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv Search Event by keyWord response msg notify.");
    if (!HasPayload(item)) return;
    std::string text = payload::Text(item);
    // Value copies the text into the delivery, so the log line still has its own. Deliver runs the
    // lambda before it returns, which keeps the captured reference valid, and only when a record
    // exists under the key. The line therefore shows that a record was found, not that the call
    // was queued. It runs under the registry's lock and should stay short.
    TzOfficeManager::GetInstance().Deliver(KEY_RECV_SEARCH_EVENT_BY_KEY_WORD, Value<std::string>(text), [&] {
        LOG_DEBUG("Recv Search Event by keyWord response msg notify content:", text);
    });
}

void TzOfficeMessage::OnRecvGetSettingContextRspNotify(TagIPCMessageItem& item)
{
    LOG_DEBUG("TzOfficeMessage::OnRecvGetSettingContextRspNotify.");
    if (!HasPayload(item)) return;
    std::string text = payload::Text(item);
    // With no callback registered under this key the content is not logged, only the line at the
    // top of the handler.
    TzOfficeManager::GetInstance().Deliver(KEY_RECV_GET_SETTING_CONTEXT, Value<std::string>(text), [&] {
        LOG_DEBUG("Recv OnRecvGetSettingContextRspNotify msg notify content:", text);
    });
}

void TzOfficeMessage::OnRecvGetCloudSyncStateRsp(TagIPCMessageItem& item)
{
    LOG_DEBUG("TzOfficeMessage::OnRecvGetCloudSyncStateRsp.");
    if (!HasPayload(item)) return;
    std::string text = payload::Text(item);
    TzOfficeManager::GetInstance().Deliver(KEY_RECV_GET_CLOUD_SYNC_STATE, Value<std::string>(text), [&] {
        LOG_DEBUG("Recv OnRecvGetCloudSyncStateRsp msg notify content:", text);
    });
}

void TzOfficeMessage::OnRecvSyncOperCode(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv cloud sync switch.");
    DeliverText(item, KEY_RECV_NOTEPAD_SYNC_OPER_CODE);
}

void TzOfficeMessage::OnRecvDataOperCode(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv oper cloud data notify.");
    DeliverText(item, KEY_RECV_NOTEPAD_DATA_OPER_CODE);
}

void TzOfficeMessage::OnRecvCalendarSidebarSwitch(TagIPCMessageItem& item)
{
    LOG_DEBUG("Recv Calendar Sidebar Status.");
    DeliverSwitch(item, KEY_RECV_CALENDAR_SIDEBAR_SWITCH);
}

void TzOfficeMessage::OnRecvCalendarAccountsInfo(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv Calendar Accounts Info");
    DeliverText(item, KEY_RECV_CALENDAR_ACCOUNTS_INFO);
}

void TzOfficeMessage::OnRecvGetRegRsp(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv get reg value response");
    // Only the payload reaches the callback, no id of the message, so matching an answer to its
    // request has to rest on the text itself.
    DeliverText(item, KEY_GET_REGISTRY_VALUE_RESPONSE);
}

void TzOfficeMessage::OnRecvSetRegRsp(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv set reg value response");
    // Answers to writes have a key of their own, so the script can tell them from answers to reads
    // by the callback that runs.
    DeliverText(item, KEY_SET_REGISTRY_VALUE_RESPONSE);
}

void TzOfficeMessage::OnRecvNotepadNapiMsg(TagIPCMessageItem& item)
{
    LOG_DEBUG("Rcv notepad napi msg");
    DeliverText(item, KEY_RECV_NOTEPAD_NAPI_MSG);
}

}  // namespace TzOffice
