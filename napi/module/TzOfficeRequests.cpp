// The message layer's requests to the service: one item per request, posted
// through the layer's client; and the synchronous switch-state query.
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "ipc/SyncReplyItem.h"
#include "napi/module/TzOfficeConstants.h"
#include "napi/module/TzOfficeMessage.h"
#include "napi/system/FileLogger.h"

namespace TzOffice {

namespace {

constexpr int32_t MSG_QUERY_ACCOUNT_LOGIN_INFO = 0x80006;
constexpr int32_t MSG_SET_CLOUD_SYNC_SWITCH = 0x1440005;
constexpr int32_t MSG_GET_EVENTS_BY_DATE = 0x1450008;
constexpr int32_t MSG_GET_BRIEF_EVENTS_INFO = 0x1450006;
constexpr int32_t MSG_START_CLOUD_SYNC_WND = 0xAB000A;
constexpr int32_t MSG_START_ACCOUNT_LOGIN_WND = 0x80021;
constexpr int32_t MSG_START_ACCOUNT_INVALID_WND = 0xAB0016;
constexpr int32_t MSG_REQUEST_CLOUD_DATA = 0x1440002;
constexpr int32_t MSG_QUERY_SERVICE_STATUS = 0x145000A;
constexpr int32_t MSG_QUERY_WORK_FREE_DAY = 0x145000C;
constexpr int32_t MSG_CLOSE_LOADING_WND = 0x144000F;
constexpr int32_t MSG_SEARCH_EVENT_BY_KEY_WORD = 0x145000E;
constexpr int32_t MSG_CHANGE_SETTING = 0x1450010;
constexpr int32_t MSG_GET_SETTING_CONTENT = 0x1450011;
constexpr int32_t MSG_GET_CLOUD_SYNC_STATE = 0x144000C;
constexpr int32_t MSG_SET_CALENDAR_SIDEBAR_SWITCH = 0x1450015;
constexpr int32_t MSG_CALENDAR_ACCOUNTS_REQUEST = 0x1450018;
constexpr int32_t MSG_CALENDAR_ACCOUNTS_UPDATE = 0x1450019;
constexpr int32_t MSG_RESET_SYNC_SWITCH = 0xAB0024;
constexpr int32_t MSG_GET_SWITCH_STATE_BY_APP_NAME = 0xAB001C;

// The 300-byte account-login query: UTF-16LE fields, zero elsewhere.
constexpr size_t ACCOUNT_LOGIN_QUERY_SIZE = 300;
// Offsets count bytes and UNITS count two-byte code units: the first field fills bytes 0 to 79, so
// the second starts at 80 and ends at 99. The remaining 200 bytes of the query stay zero.
constexpr size_t APP_ID_OFFSET = 0, APP_ID_UNITS = 40;
constexpr size_t RANGE_FLAG_OFFSET = 80, RANGE_FLAG_UNITS = 10;

// A bounded copy of at most units - 1 code units, written little-endian
// whatever the platform's wchar_t; the field's last unit stays zero. False
// when the text does not fit.
bool CopyUtf16Field(unsigned char* field, size_t units, std::u16string_view text)
{
    // The zero test must come first, because units - 1 would wrap round to a huge size_t. A field
    // of 10 units takes 9 units of text and refuses 10; a refusal leaves the field untouched.
    if (units == 0 || text.size() > units - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        // Low byte first: u'T' (0x0054) is stored as 54 00.
        field[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
        field[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    // Clears everything behind the text, so old bytes in the field cannot show through. "1000" in
    // a 10-unit field takes 8 bytes and the last 12 are zeroed; the size test above guarantees at
    // least one zero unit.
    std::memset(field + 2 * text.size(), 0, 2 * (units - text.size()));
    return true;
}

// A value as an output string stream writes it with no format flag.
template <class T>
std::string StreamText(T value)
{
    // A bool comes out as "1" or "0", not "true" or "false", and an int32_t as its decimal digits.
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

// Sets the destination and the message id over what PreparedItem() gives and leaves the other
// fields as prepared. Requests without a payload are posted just like this; the others add msgData
// and msgDataLen afterwards.
TagIPCMessageItem Request(int32_t toModuleId, int32_t msgId)
{
    TagIPCMessageItem item = PreparedItem();
    item.toModuleId = toModuleId;
    item.msgId = msgId;
    return item;
}

// The item borrows the string's buffer and copies nothing, so the string must outlive the post and
// stay unchanged until it returns. That is why senders that format a value keep it in a named
// local first.
TagIPCMessageItem TextRequest(int32_t toModuleId, int32_t msgId, const std::string& text)
{
    TagIPCMessageItem item = Request(toModuleId, msgId);
    // c_str() ends in the NUL that is sent too.
    item.msgData = reinterpret_cast<const unsigned char*>(text.c_str());
    // The length includes the terminator: "1" is sent as 2 bytes, and an empty text still sends 1.
    item.msgDataLen = static_cast<int32_t>(text.size() + 1);
    return item;
}

// Keeps a missing client apart from a post that the client refused, so that each sender can
// choose, through the two macros below, whether a missing client is worth a log line.
TzOfficeMessage::PostResult TzOfficeMessage::Post(const TagIPCMessageItem& item)
{
    // WithClient calls the lambda with the client or with null and passes its result back, so the
    // null test has to be made inside.
    return WithClient([&](IPCMessageClient* client) {
        if (client == nullptr) return PostResult::NoClient;
        return client->PostIPCMessage(item) ? PostResult::Sent : PostResult::Failed;
    });
}

// Senders that say nothing without a client log only a failed post; the
// others log a missing client the same way.
#define TZ_POST_QUIET(item)                                                       \
    do {                                                                          \
        if (Post(item) == PostResult::Failed) LOG_ERROR("Post ipc msg fail");     \
    } while (0)
// The argument is expanded once, inside the condition, so the request is built and posted a single
// time.
#define TZ_POST(item)                                                             \
    do {                                                                          \
        if (Post(item) != PostResult::Sent) LOG_ERROR("Post ipc msg fail");       \
    } while (0)

void TzOfficeMessage::QueryAccountLoginInfo()
{
    LOG_DEBUG("Query Account LoginInfo");
    // Zeroed in full, since only two short fields are written and all 300 bytes are sent. The item
    // below points into this array, which therefore has to live until the post is done.
    unsigned char query[ACCOUNT_LOGIN_QUERY_SIZE] = {};
    // The text has 11 units and the field holds up to 39. A refusal here or at the next field ends
    // the method before anything is posted.
    if (!CopyUtf16Field(query + APP_ID_OFFSET, APP_ID_UNITS, u"TzOfficeSdk")) {
        LOG_ERROR("Set app id failed");
        return;
    }
    if (!CopyUtf16Field(query + RANGE_FLAG_OFFSET, RANGE_FLAG_UNITS, u"1000")) {
        LOG_ERROR("Set range flag failed");
        return;
    }
    TagIPCMessageItem item = Request(ACCOUNT_MODULE_ID, MSG_QUERY_ACCOUNT_LOGIN_INFO);
    item.msgData = query;
    // The whole fixed-size block is sent, whatever the length of the texts in it, and no
    // terminator is added as TextRequest does.
    item.msgDataLen = static_cast<int32_t>(sizeof query);
    TZ_POST_QUIET(item);
}

void TzOfficeMessage::SetCloudSyncSwitch(bool syncSwitch)
{
    LOG_DEBUG("syncSwitch = ", syncSwitch);
    // Holds the bytes that the item points to; true is sent as "1" with its NUL.
    const std::string text = StreamText(syncSwitch);
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_SET_CLOUD_SYNC_SWITCH, text));
}

void TzOfficeMessage::GetEventsByDate(const std::string& date)
{
    LOG_DEBUG("date = ", date.c_str());
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_GET_EVENTS_BY_DATE, date));
}

void TzOfficeMessage::GetBriefEventsInfo(const std::string& text)
{
    LOG_DEBUG("date = ", text.c_str());
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_GET_BRIEF_EVENTS_INFO, text));
}

