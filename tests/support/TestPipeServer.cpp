#include "tests/support/TestPipeServer.h"

#include <atomic>
#include <chrono>

namespace tz6test {
namespace {

constexpr DWORD kBufferSize = 65536;

// Overlapped mode lets connects and reads be waited for together with a stop event. Returns
// INVALID_HANDLE_VALUE on failure.
HANDLE NewInstance(const std::wstring& name)
{
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, kBufferSize,
                            kBufferSize, 0, nullptr);
}

}  // namespace

std::wstring UniquePipeName(const std::wstring& stem)
{
    // The serial separates names made within one process. In process 77, a first call with stem
    // "a" ends in "tz6test-a-77-1".
    static std::atomic<int> serial{0};
    return L"\\\\.\\pipe\\tz6test-" + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++serial);
}

TestPipeServer::~TestPipeServer()
{
    Stop();
}

bool TestPipeServer::Start(const std::wstring& pipeName, size_t maxConnections, Accepted accepted)
{
    Stop();
    HANDLE first = NewInstance(pipeName);
    if (first == INVALID_HANDLE_VALUE) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.clear();
    }
    name_ = pipeName;
    maxConnections_ = maxConnections;
    accepted_ = accepted;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    accept_ = OVERLAPPED{};
    accept_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    acceptor_ = std::thread([this, first] { AcceptLoop(first); });
    return true;
}

void TestPipeServer::Stop()
{
    // Makes Stop harmless before any Start and when repeated, as the destructor may do.
    if (!acceptor_.joinable()) return;
    SetEvent(stop_);
    // Once the acceptor has ended, no connection can be added after the list is copied.
    acceptor_.join();
    std::vector<Connection*> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& c : connections_) all.push_back(c.get());
    }
    // Called without mutex_, because Close joins a reader that may need the lock to finish, and
    // then takes it itself.
    for (Connection* c : all) Close(c);
    CloseHandle(accept_.hEvent);
    CloseHandle(stop_);
    stop_ = nullptr;
}

void TestPipeServer::AcceptLoop(HANDLE instance)
{
    for (size_t accepted = 0;; ++accepted) {
        if (accepted == maxConnections_) {
            if (instance != INVALID_HANDLE_VALUE) CloseHandle(instance);  // made ready for a client dropped at once
            WaitForSingleObject(stop_, INFINITE);
            return;
        }
        if (instance == INVALID_HANDLE_VALUE) instance = NewInstance(name_);
        if (instance == INVALID_HANDLE_VALUE) return;
        bool connected = ConnectNamedPipe(instance, &accept_) != FALSE;
        const DWORD error = GetLastError();
        if (!connected && error == ERROR_PIPE_CONNECTED) connected = true;
        if (!connected && error == ERROR_IO_PENDING) {
            const HANDLE events[2] = {accept_.hEvent, stop_};
            if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                CloseHandle(instance);  // cancels the connect; its completion still sets the event
                WaitForSingleObject(accept_.hEvent, 5000);
                return;
            }
            DWORD unused = 0;
            connected = GetOverlappedResult(instance, &accept_, &unused, FALSE) != FALSE;
        }
        if (!connected) {
            CloseHandle(instance);
            instance = INVALID_HANDLE_VALUE;
            continue;
        }
        auto connection = std::make_unique<Connection>();
        if (accepted_ == Accepted::DropAtOnce) {
            // The next instance listens first, as a service's would, so a
            // client may come straight back.
            const HANDLE next = NewInstance(name_);
            DisconnectNamedPipe(instance);
            CloseHandle(instance);
            instance = next;
            connection->closed = true;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.push_back(std::move(connection));
            }
            changed_.notify_all();
            continue;
        }
        connection->pipe = instance;
        connection->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        connection->read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Connection* raw = connection.get();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections_.push_back(std::move(connection));
            if (accepted_ == Accepted::Serve) raw->reader = std::thread([this, raw] { ReadLoop(raw); });
        }
        changed_.notify_all();
        instance = INVALID_HANDLE_VALUE;
    }
}

