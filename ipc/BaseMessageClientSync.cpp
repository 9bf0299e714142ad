// The connection's part of a synchronous request (TzOfficeSdk's build only):
// the reply waiter's life and the routing of the request.
#include <chrono>
#include <new>
#include <utility>

#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/ControlIds.h"
#include "ipc/base/DebugLog.h"
#include "spin_wait.h"

namespace {

// The service answers within a round trip of the pipe, tens of microseconds,
// and waking a thread asleep on the event costs about as much again; so the
// waiter first polls for that long, while that pays.
bool PollForReply(HANDLE event)
{
    static winport::SpinWait spin(std::chrono::microseconds(100), 2);
    thread_local winport::SpinCredit credit;
    return spin.Until(credit, [&] { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; });
}

}  // namespace

ReplyWait* BaseMessageClient::CreateReplyEvent(const std::shared_ptr<BasePacket>& request)
{
    auto* waiter = new (std::nothrow) ReplyWait;
    if (waiter == nullptr) {
        DE::DebugLog("BaseMessageClient::CreateReplyEvent", "CReplyWait object alloc failed");
        return nullptr;
    }
    // Not tested: a null event makes the wait fail at once.
    waiter->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    waiter->waitMsgId = MSG_SYNC_REPLY;
    waiter->waitUniqId = request->uniqId;
    waiter->request = request;
    DE::AutoLock lock(&m_replyWaitList);
    m_replyWaitList.m_list.push_back(waiter);
    return waiter;
}

int BaseMessageClient::RouteMessageSync(std::shared_ptr<BasePacket> packet)
{
    // Only the destination decides: publish and broadcast are not special here.
    if (HasLocalModule(packet->toModuleId)) {
        DispatchLocalSync(std::move(packet));
        return 1;
    }
    return SendToPipe(std::move(packet)) ? 1 : 0;
}

void BaseMessageClient::DispatchLocalSync(std::shared_ptr<BasePacket> packet)
{
    if (m_stop != 0) return;
    // A local answer comes back through PostIPCMessage, whose delivery wakes
    // the waiter; this one does not.
    CallHandlers(packet);
}

std::shared_ptr<BasePacket> BaseMessageClient::WaitForMessage(ReplyWait* waiter)
{
    if (waiter == nullptr) {
        DE::DebugLog("BaseMessageClient::WaitForMessage", "CReplyWait object alloc failed");
        return nullptr;
    }
    const bool answered = PollForReply(waiter->hEvent) ||
                          WaitForSingleObject(waiter->hEvent, REPLY_WAIT_TIMEOUT_MS) == WAIT_OBJECT_0;
    return WithdrawReplyEvent(waiter, answered);
}

std::shared_ptr<BasePacket> BaseMessageClient::WithdrawReplyEvent(ReplyWait* waiter, bool answered)
{
    std::shared_ptr<BasePacket> reply;
    {
        DE::AutoLock lock(&m_replyWaitList);
        if (answered) reply = waiter->reply;
        // Disconnect may have emptied the list already.
        m_replyWaitList.m_list.remove(waiter);
    }
    if (waiter->hEvent != nullptr) CloseHandle(waiter->hEvent);
    delete waiter;
    return reply;
}

void BaseMessageClient::CutOffReplyWaiters(int32_t fromModuleId)
{
    DE::AutoLock lock(&m_replyWaitList);
    m_replyWaitList.m_list.remove_if([fromModuleId](ReplyWait* waiter) {
        if (!waiter->request || waiter->request->fromModuleId != fromModuleId) return false;
        SetEvent(waiter->hEvent);
        return true;
    });
}
