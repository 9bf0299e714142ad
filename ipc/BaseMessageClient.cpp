#include "ipc/BaseMessageClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <utility>

#include "ipc/BasePacket.h"
#include "ipc/BuildFlavour.h"
#include "ipc/ControlIds.h"
#include "ipc/Frame.h"
#include "ipc/LittleEndian.h"
#include "ipc/base/DebugLog.h"
#include "ipc/base/SrwGuard.h"
#include "process_exit.h"

namespace {

// WaitNamedPipeW is asked in slices of this length, so that a stop reaches
// the I/O thread well within StopThreads' wait.
constexpr DWORD PIPE_WAIT_SLICE_MS = 50;

using SharedLock = DE::SharedSrwGuard;
using ExclusiveLock = DE::ExclusiveSrwGuard;

void RemoveEntryOf(std::vector<ModuleEntry*>& list, IPCMessageClient* owner)
{
    const auto it = std::find_if(list.begin(), list.end(), [owner](ModuleEntry* e) { return e->owner == owner; });
    if (it == list.end()) return;
    ModuleEntry* entry = *it;
    list.erase(it);
    delete entry;
}

bool ListsModule(const std::vector<ModuleEntry*>& list, int32_t moduleId)
{
    return std::any_of(list.begin(), list.end(), [moduleId](ModuleEntry* e) { return e->moduleId == moduleId; });
}

ModuleEntry* NewEntry(IPCMessageClient* owner, int32_t moduleId, BaseMessageClient::Handler& handler)
{
    auto* entry = new (std::nothrow) ModuleEntry;
    if (entry == nullptr) return nullptr;
    entry->moduleId = moduleId;
    entry->handler = std::move(handler);
    entry->owner = owner;
    return entry;
}

// A body over MAX_FRAME_BODY_SIZE would be discarded by the service like a
// bad header, which then resynchronises byte by byte: it is refused here.
bool FitsOneFrame(const BasePacket& packet)
{
    const size_t size = packet.ByteSize();
    if (size <= MAX_FRAME_BODY_SIZE) return true;
    DE::DebugLog("BaseMessageClient::SendToPipe", "message too large for the pipe. size=", size,
                 ", msgId=", static_cast<uint32_t>(packet.msgId));
    return false;
}

}  // namespace

DWORD WINAPI PipeIoThreadProc(LPVOID param)
{
    if (param != nullptr) static_cast<BaseMessageClient*>(param)->PipeIoThread();
    return 0;
}

DWORD WINAPI RecvProcessThreadProc(LPVOID param)
{
    if (param != nullptr) static_cast<BaseMessageClient*>(param)->RecvProcessThread();
    return 0;
}

BaseMessageClient* BaseMessageClient::GetInstance()
{
    static winport::KeptAtExit<BaseMessageClient> instance(SERVICE_PIPE_NAME, RECONNECT_DELAY_MS,
                                                           LibraryConnectionBounds());
    return &instance.Get();
}

BaseMessageClient::BaseMessageClient(const wchar_t* pipeName, DWORD reconnectDelayMs, ConnectionBounds bounds)
    : m_pipeName(pipeName),
      m_reconnectDelayMs(reconnectDelayMs),
      m_bounds(bounds),
      m_recvBudget(std::make_shared<ReceiveBudget>(bounds.undeliveredBytes)),
      m_jobGate(std::make_shared<JobGate>())
{
    InitializeSRWLock(&m_moduleLock);
    InitializeSRWLock(&m_publishLock);
    StartThreads();
}

// Not run for the library's connection once ExitProcess has ended the other
// threads (GetInstance keeps it): a lock or gate one of them held would stay
// taken for ever.
BaseMessageClient::~BaseMessageClient()
{
    if (m_ioThread != nullptr) StopThreads();
    // The entries belong to their clients.
    {
        ExclusiveLock lock(&m_publishLock);
        m_publishList.clear();
    }
    {
        ExclusiveLock lock(&m_moduleLock);
        m_moduleList.clear();
    }
}

// ---- threads ----