void TestPipeServer::ReadLoop(Connection* c)
{
    for (;;) {
        // The event is signalled whether the read completes at once or later, so both cases go
        // through the wait below.
        BOOL ok = ReadFile(c->pipe, c->buffer, sizeof(c->buffer), nullptr, &c->read);
        if (!ok && GetLastError() != ERROR_IO_PENDING) break;
        const HANDLE events[2] = {c->read.hEvent, c->stop};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // The pending read still refers to c->buffer and c->read, so neither may be freed yet.
            c->readOutstanding = true;  // Close ends it
            return;
        }
        DWORD n = 0;
        ok = GetOverlappedResult(c->pipe, &c->read, &n, FALSE);
        // A failed or empty read ends the loop and marks the connection closed; bytes already
        // received are kept.
        if (!ok || n == 0) break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c->received.append(c->buffer, n);
        }
        changed_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        c->closed = true;
    }
    changed_.notify_all();
}

void TestPipeServer::Close(Connection* c)
{
    if (c->pipe == INVALID_HANDLE_VALUE) return;
    SetEvent(c->stop);
    if (c->reader.joinable()) c->reader.join();
    DisconnectNamedPipe(c->pipe);
    CloseHandle(c->pipe);
    // A read still outstanding completes (aborted) and sets its event; c->read stays alive till then.
    if (c->readOutstanding) WaitForSingleObject(c->read.hEvent, 5000);
    CloseHandle(c->read.hEvent);
    CloseHandle(c->stop);
    std::lock_guard<std::mutex> lock(mutex_);
    c->pipe = INVALID_HANDLE_VALUE;
    c->closed = true;
    changed_.notify_all();
}

template <class F>
bool TestPipeServer::WaitUntil(DWORD timeoutMs, F done) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition runs with mutex_ held, so it must not call a method that locks it. The result
    // is false if it still fails at the timeout.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

size_t TestPipeServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

bool TestPipeServer::WaitForConnections(size_t count, DWORD timeoutMs) const
{
    return WaitUntil(timeoutMs, [&] { return connections_.size() >= count; });
}

std::string TestPipeServer::Received(size_t connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < connections_.size() ? connections_[connection]->received : std::string();
}

bool TestPipeServer::WaitForBytes(size_t connection, size_t count, DWORD timeoutMs) const
{
    return WaitUntil(timeoutMs, [&] {
        // The index is checked first because a test may wait on a connection that has not been
        // accepted yet.
        return connection < connections_.size() && connections_[connection]->received.size() >= count;
    });
}

bool TestPipeServer::WaitForClosed(size_t connection, DWORD timeoutMs) const
{
    return WaitUntil(timeoutMs, [&] { return connection < connections_.size() && connections_[connection]->closed; });
}

bool TestPipeServer::Send(size_t connection, std::string_view bytes)
{
    HANDLE pipe;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection >= connections_.size()) return false;
        pipe = connections_[connection]->pipe;
    }
    if (pipe == INVALID_HANDLE_VALUE) return false;
    // A separate OVERLAPPED and event let the write proceed while the reader has its own read
    // pending on the same pipe.
    OVERLAPPED write{};
    write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    BOOL ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write);
    DWORD n = 0;
    // Blocks until the write has finished, so the local structure and the caller's bytes outlive
    // it.
    if (ok || GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(pipe, &write, &n, TRUE);
    CloseHandle(write.hEvent);
    return ok && n == bytes.size();
}

void TestPipeServer::Drop(size_t connection)
{
    Connection* c;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connection >= connections_.size()) return;
        c = connections_[connection].get();
    }
    // The lock is released by now; holding it would deadlock with a reader that needs it before it
    // can be joined.
    Close(c);
}

}  // namespace tz6test