// Sends the caller's text unchanged and does not log it first, unlike the date requests above.
// MSG_COMMON is not among the ids defined at the top; it comes from an included header.
void TzOfficeMessage::SendCommonMsg(const std::string& text)
{
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_COMMON, text));
}

void TzOfficeMessage::RequestCloudData(int32_t syncType)
{
    LOG_DEBUG("syncType = ", syncType);
    // The number travels as decimal text, so 2 is sent as the character "2" and a NUL, not as a
    // binary integer.
    const std::string text = StreamText(syncType);
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_REQUEST_CLOUD_DATA, text));
}

void TzOfficeMessage::SearchEventByKeyWord(const std::string& text)
{
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_SEARCH_EVENT_BY_KEY_WORD, text));
}

void TzOfficeMessage::ChangeSetting(const std::string& settingContent)
{
    LOG_DEBUG("TzOfficeMessage::ChangeSetting settingContent = ", settingContent.c_str());
    TZ_POST_QUIET(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_CHANGE_SETTING, settingContent));
}

void TzOfficeMessage::GetSettingContent()
{
    LOG_DEBUG("TzOfficeMessage::GetSettingContent");
    // No payload is attached, and nothing is returned to the caller: the method ends once the
    // request is posted.
    TZ_POST_QUIET(Request(OFFICE_SERVICE_MODULE_ID, MSG_GET_SETTING_CONTENT));
}

void TzOfficeMessage::GetCloudSyncState()
{
    LOG_DEBUG("TzOfficeMessage::GetCloudSyncState()");
    TZ_POST_QUIET(Request(OFFICE_SERVICE_MODULE_ID, MSG_GET_CLOUD_SYNC_STATE));
}

