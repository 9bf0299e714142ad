#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "reactor.h"
#include "text.h"
#include "waitable.h"

namespace winport::detail {
namespace {

// NTSTATUS values kept in OVERLAPPED::Internal, as Windows keeps them.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = 0x103;

ULONG_PTR StatusOf(DWORD error)
{
    switch (error) {
    case ERROR_SUCCESS: return kStatusSuccess;
    case ERROR_BROKEN_PIPE: return 0xC000014B;
    case ERROR_OPERATION_ABORTED: return 0xC0000120;
    case ERROR_PIPE_NOT_CONNECTED: return 0xC00000B0;
    case ERROR_NO_DATA: return 0xC00000B1;
    default: return 0xC0000001;
    }
}

DWORD ErrorOf(ULONG_PTR status)
{
    switch (status) {
    case kStatusSuccess: return ERROR_SUCCESS;
    case 0xC000014B: return ERROR_BROKEN_PIPE;
    case 0xC0000120: return ERROR_OPERATION_ABORTED;
    case 0xC00000B0: return ERROR_PIPE_NOT_CONNECTED;
    case 0xC00000B1: return ERROR_NO_DATA;
    default: return 31;  // ERROR_GEN_FAILURE
    }
}

// The status is published last, so whoever sees it completed also sees the count.
void Publish(LPOVERLAPPED ov, ULONG_PTR status, DWORD bytes)
{
    std::atomic_ref<ULONG_PTR>(ov->InternalHigh).store(bytes, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(ov->Internal).store(status, std::memory_order_release);
}

// Says once per folder why it was refused: without the line a client would
// retry for ever in silence.
void ReportRefusedFolder(const std::string& folder)
{
    static std::mutex lock;
    static std::string* reported = new std::string;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (*reported == folder) return;
        *reported = folder;
    }
    const std::string line =
        "winport: pipe folder " + folder + " refused: not a directory of this user closed to group and others\n";
    OutputDebugStringA(line.c_str());
}

// $WINPORT_PIPE_DIR as given; else a folder of this user's own: under
// $XDG_RUNTIME_DIR, which nobody else can create, or /tmp/winport-<uid>.
DWORD PipeFolder(std::string& folder)
{
    if (const char* dir = std::getenv("WINPORT_PIPE_DIR"); dir != nullptr && *dir != '\0') {
        folder = dir;
        return ERROR_SUCCESS;
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        folder = std::string(runtime) + "/winport";
    } else {
        folder = "/tmp/winport-" + std::to_string(getuid());
    }
    if (mkdir(folder.c_str(), 0700) == 0) chmod(folder.c_str(), 0700);  // whatever the umask
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
    // Another user's folder could hand our clients to a stranger's server.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        ReportRefusedFolder(folder);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

// What a named pipe's default access list gives on Windows: a client talks
// only to a server of its own user or of the system (root), a server only to
// clients of its own user.
bool PeerIsTrusted(int fd, bool serverSide)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
    return peer.uid == getuid() || (!serverSide && peer.uid == 0);
}

// The next pending client of a trusted user; others are turned away.
int AcceptTrusted(int listenFd)
{
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0 || PeerIsTrusted(fd, true)) return fd;
        close(fd);
    }
}

// The socket path of a pipe name, by the rule in pipes.h.
DWORD PipePath(LPCWSTR name, sockaddr_un& address)
{
    static constexpr std::wstring_view kPrefix = L"\\\\.\\pipe\\";
    if (name == nullptr) return ERROR_INVALID_NAME;
    std::wstring text(name);
    if (text.size() < kPrefix.size()) return ERROR_FILE_NOT_FOUND;
    for (auto& c : text) {
        if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    }
    if (std::wstring_view(text).substr(0, kPrefix.size()) != kPrefix) return ERROR_FILE_NOT_FOUND;
    const std::string leaf = WideToUtf8(text.data() + kPrefix.size(), text.size() - kPrefix.size());
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) return ERROR_INVALID_NAME;
    std::string folder;
    if (DWORD error = PipeFolder(folder); error != ERROR_SUCCESS) return error;
    const std::string path = folder + "/" + leaf;
    if (path.size() >= sizeof(address.sun_path)) return ERROR_INVALID_NAME;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    return ERROR_SUCCESS;
}

class Listener;

// One end of a pipe: a client's handle, or a server instance.
class PipeEnd : public Pollable {
public:
    static constexpr uint32_t kType = kPipeType;
    PipeEnd(bool overlapped, Listener* listener);
    ~PipeEnd() override;