bool BaseMessageClient::StartThreads()
{
    if (m_ioThread != nullptr) return true;
    m_stop = 0;
    for (int i = 0; i < EVENT_COUNT; ++i)
        m_events[i] = CreateEventW(nullptr, i <= EVENT_STOP ? TRUE : FALSE, FALSE, nullptr);
    m_readOverlapped.hEvent = m_events[EVENT_READ_DONE];
    m_writeOverlapped.hEvent = m_events[EVENT_WRITE_DONE];
    // A delivery that ends below the bound wakes the I/O thread to read again.
    m_recvBudget->SetWakeEvent(m_events[EVENT_SEND_QUEUED]);

    m_ioThread = CreateThread(nullptr, 0, PipeIoThreadProc, this, 0, nullptr);
    m_recvThread = CreateThread(nullptr, 0, RecvProcessThreadProc, this, 0, nullptr);
    if (m_ioThread != nullptr && m_recvThread != nullptr) return true;

    // A thread that did start must leave before the events go.
    m_stop = 1;
    for (HANDLE event : m_events) SetEvent(event);
    StopThread(m_ioThread);
    StopThread(m_recvThread);
    m_recvBudget->SetWakeEvent(nullptr);
    for (HANDLE& event : m_events) {
        CloseHandle(event);
        event = nullptr;
    }
    return false;
}

// Waits for a thread told to stop. Where a thread cannot be terminated (the
// Linux layer), the wait has no limit: a thread left running would touch the
// destroyed connection.
void BaseMessageClient::StopThread(HANDLE& thread)
{
    if (thread == nullptr) return;
    if (WaitForSingleObject(thread, THREAD_STOP_TIMEOUT_MS) != WAIT_OBJECT_0 && !TerminateThread(thread, 0))
        WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = nullptr;
}

void BaseMessageClient::StopThreads()
{
    if (m_ioThread != nullptr) {
        m_stop = 1;
        {
            DE::AutoLock lock(&m_recvQueue);
            m_recvQueue.m_queue.clear();
        }
        {
            DE::AutoLock lock(&m_sendQueue);
            m_sendQueue.m_queue.clear();
            m_sendQueueBytes = 0;
            m_queuedHandshake.clear();
        }
        for (HANDLE event : m_events) SetEvent(event);
        StopThread(m_ioThread);
        StopThread(m_recvThread);
        // Deliveries not yet started are dropped; running ones are waited for
        // (a pool thread that process exit killed never returns, hence the limit).
        m_jobGate->Close(std::chrono::milliseconds(THREAD_STOP_TIMEOUT_MS));
    }
    Disconnect();
    // Deliveries that outlive the connection still give their bytes back.
    m_recvBudget->SetWakeEvent(nullptr);
    for (HANDLE& event : m_events) {
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
    }
    m_ioThread = nullptr;
    m_pipe = INVALID_HANDLE_VALUE;
}

void BaseMessageClient::PipeIoThread()
{
    using Clock = std::chrono::steady_clock;
    // When the pipe now open, or just lost, was connected.
    std::optional<Clock::time_point> openedAt;
    while (m_stop == 0) {
        if (m_pipe == INVALID_HANDLE_VALUE) {
            // A connection that lived (the service restarted) is retried at
            // once; one that ended at once counts as a failed connect.
            const bool endedAtOnce =
                openedAt && Clock::now() - *openedAt < std::chrono::milliseconds(SHORT_CONNECTION_MS);
            openedAt.reset();
            m_connected = !endedAtOnce && Connect();
            if (!m_connected) {
                // Not a blind sleep: a stop ends it.
                WaitForSingleObject(m_events[EVENT_STOP], m_reconnectDelayMs);
                continue;
            }
            openedAt = Clock::now();
        }
        // Over the bound of undelivered bytes the pipe is left unread (the
        // service's writes wait) until deliveries give bytes back.
        if (!m_readPending && !m_recvBudget->Full()) {
            std::memset(&m_readOverlapped, 0, sizeof m_readOverlapped);
            m_readOverlapped.hEvent = m_events[EVENT_READ_DONE];
            m_readSize = PIPE_BUFFER_SIZE;
            std::memset(postRecvBuf, 0, sizeof postRecvBuf);
            if (ReadFile(m_pipe, postRecvBuf, static_cast<DWORD>(PIPE_BUFFER_SIZE), nullptr, &m_readOverlapped) ||
                GetLastError() == ERROR_IO_PENDING) {
                m_readPending = true;
            } else {
                Disconnect();
                continue;
            }
        }
        if (!WritePending()) {
            Disconnect();
            continue;
        }
        const DWORD result = WaitForMultipleObjects(EVENT_SEND_QUEUED + 1, m_events, FALSE, INFINITE);
        // A stop also sets both completion events, which come first in the
        // array; taken for completions they would wait for I/O that never ends.
        if (result == WAIT_OBJECT_0 + EVENT_STOP || m_stop != 0) break;
        if (result == WAIT_OBJECT_0 + EVENT_READ_DONE) {
            if (!ProcessRead()) Disconnect();
        } else if (result == WAIT_OBJECT_0 + EVENT_WRITE_DONE) {
            ResetEvent(m_events[EVENT_WRITE_DONE]);
            m_writePending = false;
            DWORD written = 0;
            const BOOL ok = GetOverlappedResult(m_pipe, &m_writeOverlapped, &written, TRUE);
            // A short write would leave the peer's framing out of step.
            if (ok ? written < m_writeSize : written != m_writeSize)
                Disconnect();
            else
                m_writeSize = 0;
        }
    }
}

