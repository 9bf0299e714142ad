/*
 * Connects one module to the shared pipe connection: it turns the caller's message items into
 * packets for routing and turns arriving packets back into items for the registered callbacks. An
 * arriving packet passes through a handler that queues a thread-pool item, and the callback runs
 * there, not on the thread that called the handler. Queued items share a lifeline with the client,
 * so one that starts after the client has closed finds a null client and only frees itself. The
 * destructor unregisters the handlers first, then closes the lifeline, and clears the callbacks
 * last.
 */
#include "ipc/IPCMessageClient.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <new>
#include <thread>

#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/BuildFlavour.h"
#include "ipc/ControlIds.h"
#include "ipc/LittleEndian.h"
#include "ipc/PayloadCipher.h"
#include "ipc/base/DebugLog.h"
#include "windows_api.h"

// Tells queued deliveries whether their client still exists, and lets the
// destructor wait for the callbacks that are running.
struct ClientLifeline {
    std::mutex mutex;
    std::condition_variable left;
    // Null once Close has run; read and written under the mutex.
    IPCMessageClient* client;
    std::vector<std::thread::id> inside;  // threads running a callback of the client

    explicit ClientLifeline(IPCMessageClient* owner) : client(owner) {}

    // A caller that gets null was not listed in `inside` and must not call Leave, whose erase
    // relies on finding this thread's id.
    IPCMessageClient* Enter()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (client != nullptr) inside.push_back(std::this_thread::get_id());
        return client;
    }

    void Leave()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            inside.erase(std::find(inside.begin(), inside.end(), std::this_thread::get_id()));
        }
        // The job's own reference keeps this object alive here, even when the client and its
        // reference are already gone.
        left.notify_all();
    }

    // Called by the destructor: no delivery enters from now on, and the ones
    // on other threads are waited for. One on this thread (the destructor
    // runs inside a callback) touches no client state after its callback.
    void Close()
    {
        std::unique_lock<std::mutex> lock(mutex);
        client = nullptr;
        const auto self = std::this_thread::get_id();
        // This thread's own entry is excepted because waiting for it would never end. With a
        // callback on thread A destroying the client while thread B runs another, the wait lasts
        // until B leaves and only A's id remains.
        left.wait(lock, [&] { return std::all_of(inside.begin(), inside.end(), [&](auto id) { return id == self; }); });
    }
};