    void OnClose() override;
    void OnReady(uint32_t events) override;
    bool Watch(int op, uint64_t ticket, int& fd, short& events) override;
    void Polled(int op, uint64_t ticket, bool ready) override;

    bool IsServer() const { return listener_ != nullptr; }
    bool Overlapped() const { return overlapped_; }
    BOOL StartIo(bool isRead, void* buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED ov);
    BOOL StartConnect(LPOVERLAPPED ov);
    BOOL Disconnect();

    // Under the listener table's lock and then mutex_.
    void Attach(int fd);
    void FinishConnect();

    std::mutex mutex_;

private:
    struct Op {
        bool pending = false;
        LPOVERLAPPED ov = nullptr;
        char* buffer = nullptr;
        DWORD length = 0;
        DWORD done = 0;
        uint64_t ticket = 0;  // tells this operation from earlier ones
        bool bound = false;   // BindIo'd to its event
        int watchers = 0;     // waits polling its socket right now
    };
    enum class State { Listening, Connected, Disconnected };
    static constexpr DWORD kWouldBlock = 0xFFFFFFFFu;

    DWORD Attempt(bool isRead, Op& op);
    void Complete(Op& op, DWORD error);
    void Rearm();
    // Ends every pending operation with `error` and drops the peer. Under
    // TableLock() (for a server end) and then mutex_.
    void Teardown(DWORD error);

    const bool overlapped_;
    Listener* const listener_;  // referenced; null for a client end
    int fd_ = -1;
    uint64_t key_ = 0;
    uint32_t armed_ = 0;  // the events the reactor watches for us
    uint64_t tickets_ = 0;
    State state_;
    Op read_, write_, connect_;
};

// The listening socket that every instance of one name shares.
class Listener : public Pollable {
public:
    Listener(int fd, std::string path, DWORD maxInstances, struct stat bound)
        : fd_(fd), path_(std::move(path)), maxInstances_(maxInstances), bound_(bound)
    {
        key_ = ReactorAdd(fd_, this);
    }

    void OnReady(uint32_t events) override;

    // Under TableLock().
    int TakeClient()
    {
        if (!spare_.empty()) {
            const int fd = spare_.front();
            spare_.pop_front();
            return fd;
        }
        return AcceptTrusted(fd_);
    }
    void AddWaiter(PipeEnd* end)
    {
        end->AddRef();
        waiting_.push_back(Ref<PipeEnd>::Adopt(end));
        ReactorArm(fd_, key_, EPOLLIN);
    }
    void RemoveWaiter(PipeEnd* end)
    {
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->get() == end) {
                waiting_.erase(it);
                return;
            }
        }
    }
    bool AddInstance()
    {
        if (instances_ >= maxInstances_) return false;
        ++instances_;
        return true;
    }
    void RemoveInstance();

private:
    int fd_;
    uint64_t key_;
    const std::string path_;
    const DWORD maxInstances_;
    const struct stat bound_;
    DWORD instances_ = 0;
    std::deque<Ref<PipeEnd>> waiting_;  // instances with a pending ConnectNamedPipe, oldest first
    std::deque<int> spare_;             // accepted while nobody waited (never so far; kept safe)
};

// Never destroyed, like every process-wide object of this layer.
std::mutex& TableLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<std::string, Listener*>& Listeners()
{
    static auto* listeners = new std::map<std::string, Listener*>;
    return *listeners;
}

void Listener::OnReady(uint32_t)
{
    std::lock_guard<std::mutex> table(TableLock());
    if (fd_ < 0) return;
    while (!waiting_.empty()) {
        const int fd = AcceptTrusted(fd_);
        if (fd < 0) break;
        Ref<PipeEnd> end = std::move(waiting_.front());
        waiting_.pop_front();
        std::lock_guard<std::mutex> lock(end->mutex_);
        end->Attach(fd);
        end->FinishConnect();
    }
    if (!waiting_.empty()) ReactorArm(fd_, key_, EPOLLIN);
}

void Listener::RemoveInstance()
{
    if (--instances_ > 0) return;
    Listeners().erase(path_);
    ReactorRemove(fd_, key_);
    for (int fd : spare_) close(fd);
    spare_.clear();
    // Unlink only our own socket: another server may have replaced it since.
    struct stat now;
    if (stat(path_.c_str(), &now) == 0 && now.st_dev == bound_.st_dev && now.st_ino == bound_.st_ino) {
        unlink(path_.c_str());
    }
    close(fd_);
    fd_ = -1;
    Release();  // the table's reference
}

PipeEnd::PipeEnd(bool overlapped, Listener* listener)
    : Pollable(kType), overlapped_(overlapped), listener_(listener), state_(listener ? State::Listening : State::Connected)
{
    if (listener_) listener_->AddRef();
}

