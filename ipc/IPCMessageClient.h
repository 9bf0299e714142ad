// The pipe client's face for one local module: registers with the process's
// connection, posts messages and delivers received ones to callbacks on
// thread-pool threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ipc/ReceiveBudget.h"
#include "ipc/SyncReplyItem.h"
#include "ipc/TagIPCMessageItem.h"

class BasePacket;
struct ClientLifeline;

class IPCMessageClient {
public:
    using MsgCallback = std::function<void(TagIPCMessageItem&)>;

    explicit IPCMessageClient(int moduleId);
    // Waits for callbacks of this client that are running on other threads;
    // deliveries still queued are dropped. Safe inside one of its own callbacks.
    ~IPCMessageClient();
    IPCMessageClient(const IPCMessageClient&) = delete;
    IPCMessageClient& operator=(const IPCMessageClient&) = delete;

    // True when the message was handed to a local module or queued for the pipe.
    bool PostIPCMessage(const TagIPCMessageItem& item);

#if defined(TZ6_IPC_TZOFFICE)
    // Sends the item and blocks until its MSG_SYNC_REPLY (same uniqId) is in,
    // the connection drops, the destination is reported offline or
    // REPLY_WAIT_TIMEOUT_MS pass. True once `onReply` has run with the reply,
    // on this thread; its msgData is valid during the call only.
    bool SendIPCMessage(const TagIPCMessageItem& item, MsgCallback onReply);
    // The same, copying the reply into `reply`.
    bool SendIPCMessage(const TagIPCMessageItem& item, SyncReplyItem& reply);
    // For an owner about to delete the client while another thread may be
    // waiting in SendIPCMessage: the waiting requests end at once without a
    // reply, and every later one fails before it is sent.
    void EndSyncRequests();
#endif

    // Registering a message id again replaces the earlier callback.
    template <class T>
    void RegisterMsgCallback(int msgId, T* obj, void (T::*fn)(TagIPCMessageItem&))
    {
        std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
        m_msgCallbacks[msgId] = [obj, fn](TagIPCMessageItem& item) { (obj->*fn)(item); };
    }
    bool ClearCallbacks();

    // Inside a message callback: keeps `bytes` that the callback hands on (a
    // copy of the payload for a later call on another thread) counted among
    // the connection's undelivered bytes until the hold goes, so the pipe is
    // not read past the bound meanwhile. Empty elsewhere.
    static ReceiveHold HoldDelivered(size_t bytes);

    bool ConvertStructToObj(std::shared_ptr<BasePacket>& packet, const TagIPCMessageItem& item);
    // On success an encrypted payload is decrypted into a new[] buffer that the
    // caller deletes with delete[].
    static bool ConvertObjToStruct(TagIPCMessageItem& item, std::shared_ptr<BasePacket>& packet);

    void OnRecvIPCMessage(std::shared_ptr<BasePacket> packet);
    void OnRecvPublishIPCMessage(std::shared_ptr<BasePacket> packet);

private:
    // Nothing in the libraries subscribes; the tests' seam drives the publish path.
    friend class IPCMessageClientTestAccess;

    // Publish path: packets that pass a subscription go to this callback.
    void SetPublishCallback(MsgCallback callback);
    // Subscribes to publish messages of `publisherModuleId`; msgId 0 means any.
    void Subscribe(int32_t publisherModuleId, int32_t msgId = 0);

    void ModuleHandler(std::shared_ptr<BasePacket> packet);
    void PublishHandler(std::shared_ptr<BasePacket> packet);

    int32_t m_moduleId;
    std::map<int32_t, MsgCallback> m_msgCallbacks;
    MsgCallback m_publishCallback;
    std::recursive_mutex m_callbackMutex;
    std::recursive_mutex m_subscribeMutex;
    std::vector<uint64_t> m_subscriptions;
    // Shared with queued deliveries, so they can tell whether the client is gone.
    std::shared_ptr<ClientLifeline> m_lifeline;
#if defined(TZ6_IPC_TZOFFICE)
    std::atomic<bool> m_syncEnded{false};
#endif
};
