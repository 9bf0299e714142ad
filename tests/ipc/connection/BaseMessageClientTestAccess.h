// What the connection tests observe and arrange inside a connection: its send
// queue, its reply waiters, its module list and whether it is connected.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ipc/BaseMessageClient.h"
#include "ipc/base/SrwGuard.h"

class BaseMessageClientTestAccess {
public:
    // The frames waiting for the pipe, oldest first.
    static std::vector<std::string> QueuedFrames(BaseMessageClient& connection)
    {
        DE::AutoLock lock(&connection.m_sendQueue);
        return {connection.m_sendQueue.m_queue.begin(), connection.m_sendQueue.m_queue.end()};
    }

    static void ClearSendQueue(BaseMessageClient& connection)
    {
        DE::AutoLock lock(&connection.m_sendQueue);
        connection.m_sendQueue.m_queue.clear();
        connection.m_sendQueueBytes = 0;
    }

    // Whether the I/O thread was woken for a queued frame; consumes the wake-up.
    static bool TakeSendQueuedWakeUp(BaseMessageClient& connection)
    {
        return WaitForSingleObject(connection.m_events[EVENT_SEND_QUEUED], 0) == WAIT_OBJECT_0;
    }

    // Lists a waiter as the synchronous request path does.
    static void AddReplyWaiter(BaseMessageClient& connection, ReplyWait* waiter)
    {
        DE::AutoLock lock(&connection.m_replyWaitList);
        connection.m_replyWaitList.m_list.push_back(waiter);
    }

    static size_t ReplyWaiterCount(BaseMessageClient& connection)
    {
        DE::AutoLock lock(&connection.m_replyWaitList);
        return connection.m_replyWaitList.m_list.size();
    }

    static void ClearReplyWaiters(BaseMessageClient& connection)
    {
        DE::AutoLock lock(&connection.m_replyWaitList);
        connection.m_replyWaitList.m_list.clear();
    }

    // The registered modules' entries, which belong to their owners.
    static std::vector<ModuleEntry*> ModuleEntries(BaseMessageClient& connection)
    {
        DE::SharedSrwGuard lock(&connection.m_moduleLock);
        return connection.m_moduleList;
    }

    static bool Connected(const BaseMessageClient& connection) { return connection.m_connected; }
};
