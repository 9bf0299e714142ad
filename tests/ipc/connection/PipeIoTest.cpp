// The connection's pipe I/O against the test pipe server: connecting late,
// chunked writes, frame cutting on receipt, losing and regaining the pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "ConnectionFixture.h"
#include "tests/support/TestPipeServer.h"

#if TZ6_TEST_RECORDS_WRITES
// The test binary is linked with --wrap=WriteFile, so every write the
// connection issues is seen here first: on a socket the reader cannot tell one
// write from the next.
namespace {
std::mutex g_writesLock;
std::vector<DWORD> g_writes;
}  // namespace
extern "C" BOOL __real_WriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
extern "C" BOOL __wrap_WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED ov)
{
    {
        std::lock_guard<std::mutex> lock(g_writesLock);
        g_writes.push_back(size);
    }
    return __real_WriteFile(file, buffer, size, written, ov);
}
#endif

namespace {

using namespace conntest;
using tz6test::TestPipeServer;

constexpr int32_t kCalendar = 0x1450000;
constexpr int32_t kNotepad = 0x1510000;
constexpr int32_t kOffice = 0x1440000;
constexpr DWORD kTimeoutMs = 10000;
constexpr DWORD kQuickRetryMs = 10;

bool Eventually(const std::function<bool()>& done, DWORD timeoutMs = kTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<int32_t> MsgIds(const std::vector<std::shared_ptr<BasePacket>>& packets)
{
    std::vector<int32_t> ids;
    for (const auto& p : packets) ids.push_back(p->msgId);
    return ids;
}

// A packet whose frame is exactly `frameSize` bytes.
std::shared_ptr<BasePacket> PacketOfFrameSize(int32_t msgId, size_t frameSize)
{
    std::string payload(frameSize - FRAME_HEADER_SIZE - 44, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    return Packet(kOffice, msgId, payload);
}

class PipeIoTest : public ::testing::Test {
protected:
    void SetUp() override { name = tz6test::UniquePipeName(L"pipeio"); }

    void TearDown() override
    {
        if (connection) {
            for (uintptr_t owner = 1; owner <= 2; ++owner) {
                connection->UnregisterModule(Owner(owner));
                connection->UnregisterPublisher(Owner(owner));
            }
        }
        connection.reset();
        server.Stop();
    }

    void Open(ConnectionBounds bounds = {})
    {
        connection = std::make_unique<BaseMessageClient>(name.c_str(), kQuickRetryMs, bounds);
    }
    void OpenWithUndeliveredBound(size_t bytes)
    {
        ConnectionBounds bounds;
        bounds.undeliveredBytes = bytes;
        Open(bounds);
    }

    // Starts the server and waits for the connect's handshake on `index`.
    void ServeAndAwaitHandshake(size_t maxConnections = 1, size_t index = 0)
    {
        if (index == 0) {
            ASSERT_TRUE(server.Start(name, maxConnections));
        }
        ASSERT_TRUE(server.WaitForConnections(index + 1, kTimeoutMs));
        ASSERT_TRUE(Eventually([&] { return !Packets(server.Received(index)).empty(); }));
    }

    size_t ReceivedFrames(size_t index) { return Packets(server.Received(index)).size(); }

    // Frames 1..count to the calendar module, each with `payload` bytes.
    static std::string NumberedFrames(int count, size_t payload)
    {
        std::string all;
        for (int i = 1; i <= count; ++i) all += Frame(Packet(kCalendar, i, std::string(payload, 'p')));
        return all;
    }

    std::wstring name;
    TestPipeServer server;
    std::unique_ptr<BaseMessageClient> connection;
    Recorder recorder;
};

// Every connection starts by naming its modules, so the service knows the
// senders of the frames queued while it was away, and where to send answers.
TEST_F(PipeIoTest, EachConnectionStartsWithItsHandshake)
{
    for (const bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "first connect");
        server.Stop();
        name = tz6test::UniquePipeName(L"pipeio");
        Open();
        connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
        size_t index = 0;
        if (reconnect) {
            ServeAndAwaitHandshake(2);
            server.Drop(0);
            ASSERT_TRUE(Eventually([&] { return !BaseMessageClientTestAccess::Connected(*connection); }));
            index = 1;
        }
        connection->RegisterModule(Owner(2), kNotepad, recorder.HandlerFor("notepad"));
        for (int32_t id : {0x101, 0x102}) EXPECT_TRUE(connection->RouteMessage(Packet(kOffice, id, "queued")));
        std::this_thread::sleep_for(50ms);  // several failed connects
        if (!reconnect) {
            ASSERT_TRUE(server.Start(name));
        }
        ASSERT_TRUE(server.WaitForConnections(index + 1, kTimeoutMs));
        ASSERT_TRUE(Eventually([&] { return ReceivedFrames(index) >= 3; }));
        const auto packets = Packets(server.Received(index));
        // The connect's handshake replaced the registration's.
        EXPECT_EQ(MsgIds(packets), (std::vector<int32_t>{MSG_UPDATE_PID_MID, 0x101, 0x102}));
        EXPECT_EQ(HandshakeOf(packets, 0), "21299200 22085632 ");
        EXPECT_EQ(packets[1]->msgData, "queued");
        EXPECT_TRUE(BaseMessageClientTestAccess::Connected(*connection));
        for (uintptr_t owner = 1; owner <= 2; ++owner) connection->UnregisterModule(Owner(owner));
    }
}

// Until the service has the handshake naming a module, what it sends there
// is lost: a registration on a live connection is announced without a post.
TEST_F(PipeIoTest, ModuleRegisteredOnALiveConnectionIsAnnouncedAtOnce)
{
    Open();
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    ServeAndAwaitHandshake();
    std::this_thread::sleep_for(50ms);  // the first write's completion, which would wake the thread, is taken
    connection->RegisterModule(Owner(2), kNotepad, recorder.HandlerFor("notepad"));
    ASSERT_TRUE(Eventually([&] { return ReceivedFrames(0) >= 2; })) << "the handshake waited for a post";
    const auto packets = Packets(server.Received(0));
    EXPECT_EQ(MsgIds(packets), (std::vector<int32_t>{MSG_UPDATE_PID_MID, MSG_UPDATE_PID_MID}));
    EXPECT_EQ(HandshakeOf(packets, 0), "21299200 ");
    EXPECT_EQ(HandshakeOf(packets, 1), "21299200 22085632 ");
}

// A service that accepts and closes at once is retried after the reconnect
// delay, as a failed connect is, instead of in a loop that takes a core.
TEST_F(PipeIoTest, ConnectionThatEndsAtOnceIsRetriedAfterTheDelay)
{
    constexpr DWORD kDelayMs = 100;
    ASSERT_TRUE(server.Start(name, 1000, TestPipeServer::Accepted::DropAtOnce));
    connection = std::make_unique<BaseMessageClient>(name.c_str(), kDelayMs);
    ASSERT_TRUE(server.WaitForConnections(1, kTimeoutMs));
    const size_t before = server.ConnectionCount();
    std::this_thread::sleep_for(500ms);
    // About five at this delay; without it, thousands.
    EXPECT_LT(server.ConnectionCount() - before, 20u);
    EXPECT_TRUE(server.WaitForConnections(before + 2, kTimeoutMs)) << "the connection stopped trying";
}

// A connection that lived, lost (the service restarted), is retried at once.
TEST_F(PipeIoTest, LivedConnectionLostIsRetriedAtOnce)
{
    constexpr DWORD kDelayMs = 60000;
    ASSERT_TRUE(server.Start(name, 2));
    connection = std::make_unique<BaseMessageClient>(name.c_str(), kDelayMs);
    ASSERT_TRUE(server.WaitForConnections(1, kTimeoutMs));
    ASSERT_TRUE(Eventually([&] { return ReceivedFrames(0) >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(SHORT_CONNECTION_MS + 200));
    server.Drop(0);
    // Well before the delay.
    ASSERT_TRUE(server.WaitForConnections(2, kTimeoutMs));
    EXPECT_TRUE(Eventually([&] { return ReceivedFrames(1) >= 1; }));
}

TEST_F(PipeIoTest, LongFramesLeaveInChunksOfAtMost4096Bytes)
{
    struct Case {
        size_t frameSize;
        std::vector<DWORD> chunks;
    };
    const Case cases[] = {
        {10000, {4096, 4096, 1808}},
        {4096, {4096}},
        {4097, {4096, 1}},
    };
    Open();
    ServeAndAwaitHandshake();
    int32_t msgId = 0x300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameSize);
        const size_t before = server.Received(0).size();
#if TZ6_TEST_RECORDS_WRITES
        {
            std::lock_guard<std::mutex> lock(g_writesLock);
            g_writes.clear();
        }
#endif
        const auto big = PacketOfFrameSize(++msgId, c.frameSize);
        const auto next = Packet(kOffice, msgId + 1000, "next");
        ASSERT_TRUE(connection->RouteMessage(big));
        ASSERT_TRUE(connection->RouteMessage(next));
        const std::string expected = Frame(big) + Frame(next);
        ASSERT_EQ(Frame(big).size(), c.frameSize);
        ASSERT_TRUE(server.WaitForBytes(0, before + expected.size(), kTimeoutMs));
        EXPECT_EQ(server.Received(0).substr(before), expected);
#if TZ6_TEST_RECORDS_WRITES
        std::vector<DWORD> want = c.chunks;
        want.push_back(static_cast<DWORD>(Frame(next).size()));
        std::lock_guard<std::mutex> lock(g_writesLock);
        EXPECT_EQ(g_writes, want);
#endif
    }
}

#if TZ6_TEST_RECORDS_WRITES
TEST_F(PipeIoTest, ShortFramesShareChunksWhileWholeOnesFit)
{
    Open();
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        const auto p = PacketOfFrameSize(0x700 + i, 124);
        expected += Frame(p);
        ASSERT_TRUE(connection->RouteMessage(p));
    }
    {
        std::lock_guard<std::mutex> lock(g_writesLock);
        g_writes.clear();
    }
    ASSERT_TRUE(server.Start(name));
    auto handshake = MakePacket();  // the connect's, with no module registered
    handshake->toModuleId = SERVICE_MODULE_ID;
    handshake->fromModuleId = static_cast<int32_t>(GetCurrentProcessId());
    handshake->msgId = MSG_UPDATE_PID_MID;
    expected.insert(0, Frame(handshake));
    ASSERT_TRUE(server.WaitForBytes(0, expected.size(), kTimeoutMs));
    EXPECT_EQ(server.Received(0), expected);
    std::lock_guard<std::mutex> lock(g_writesLock);
    // The handshake and 32 frames of 124 bytes, then 33 a chunk (4092).
    EXPECT_EQ(g_writes, (std::vector<DWORD>{60 + 32 * 124, 4092, 4092, 2 * 124}));
}
#endif

TEST_F(PipeIoTest, ReceivedFramesAreCutAndDelivered)
{
    Open();
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    ServeAndAwaitHandshake();

    // Three frames in one write, then one split over three writes.
    ASSERT_TRUE(server.Send(0, Frame(Packet(kCalendar, 1, "one")) + Frame(Packet(kCalendar, 2, "two")) +
                                   Frame(Packet(kCalendar, 3, std::string(5000, 'x')))));
    const std::string split = Frame(Packet(kCalendar, 4, std::string(9000, 'y')));
    ASSERT_TRUE(server.Send(0, split.substr(0, 10)));
    ASSERT_TRUE(server.Send(0, split.substr(10, 5000)));
    ASSERT_TRUE(server.Send(0, split.substr(5010)));
    ASSERT_TRUE(recorder.WaitFor(4));
    std::map<int32_t, std::string> got;
    for (const auto& d : recorder.Deliveries()) got[d.packet->msgId] = d.packet->msgData;
    EXPECT_EQ(got, (std::map<int32_t, std::string>{
                       {1, "one"}, {2, "two"}, {3, std::string(5000, 'x')}, {4, std::string(9000, 'y')}}));
}

TEST_F(PipeIoTest, BadHeaderCrcDiscardsWhatIsBufferedAndTheConnectionStays)
{
    Open();
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    ServeAndAwaitHandshake();

    std::string bad = Frame(Packet(kCalendar, 1, "bad"));
    bad[13] ^= 0x01;  // header CRC
    ASSERT_TRUE(server.Send(0, bad + Frame(Packet(kCalendar, 2, "after the bad one"))));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(server.Send(0, Frame(Packet(kCalendar, 3, "later"))));
    ASSERT_TRUE(recorder.WaitFor(1));
    std::this_thread::sleep_for(50ms);
    const auto deliveries = recorder.Deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].packet->msgId, 3);

    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_FALSE(server.WaitForClosed(0, 0));
    EXPECT_TRUE(connection->RouteMessage(Packet(kOffice, 0x400)));
    EXPECT_TRUE(Eventually([&] {
        const auto packets = Packets(server.Received(0));
        return !packets.empty() && packets.back()->msgId == 0x400;
    }));
}

