// The connection's bounds under load, in a client process against a peer
// process (Linux; figures from /proc/self/status):
//   bounds_bench flood [seconds]  - the peer writes 100 frames of 64 MiB to a
//       callback that takes 10 s: peak RSS, callbacks at once, threads
//   bounds_bench unread <threads> <payload bytes> <seconds> - the peer accepts
//       and never reads: posts accepted and refused, peak RSS
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchFrame.h"
#include "ipc/IPCMessageClient.h"
#include "tests/support/TestPipeServer.h"
#include "windows_api.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kModule = 0x1450000;
constexpr int32_t kMessage = 0x1450012;
const wchar_t* const kPipe = L"\\\\.\\pipe\\iQuillonAssistant";

// Gives the number after "name:" in the status file, or -1 when no line has that name. stol skips
// the blanks and stops at the unit, so "VmHWM: 2048 kB" gives 2048. The colon test keeps a name
// from matching a longer one that starts with it.
long StatusField(const char* name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, length, name) == 0 && line[length] == ':') return std::stol(line.substr(length + 1));
    return -1;
}

// Samples the thread count while it lives; the peak RSS is the kernel's.
struct Sampler {
    std::atomic<bool> stop{false};
    std::atomic<long> mostThreads{0};
    // Has to stay the last member: members are initialised in order, and the thread reads `stop`
    // and `mostThreads` as soon as it starts.
    std::thread thread{[this] {
        while (!stop) {
            // Only this thread writes the maximum, so the load and the store need not be one
            // atomic step. The count covers the whole process, this sampler included.
            mostThreads = std::max(mostThreads.load(), StatusField("Threads"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }};
    ~Sampler()
    {
        stop = true;
        thread.join();
    }
};

struct SlowReceiver {
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> delivered{0};
    void OnMessage(TagIPCMessageItem&)
    {
        const int now = ++running;
        int seen = mostRunning;
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now 3 and seen
        // 2, if another callback stores 4 first, seen becomes 4 and the loop ends without lowering
        // it.
        while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::seconds(10));
        --running;
        ++delivered;
    }
};

std::string Frame(size_t payload)
{
    return bench::FrameTo(kModule, kMessage, payload, 'f');
}

[[noreturn]] void FloodPeer()
{
    tz6test::TestPipeServer peer;
    if (!peer.Start(kPipe) || !peer.WaitForConnections(1, 10000)) _exit(1);
    // Stays 100 bytes under the body limit to leave room for the packet's other fields.
    const std::string frame = Frame(MAX_FRAME_BODY_SIZE - 100);
    for (int i = 0; i < 100; ++i)
        if (!peer.Send(0, frame)) break;
    // Keeps the connection open after the last frame, so the client goes on working through its
    // backlog instead of seeing a disconnect.
    pause();
    _exit(0);
}

[[noreturn]] void UnreadPeer()
{
    HANDLE pipe = CreateNamedPipeW(kPipe, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) _exit(1);
    ConnectNamedPipe(pipe, nullptr);
    // The pipe stays open with nothing reading it, so whatever the client sends can only pile up.
    pause();
    _exit(0);
}

int Flood(int seconds)
{
    // Never deleted: callbacks still sleeping would hold up its destructor.
    static SlowReceiver receiver;
    auto* client = new IPCMessageClient(kModule);
    client->RegisterMsgCallback(kMessage, &receiver, &SlowReceiver::OnMessage);
    Sampler sampler;
    const auto start = Clock::now();
    // `delivered` rises only when a callback has finished its 10 s sleep, so in the default 45 s
    // one thread completes at most four.
    while (receiver.delivered < 100 && Clock::now() - start < std::chrono::seconds(seconds))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("flood of 100 x 64 MiB, 10 s callbacks, %d s: delivered %d, peak RSS %ld MB, "
                "callbacks at once at most %d, threads at most %ld\n",
                seconds, receiver.delivered.load(), StatusField("VmHWM") / 1024, receiver.mostRunning.load(),
                sampler.mostThreads.load());
    return 0;
}

int Unread(int threads, size_t payloadBytes, int seconds)
{
    IPCMessageClient client(kModule);
    const std::string payload(payloadBytes, 'u');
    std::atomic<long> accepted{0}, refused{0};
    // One deadline for all posters, taken before the first thread starts, so starting more threads
    // does not lengthen the run.
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([&] {
            TagIPCMessageItem item = PreparedItem();
            item.toModuleId = 0x1440000;
            item.msgId = 0x1440010;
            item.msgDataLen = static_cast<int32_t>(payload.size());
            // All threads point at the same payload. It is only read, and it outlives them because
            // they are joined before this function returns.
            item.msgData = reinterpret_cast<const unsigned char*>(payload.data());
            long ok = 0, no = 0;
            while (Clock::now() < until) (client.PostIPCMessage(item) ? ok : no)++;
            // Each thread counts in its own locals and adds them once at the end, so the posting
            // loop does not contend for the shared atomics.
            accepted += ok;
            refused += no;
        });
    }
    for (auto& t : posters) t.join();
    std::printf("service that never reads, %d thread(s), %zu-byte payloads, %d s: accepted %ld, refused %ld, "
                "peak RSS %ld MB\n",
                threads, payloadBytes, seconds, accepted.load(), refused.load(), StatusField("VmHWM") / 1024);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // The seconds of `flood` are optional, while `unread` needs its three numbers: with the
    // program name and the mode that makes argc 5.
    if (mode != "flood" && !(mode == "unread" && argc == 5)) {
        std::fprintf(stderr, "usage: bounds_bench flood [seconds] | unread <threads> <payload bytes> <seconds>\n");
        return 2;
    }
    const auto pipes = std::filesystem::temp_directory_path() / ("bounds-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(pipes);
    std::filesystem::permissions(pipes, std::filesystem::perms::owner_all);
    // Set before the fork so that both processes inherit it and look for the pipe in the same
    // folder.
    setenv("WINPORT_PIPE_DIR", pipes.c_str(), 1);
    // The peer is forked before this process starts any thread.
    const pid_t peer = fork();
    // The child never gets past this line, since both peer functions are noreturn and leave
    // through _exit.
    if (peer == 0) mode == "flood" ? FloodPeer() : UnreadPeer();
    const int result = mode == "flood" ? Flood(argc > 2 ? std::atoi(argv[2]) : 45)
                                       : Unread(std::atoi(argv[2]), std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    // _exit does not flush stdio, so without this the result line could be lost when standard
    // output is a file or a pipe.
    std::fflush(stdout);
    kill(peer, SIGKILL);
    waitpid(peer, nullptr, 0);
    std::filesystem::remove_all(pipes);
    // Nothing is torn down: the connection's threads and sleeping callbacks end with the process.
    _exit(result);
}
