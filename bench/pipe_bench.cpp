// The connection's pipe path, in one run:
//  (a) RouteMessage through the pipe to a reading peer, messages/s and MB/s;
//  (b) the ceiling: the same bytes as a plain loop of 4096-byte writes;
//  (c) a Node.js net client framing the same messages in JavaScript;
//  (d) round trips through a local echo peer, p50 and p99.
// Usage: pipe_bench [path to pipe_bench_client.js]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/Frame.h"
#include "windows_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRemoteModule = 0x1440000;
constexpr int32_t kLocalModule = 0x1450000;

std::wstring PipeName(const char* what)
{
    static int serial = 0;
    std::string leaf = "tz6bench-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++serial);
    return L"\\\\.\\pipe\\" + std::wstring(leaf.begin(), leaf.end());
}

std::string Narrow(const std::wstring& w)
{
    return std::string(w.begin(), w.end());
}

std::shared_ptr<BasePacket> Message(size_t payload, int32_t to = kRemoteModule, int32_t msgId = 0x1440010)
{
    auto p = MakePacket();
    p->toModuleId = to;
    p->fromModuleId = kLocalModule;
    p->msgId = msgId;
    p->msgType = -1;
    p->reserved = -1;
    p->msgData.assign(payload, 'm');
    return p;
}

size_t FrameSize(size_t payload)
{
    return FRAME_HEADER_SIZE + 44 + payload;
}

// One server instance that reads (and optionally echoes) everything.
class Peer {
public:
    Peer(const std::wstring& name, bool echo) : m_echo(echo)
    {
        m_pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                  1 << 16, 1 << 16, 0, nullptr);
        m_thread = std::thread([this] { Run(); });
    }
    ~Peer()
    {
        DisconnectNamedPipe(m_pipe);
        m_thread.join();
        CloseHandle(m_pipe);
    }
    uint64_t Bytes() const { return m_bytes.load(std::memory_order_acquire); }
    Clock::time_point FirstByte() const { return m_first; }
    void WaitFor(uint64_t total) const
    {
        while (Bytes() < total) std::this_thread::yield();
    }

private:
    void Run()
    {
        ConnectNamedPipe(m_pipe, nullptr);
        std::vector<char> buffer(1 << 16);
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(m_pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) return;
            if (m_bytes.load(std::memory_order_relaxed) == 0) m_first = Clock::now();
            if (m_echo) {
                DWORD written = 0;
                if (!WriteFile(m_pipe, buffer.data(), n, &written, nullptr)) return;
            }
            m_bytes.fetch_add(n, std::memory_order_release);
        }
    }

    HANDLE m_pipe;
    bool m_echo;
    std::thread m_thread;
    std::atomic<uint64_t> m_bytes{0};
    Clock::time_point m_first{};
};

struct Rate {
    double messagesPerSecond;
    double megabytesPerSecond;
};

Rate RateOf(size_t messages, uint64_t bytes, Clock::duration took)
{
    const double s = std::chrono::duration<double>(took).count();
    return {messages / s, bytes / s / 1e6};
}

// (a) Posts through RouteMessage; timed until the peer has every byte.
Rate ThroughConnection(size_t payload, size_t count)
{
    const std::wstring name = PipeName("route");
    Peer peer(name, false);
    BaseMessageClient connection(name.c_str());
    const uint64_t handshake = FrameSize(0);  // no module registered: empty payload
    peer.WaitFor(handshake);
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) connection.RouteMessage(Message(payload));
    const uint64_t bytes = count * FrameSize(payload);
    peer.WaitFor(handshake + bytes);
    return RateOf(count, bytes, Clock::now() - start);
}

// (b) The same bytes written by a plain loop of 4096-byte writes.
Rate Ceiling(size_t payload, size_t count)
{
    const std::wstring name = PipeName("raw");
    Peer peer(name, false);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (pipe == INVALID_HANDLE_VALUE) {
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) std::this_thread::yield();
    }
    std::string frame;
    PackMessage(Message(payload), frame);
    std::string stream;
    stream.reserve(count * frame.size());
    for (size_t i = 0; i < count; ++i) stream += frame;
    const auto start = Clock::now();
    for (size_t at = 0; at < stream.size(); at += 4096) {
        DWORD written = 0;
        WriteFile(pipe, stream.data() + at, static_cast<DWORD>(std::min<size_t>(4096, stream.size() - at)), &written,
                  nullptr);
    }
    peer.WaitFor(stream.size());
    const auto took = Clock::now() - start;
    CloseHandle(pipe);
    return RateOf(count, stream.size(), took);
}