TEST_F(PipeIoTest, PipeLostInTheMiddleOfAReceivedFrameDropsItsHead)
{
    Open();
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    ServeAndAwaitHandshake(2);
    const std::string half = Frame(Packet(kCalendar, 1, std::string(3000, 'h')));
    ASSERT_TRUE(server.Send(0, half.substr(0, 1500)));
    std::this_thread::sleep_for(50ms);
    server.Drop(0);
    ServeAndAwaitHandshake(2, 1);
    ASSERT_TRUE(server.Send(1, Frame(Packet(kCalendar, 2, "whole"))));
    ASSERT_TRUE(recorder.WaitFor(1));
    std::this_thread::sleep_for(50ms);
    const auto deliveries = recorder.Deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].packet->msgId, 2);
    EXPECT_EQ(deliveries[0].packet->msgData, "whole");
}

TEST_F(PipeIoTest, PipeLostInTheMiddleOfASentFrameDropsItsTail)
{
    // The drop must land while the long frame's chunks are still leaving; a
    // slow (sanitized) run may miss that, so a few tries are allowed.
    bool cut = false;
    for (int attempt = 0; attempt < 5 && !cut && !HasFatalFailure(); ++attempt) {
        SCOPED_TRACE(attempt);
        server.Stop();
        name = tz6test::UniquePipeName(L"pipeio");
        Open();
        ServeAndAwaitHandshake(2);
        const auto big = PacketOfFrameSize(0x500, 32u << 20);
        ASSERT_TRUE(connection->RouteMessage(big));
        ASSERT_TRUE(connection->RouteMessage(Packet(kOffice, 0x501, "next")));
        ASSERT_TRUE(server.WaitForBytes(0, 64 * 1024, kTimeoutMs));
        server.Drop(0);
        ServeAndAwaitHandshake(2, 1);
        // The server may drop bytes still in flight; the frame was cut by the
        // client only when the next frame had not left on the old connection.
        const auto packets = Packets(server.Received(1));
        cut = server.Received(0).size() < Frame(big).size() &&
              std::any_of(packets.begin(), packets.end(), [](const auto& p) { return p->msgId == 0x501; });
        if (!cut) continue;
        // The new connection starts with its handshake, then the next frame, whole.
        ASSERT_GE(packets.size(), 2u);
        EXPECT_EQ(packets[0]->msgId, MSG_UPDATE_PID_MID);
        EXPECT_EQ(packets[1]->msgId, 0x501);
        EXPECT_EQ(packets[1]->msgData, "next");
    }
    // Seen under TSan, whose test server reads everything before its drop lands.
    if (!cut) GTEST_SKIP() << "the whole frame always left before the drop; nothing was tested";
}

