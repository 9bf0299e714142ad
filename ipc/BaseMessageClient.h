// The library's one connection to the suite's service: the named pipe, its
// I/O and receive-processing threads, the send and receive queues, and the
// module lists that routing works on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc/JobParam.h"
#include "ipc/ModuleEntry.h"
#include "ipc/ReceiveBudget.h"
#include "ipc/ReplyWait.h"
#include "ipc/base/LockContainers.h"
#include "windows_api.h"

class BasePacket;
class IPCMessageClient;

#define SERVICE_PIPE_NAME L"\\\\.\\Pipe\\iQuillonAssistant"

constexpr DWORD PIPE_WAIT_TIMEOUT_MS = 1000;
constexpr DWORD RECONNECT_DELAY_MS = 1000;
// A connection that ends sooner than this after its connect is retried like a
// failed connect, after the reconnect delay: a service that accepts and closes
// at once would otherwise be reconnected to in a tight loop.
constexpr DWORD SHORT_CONNECTION_MS = 1000;
constexpr size_t PIPE_BUFFER_SIZE = 4096;
constexpr DWORD RECV_WAIT_TIMEOUT_MS = 30000;
constexpr DWORD THREAD_STOP_TIMEOUT_MS = 1000;

// Frames waiting for the pipe: past this many bytes a post is refused, so a
// service that does not read cannot grow the process without end.
constexpr size_t MAX_QUEUED_SEND_BYTES = 256u * 1024 * 1024;
// Messages received and not yet delivered: past this many bytes the pipe is
// not read until deliveries finish, so the service's writes wait instead of
// memory growing with callbacks slower than the pipe.
constexpr size_t MAX_UNDELIVERED_BYTES = 256u * 1024 * 1024;

struct ConnectionBounds {
    size_t queuedSendBytes = MAX_QUEUED_SEND_BYTES;
    size_t undeliveredBytes = MAX_UNDELIVERED_BYTES;
};
// The bounds of the library's connection: the defaults. Alone in its file, so
// that a test build of a host can link smaller ones in its place.
ConnectionBounds LibraryConnectionBounds();
// Longest wait of a synchronous request for its reply.
constexpr DWORD REPLY_WAIT_TIMEOUT_MS = 5000;

enum {
    EVENT_READ_DONE = 0,
    EVENT_WRITE_DONE = 1,
    EVENT_STOP = 2,
    EVENT_SEND_QUEUED = 3,
    EVENT_RECV_QUEUED = 4,
    EVENT_COUNT = 5,
};

DWORD WINAPI DispathJobProc(LPVOID param);

class BaseMessageClient {
public:
    using Handler = std::function<void(std::shared_ptr<BasePacket>)>;

    // The library's connection, created on first use and destroyed when the
    // library is detached.
    static BaseMessageClient* GetInstance();

    // Product code only uses GetInstance; tests build their own connection
    // to a pipe of their choice, and may retry a failed connect sooner or
    // give smaller bounds.
    explicit BaseMessageClient(const wchar_t* pipeName, DWORD reconnectDelayMs = RECONNECT_DELAY_MS,
                               ConnectionBounds bounds = {});
    ~BaseMessageClient();
    BaseMessageClient(const BaseMessageClient&) = delete;
    BaseMessageClient& operator=(const BaseMessageClient&) = delete;

    bool RegisterModule(IPCMessageClient* owner, int32_t moduleId, Handler handler);
    void RegisterPublisher(IPCMessageClient* owner, int32_t moduleId, Handler handler);
    void UnregisterModule(IPCMessageClient* owner);
    void UnregisterPublisher(IPCMessageClient* owner);