void TzOfficeMessage::SetCalendarSidebarSwitch(bool sidebarSwitch)
{
    LOG_DEBUG("sidebarSwitch = ", sidebarSwitch);
    const std::string text = StreamText(sidebarSwitch);
    // A missing client is logged here too, whereas SetCloudSyncSwitch passes over it in silence.
    TZ_POST(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_SET_CALENDAR_SIDEBAR_SWITCH, text));
}

void TzOfficeMessage::StartCloudSyncWnd()
{
    // Addressed to the cloud sync module, not to the office service that receives most requests in
    // this layer.
    TZ_POST_QUIET(Request(CLOUD_SYNC_MODULE_ID, MSG_START_CLOUD_SYNC_WND));
}

void TzOfficeMessage::StartAccountLoginWnd()
{
    TZ_POST_QUIET(Request(ACCOUNT_MODULE_ID, MSG_START_ACCOUNT_LOGIN_WND));
}

void TzOfficeMessage::StartAccountInvalidWnd()
{
    TZ_POST_QUIET(Request(CLOUD_SYNC_MODULE_ID, MSG_START_ACCOUNT_INVALID_WND));
}

void TzOfficeMessage::QueryServiceStatus()
{
    TZ_POST(Request(OFFICE_SERVICE_MODULE_ID, MSG_QUERY_SERVICE_STATUS));
}

void TzOfficeMessage::QueryWorkFreeDay()
{
    TZ_POST_QUIET(Request(OFFICE_SERVICE_MODULE_ID, MSG_QUERY_WORK_FREE_DAY));
}

void TzOfficeMessage::CloseLoadingWnd()
{
    // Both windows are told, whatever the first post gave.
    const bool posted = WithClient([](IPCMessageClient* client) {
        // False means only that there was no client. Both posts are made inside one WithClient
        // call, so they use the same client.
        if (client == nullptr) return false;
        TagIPCMessageItem item = Request(OFFICE_SERVICE_MODULE_ID, MSG_CLOSE_LOADING_WND);
        client->PostIPCMessage(item);
        // The same item is sent again with only the destination changed; the message id stays
        // MSG_CLOSE_LOADING_WND.
        item.toModuleId = LOADING_WINDOW_MODULE_ID;
        client->PostIPCMessage(item);
        return true;
    });
    // Reports a missing client alone; the results of the two posts do not reach this test.
    if (!posted) LOG_ERROR("ipc client nullptr");
}

void TzOfficeMessage::SendCalendarAccountsRequest()
{
    TZ_POST(Request(OFFICE_SERVICE_MODULE_ID, MSG_CALENDAR_ACCOUNTS_REQUEST));
}

void TzOfficeMessage::SendCalendarAccountsUpdate(const std::string& text)
{
    TZ_POST(TextRequest(OFFICE_SERVICE_MODULE_ID, MSG_CALENDAR_ACCOUNTS_UPDATE, text));
}

void TzOfficeMessage::ResetSyncSwitch(const std::string& text)
{
    TZ_POST(TextRequest(CLOUD_SYNC_MODULE_ID, MSG_RESET_SYNC_SWITCH, text));
}

#undef TZ_POST_QUIET
#undef TZ_POST

// Sends the query and takes the answer from the same call, unlike the senders above, which only
// post. Returns 0 or 1 for the state, and -1 for a missing client, a failed call or any other
// answer.
int32_t TzOfficeMessage::GetSwitchStateByAppName(const std::string& appName)
{
    LOG_DEBUG("Get switch state, appName = ", appName.c_str());
    const TagIPCMessageItem item = TextRequest(CLOUD_SYNC_MODULE_ID, MSG_GET_SWITCH_STATE_BY_APP_NAME, appName);
    SyncReplyItem reply;
    // The lambda returns false both for a missing client and for a failed send; this flag tells
    // the two apart, so the result line below is logged only when a send was tried.
    bool haveClient = true;
    // The client is held through the wait; Uninit ends the wait before it
    // deletes the client, and requests on other threads go on beside it.
    const bool answered = WithClient([&](IPCMessageClient* client) {
        if (client == nullptr) {
            haveClient = false;
            return false;
        }
        return client->SendIPCMessage(item, reply);
    });
    if (!haveClient) {
        LOG_ERROR("Get switch state fail");
        return -1;
    }
    LOG_DEBUG("postIpcResult = ", answered ? 1 : 0);
    if (!answered) {
        LOG_ERROR("Get switch state fail");
        return -1;
    }
    // A reference into the local reply, read only after the send succeeded.
    const std::string& state = reply.msgData;
    LOG_DEBUG("switchState = ", state.c_str());
    // The whole text must match: an empty reply, "01" or "2" falls through to -1, and no error is
    // logged for it.
    if (state == "0") return 0;
    if (state == "1") return 1;
    return -1;
}

}  // namespace TzOffice