TEST_F(PipeIoTest, LosingThePipeWakesEveryReplyWaiter)
{
    Open();
    ServeAndAwaitHandshake(2);
    ReplyWait waiters[2];
    for (auto& w : waiters) {
        w.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        BaseMessageClientTestAccess::AddReplyWaiter(*connection, &w);
    }
    server.Drop(0);
    for (auto& w : waiters) {
        EXPECT_EQ(WaitForSingleObject(w.hEvent, kTimeoutMs), WAIT_OBJECT_0);
        EXPECT_EQ(w.reply, nullptr);
        CloseHandle(w.hEvent);
    }
    EXPECT_EQ(BaseMessageClientTestAccess::ReplyWaiterCount(*connection), 0u);
}

// A service that stopped reading leaves the connection's write outstanding
// on a full pipe; stopping (library unload) must not wait for the service.
TEST_F(PipeIoTest, StopReturnsWhileTheServiceReadsNothing)
{
    ASSERT_TRUE(server.Start(name, 1, TestPipeServer::Accepted::NeverRead));
    Open();
    ASSERT_TRUE(server.WaitForConnections(1, kTimeoutMs));
    // Far more than the pipe holds.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(connection->RouteMessage(Packet(kOffice, 1, std::string(4000, 'f'))));
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(BaseMessageClientTestAccess::QueuedFrames(*connection).empty()) << "the pipe never filled";

    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&] {
        connection.reset();
        stopped.set_value();
    });
    const bool returned = done.wait_for(10s) == std::future_status::ready;
    // A broken pipe ends any wait for the reader, so a failing run still ends.
    if (!returned) server.Stop();
    stopper.join();
    EXPECT_TRUE(returned) << "stopping waited for the service to read";
}