PipeEnd::~PipeEnd()
{
    if (fd_ >= 0) close(fd_);
    if (listener_) listener_->Release();
}

void PipeEnd::Attach(int fd)
{
    fd_ = fd;
    key_ = ReactorAdd(fd_, this);
    armed_ = 0;
    state_ = State::Connected;
}

void PipeEnd::FinishConnect()
{
    if (connect_.pending) Complete(connect_, ERROR_SUCCESS);
}

void PipeEnd::Complete(Op& op, DWORD error)
{
    op.pending = false;
    Publish(op.ov, StatusOf(error), op.done);
    if (op.bound) {
        UnbindIo(op.ov->hEvent, this, op.ticket);
        op.bound = false;
    }
    SetEvent(op.ov->hEvent);
}

DWORD PipeEnd::Attempt(bool isRead, Op& op)
{
    for (;;) {
        if (!isRead && op.done == op.length) return ERROR_SUCCESS;
        const size_t left = op.length - op.done;
        const ssize_t n = isRead ? recv(fd_, op.buffer, left, MSG_DONTWAIT)
                                 : send(fd_, op.buffer + op.done, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            op.done += static_cast<DWORD>(n);
            if (isRead) return ERROR_SUCCESS;
            continue;
        }
        if (n == 0 && isRead) return op.length == 0 ? ERROR_SUCCESS : ERROR_BROKEN_PIPE;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        return (!isRead && errno == EPIPE) ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
    }
}

// The reactor watches the pending operations no wait watches. Were it armed
// for one a wait polls, the peer's write would wake both threads and they
// would then meet on mutex_: three wake-ups for one completion.
void PipeEnd::Rearm()
{
    uint32_t events = 0;
    if (read_.pending && read_.watchers == 0) events |= EPOLLIN | EPOLLRDHUP;
    if (write_.pending && write_.watchers == 0) events |= EPOLLOUT;
    if (events == armed_ || fd_ < 0) return;
    ReactorArm(fd_, key_, events);
    armed_ = events;
}

bool PipeEnd::Watch(int op, uint64_t ticket, int& fd, short& events)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Op& o = op == 0 ? read_ : write_;
    if (!o.pending || o.ticket != ticket || fd_ < 0) return false;
    ++o.watchers;
    Rearm();
    fd = fd_;
    events = op == 0 ? POLLIN | POLLRDHUP : POLLOUT;
    return true;
}

void PipeEnd::Polled(int op, uint64_t ticket, bool ready)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Op& o = op == 0 ? read_ : write_;
    // Ended meanwhile (a later operation has watchers of its own).
    if (!o.pending || o.ticket != ticket) return;
    --o.watchers;
    if (ready && fd_ >= 0) {
        const DWORD error = Attempt(op == 0, o);
        if (error != kWouldBlock) Complete(o, error);
    }
    // Left pending with nobody watching: back to the reactor.
    Rearm();
}