    // True when the packet went to the pipe's send queue, or for a local
    // destination whether its delivery was queued.
    bool RouteMessage(std::shared_ptr<BasePacket> packet);
    // False, with nothing queued, for a body no receiver takes (over
    // MAX_FRAME_BODY_SIZE) or when the send queue is at its bound.
    bool SendToPipe(std::shared_ptr<BasePacket> packet);
    bool DispatchRecvPackage(std::shared_ptr<BasePacket> packet);
    void WakeupReplyMsg(std::shared_ptr<BasePacket> packet);
    // Where a handshake goes in the send queue: a new connection starts with
    // it, so the service knows every module before their first frame.
    enum class HandshakePlace { Queued, First };
    // Queues the handshake naming every local module, in place of an older
    // one still waiting (which it makes worthless), and wakes the I/O thread:
    // until it leaves, the service drops what it has for a new module.
    void UpdatePidMid(HandshakePlace place = HandshakePlace::Queued);
    // Run by the destructor; afterwards every delivery is dropped.
    void StopThreads();

#if defined(TZ6_IPC_TZOFFICE)
    // Synchronous request and reply (TzOfficeSdk's build). A waiter is listed
    // before its request leaves, so an early answer is kept for it.
    ReplyWait* CreateReplyEvent(const std::shared_ptr<BasePacket>& request);
    // 1 when the packet reached a local module or its frame was queued, 0 otherwise.
    int RouteMessageSync(std::shared_ptr<BasePacket> packet);
    // The module handlers of a local destination, called on this thread.
    void DispatchLocalSync(std::shared_ptr<BasePacket> packet);
    // Waits up to REPLY_WAIT_TIMEOUT_MS; the reply, or empty. Frees the waiter.
    std::shared_ptr<BasePacket> WaitForMessage(ReplyWait* waiter);
    // Takes the waiter off the list and frees it; its reply when `answered`.
    std::shared_ptr<BasePacket> WithdrawReplyEvent(ReplyWait* waiter, bool answered);
    // Wakes the waiters of the module's requests without a reply and takes
    // them off the list, as a disconnect does for every waiter.
    void CutOffReplyWaiters(int32_t fromModuleId);
#endif

private:
    friend DWORD WINAPI DispathJobProc(LPVOID param);
    friend DWORD WINAPI PipeIoThreadProc(LPVOID param);
    friend DWORD WINAPI RecvProcessThreadProc(LPVOID param);
    // The tests' named seams into the queues, the waiter list and the lists.
    friend class BaseMessageClientTestAccess;

    DE::LockList<ReplyWait*> m_replyWaitList;
    std::atomic<int32_t> m_stop{0};
    HANDLE m_ioThread = nullptr;
    HANDLE m_recvThread = nullptr;
    HANDLE m_pipe = INVALID_HANDLE_VALUE;
    std::wstring m_pipeName;
    std::atomic<bool> m_connected{false};
    HANDLE m_events[EVENT_COUNT] = {};
    OVERLAPPED m_readOverlapped = {};
    OVERLAPPED m_writeOverlapped = {};
    bool m_readPending = false;
    bool m_writePending = false;
    char postRecvBuf[PIPE_BUFFER_SIZE] = {};
    char postSendBuf[PIPE_BUFFER_SIZE] = {};
    size_t m_readSize = 0;
    size_t m_writeSize = 0;
    std::string m_recvBuffer;
    std::string m_sendRemainder;  // the frame being written, from m_sendOffset on
    DE::LockQueue<std::string> m_recvQueue;
    DE::LockQueue<std::string> m_sendQueue;
    std::vector<ModuleEntry*> m_moduleList;
    std::vector<ModuleEntry*> m_publishList;
    SRWLOCK m_moduleLock;
    SRWLOCK m_publishLock;

    bool StartThreads();
    void PipeIoThread();
    void RecvProcessThread();
    bool Connect();
    bool WaitForPipe();
    void Disconnect();
    bool WritePending();
    bool ProcessRead();
    void ExtractMessage();
    void StopThread(HANDLE& thread);
    void AwaitAbandonedIo(HANDLE closedPipe, bool readPending, bool writePending);

    void ClearRemainder();
    void ResetIoState();

    // Takes the module-list lock shared for the look-up only.
    bool HasLocalModule(int32_t moduleId);
    // Calls the handlers a packet is for, holding their list's lock shared;
    // false when it names a module that has no entry.
    bool CallHandlers(const std::shared_ptr<BasePacket>& packet);

    void ForgetQueued(size_t bytes);

    size_t m_sendOffset = 0;
    // Short frames taken from m_sendQueue for the chunk being built (pipe I/O thread).
    std::vector<std::string> m_sendBatch;
    const DWORD m_reconnectDelayMs;
    const ConnectionBounds m_bounds;
    // Both under m_sendQueue's lock: the bytes of its frames, and the last
    // handshake queued (it may have left since).
    size_t m_sendQueueBytes = 0;
    std::string m_queuedHandshake;
    std::shared_ptr<ReceiveBudget> m_recvBudget;
    // Work items already queued hold it after the connection is gone.
    std::shared_ptr<JobGate> m_jobGate;
};
