// Module client throughput: messages from a peer delivered to a callback
// through both thread-pool hops, and encrypted posts.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench/BenchFrame.h"
#include "ipc/IPCMessageClient.h"
#include "tests/support/TestPipeServer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kModule = 0x1450000;
constexpr int32_t kMessage = 0x1450012;

struct Counter {
    std::atomic<int> count{0};
    // Relaxed order is enough: the waiting loop needs only the number itself and reads no other
    // data on the strength of it.
    void OnMessage(TagIPCMessageItem&) { count.fetch_add(1, std::memory_order_relaxed); }
};

std::string Frame(size_t payload)
{
    return bench::FrameTo(kModule, kMessage, payload, 'd');
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The peer writes `messages` frames; the figure counts until the last callback.
double DeliveriesPerSecond(tz6test::TestPipeServer& peer, Counter& counter, int messages)
{
    const std::string frame = Frame(64);
    std::string batch;
    // Joins 1000 frames into one buffer, so the peer makes one Send per 1000 messages and its own
    // call overhead weighs little in the figure.
    for (int i = 0; i < 1000; ++i) batch += frame;
    // The reset relies on no callback of an earlier round still being due, as a late one would be
    // counted in this round.
    counter.count = 0;
    const auto start = Clock::now();
    // Sends whole batches: 200000 messages take 200 of them. Keep `messages` a multiple of 1000,
    // or the surplus frames spill into the next round's count.
    for (int sent = 0; sent < messages; sent += 1000) peer.Send(0, batch);
    while (counter.count.load() < messages) {
        // A stalled round gives 0 after 60 s, which can never win as the best of the rounds.
        if (Seconds(start) > 60) return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return messages / Seconds(start);
}

double EncryptedPostsPerSecond(IPCMessageClient& client, int posts)
{
    const std::string payload(4096, 'p');
    TagIPCMessageItem item = PreparedItem();
    item.toModuleId = 0x1440000;
    item.msgId = 0x1440010;
    item.msgDataLen = static_cast<int32_t>(payload.size());
    // The item holds a bare pointer, so `payload` has to live as long as the item is being posted.
    item.msgData = reinterpret_cast<const unsigned char*>(payload.data());
    item.encrypt = true;
    const auto start = Clock::now();
    for (int i = 0; i < posts; ++i) client.PostIPCMessage(item);
    // The rate is that of PostIPCMessage calls returning, not of messages arriving at the peer.
    return posts / Seconds(start);
}

}  // namespace

int main()
{
    // A private pipe folder and a throwaway key, set before the connection exists.
    const auto pipes = std::filesystem::temp_directory_path() / ("client-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(pipes);
    setenv("WINPORT_PIPE_DIR", pipes.c_str(), 1);
    std::random_device random;
    std::string key;
    // Yields 64 random hex digits. 16 divides the generator's 32-bit range evenly, so each digit
    // is equally likely.
    for (int i = 0; i < 64; ++i) key += "0123456789abcdef"[random() % 16];
    setenv("TZ6_PAYLOAD_KEY", key.c_str(), 1);

    tz6test::TestPipeServer peer;
    if (!peer.Start(L"\\\\.\\pipe\\iQuillonAssistant")) {
        std::fprintf(stderr, "cannot start the peer\n");
        return 1;
    }
    // Declared before the client so that it is destroyed after it, on the early return too: the
    // registered callback points at this object.
    Counter counter;
    auto client = std::make_unique<IPCMessageClient>(kModule);
    client->RegisterMsgCallback(kMessage, &counter, &Counter::OnMessage);
    if (!peer.WaitForConnections(1, 10000)) {
        std::fprintf(stderr, "the client did not connect\n");
        return 1;
    }
    DeliveriesPerSecond(peer, counter, 20000);  // warm-up
    double best = 0;
    // Keeps the fastest of five rounds, the one least disturbed by other load on the machine.
    for (int round = 0; round < 5; ++round) best = std::max(best, DeliveriesPerSecond(peer, counter, 200000));
    std::printf("deliveries of 64-byte messages through both pool hops: %.0f/s (target 50000/s)\n", best);

    double posts = 0;
    for (int round = 0; round < 5; ++round) posts = std::max(posts, EncryptedPostsPerSecond(*client, 20000));
    // Megabytes are decimal here: 50000 posts/s would print as 205 MB/s.
    std::printf("encrypted posts of 4 KiB: %.0f/s (%.0f MB/s of payload)\n", posts, posts * 4096 / 1e6);

    // The client goes first, while the peer and the counter its callback uses still exist; the
    // pipe folder is removed once both ends are closed.
    client.reset();
    peer.Stop();
    std::filesystem::remove_all(pipes);
    return 0;
}