namespace {

// One queued delivery: the lifeline stands in for the plain client pointer,
// so a delivery that outlives its client is dropped.
struct IpcParam {
    // Shared with the client, so the mutex and the null pointer stay readable after the client is
    // destroyed.
    std::shared_ptr<ClientLifeline> lifeline;
    std::shared_ptr<BasePacket> packet;
};

// The packet whose callback runs on this thread, for HoldDelivered.
thread_local const std::shared_ptr<BasePacket>* t_delivering = nullptr;

// Marks the packet as delivering for the callback's run; the client may be
// gone when it ends.
class DeliveringScope {
public:
    // Keeps the address of the caller's shared_ptr, not a copy, so that pointer must outlive the
    // scope. The previous value is restored at the end, which lets scopes nest on one thread.
    explicit DeliveringScope(const std::shared_ptr<BasePacket>& packet) : m_outer(t_delivering)
    {
        t_delivering = &packet;
    }
    ~DeliveringScope() { t_delivering = m_outer; }
    DeliveringScope(const DeliveringScope&) = delete;
    DeliveringScope& operator=(const DeliveringScope&) = delete;

private:
    const std::shared_ptr<BasePacket>* m_outer;
};

constexpr const char* kModuleHandlerName = "IPCMessageClient::ModuleHandler";
constexpr const char* kPublishHandlerName = "IPCMessageClient::PublishHandler";

// The test is made at compile time, so a build that stays silent has no logging call here; the
// arguments are still evaluated by the caller.
template <class... Parts>
void HandlerLog(const char* handler, const Parts&... parts)
{
    if constexpr (kLogsDeliveryFailures) DE::DebugLog(handler, parts...);
}

using Delivery = void (IPCMessageClient::*)(std::shared_ptr<BasePacket>);

// The member function is a template argument, so both kinds of delivery get a plain function with
// the signature the thread pool expects while sharing one body.
template <Delivery deliver>
DWORD RunDelivery(LPVOID arg)
{
    auto* param = static_cast<IpcParam*>(arg);
    if (param == nullptr) return 0xFFFFFFFFu;
    if (IPCMessageClient* client = param->lifeline->Enter()) {
        (client->*deliver)(param->packet);
        param->lifeline->Leave();
    }
    // Runs whether or not the client was still there: the job owns the parameter, and freeing it
    // drops the references to packet and lifeline.
    delete param;
    return 0;
}

DWORD WINAPI RecvIPCMessageJobProc(LPVOID param) { return RunDelivery<&IPCMessageClient::OnRecvIPCMessage>(param); }
DWORD WINAPI RecvPublishJobProc(LPVOID param) { return RunDelivery<&IPCMessageClient::OnRecvPublishIPCMessage>(param); }

// Hands the packet to a long-running pool item; false when nothing was queued.
void QueueDelivery(const char* handler, LPTHREAD_START_ROUTINE job, const std::shared_ptr<ClientLifeline>& lifeline,
                   std::shared_ptr<BasePacket> packet)
{
    // The parameter belongs to this function until the pool accepts it, and to the job afterwards.
    auto* param = new (std::nothrow) IpcParam{lifeline, std::move(packet)};
    if (param == nullptr) {
        HandlerLog(handler, "new IpcParam error");
        return;
    }
    // Pool items may run side by side, so callbacks of one client can overlap and need not follow
    // the order of arrival. The flag tells the pool that a callback may take long.
    if (!QueueUserWorkItem(job, param, WT_EXECUTELONGFUNCTION)) {
        HandlerLog(handler, "QueueUserWorkItem error.code:", static_cast<uint32_t>(GetLastError()));
        delete param;
    }
}

}  // namespace

// The lifeline exists before the handlers are registered, because a handler passes it on to the
// delivery it queues.
IPCMessageClient::IPCMessageClient(int moduleId)
    : m_moduleId(moduleId), m_lifeline(std::make_shared<ClientLifeline>(this))
{
    BaseMessageClient* connection = BaseMessageClient::GetInstance();
    connection->RegisterModule(this, moduleId, [this](std::shared_ptr<BasePacket> p) { ModuleHandler(std::move(p)); });
    connection->RegisterPublisher(this, moduleId,
                                  [this](std::shared_ptr<BasePacket> p) { PublishHandler(std::move(p)); });
}

IPCMessageClient::~IPCMessageClient()
{
    BaseMessageClient* connection = BaseMessageClient::GetInstance();
    // The registered handlers capture the raw client pointer, so they are taken off the lists
    // before anything else is torn down.
    connection->UnregisterModule(this);
    connection->UnregisterPublisher(this);
    m_lifeline->Close();
    ClearCallbacks();
}

bool IPCMessageClient::PostIPCMessage(const TagIPCMessageItem& item)
{
    std::shared_ptr<BasePacket> packet = MakePacket();
    if (!packet || !ConvertStructToObj(packet, item)) return false;
    return BaseMessageClient::GetInstance()->RouteMessage(packet);
}

// Takes the callback mutex before the subscription mutex. The other methods here hold one of them
// at a time; code that needs both must keep this order to avoid a deadlock.
bool IPCMessageClient::ClearCallbacks()
{
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    m_msgCallbacks.clear();
    m_publishCallback = nullptr;
    std::lock_guard<std::recursive_mutex> subscriptions(m_subscribeMutex);
    m_subscriptions.clear();
    return true;
}

void IPCMessageClient::SetPublishCallback(MsgCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
    m_publishCallback = std::move(callback);
}