void BaseMessageClient::RecvProcessThread()
{
    while (m_stop == 0) {
        WaitForSingleObject(m_events[EVENT_RECV_QUEUED], RECV_WAIT_TIMEOUT_MS);
        DE::AutoLock lock(&m_recvQueue);
        auto& queue = m_recvQueue.m_queue;
        while (!queue.empty()) {
            // The packet holds the body's bytes from here until its deliveries end.
            const size_t bytes = queue.front().size();
            std::shared_ptr<BasePacket> packet = MakeReceivedPacket(m_recvBudget, bytes);
            if (!packet) break;  // the body stays at the head for the next drain
            UnpackMessage(queue.front(), *packet);
            DispatchRecvPackage(std::move(packet));
            queue.pop_front();
            m_recvBudget->Give(bytes);
        }
    }
}

// ---- the pipe ----

bool BaseMessageClient::WaitForPipe()
{
    for (DWORD waited = 0;; waited += PIPE_WAIT_SLICE_MS) {
        if (WaitNamedPipeW(m_pipeName.c_str(), PIPE_WAIT_SLICE_MS)) return true;
        // Only a time-out is worth another slice; a missing pipe fails at once.
        if (GetLastError() != ERROR_SEM_TIMEOUT || m_stop != 0 || waited + PIPE_WAIT_SLICE_MS >= PIPE_WAIT_TIMEOUT_MS)
            return false;
    }
}