BOOL PipeEnd::StartIo(bool isRead, void* buffer, DWORD length, LPDWORD bytes, LPOVERLAPPED ov)
{
    if (bytes != nullptr) *bytes = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    DWORD error = ERROR_SUCCESS;
    if (state_ == State::Listening) error = ERROR_PIPE_LISTENING;
    else if (state_ == State::Disconnected || fd_ < 0) error = ERROR_PIPE_NOT_CONNECTED;
    Op& op = isRead ? read_ : write_;
    if (error == ERROR_SUCCESS && op.pending) error = ERROR_BUSY;
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // As on Windows, the event is reset when the operation starts.
    ResetEvent(ov->hEvent);
    op.ov = ov;
    op.buffer = static_cast<char*>(buffer);
    op.length = length;
    op.done = 0;
    error = Attempt(isRead, op);
    if (error == kWouldBlock) {
        Publish(ov, kStatusPending, 0);
        op.pending = true;
        op.ticket = ++tickets_;
        op.watchers = 0;
        op.bound = true;
        BindIo(ov->hEvent, this, isRead ? 0 : 1, op.ticket);
        Rearm();
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (bytes != nullptr) *bytes = op.done;
    Complete(op, ERROR_SUCCESS);
    return TRUE;
}

// A call without an OVERLAPPED (or on a handle opened without
// FILE_FLAG_OVERLAPPED) waits for its own completion: `start` runs on an
// OVERLAPPED of this call's own. A caller's OVERLAPPED, when given, then
// reports the outcome too.
template <class Start>
BOOL RunToCompletion(Start start, LPDWORD bytes, LPOVERLAPPED userOv)
{
    OVERLAPPED own{};
    own.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (own.hEvent == nullptr) return FALSE;
    BOOL ok = start(&own);
    if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(nullptr, &own, bytes, TRUE);
    const DWORD error = GetLastError();
    CloseHandle(own.hEvent);
    if (userOv != nullptr) {
        Publish(userOv, StatusOf(ok ? ERROR_SUCCESS : error), static_cast<DWORD>(own.InternalHigh));
        if (userOv->hEvent != nullptr) SetEvent(userOv->hEvent);
    }
    SetLastError(error);
    return ok;
}

void PipeEnd::OnReady(uint32_t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = 0;  // one-shot: reported, so no longer watched
    if (fd_ < 0) return;
    for (bool isRead : {true, false}) {
        Op& op = isRead ? read_ : write_;
        if (!op.pending) continue;
        const DWORD error = Attempt(isRead, op);
        if (error != kWouldBlock) Complete(op, error);
    }
    Rearm();
}

void PipeEnd::Teardown(DWORD error)
{
    if (IsServer()) {
        listener_->RemoveWaiter(this);
        if (connect_.pending) Complete(connect_, error);
    }
    if (read_.pending) Complete(read_, error);
    if (write_.pending) Complete(write_, error);
    if (fd_ >= 0) {
        ReactorRemove(fd_, key_);
        close(fd_);
        fd_ = -1;
        armed_ = 0;
    }
    state_ = State::Disconnected;
}

BOOL PipeEnd::StartConnect(LPOVERLAPPED ov)
{
    std::lock_guard<std::mutex> table(TableLock());
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::Connected) {
        SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    if (connect_.pending) {
        SetLastError(ERROR_BUSY);
        return FALSE;
    }
    state_ = State::Listening;
    if (const int fd = listener_->TakeClient(); fd >= 0) {
        Attach(fd);
        SetLastError(ERROR_PIPE_CONNECTED);  // a client came before the call, as Windows reports it
        return FALSE;
    }
    ResetEvent(ov->hEvent);
    connect_ = Op{};
    connect_.ov = ov;
    connect_.pending = true;
    Publish(ov, kStatusPending, 0);
    listener_->AddWaiter(this);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL PipeEnd::Disconnect()
{
    std::lock_guard<std::mutex> table(TableLock());
    std::lock_guard<std::mutex> lock(mutex_);
    Teardown(ERROR_PIPE_NOT_CONNECTED);
    return TRUE;
}

void PipeEnd::OnClose()
{
    if (!IsServer()) {
        std::lock_guard<std::mutex> lock(mutex_);
        Teardown(ERROR_OPERATION_ABORTED);
        return;
    }
    std::lock_guard<std::mutex> table(TableLock());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Teardown(ERROR_OPERATION_ABORTED);
    }
    listener_->RemoveInstance();
}

Ref<PipeEnd> LookupPipe(HANDLE handle)
{
    return Lookup<PipeEnd>(handle);
}

// A listening socket bound to `address`, replacing a stale socket file that no server listens on.
DWORD Listen(const sockaddr_un& address, int& fd)
{
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    auto bindIt = [&] { return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0; };
    bool bound = bindIt();
    if (!bound && errno == EADDRINUSE) {
        // Only a socket is ours to replace; a file or link there is somebody's data.
        struct stat st;
        if (lstat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            close(fd);
            return ERROR_ACCESS_DENIED;
        }
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
                           errno != ECONNREFUSED;
        close(probe);
        if (alive) {
            close(fd);
            return ERROR_PIPE_BUSY;  // served by another process
        }
        unlink(address.sun_path);
        bound = bindIt();
    }
    if (!bound) {
        const DWORD error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        close(fd);
        return error;
    }
    if (listen(fd, SOMAXCONN) != 0) {
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace winport::detail

using winport::detail::PipeEnd;
using winport::detail::Ref;

HANDLE CreateFileW(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flagsAndAttributes, HANDLE)
{
    sockaddr_un address;
    if (DWORD error = winport::detail::PipePath(name, address); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // A socket file nobody listens on is a pipe that no longer exists.
        const DWORD error = (errno == EAGAIN)   ? ERROR_PIPE_BUSY
                            : (errno == EACCES) ? ERROR_ACCESS_DENIED
                                                : ERROR_FILE_NOT_FOUND;
        close(fd);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (!winport::detail::PeerIsTrusted(fd, false)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* end = new (std::nothrow) PipeEnd((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, nullptr);
    if (end == nullptr) {
        close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    {
        std::lock_guard<std::mutex> lock(end->mutex_);
        end->Attach(fd);
    }
    const HANDLE handle = winport::detail::InsertHandle(end);
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

BOOL WaitNamedPipeW(LPCWSTR name, DWORD)
{
    sockaddr_un address;
    if (DWORD error = winport::detail::PipePath(name, address); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    struct stat st;
    if (stat(address.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL SetNamedPipeHandleState(HANDLE pipe, LPDWORD mode, LPDWORD, LPDWORD)
{
    if (!winport::detail::LookupPipe(pipe)) return FALSE;
    if (mode != nullptr && *mode != (PIPE_READMODE_BYTE | PIPE_WAIT)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    Ref<PipeEnd> end = winport::detail::LookupPipe(file);
    if (!end) return FALSE;
    if (overlapped == nullptr || !end->Overlapped()) {
        return winport::detail::RunToCompletion(
            [&](LPOVERLAPPED own) { return end->StartIo(true, buffer, bytesToRead, nullptr, own); }, bytesRead,
            overlapped);
    }
    return end->StartIo(true, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    Ref<PipeEnd> end = winport::detail::LookupPipe(file);
    if (!end) return FALSE;
    // The buffer is only read; the shared path takes it as writable.
    void* data = const_cast<void*>(buffer);
    if (overlapped == nullptr || !end->Overlapped()) {
        return winport::detail::RunToCompletion(
            [&](LPOVERLAPPED own) { return end->StartIo(false, data, bytesToWrite, nullptr, own); }, bytesWritten,
            overlapped);
    }
    return end->StartIo(false, data, bytesToWrite, bytesWritten, overlapped);
}

BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED ov, LPDWORD bytes, BOOL wait)
{
    auto status = [ov] { return std::atomic_ref<ULONG_PTR>(ov->Internal).load(std::memory_order_acquire); };
    // Waits once: an event set by someone else leaves the operation incomplete, as on Windows.
    if (status() == winport::detail::kStatusPending && wait) WaitForSingleObject(ov->hEvent, INFINITE);
    const ULONG_PTR now = status();
    if (now == winport::detail::kStatusPending) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (bytes != nullptr) *bytes = static_cast<DWORD>(std::atomic_ref<ULONG_PTR>(ov->InternalHigh).load(std::memory_order_relaxed));
    if (now == winport::detail::kStatusSuccess) return TRUE;
    SetLastError(winport::detail::ErrorOf(now));
    return FALSE;
}

BOOL FlushFileBuffers(HANDLE file)
{
    return winport::detail::LookupPipe(file) ? TRUE : FALSE;
}

HANDLE CreateNamedPipeW(LPCWSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD, DWORD, DWORD,
                        LPSECURITY_ATTRIBUTES)
{
    using namespace winport::detail;
    sockaddr_un address;
    if (DWORD error = PipePath(name, address); error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (pipeMode != (PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> table(TableLock());
    const std::string path = address.sun_path;
    Listener*& listener = Listeners()[path];
    if (listener == nullptr) {
        int fd = -1;
        struct stat bound {};
        DWORD error = Listen(address, fd);
        if (error == ERROR_SUCCESS && stat(path.c_str(), &bound) != 0) error = ERROR_ACCESS_DENIED;
        if (error == ERROR_SUCCESS) listener = new (std::nothrow) Listener(fd, path, maxInstances, bound);
        if (listener == nullptr) {
            Listeners().erase(path);
            if (fd >= 0) close(fd);
            SetLastError(error == ERROR_SUCCESS ? ERROR_NOT_ENOUGH_MEMORY : error);
            return INVALID_HANDLE_VALUE;
        }
    }
    if (!listener->AddInstance()) {
        SetLastError(ERROR_PIPE_BUSY);
        return INVALID_HANDLE_VALUE;
    }
    auto* end = new (std::nothrow) PipeEnd((openMode & FILE_FLAG_OVERLAPPED) != 0, listener);
    if (end == nullptr) {
        listener->RemoveInstance();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = InsertHandle(end);
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped)
{
    Ref<PipeEnd> end = winport::detail::LookupPipe(pipe);
    if (!end) return FALSE;
    if (!end->IsServer()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    if (overlapped != nullptr && end->Overlapped()) return end->StartConnect(overlapped);
    return winport::detail::RunToCompletion([&](LPOVERLAPPED own) { return end->StartConnect(own); }, nullptr,
                                            nullptr);
}

BOOL DisconnectNamedPipe(HANDLE pipe)
{
    Ref<PipeEnd> end = winport::detail::LookupPipe(pipe);
    if (!end) return FALSE;
    if (!end->IsServer()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return end->Disconnect();
}