// Frames carry their sender's serial number as text.
int Serial(const std::shared_ptr<BasePacket>& p)
{
    return std::stoi(p->msgData);
}

TEST_F(PipeIoTest, ServiceRestartedAHundredTimesLosesNoFrameQueuedWhileDown)
{
    constexpr int32_t kWhileDown = 0x600;
    constexpr int32_t kSteady = 0x601;
    Open();
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));

    std::atomic<bool> stop{false};
    auto queued = [&] { return BaseMessageClientTestAccess::QueuedFrames(*connection).size(); };
    // The backlog is kept short: where sleeps are coarse or return at once
    // (Wine), a sender without a bound would queue millions of frames.
    std::thread sender([&] {
        for (int serial = 0; !stop;) {
            if (queued() < 64) connection->RouteMessage(Packet(kOffice, kSteady, std::to_string(serial++)));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Joined also when an assertion leaves the test early.
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            thread.join();
        }
    } joiner{stop, sender};

    int downSerial = 0;
    std::vector<int> pendingDown;  // posted while down, not seen yet
    int lastSteady = -1;
    for (int round = 0; round < 100 && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(server.Start(name));
        ASSERT_TRUE(server.WaitForConnections(1, kTimeoutMs));
        // Everything posted while down arrives on the new connection, behind
        // the connect's handshake.
        ASSERT_TRUE(Eventually([&] {
            const auto packets = Packets(server.Received(0));
            return !packets.empty() &&
                   static_cast<size_t>(std::count_if(packets.begin(), packets.end(), [&](const auto& p) {
                       return p->msgId == kWhileDown;
                   })) == pendingDown.size();
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        server.Stop();
        const auto packets = Packets(server.Received(0));
        EXPECT_EQ(packets[0]->msgId, MSG_UPDATE_PID_MID);
        for (const auto& p : packets) {
            if (p->msgId == MSG_UPDATE_PID_MID) continue;
            if (p->msgId == kSteady) {
                EXPECT_GT(Serial(p), lastSteady) << "a frame came twice or out of order";
                lastSteady = Serial(p);
                continue;
            }
            ASSERT_EQ(p->msgId, kWhileDown);
            ASSERT_FALSE(pendingDown.empty());
            EXPECT_EQ(Serial(p), pendingDown.front());
            pendingDown.erase(pendingDown.begin());
        }
        EXPECT_TRUE(pendingDown.empty()) << pendingDown.size() << " frames queued while down were lost";
        pendingDown.clear();

        ASSERT_TRUE(Eventually([&] { return !BaseMessageClientTestAccess::Connected(*connection); }));
        for (int i = 0; i < 3; ++i) {
            pendingDown.push_back(downSerial);
            connection->RouteMessage(Packet(kOffice, kWhileDown, std::to_string(downSerial++)));
        }
    }
    EXPECT_GT(lastSteady, 0);
}

// Frames posted while the pipe is down wait up to the send bound; past it a
// post is refused, and every frame accepted leaves in order once connected.
TEST_F(PipeIoTest, SendBoundRefusesPostsButDropsNothingAccepted)
{
    ConnectionBounds bounds;
    bounds.queuedSendBytes = 64 * 1024;
    Open(bounds);
    int accepted = 0;
    while (accepted < 1000 && connection->RouteMessage(Packet(kOffice, accepted + 1, std::string(3000, 'q')))) ++accepted;
    ASSERT_EQ(accepted, static_cast<int>(bounds.queuedSendBytes / Frame(Packet(kOffice, 1, std::string(3000, 'q'))).size()));
    ASSERT_TRUE(server.Start(name));
    ASSERT_TRUE(Eventually([&] { return ReceivedFrames(0) >= static_cast<size_t>(accepted) + 1; }));
    std::vector<int32_t> expected{MSG_UPDATE_PID_MID};
    for (int i = 1; i <= accepted; ++i) expected.push_back(i);
    EXPECT_EQ(MsgIds(Packets(server.Received(0))), expected);
    // Drained, the queue takes posts again.
    EXPECT_TRUE(connection->RouteMessage(Packet(kOffice, 0x500, std::string(3000, 'q'))));
}

// With callbacks slower than the pipe, the connection stops reading once it
// holds the bound in undelivered messages: the service's writes wait, nothing
// is dropped, and reading resumes as deliveries finish.
TEST_F(PipeIoTest, UndeliveredBoundHoldsBackThePipeWithoutDropping)
{
    constexpr size_t kBound = 64 * 1024;
    constexpr size_t kPayload = 16000;
    constexpr int kFrames = 40;
    OpenWithUndeliveredBound(kBound);

    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int running = 0;
    int mostRunning = 0;
    std::vector<int32_t> delivered;
    connection->RegisterModule(Owner(1), kCalendar, [&](std::shared_ptr<BasePacket> packet) {
        std::unique_lock<std::mutex> lock(mutex);
        mostRunning = std::max(mostRunning, ++running);
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        --running;
        delivered.push_back(packet->msgId);
    });
    ServeAndAwaitHandshake();

    const std::string all = NumberedFrames(kFrames, kPayload);
    // Its write waits while the connection does not read.
    std::thread sender([&] { EXPECT_TRUE(server.Send(0, all)); });

    // Each body is kPayload + 44 bytes; reading stops with the one that reaches the bound.
    const int ceiling = static_cast<int>(kBound / (kPayload + 44)) + 1;
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return running >= ceiling; }));
    }
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LE(mostRunning, ceiling) << "the connection went on reading past its bound";
        released = true;
    }
    changed.notify_all();
    sender.join();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size() == static_cast<size_t>(kFrames);
    }));
    std::sort(delivered.begin(), delivered.end());
    for (int i = 1; i <= kFrames; ++i) EXPECT_EQ(delivered[i - 1], i);
}

