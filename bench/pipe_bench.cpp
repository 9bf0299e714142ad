// The connection's pipe path against ceilings without our layer, in one run:
//  - RouteMessage to a reading peer, messages/s and MB/s (64 B, 4 KiB, 64 KiB payloads);
//  - the same frames by a plain loop of blocking write() on a Unix socket: one
//    write per frame up to 4096 bytes, 4096-byte chunks of longer ones;
//  - a Node.js net client framing the same messages in JavaScript;
//  - round trips of a 64-byte message through an echo peer, against a raw
//    Unix-socket ping-pong of the same frame;
//  - the context switches of a connected, idle connection.
// Every peer is a plain socket reader, so only the writing side differs.
// Each measure runs several times; lines show min/median/max and the ratio of
// the medians (with the range of the per-run ratios).
// Usage: pipe_bench [--reps N] [--only 64B|4KiB|64KiB|rtt|idle] [path to pipe_bench_client.js]
// (--only runs one part, for profiling.)
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFrame.h"
#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/Frame.h"
#include "SocketIo.h"
#include "windows_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kRemoteModule = 0x1440000;
constexpr int32_t kLocalModule = 0x1450000;
constexpr size_t kChunk = 4096;

std::string g_pipeDir;  // WINPORT_PIPE_DIR of this run

std::string Leaf(const char* what)
{
    static int serial = 0;
    return "tz6bench-" + std::string(what) + "-" + std::to_string(++serial);
}

std::wstring PipeName(const std::string& leaf)
{
    return L"\\\\.\\pipe\\" + std::wstring(leaf.begin(), leaf.end());
}

sockaddr_un Address(const std::string& leaf)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = g_pipeDir + "/" + leaf;
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    return address;
}

std::shared_ptr<BasePacket> Message(size_t payload, int32_t to = kRemoteModule, int32_t msgId = 0x1440010)
{
    return bench::PacketOf(kLocalModule, to, msgId, payload, 'm');
}

std::string FrameOf(size_t payload, int32_t to = kRemoteModule, int32_t msgId = 0x1440010)
{
    std::string frame;
    PackMessage(Message(payload, to, msgId), frame);
    return frame;
}