void IPCMessageClient::Subscribe(int32_t publisherModuleId, int32_t msgId)
{
    std::lock_guard<std::recursive_mutex> lock(m_subscribeMutex);
    // Packs the message id into the upper half and the publisher into the lower: publisher 7 with
    // message 0x10005 gives 0x0001000500000007. The casts through uint32_t keep a negative
    // publisher id from spreading its sign over the message id.
    m_subscriptions.push_back(uint64_t(uint32_t(msgId)) << 32 | uint32_t(publisherModuleId));
}

ReceiveHold IPCMessageClient::HoldDelivered(size_t bytes)
{
    // The pointer is per thread, so a call outside a callback, or from another thread that a
    // callback started, gets an empty hold.
    if (t_delivering == nullptr) return {};
    return ReceiveHold(*t_delivering, bytes);
}

bool IPCMessageClient::ConvertStructToObj(std::shared_ptr<BasePacket>& packet, const TagIPCMessageItem& item)
{
    packet->toModuleId = item.toModuleId;
    packet->msgId = item.msgId;
    packet->reserved = item.reserved;
    packet->msgType = item.msgType;
    packet->uniqId = item.uniqId;
    // The sender is this client's own module, whatever the item says.
    packet->fromModuleId = m_moduleId;
    packet->encrypted = item.encrypt;
    // An empty payload succeeds without encryption even when it was requested: the packet then has
    // the flag set but no IV, which the receiving side accepts because it tests for an empty
    // payload first.
    if (item.msgDataLen <= 0 || item.msgData == nullptr) return true;
    const auto length = static_cast<unsigned int>(item.msgDataLen);
    if (item.encrypt) {
        std::string cipher, iv;
        if (!tz6::EncryptData(item.msgData, length, cipher, iv)) return false;
        packet->msgData = std::move(cipher);
        packet->iv = std::move(iv);
        return true;
    }
    try {
        packet->msgData.assign(reinterpret_cast<const char*>(item.msgData), length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Who owns item.msgData afterwards depends on the packet: a plain payload is borrowed and valid
// only while the packet lives, a decrypted one is a new buffer that the caller must release with
// delete[].
bool IPCMessageClient::ConvertObjToStruct(TagIPCMessageItem& item, std::shared_ptr<BasePacket>& packet)
{
    item.toModuleId = packet->toModuleId;
    item.fromModuleId = packet->fromModuleId;
    item.msgId = packet->msgId;
    item.reserved = packet->reserved;
    item.msgType = packet->msgType;
    item.uniqId = packet->uniqId;
    if (packet->msgData.empty()) return true;
    if (!packet->encrypted) {
        item.msgData = reinterpret_cast<const unsigned char*>(packet->msgData.data());
        item.msgDataLen = static_cast<int32_t>(packet->msgData.size());
        return true;
    }
    // DecryptData gets only a pointer to the IV, so the 16 bytes are checked here.
    if (packet->iv.size() < 16) return false;
    unsigned char* plain = nullptr;
    unsigned int plainLen = 0;
    if (!tz6::DecryptData(packet->msgData, plain, plainLen, reinterpret_cast<const unsigned char*>(packet->iv.data())))
        return false;
    item.msgData = plain;
    item.msgDataLen = static_cast<int32_t>(plainLen);
    return true;
}

void IPCMessageClient::ModuleHandler(std::shared_ptr<BasePacket> packet)
{
    if (!packet) {
        HandlerLog(kModuleHandlerName, "obj null");
        return;
    }
    bool empty;
    {
        std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
        // Only an empty map stops the packet at this point; whether its message id has a callback
        // is decided when the delivery runs, so changes made in between count.
        empty = m_msgCallbacks.empty();
    }
    if (empty) {
        HandlerLog(kModuleHandlerName, "registerMsgCallback size 0");
        return;
    }
    QueueDelivery(kModuleHandlerName, RecvIPCMessageJobProc, m_lifeline, std::move(packet));
}

void IPCMessageClient::PublishHandler(std::shared_ptr<BasePacket> packet)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
        if (!m_publishCallback) return;
    }
    if (!packet) {
        HandlerLog(kPublishHandlerName, "obj null");
        return;
    }
    QueueDelivery(kPublishHandlerName, RecvPublishJobProc, m_lifeline, std::move(packet));
}

void IPCMessageClient::OnRecvIPCMessage(std::shared_ptr<BasePacket> packet)
{
    const int32_t msgId = packet->msgId;
    // These two ids are dropped without a log line.
    if (msgId == 0 || msgId == -1) return;
    MsgCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
        auto found = m_msgCallbacks.find(msgId);
        if (found == m_msgCallbacks.end()) {
            DE::DebugLog("IPCMessageClient::OnRecvIPCMessage", "fail to find async ipc message callback. messageid=",
                         static_cast<uint32_t>(msgId), ", m_moduleId=", m_moduleId);
            return;
        }
        // Copied so that it runs without the mutex: other threads can then change callbacks
        // meanwhile, and the copy survives a ClearCallbacks made while it runs.
        callback = found->second;
    }
    TagIPCMessageItem item = PreparedItem();
    if (!ConvertObjToStruct(item, packet)) {
        DE::DebugLog("IPCMessageClient::OnRecvIPCMessage", "fail to convert async ipc obj to struct. messageid=",
                     static_cast<uint32_t>(msgId));
        return;
    }
    // Kept apart from the item, which the callback may change.
    const unsigned char* plain = packet->encrypted ? item.msgData : nullptr;
    // The destructor may run inside the callback: nothing below touches the client.
    {
        DeliveringScope delivering(packet);
        callback(item);
    }
    delete[] plain;
}