// Callbacks that return at once but keep their payloads for later (as the
// addon's queued JavaScript calls do) hold the bound through their holds:
// reading stops while the holds are alive and resumes once they go.
TEST_F(PipeIoTest, HoldsKeptPastTheCallbackHoldBackThePipe)
{
    constexpr size_t kBound = 64 * 1024;
    constexpr size_t kPayload = 16000;
    constexpr int kFrames = 40;
    OpenWithUndeliveredBound(kBound);

    std::mutex mutex;
    std::vector<ReceiveHold> holds;
    int delivered = 0;
    connection->RegisterModule(Owner(1), kCalendar, [&](std::shared_ptr<BasePacket> packet) {
        ReceiveHold hold(packet, packet->msgData.size());
        std::lock_guard<std::mutex> lock(mutex);
        holds.push_back(std::move(hold));
        ++delivered;
    });
    ServeAndAwaitHandshake();

    const std::string all = NumberedFrames(kFrames, kPayload);
    std::thread sender([&] { EXPECT_TRUE(server.Send(0, all)); });

    // The holds reach the bound with its fifth payload; one body more may be
    // counted while its packet still lives.
    const int ceiling = static_cast<int>(kBound / kPayload) + 1;
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered >= ceiling - 1;
    }));
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_LE(delivered, ceiling) << "the connection went on reading past its bound";
    }
    // Given back, as each goes: the rest is read.
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        holds.clear();
        return delivered == kFrames;
    }));
    sender.join();
}

}  // namespace
