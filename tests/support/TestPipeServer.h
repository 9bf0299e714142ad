// A named-pipe server for tests, built only on the platform's server calls,
// so it behaves alike on Linux and on Windows.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "windows_api.h"

namespace tz6test {

class TestPipeServer {
public:
    TestPipeServer() = default;
    ~TestPipeServer();
    TestPipeServer(const TestPipeServer&) = delete;
    TestPipeServer& operator=(const TestPipeServer&) = delete;

    // What becomes of a client once accepted: served, (a service that fails
    // at once) disconnected there and then, or (a service that stopped
    // reading) kept connected with nothing ever read.
    enum class Accepted { Serve, DropAtOnce, NeverRead };

    // Serves `pipeName` (e.g. L"\\\\.\\pipe\\name") until Stop, accepting up to
    // maxConnections clients, each on its own instance. The first instance
    // exists when Start returns. Connections are numbered from 0 in accept order.
    bool Start(const std::wstring& pipeName, size_t maxConnections = 1, Accepted accepted = Accepted::Serve);
    // Drops every connection and removes the pipe. Received bytes stay readable until the next Start.
    void Stop();

    size_t ConnectionCount() const;
    bool WaitForConnections(size_t count, DWORD timeoutMs) const;
    // Every byte received on the connection so far.
    std::string Received(size_t connection) const;
    bool WaitForBytes(size_t connection, size_t count, DWORD timeoutMs) const;
    // True once the client has closed its end (or the connection was dropped).
    bool WaitForClosed(size_t connection, DWORD timeoutMs) const;
    // Writes all of `bytes` to the client; false when the connection is gone.
    bool Send(size_t connection, std::string_view bytes);
    // Disconnects the client and closes this end.
    void Drop(size_t connection);

private:
    struct Connection {
        HANDLE pipe = INVALID_HANDLE_VALUE;
        HANDLE stop = nullptr;
        OVERLAPPED read{};
        char buffer[4096];
        std::string received;
        bool closed = false;
        bool readOutstanding = false;  // the reader left with its read still pending
        std::thread reader;
    };

    void AcceptLoop(HANDLE first);
    void ReadLoop(Connection* connection);
    void Close(Connection* connection);
    // Waits until `done` holds, under mutex_.
    template <class F>
    bool WaitUntil(DWORD timeoutMs, F done) const;

    std::wstring name_;
    size_t maxConnections_ = 0;
    Accepted accepted_ = Accepted::Serve;
    HANDLE stop_ = nullptr;
    OVERLAPPED accept_{};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Connection>> connections_;
};

// A name no other test run uses at the same time: it carries the process id.
std::wstring UniquePipeName(const std::wstring& stem);

}  // namespace tz6test