int ConnectTo(const std::string& leaf)
{
    const sockaddr_un address = Address(leaf);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A plain socket server for one connection that reads (and optionally echoes)
// everything, as the service would.
class Peer {
public:
    Peer(const std::string& leaf, bool echo) : m_echo(echo)
    {
        const sockaddr_un address = Address(leaf);
        m_path = address.sun_path;
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(m_listen, 4) != 0) {
            std::perror("pipe_bench: peer");
            std::exit(1);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~Peer()
    {
        shutdown(m_listen, SHUT_RDWR);  // ends an accept still waiting
        if (const int fd = m_conn.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
        m_thread.join();
        close(m_listen);
        unlink(m_path.c_str());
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
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        m_conn.store(fd);
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (m_bytes.load(std::memory_order_relaxed) == 0) m_first = Clock::now();
            if (m_echo && !WriteAll(fd, buffer.data(), static_cast<size_t>(n))) break;
            m_bytes.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
        }
        m_conn.store(-1);
        close(fd);
    }

    bool m_echo;
    std::string m_path;
    int m_listen = -1;
    std::atomic<int> m_conn{-1};
    std::thread m_thread;
    std::atomic<uint64_t> m_bytes{0};
    Clock::time_point m_first{};
};

struct Rate {
    double messagesPerSecond = 0;
    double megabytesPerSecond = 0;
};

Rate RateOf(size_t messages, uint64_t bytes, Clock::duration took)
{
    const double s = std::chrono::duration<double>(took).count();
    return {messages / s, bytes / s / 1e6};
}

// Posts through RouteMessage; timed until the peer has every byte.
Rate ThroughConnection(size_t payload, size_t count)
{
    const std::string leaf = Leaf("route");
    Peer peer(leaf, false);
    BaseMessageClient connection(PipeName(leaf).c_str());
    const uint64_t handshake = FrameOf(0).size();  // no module registered: an empty payload, like FrameOf(0)'s
    peer.WaitFor(handshake);
    const uint64_t bytes = count * FrameOf(payload).size();
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) connection.RouteMessage(Message(payload));
    peer.WaitFor(handshake + bytes);
    return RateOf(count, bytes, Clock::now() - start);
}

// The same frames by blocking write(): one per frame when it fits a chunk,
// else the stream in 4096-byte chunks.
Rate PlainWrites(size_t payload, size_t count)
{
    const std::string leaf = Leaf("plain");
    Peer peer(leaf, false);
    const int fd = ConnectTo(leaf);
    const std::string frame = FrameOf(payload);
    const uint64_t bytes = count * frame.size();
    Clock::duration took{};
    if (frame.size() <= kChunk) {
        const auto start = Clock::now();
        for (size_t i = 0; i < count; ++i) WriteAll(fd, frame.data(), frame.size());
        peer.WaitFor(bytes);
        took = Clock::now() - start;
    } else {
        std::string stream;
        stream.reserve(bytes);
        for (size_t i = 0; i < count; ++i) stream += frame;
        const auto start = Clock::now();
        for (size_t at = 0; at < stream.size(); at += kChunk)
            WriteAll(fd, stream.data() + at, std::min(kChunk, stream.size() - at));
        peer.WaitFor(bytes);
        took = Clock::now() - start;
    }
    close(fd);
    return RateOf(count, bytes, took);
}

// Node's net client framing in JavaScript; timed at the peer from its first byte.
Rate NodeClient(const std::string& script, size_t payload, size_t count)
{
    const std::string leaf = Leaf("node");
    Peer peer(leaf, false);
    const std::string command =
        "node '" + script + "' '" + leaf + "' " + std::to_string(payload) + " " + std::to_string(count);
    if (std::system(command.c_str()) != 0) return {};
    const uint64_t bytes = count * FrameOf(payload).size();
    peer.WaitFor(bytes);
    return RateOf(count, bytes, Clock::now() - peer.FirstByte());
}

struct Latency {
    double p50 = 0;
    double p99 = 0;
};

Latency Percentiles(std::vector<double>& us)
{
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// SendToPipe to a module of this connection, echoed back by the peer and
// delivered through the receive thread and the pool.
Latency RoundTrips(size_t payload, size_t count)
{
    const std::string leaf = Leaf("echo");
    Peer peer(leaf, true);
    BaseMessageClient connection(PipeName(leaf).c_str());
    std::atomic<int32_t> arrived{-1};
    auto* owner = reinterpret_cast<IPCMessageClient*>(&arrived);
    connection.RegisterModule(owner, kLocalModule, [&](std::shared_ptr<BasePacket> p) {
        arrived.store(p->msgId, std::memory_order_release);
    });
    const int32_t warmId = 0x0FFFFF;
    connection.SendToPipe(Message(0, kLocalModule, warmId));  // after both handshakes
    while (arrived.load(std::memory_order_acquire) != warmId) std::this_thread::yield();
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
    return Percentiles(us);
}

// The same frame written and read back whole on a plain socket.
Latency RawPingPong(size_t payload, size_t count)
{
    const std::string leaf = Leaf("pingpong");
    Peer peer(leaf, true);
    const int fd = ConnectTo(leaf);
    const std::string frame = FrameOf(payload);
    std::string back(frame.size(), '\0');
    std::vector<double> us;
    us.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const auto start = Clock::now();
        if (!WriteAll(fd, frame.data(), frame.size()) || !ReadAll(fd, back.data(), back.size())) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    return Percentiles(us);
}

// Context switches of the whole process while a connected connection idles
// for `seconds` (the caller only sleeps meanwhile).
long IdleSwitches(unsigned seconds)
{
    const std::string leaf = Leaf("idle");
    Peer peer(leaf, false);
    BaseMessageClient connection(PipeName(leaf).c_str());
    peer.WaitFor(FrameOf(0).size());  // connected: the handshake is in
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    getrusage(RUSAGE_SELF, &after);
    // Less the caller's own sleep.
    return (after.ru_nvcsw - before.ru_nvcsw - 1) + (after.ru_nivcsw - before.ru_nivcsw);
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

void PrintLine(const char* label, const std::vector<double>& values, const char* unit)
{
    const Spread s = SpreadOf(values);
    std::printf("  %-34s %12.1f %12.1f %12.1f  %s\n", label, s.min, s.median, s.max, unit);
}

// The ratio of the medians, and the range of the ratios run by run.
double PrintRatio(const char* label, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    std::vector<double> perRun;
    for (size_t i = 0; i < ours.size(); ++i) perRun.push_back(theirs[i] > 0 ? ours[i] / theirs[i] : 0);
    const Spread r = SpreadOf(perRun);
    const double median = SpreadOf(theirs).median > 0 ? SpreadOf(ours).median / SpreadOf(theirs).median : 0;
    std::printf("  %-34s %.2fx (per run %.2f..%.2f)\n", label, median, r.min, r.max);
    return median;
}

}  // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    std::string script = TZ6_PIPE_BENCH_CLIENT;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else
            script = argv[i];
    }
    // A private pipe folder: the plain peers and the Node client find the sockets there too.
    std::string dir = (std::filesystem::temp_directory_path() / "pipe-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("pipe_bench: mkdtemp");
        return 1;
    }
    g_pipeDir = dir;
    setenv("WINPORT_PIPE_DIR", dir.c_str(), 1);

    struct Size {
        const char* name;
        const char* label;
        size_t payload;
        size_t count;
    };
    const Size sizes[] = {
        {"64B", "64 B", 64, 300000}, {"4KiB", "4 KiB", 4096, 40000}, {"64KiB", "64 KiB", 65536, 3000}};
    double ratio64B = 0, ratio64BNode = 0, ratio64KiB = 0;
    std::printf("%d runs of each; columns: min, median, max\n", reps);
    for (const Size& s : sizes) {
        if (!only.empty() && only != s.name) continue;
        std::vector<double> route, plain, node, routeMB, plainMB, nodeMB;
        for (int r = 0; r < reps; ++r) {
            const Rate a = ThroughConnection(s.payload, s.count);
            const Rate b = PlainWrites(s.payload, s.count);
            const Rate c = NodeClient(script, s.payload, s.count);
            route.push_back(a.messagesPerSecond);
            plain.push_back(b.messagesPerSecond);
            node.push_back(c.messagesPerSecond);
            routeMB.push_back(a.megabytesPerSecond);
            plainMB.push_back(b.megabytesPerSecond);
            nodeMB.push_back(c.megabytesPerSecond);
        }
        const bool chunked = FrameOf(s.payload).size() > kChunk;
        std::printf("%s payloads (%zu-byte frames), %zu messages\n", s.label, FrameOf(s.payload).size(), s.count);
        PrintLine("RouteMessage", route, "msg/s");
        PrintLine(chunked ? "plain write() of 4096-byte chunks" : "plain write() per frame", plain, "msg/s");
        PrintLine("Node.js net client", node, "msg/s");
        PrintLine("RouteMessage", routeMB, "MB/s");
        PrintLine(chunked ? "plain write() of 4096-byte chunks" : "plain write() per frame", plainMB, "MB/s");
        PrintLine("Node.js net client", nodeMB, "MB/s");
        const double toPlain = PrintRatio("RouteMessage / plain write()", route, plain);
        const double toNode = PrintRatio("RouteMessage / Node.js client", route, node);
        if (s.payload == 64) {
            ratio64B = toPlain;
            ratio64BNode = toNode;
        }
        if (s.payload == 65536) ratio64KiB = toPlain;
        std::fflush(stdout);
    }

    std::vector<double> p50, p99, rawP50, rawP99;
    for (int r = 0; r < reps && (only.empty() || only == "rtt"); ++r) {
        const Latency ours = RoundTrips(64, 5000);
        const Latency raw = RawPingPong(64, 5000);
        p50.push_back(ours.p50);
        p99.push_back(ours.p99);
        rawP50.push_back(raw.p50);
        rawP99.push_back(raw.p99);
    }
    double rttRatio = 0;
    if (!p50.empty()) {
        std::printf("round trip of a 64-byte message through an echo peer, 5000 per run\n");
        PrintLine("connection p50", p50, "us");
        PrintLine("raw ping-pong p50", rawP50, "us");
        PrintLine("connection p99", p99, "us");
        PrintLine("raw ping-pong p99", rawP99, "us");
        rttRatio = PrintRatio("connection / raw, p50", p50, rawP50);
        PrintRatio("connection / raw, p99", p99, rawP99);
    }

    if (only.empty() || only == "idle")
        std::printf("connected and idle for 10 s: %ld context switches\n", IdleSwitches(10));

    if (only.empty()) {
        std::printf("targets (medians):\n");
        std::printf("  64 B msg/s vs plain write() per frame: %.2f (target >= 1.00)\n", ratio64B);
        std::printf("  64 B msg/s vs Node.js client:          %.2f (target >= 2.00)\n", ratio64BNode);
        std::printf("  64 KiB MB/s vs plain 4096-byte writes: %.2f (target >= 0.80)\n", ratio64KiB);
        std::printf("  round-trip p50 vs raw ping-pong:       %.2f (target <= 3.00)\n", rttRatio);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