// (c) Node's net client framing in JavaScript; timed at the peer from its first byte.
Rate NodeClient(const std::string& script, size_t payload, size_t count)
{
    const std::wstring name = PipeName("node");
    Peer peer(name, false);
    const std::string leaf = Narrow(name.substr(9));
    const std::string command =
        "node '" + script + "' '" + leaf + "' " + std::to_string(payload) + " " + std::to_string(count);
    if (std::system(command.c_str()) != 0) return {0, 0};
    const uint64_t bytes = count * FrameSize(payload);
    peer.WaitFor(bytes);
    // The last byte is in when the client has ended: node exits after its final write drains.
    return RateOf(count, bytes, Clock::now() - peer.FirstByte());
}

// (d) SendToPipe to a module of this connection, echoed back by the peer.
void RoundTrips(size_t payload, size_t count, double& p50us, double& p99us)
{
    const std::wstring name = PipeName("echo");
    Peer peer(name, true);
    BaseMessageClient connection(name.c_str());
    std::atomic<int32_t> arrived{-1};
    auto* owner = reinterpret_cast<IPCMessageClient*>(&arrived);
    connection.RegisterModule(owner, kLocalModule, [&](std::shared_ptr<BasePacket> p) {
        arrived.store(p->msgId, std::memory_order_release);
    });
    connection.RouteMessage(Message(0, kRemoteModule));  // sends the handshake too
    peer.WaitFor(2 * FrameSize(0) + FrameSize(9));
    std::vector<double> us;
    us.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto id = static_cast<int32_t>(0x100000 + i);
        const auto start = Clock::now();
        connection.SendToPipe(Message(payload, kLocalModule, id));
        while (arrived.load(std::memory_order_acquire) != id) std::this_thread::yield();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    connection.UnregisterModule(owner);
    std::sort(us.begin(), us.end());
    p50us = us[us.size() / 2];
    p99us = us[us.size() * 99 / 100];
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string script = argc > 1 ? argv[1] : TZ6_PIPE_BENCH_CLIENT;
    struct Size {
        const char* label;
        size_t payload;
        size_t count;
    };
    const Size sizes[] = {{"64 B", 64, 300000}, {"4 KiB", 4096, 40000}, {"64 KiB", 65536, 3000}};

    std::printf("%-8s %16s %14s %16s %14s %16s %14s %9s %9s\n", "payload", "route msg/s", "route MB/s", "raw msg/s",
                "raw MB/s", "node msg/s", "node MB/s", "route/raw", "route/node");
    double ratio64KiB = 0, ratio64B = 0;
    for (const Size& s : sizes) {
        const Rate a = ThroughConnection(s.payload, s.count);
        const Rate b = Ceiling(s.payload, s.count);
        const Rate c = NodeClient(script, s.payload, s.count);
        const double mbRatio = a.megabytesPerSecond / b.megabytesPerSecond;
        const double nodeRatio = c.messagesPerSecond > 0 ? a.messagesPerSecond / c.messagesPerSecond : 0;
        if (s.payload == 65536) ratio64KiB = mbRatio;
        if (s.payload == 64) ratio64B = nodeRatio;
        std::fflush(stdout);
        std::printf("%-8s %16.0f %14.1f %16.0f %14.1f %16.0f %14.1f %9.2f %9.2f\n", s.label, a.messagesPerSecond,
                    a.megabytesPerSecond, b.messagesPerSecond, b.megabytesPerSecond, c.messagesPerSecond,
                    c.megabytesPerSecond, mbRatio, nodeRatio);
    }
    double p50 = 0, p99 = 0;
    RoundTrips(64, 20000, p50, p99);
    std::printf("round trip, 64 B through an echo peer: p50 %.1f us, p99 %.1f us\n", p50, p99);
    std::printf("64 KiB MB/s vs ceiling: %.2f (target >= 0.60)\n", ratio64KiB);
    std::printf("64 B msg/s vs Node.js client: %.2f (target >= 2.00)\n", ratio64B);
    return 0;
}
