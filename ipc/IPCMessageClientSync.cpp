// The client's synchronous request (TzOfficeSdk's build only): send, wait
// for the reply on this thread, hand it over.
#include <new>
#include <utility>

#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/ControlIds.h"
#include "ipc/IPCMessageClient.h"
#include "ipc/base/DebugLog.h"

namespace {

// Shared by the log lines of both overloads, since the second one runs through the first.
constexpr const char* kSendName = "IPCMessageClient::SendIPCMessage";

void NoReplyLog(int32_t requestMsgId)
{
    DE::DebugLog(kSendName, "sync. fail to recv reply message. sendMessageId=", static_cast<uint32_t>(requestMsgId),
                 ", wakeupMessageId=", MSG_SYNC_REPLY);
}

}  // namespace

bool IPCMessageClient::SendIPCMessage(const TagIPCMessageItem& item, MsgCallback onReply)
{
    if (!onReply) return false;
    std::shared_ptr<BasePacket> packet = MakePacket();
    if (!packet || !ConvertStructToObj(packet, item)) return false;
    BaseMessageClient* connection = BaseMessageClient::GetInstance();
    ReplyWait* waiter = connection->CreateReplyEvent(packet);
    if (waiter == nullptr) return false;
    // Read after the waiter is listed: EndSyncRequests either finds the
    // waiter or has set the flag before this look.
    if (m_syncEnded) {
        NoReplyLog(item.msgId);
        connection->WithdrawReplyEvent(waiter, false);
        return false;
    }
    if (connection->RouteMessageSync(packet) != 1) {
        NoReplyLog(item.msgId);
        connection->WithdrawReplyEvent(waiter, false);
        return false;
    }
    std::shared_ptr<BasePacket> reply = connection->WaitForMessage(waiter);
    if (!reply) {
        NoReplyLog(item.msgId);
        return false;
    }
    if (reply->msgId == MODULE_OFFLINE) {
        DE::DebugLog(kSendName, "MODULE_OFFLINE recvMessageId=", static_cast<uint32_t>(reply->msgId));
        return false;
    }
    TagIPCMessageItem answer = PreparedItem();
    if (!ConvertObjToStruct(answer, reply)) {
        DE::DebugLog(kSendName, "sync. error to recv reply message. recvMessageId=", static_cast<uint32_t>(reply->msgId));
        return false;
    }
    const unsigned char* plain = reply->encrypted ? answer.msgData : nullptr;
    onReply(answer);
    delete[] plain;
    return true;
}

void IPCMessageClient::EndSyncRequests()
{
    m_syncEnded = true;
    BaseMessageClient::GetInstance()->CutOffReplyWaiters(m_moduleId);
}

// Runs the callback form and copies the answer out, because a decrypted payload is freed as soon
// as the callback returns.
bool IPCMessageClient::SendIPCMessage(const TagIPCMessageItem& item, SyncReplyItem& reply)
{
    bool copied = true;
    const bool answered = SendIPCMessage(item, [&reply, &copied](TagIPCMessageItem& answer) {
        reply.toModuleId = answer.toModuleId;
        reply.fromModuleId = answer.fromModuleId;
        reply.msgId = answer.msgId;
        reply.reserved = answer.reserved;
        reply.msgType = answer.msgType;
        reply.uniqId = answer.uniqId;
        if (answer.msgDataLen <= 0) return;
        try {
            reply.msgData.assign(reinterpret_cast<const char*>(answer.msgData), static_cast<size_t>(answer.msgDataLen));
        } catch (const std::bad_alloc&) {
            // The exception must not leave the callback, or the delete[] after it would be
            // skipped; the flag turns the result false instead.
            copied = false;
        }
    });
    return answered && copied;
}