void IPCMessageClient::OnRecvPublishIPCMessage(std::shared_ptr<BasePacket> packet)
{
    if (packet->msgType != MSG_TYPE_PUBLISH) return;
    const int32_t msgId = packet->msgId;
    int32_t sender = packet->fromModuleId;
    bool matched = false;
    {
        // Matching comes before the conversion, so a message nobody subscribed to is never
        // decrypted.
        std::lock_guard<std::recursive_mutex> lock(m_subscribeMutex);
        for (uint64_t subscription : m_subscriptions) {
            const auto module = static_cast<int32_t>(subscription & 0xFFFFFFFFu);
            const auto wanted = static_cast<int32_t>(subscription >> 32);
            if (module != sender) {
                // A module notice of the service counts as sent by the module it names.
                const bool notice = sender == SERVICE_MODULE_ID && (msgId == MODULE_OFFLINE || msgId == MODULE_NOTICE) &&
                                    packet->msgData.size() >= 4 && static_cast<int32_t>(LoadLittleEndian32(packet->msgData.data())) == module;
                if (!notice) continue;
                // With a subscription to module 7, a MODULE_OFFLINE notice from the service whose
                // payload starts with the bytes 07 00 00 00 gets here, and the callback later sees
                // 7 as the sender.
                sender = module;
            }
            // A subscription to message id 0 takes any message of that module. The first match
            // ends the search, so overlapping subscriptions still give one callback.
            if (wanted == 0 || wanted == msgId) {
                matched = true;
                break;
            }
        }
    }
    if (!matched) return;
    TagIPCMessageItem item = PreparedItem();
    if (!ConvertObjToStruct(item, packet)) {
        DE::DebugLog("IPCMessageClient::OnRecvPublishIPCMessage",
                     "fail to convert publish ipc obj to struct. messageid=", static_cast<uint32_t>(msgId));
        return;
    }
    // Replaces the packet's sender that the conversion filled in, which matters for a service
    // notice.
    item.fromModuleId = sender;
    const unsigned char* plain = packet->encrypted ? item.msgData : nullptr;
    MsgCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(m_callbackMutex);
        // Read again because the callback may have been cleared since PublishHandler tested it;
        // the decrypted buffer is released below either way.
        callback = m_publishCallback;
    }
    if (callback) {
        DeliveringScope delivering(packet);
        callback(item);
    }
    delete[] plain;
}