bool BaseMessageClient::Connect()
{
    if (!WaitForPipe()) return false;
    m_pipe = CreateFileW(m_pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_pipe == INVALID_HANDLE_VALUE) {
        DE::DebugLog("BaseMessageClient::Connect", "CBaseMessageClient connect CreateFile failed. error=",
                     static_cast<uint32_t>(GetLastError()));
        return false;
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    SetNamedPipeHandleState(m_pipe, &mode, nullptr, nullptr);
    ResetIoState();
    // Ahead of whatever was queued while the pipe was down.
    UpdatePidMid(HandshakePlace::First);
    return true;
}

void BaseMessageClient::Disconnect()
{
    if (!m_connected) return;
    m_connected = false;
    {
        DE::AutoLock lock(&m_replyWaitList);
        for (ReplyWait* waiter : m_replyWaitList.m_list) SetEvent(waiter->hEvent);
        m_replyWaitList.m_list.clear();
    }
    const bool readPending = m_readPending;
    const bool writePending = m_writePending;
    // No flush: it only waits until the service has read everything, which a
    // service that stopped reading never does (a stop would hang), and a lost
    // pipe has nobody left to read.
    if (m_pipe != INVALID_HANDLE_VALUE) {
        DisconnectNamedPipe(m_pipe);
        CloseHandle(m_pipe);
        AwaitAbandonedIo(m_pipe, readPending, writePending);
        m_pipe = INVALID_HANDLE_VALUE;
    }
    ResetIoState();
}

// No I/O outstanding, nothing received or half sent: the state of a pipe
// just opened or just closed.
void BaseMessageClient::ResetIoState()
{
    m_readPending = false;
    m_writePending = false;
    m_readSize = 0;
    m_writeSize = 0;
    m_recvBuffer.clear();
    ClearRemainder();
}

// An I/O outstanding on a closed pipe still completes into our buffers and
// overlapped records; they must not be reused or freed before it has. Its
// event may have been set by a stop, so the status is polled.
void BaseMessageClient::AwaitAbandonedIo(HANDLE closedPipe, bool readPending, bool writePending)
{
    DWORD bytes = 0;
    for (OVERLAPPED* ov : {readPending ? &m_readOverlapped : nullptr, writePending ? &m_writeOverlapped : nullptr}) {
        if (ov == nullptr) continue;
        while (!GetOverlappedResult(closedPipe, ov, &bytes, FALSE) && GetLastError() == ERROR_IO_INCOMPLETE) Sleep(1);
    }
}

bool BaseMessageClient::WritePending()
{
    if (m_writePending) return true;
    m_writeSize = 0;
    if (m_sendRemainder.empty()) {
        DE::AutoLock lock(&m_sendQueue);
        auto& queue = m_sendQueue.m_queue;
        if (!queue.empty()) {
            m_sendRemainder = std::move(queue.front());
            queue.pop_front();
            ForgetQueued(m_sendRemainder.size());
            // Short frames share a chunk while whole ones fit: one write per
            // frame would cap small messages at the rate of write completions.
            // They are only moved out here and copied after the lock, so
            // posters wait for no copy.
            if (m_sendRemainder.size() <= PIPE_BUFFER_SIZE) {
                size_t room = PIPE_BUFFER_SIZE - m_sendRemainder.size();
                while (!queue.empty() && queue.front().size() <= room) {
                    room -= queue.front().size();
                    ForgetQueued(queue.front().size());
                    m_sendBatch.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
            }
        }
    }
    if (m_sendRemainder.empty()) return true;

    if (m_sendOffset == 0 && m_sendRemainder.size() <= PIPE_BUFFER_SIZE) {
        m_writeSize = m_sendRemainder.size();
        m_sendRemainder.copy(postSendBuf, m_writeSize);
        ClearRemainder();
        for (const std::string& frame : m_sendBatch) {
            frame.copy(postSendBuf + m_writeSize, frame.size());
            m_writeSize += frame.size();
        }
        m_sendBatch.clear();
    } else {
        // A long frame stays whole in m_sendRemainder and m_sendOffset walks
        // it, so it is not copied again for every chunk.
        const size_t left = m_sendRemainder.size() - m_sendOffset;
        m_writeSize = left < PIPE_BUFFER_SIZE ? left : PIPE_BUFFER_SIZE;
        m_sendRemainder.copy(postSendBuf, m_writeSize, m_sendOffset);
        m_sendOffset += m_writeSize;
        if (m_sendOffset == m_sendRemainder.size()) ClearRemainder();
    }
    std::memset(postSendBuf + m_writeSize, 0, PIPE_BUFFER_SIZE - m_writeSize);

    std::memset(&m_writeOverlapped, 0, sizeof m_writeOverlapped);
    m_writeOverlapped.hEvent = m_events[EVENT_WRITE_DONE];
    if (WriteFile(m_pipe, postSendBuf, static_cast<DWORD>(m_writeSize), nullptr, &m_writeOverlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        m_writePending = true;
        return true;
    }
    m_writePending = false;
    return false;
}

// A frame left the send queue; under its lock.
void BaseMessageClient::ForgetQueued(size_t bytes)
{
    m_sendQueueBytes -= bytes < m_sendQueueBytes ? bytes : m_sendQueueBytes;
}

void BaseMessageClient::ClearRemainder()
{
    m_sendRemainder.clear();
    m_sendOffset = 0;
}

bool BaseMessageClient::ProcessRead()
{
    ResetEvent(m_events[EVENT_READ_DONE]);
    m_readPending = false;
    DWORD received = 0;
    if (!GetOverlappedResult(m_pipe, &m_readOverlapped, &received, TRUE) && received == 0) return false;
    if (std::memchr(postRecvBuf, 0, received) != nullptr)
        DE::DebugLog("BaseMessageClient::ProcessRead", "postRecvBuf's len low ret");
    m_recvBuffer.append(postRecvBuf, received);
    m_readSize = 0;
    ExtractMessage();
    return true;
}

void BaseMessageClient::ExtractMessage()
{
    CutFrames(m_recvBuffer, [this](std::string&& body) {
        m_recvBudget->Take(body.size());
        DE::AutoLock lock(&m_recvQueue);
        m_recvQueue.m_queue.push_back(std::move(body));
        SetEvent(m_events[EVENT_RECV_QUEUED]);
    });
}

// ---- registration ----

bool BaseMessageClient::RegisterModule(IPCMessageClient* owner, int32_t moduleId, Handler handler)
{
    ModuleEntry* entry = NewEntry(owner, moduleId, handler);
    if (entry == nullptr) return false;
    {
        ExclusiveLock lock(&m_moduleLock);
        m_moduleList.push_back(entry);
    }
    UpdatePidMid();
    return true;
}

void BaseMessageClient::RegisterPublisher(IPCMessageClient* owner, int32_t moduleId, Handler handler)
{
    ModuleEntry* entry = NewEntry(owner, moduleId, handler);
    if (entry == nullptr) return;
    ExclusiveLock lock(&m_publishLock);
    m_publishList.push_back(entry);
}

void BaseMessageClient::UnregisterModule(IPCMessageClient* owner)
{
    {
        ExclusiveLock lock(&m_moduleLock);
        RemoveEntryOf(m_moduleList, owner);
    }
    UpdatePidMid();
}

void BaseMessageClient::UnregisterPublisher(IPCMessageClient* owner)
{
    ExclusiveLock lock(&m_publishLock);
    RemoveEntryOf(m_publishList, owner);
}

// ---- routing and dispatch ----

bool BaseMessageClient::RouteMessage(std::shared_ptr<BasePacket> packet)
{
    if (packet->msgType == MSG_TYPE_PUBLISH || packet->toModuleId == BROADCAST_MODULE_ID) {
        // Refused whole: not delivered here when it cannot go to the pipe.
        if (!FitsOneFrame(*packet)) return false;
        DispatchRecvPackage(packet);
        return SendToPipe(std::move(packet));
    }
    SharedLock lock(&m_moduleLock);
    if (!ListsModule(m_moduleList, packet->toModuleId)) return SendToPipe(std::move(packet));
    const bool queued = DispatchRecvPackage(std::move(packet));
    if constexpr (kLocalPostAlwaysSent) return true;
    return queued;
}

bool BaseMessageClient::SendToPipe(std::shared_ptr<BasePacket> packet)
{
    if (!FitsOneFrame(*packet)) return false;
    std::string frame;
    PackMessage(packet, frame);
    if (frame.empty()) return false;
    DE::AutoLock lock(&m_sendQueue);
    if (frame.size() > m_bounds.queuedSendBytes - std::min(m_bounds.queuedSendBytes, m_sendQueueBytes)) return false;
    m_sendQueueBytes += frame.size();
    m_sendQueue.m_queue.push_back(std::move(frame));
    SetEvent(m_events[EVENT_SEND_QUEUED]);
    return true;
}

bool BaseMessageClient::DispatchRecvPackage(std::shared_ptr<BasePacket> packet)
{
    if (m_stop != 0) return false;
    auto* job = new (std::nothrow) JobParam;
    if (job == nullptr) return false;
    job->client = this;
    job->packet = std::move(packet);
    job->gate = m_jobGate;
    if (!QueueUserWorkItem(DispathJobProc, job, WT_EXECUTEDEFAULT)) {
        if constexpr (kLogsDeliveryFailures)
            DE::DebugLog("BaseMessageClient::DispatchRecvPackage", "QueueUserWorkItem error.code:",
                         static_cast<uint32_t>(GetLastError()));
        delete job;
        return false;
    }
    return true;
}

DWORD WINAPI DispathJobProc(LPVOID param)
{
    auto* job = static_cast<JobParam*>(param);
    if (job == nullptr) return 0;
    // A delivery that starts after its connection stopped is dropped unseen.
    if (job->gate->Enter()) {
        BaseMessageClient* client = job->client;
        const std::shared_ptr<BasePacket>& packet = job->packet;
        if (!client->CallHandlers(packet)) {
            if constexpr (kLogsDeliveryFailures)
                DE::DebugLog("DispathJobProc", "illegal messages moduleId not find:",
                             static_cast<uint32_t>(packet->toModuleId), ", msgId=",
                             static_cast<uint32_t>(packet->msgId));
        }
        client->WakeupReplyMsg(packet);
        job->gate->Leave();
    }
    delete job;
    return 0;
}

bool BaseMessageClient::HasLocalModule(int32_t moduleId)
{
    SharedLock lock(&m_moduleLock);
    return ListsModule(m_moduleList, moduleId);
}

bool BaseMessageClient::CallHandlers(const std::shared_ptr<BasePacket>& packet)
{
    if (packet->msgType == MSG_TYPE_PUBLISH) {
        SharedLock lock(&m_publishLock);
        for (ModuleEntry* entry : m_publishList) entry->handler(packet);
        return true;
    }
    SharedLock lock(&m_moduleLock);
    if (packet->toModuleId == BROADCAST_MODULE_ID) {
        for (ModuleEntry* entry : m_moduleList) entry->handler(packet);
        return true;
    }
    bool found = false;
    for (ModuleEntry* entry : m_moduleList) {
        if (entry->moduleId != packet->toModuleId) continue;
        found = true;
        entry->handler(packet);
    }
    return found;
}

void BaseMessageClient::WakeupReplyMsg(std::shared_ptr<BasePacket> packet)
{
    const int32_t msgId = packet->msgId;
    const int32_t uniqId = packet->uniqId;
    // The emptiness test is made under the lock too: the list is written by
    // other threads.
    DE::AutoLock lock(&m_replyWaitList);
    for (ReplyWait* waiter : m_replyWaitList.m_list) {
        bool match = false;
        if (msgId == MODULE_OFFLINE) {
            const std::string& data = packet->msgData;
            if (data.size() >= 4) {
                const auto gone = static_cast<int32_t>(LoadLittleEndian32(data.data()));
                match = waiter->request && gone == waiter->request->toModuleId;
            }
        } else {
            match = msgId == waiter->waitMsgId && uniqId == waiter->waitUniqId;
        }
        if (!match) continue;
        waiter->reply = packet;
        SetEvent(waiter->hEvent);
    }
}

void BaseMessageClient::UpdatePidMid(HandshakePlace place)
{
    std::shared_ptr<BasePacket> packet = MakePacket();
    if (!packet) return;
    packet->fromModuleId = static_cast<int32_t>(GetCurrentProcessId());
    packet->toModuleId = SERVICE_MODULE_ID;
    packet->msgId = MSG_UPDATE_PID_MID;
    std::string payload;
    {
        SharedLock lock(&m_moduleLock);
        for (ModuleEntry* entry : m_moduleList) {
            payload += std::to_string(entry->moduleId);
            payload += ' ';
        }
    }
    packet->msgData = std::move(payload);
    std::string frame;
    PackMessage(packet, frame);
    if (frame.empty()) return;
    DE::AutoLock lock(&m_sendQueue);
    auto& queue = m_sendQueue.m_queue;
    const auto older =
        m_queuedHandshake.empty() ? queue.end() : std::find(queue.begin(), queue.end(), m_queuedHandshake);
    // Never refused: it is small and there is at most one.
    m_sendQueueBytes += frame.size();
    m_queuedHandshake = frame;
    if (older != queue.end()) ForgetQueued(older->size());
    if (older != queue.end() && place == HandshakePlace::Queued) {
        // Frames queued since the older one must not go before the list
        // that replaces it.
        *older = std::move(frame);
    } else {
        if (older != queue.end()) queue.erase(older);
        if (place == HandshakePlace::First) {
            queue.push_front(std::move(frame));
        } else {
            queue.push_back(std::move(frame));
        }
    }
    SetEvent(m_events[EVENT_SEND_QUEUED]);
}
