// Routing, dispatch, the handshake and reply waiters, on a connection whose
// pipe is never served (frames for the service stay in the send queue).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ConnectionFixture.h"
#include "debug_capture.h"
#include "ipc/BuildFlavour.h"
#include "tests/support/FlavourLog.h"
#include "tests/support/TestPipeServer.h"

namespace {

using namespace conntest;

// Handshake payloads list module ids in decimal, each followed by a space: 0x1450000 appears as
// "21299200 " and kNotepad's 0x1510000 as "22085632 ".
constexpr int32_t kCalendar = 0x1450000;
constexpr int32_t kNotepad = 0x1510000;
constexpr int32_t kOffice = 0x1440000;
constexpr int32_t kCloudSync = 0xAB0000;

class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override { connection = std::make_unique<BaseMessageClient>(tz6test::UniquePipeName(L"routing").c_str()); }

    void TearDown() override
    {
        // Owners 1 to 3 cover the owners used by the fixture's tests; a new test with a higher
        // owner number needs this range widened. Not every test registers all three, so removing
        // an owner without an entry has to work.
        for (uintptr_t owner = 1; owner <= 3; ++owner) {
            connection->UnregisterModule(Owner(owner));
            connection->UnregisterPublisher(Owner(owner));
        }
        // Members are destroyed in reverse order, which would take the recorder first. Resetting
        // here ends the connection while the recorder its handlers point to still exists.
        connection.reset();
    }

    void ClearSendQueue() { BaseMessageClientTestAccess::ClearSendQueue(*connection); }

    // Frames other than handshakes in the send queue.
    std::vector<int32_t> QueuedMsgIds()
    {
        // RegisterModule queues a handshake as well, so leaving handshakes out lets a routing test
        // compare just the frames it posted.
        std::vector<int32_t> ids;
        for (const auto& p : Queued(*connection))
            if (p->msgId != MSG_UPDATE_PID_MID) ids.push_back(p->msgId);
        return ids;
    }

    // Reading the signal also clears it. Tests call this once before the step to discard an old
    // wake-up and once after it to see whether the step caused a new one.
    bool SendQueuedSignalled() { return BaseMessageClientTestAccess::TakeSendQueuedWakeUp(*connection); }

    std::unique_ptr<BaseMessageClient> connection;
    Recorder recorder;
};

TEST_F(RoutingTest, RoutesToLocalModulesThePipeOrBoth)
{
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    connection->RegisterPublisher(Owner(1), kCalendar, recorder.HandlerFor("calendar-publish"));
    connection->RegisterModule(Owner(2), kNotepad, recorder.HandlerFor("notepad"));
    connection->RegisterPublisher(Owner(2), kNotepad, recorder.HandlerFor("notepad-publish"));

    struct Case {
        const char* name;
        int32_t to;
        int32_t type;
        std::vector<std::string> local;  // sorted
        bool toPipe;
    };
    // An ordinary packet for a registered id stays local, and one for another id goes to the pipe.
    // A broadcast goes to both modules and the pipe. A publish ignores the destination id: both
    // publishers and the pipe get it, while the handlers from RegisterModule do not.
    const Case cases[] = {
        {"local module", kCalendar, -1, {"calendar"}, false},
        {"other process", kOffice, -1, {}, true},
        {"broadcast", BROADCAST_MODULE_ID, -1, {"calendar", "notepad"}, true},
        {"publish to a local id", kCalendar, MSG_TYPE_PUBLISH, {"calendar-publish", "notepad-publish"}, true},
        {"publish to another id", kOffice, MSG_TYPE_PUBLISH, {"calendar-publish", "notepad-publish"}, true},
    };
    // The recorder is not emptied between cases, so this is a running total: 1 after the first two
    // cases, 3 after the broadcast, then 5 and 7.
    size_t delivered = 0;
    int32_t msgId = 0x5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearSendQueue();
        SendQueuedSignalled();  // consume an earlier signal
        EXPECT_TRUE(connection->RouteMessage(Packet(c.to, ++msgId, "x", c.type)));
        delivered += c.local.size();
        ASSERT_TRUE(recorder.WaitFor(delivered));
        std::this_thread::sleep_for(50ms);  // room for a wrong extra delivery
        auto all = recorder.Deliveries();
        ASSERT_EQ(all.size(), delivered);
        std::vector<std::string> local;
        // The newest c.local.size() deliveries belong to this case. For the broadcast, delivered
        // is 3 and two are local, so i runs over 1 and 2.
        for (size_t i = delivered - c.local.size(); i < all.size(); ++i) {
            EXPECT_EQ(all[i].packet->msgId, msgId);
            local.push_back(all[i].who);
        }
        // The order in which two handlers record one packet is not part of the check, so the names
        // are sorted to match the table.
        std::sort(local.begin(), local.end());
        EXPECT_EQ(local, c.local);
        EXPECT_EQ(QueuedMsgIds(), c.toPipe ? std::vector<int32_t>{msgId} : std::vector<int32_t>{});
        EXPECT_EQ(SendQueuedSignalled(), c.toPipe);
    }
}

TEST_F(RoutingTest, BroadcastWithoutModulesStillGoesToThePipe)
{
    // The post must succeed and be queued even though the local half of the broadcast has no
    // receiver.
    EXPECT_TRUE(connection->RouteMessage(Packet(BROADCAST_MODULE_ID, 0x42)));
    EXPECT_EQ(QueuedMsgIds(), std::vector<int32_t>{0x42});
}

TEST_F(RoutingTest, TwoRegistrationsWithOneIdBothReceive)
{
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("first"));
    connection->RegisterModule(Owner(2), kCalendar, recorder.HandlerFor("second"));
    // The payload has one entry per registration, so an id registered twice appears twice.
    EXPECT_EQ(HandshakeOf(Queued(*connection), 0), "21299200 21299200 ");

    EXPECT_TRUE(connection->RouteMessage(Packet(kCalendar, 0x10)));
    ASSERT_TRUE(recorder.WaitFor(2));
    auto who = recorder.Who();
    std::sort(who.begin(), who.end());
    EXPECT_EQ(who, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(QueuedMsgIds().empty());

    // Removal takes the owner's entry only; the id stays local.
    connection->UnregisterModule(Owner(1));
    EXPECT_TRUE(connection->RouteMessage(Packet(kCalendar, 0x11)));
    ASSERT_TRUE(recorder.WaitFor(3));
    // Deliveries 0 and 1 came from the first packet; index 2 is the one made after Owner(1) was
    // removed.
    EXPECT_EQ(recorder.Deliveries()[2].who, "second");
    EXPECT_TRUE(QueuedMsgIds().empty());
}

TEST_F(RoutingTest, HandshakeNamesEveryLocalModuleAndWakesTheIoThread)
{
    struct Step {
        const char* name;
        std::function<void()> action;
        const char* payload;  // nullptr: no handshake queued
    };
    const Step steps[] = {
        {"first module", [&] { connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("a")); }, "21299200 "},
        {"publisher only", [&] { connection->RegisterPublisher(Owner(1), kCalendar, recorder.HandlerFor("p")); }, nullptr},
        {"second module", [&] { connection->RegisterModule(Owner(2), kNotepad, recorder.HandlerFor("b")); },
         "21299200 22085632 "},
        {"first removed", [&] { connection->UnregisterModule(Owner(1)); }, "22085632 "},
        {"last removed", [&] { connection->UnregisterModule(Owner(2)); }, ""},
        {"unknown owner removed", [&] { connection->UnregisterModule(Owner(3)); }, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ClearSendQueue();
        SendQueuedSignalled();
        step.action();
        const auto queued = Queued(*connection);
        if (step.payload == nullptr) {
            EXPECT_TRUE(queued.empty());
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        const auto& hs = queued[0];
        EXPECT_EQ(hs->msgId, MSG_UPDATE_PID_MID);
        EXPECT_EQ(hs->toModuleId, SERVICE_MODULE_ID);
        EXPECT_EQ(hs->fromModuleId, static_cast<int32_t>(GetCurrentProcessId()));
        EXPECT_EQ(hs->msgType, 0);
        EXPECT_FALSE(hs->encrypted);
        EXPECT_EQ(hs->msgData, step.payload);
        EXPECT_TRUE(SendQueuedSignalled()) << "else the handshake waits for the next post";
    }
}

// Each handshake names every module, so the newest takes the place of an
// older one still waiting: frames queued meanwhile stay behind it.
TEST_F(RoutingTest, NewestHandshakeReplacesAnOlderOneStillQueued)
{
    ClearSendQueue();
    EXPECT_TRUE(connection->RouteMessage(Packet(kOffice, 0xA)));
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("a"));
    EXPECT_TRUE(connection->RouteMessage(Packet(kOffice, 0xB)));
    connection->RegisterModule(Owner(2), kNotepad, recorder.HandlerFor("b"));
    std::vector<std::pair<int32_t, std::string>> got;
    for (const auto& p : Queued(*connection)) got.emplace_back(p->msgId, p->msgData);
    const std::vector<std::pair<int32_t, std::string>> expected = {
        {0xA, ""}, {MSG_UPDATE_PID_MID, "21299200 22085632 "}, {0xB, ""}};
    EXPECT_EQ(got, expected);

    // Many cycles without a post leave one handshake, not one per change.
    for (int i = 0; i < 10000; ++i) {
        connection->RegisterModule(Owner(3), kCloudSync, recorder.HandlerFor("c"));
        connection->UnregisterModule(Owner(3));
    }
    const auto queued = Queued(*connection);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[1]->msgId, MSG_UPDATE_PID_MID);
    EXPECT_EQ(queued[1]->msgData, "21299200 22085632 ");
}

// A body over the frame bound never reaches the pipe, nor local modules when
// it was to go to both; one at the bound still goes.
TEST_F(RoutingTest, BodyOverTheFrameBoundIsRefusedWhereItIsPosted)
{
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("a"));
    connection->RegisterPublisher(Owner(1), kCalendar, recorder.HandlerFor("p"));
    // A packet without payload gives the fixed part of the body, so this payload length makes the
    // body exactly MAX_FRAME_BODY_SIZE, and one byte more goes over.
    const size_t fits = MAX_FRAME_BODY_SIZE - Packet(kOffice, 1)->ByteSize();
    struct Case {
        int32_t to;
        int32_t type;
        size_t payload;
        bool sent;
    };
    // The broadcast and the publish would also reach the local handlers registered above, so they
    // show that the size is checked before any local delivery.
    const Case cases[] = {
        {kOffice, -1, fits, true},
        {kOffice, -1, fits + 1, false},
        {BROADCAST_MODULE_ID, -1, fits + 1, false},
        {kOffice, MSG_TYPE_PUBLISH, fits + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload - fits);
        ClearSendQueue();
        // A new capture per case, so a line logged by an earlier case is not counted again.
        winport::DebugCapture capture;
        EXPECT_EQ(connection->RouteMessage(Packet(c.to, 0x77, std::string(c.payload, 'm'), c.type)), c.sent);
        EXPECT_EQ(QueuedMsgIds().size(), c.sent ? 1u : 0u);
        // Each refused case is one byte over the bound, so one expected text serves them all; 119
        // is 0x77 in decimal.
        const std::string line = "message too large for the pipe. size=" + std::to_string(MAX_FRAME_BODY_SIZE + 1) +
                                 ", msgId=119(BaseMessageClient::SendToPipe)\n";
        EXPECT_EQ(capture.Count(line), c.sent ? 0u : 1u);
    }
    // One check after the loop is enough: the only accepted post goes to kOffice, which has no
    // local handler, so no case may deliver anything.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(recorder.Deliveries().empty()) << "a refused post was delivered locally";
}

// Past the send queue's bound a post is refused instead of growing memory;
// every post accepted stays queued.
TEST(SendBoundTest, PostsPastTheQueuedBytesAreRefused)
{
    // The bounds are given at construction, so this test makes its own connection instead of using
    // the fixture's.
    ConnectionBounds bounds;
    bounds.queuedSendBytes = 64 * 1024;
    BaseMessageClient connection(tz6test::UniquePipeName(L"sendbound").c_str(), RECONNECT_DELAY_MS, bounds);
    BaseMessageClientTestAccess::ClearSendQueue(connection);
    // Each post has the same payload length and so the same frame size: 1000 bytes of payload plus
    // 60 is 1060. 61 frames take 64660 of the 65536 bytes, and a 62nd would need 65720.
    const size_t frame = Frame(Packet(kOffice, 1, std::string(1000, 's'))).size();
    // The limit of 1000 ends the loop even if the connection never refuses, so a broken bound
    // fails the check below instead of filling memory.
    int accepted = 0;
    while (accepted < 1000 && connection.RouteMessage(Packet(kOffice, accepted + 1, std::string(1000, 's')))) ++accepted;
    EXPECT_EQ(static_cast<size_t>(accepted), bounds.queuedSendBytes / frame);
    EXPECT_FALSE(connection.RouteMessage(Packet(kOffice, 0x999, std::string(1000, 's'))));
    // A handshake is never refused, and smaller posts that fit still go.
    connection.UpdatePidMid();
    const auto queued = Queued(connection);
    ASSERT_EQ(queued.size(), static_cast<size_t>(accepted) + 1);
    for (int i = 0; i < accepted; ++i) EXPECT_EQ(queued[i]->msgId, i + 1);
    EXPECT_EQ(queued.back()->msgId, MSG_UPDATE_PID_MID);
}

// A waiter as the synchronous extension makes one.
struct Waiter {
    explicit Waiter(int32_t uniqId, int32_t requestTo)
    {
        // Manual reset and initially unsignalled: once set, the event stays set, so a wake-up that
        // comes before Woken is called is still seen.
        wait.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        wait.waitMsgId = MSG_SYNC_REPLY;
        wait.waitUniqId = uniqId;
        // The request's destination is what a MODULE_OFFLINE announcement is matched against, so
        // each waiter needs one.
        wait.request = Packet(requestTo, 0xAB001C);
    }
    // The handle has one owner; a copied Waiter would close it twice.
    ~Waiter() { CloseHandle(wait.hEvent); }
    bool Woken(DWORD ms) { return WaitForSingleObject(wait.hEvent, ms) == WAIT_OBJECT_0; }
    ReplyWait wait;
};

// With kCloudSync, 0xAB0000, four bytes give 00 00 AB 00, and `bytes` = 2 cuts that to 00 00. The
// cast to unsigned keeps the shift well defined for negative ids.
std::string LittleEndian(int32_t id, size_t bytes = 4)
{
    std::string s;
    for (size_t i = 0; i < bytes; ++i) s += static_cast<char>((static_cast<uint32_t>(id) >> (8 * i)) & 0xFF);
    return s;
}

TEST_F(RoutingTest, DeliveriesWakeMatchingReplyWaiters)
{
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    struct Case {
        const char* name;
        std::shared_ptr<BasePacket> packet;
        std::vector<bool> woken;  // waiters: uniq 7 to cloud sync, uniq 8 to cloud sync, uniq 7 to office
    };
    // A reply wakes waiters whose message id and uniqId both match, wherever their request went,
    // so uniqId 7 wakes the first and third. An offline announcement ignores uniqId and wakes
    // those whose request went to the module named in its payload; two bytes are too few for an id
    // and wake nobody. The last case shows that a reply counts even if its destination is not
    // registered here.
    const Case cases[] = {
        {"matching reply", Packet(kCalendar, MSG_SYNC_REPLY, "1", -1, 7), {true, false, true}},
        {"other uniqId", Packet(kCalendar, MSG_SYNC_REPLY, "1", -1, 9), {false, false, false}},
        {"other msgId", Packet(kCalendar, 0x1450012, "1", -1, 7), {false, false, false}},
        {"module offline", Packet(BROADCAST_MODULE_ID, MODULE_OFFLINE, LittleEndian(kCloudSync), MSG_TYPE_PUBLISH),
         {true, true, false}},
        {"offline, short payload", Packet(BROADCAST_MODULE_ID, MODULE_OFFLINE, LittleEndian(kCloudSync, 2)),
         {false, false, false}},
        {"for a module of no one", Packet(0x999, MSG_SYNC_REPLY, "0", -1, 8), {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order must match the `woken` vectors in the table.
        Waiter waiters[] = {Waiter(7, kCloudSync), Waiter(8, kCloudSync), Waiter(7, kOffice)};
        for (auto& w : waiters) BaseMessageClientTestAccess::AddReplyWaiter(*connection, &w.wait);
        EXPECT_TRUE(connection->DispatchRecvPackage(c.packet));
        for (size_t i = 0; i < 3; ++i) {
            // A wrong wake-up has a moment to happen before the check.
            EXPECT_EQ(waiters[i].Woken(c.woken[i] ? 5000 : 100), c.woken[i]) << "waiter " << i;
            // A woken waiter gets the very packet that was dispatched, also when that is the
            // offline announcement and not a reply.
            EXPECT_EQ(waiters[i].wait.reply, c.woken[i] ? c.packet : nullptr) << "waiter " << i;
        }
        EXPECT_EQ(BaseMessageClientTestAccess::ReplyWaiterCount(*connection), 3u) << "waiters stay listed";
        // The list holds plain pointers to the waiters in this loop body, so it must be emptied
        // before they are destroyed. The checks since they were added are EXPECTs for that reason:
        // an ASSERT would return early and leave the pointers behind.
        BaseMessageClientTestAccess::ClearReplyWaiters(*connection);
    }
}

TEST_F(RoutingTest, PacketForAnUnknownModuleIsLoggedInBrivelOnly)
{
    winport::DebugCapture capture;
    // uniqId 0 matches the default that Packet gives the reply below.
    Waiter waiter(0, kCloudSync);
    BaseMessageClientTestAccess::AddReplyWaiter(*connection, &waiter.wait);
    // -1 shows that both numbers are written unsigned.
    EXPECT_TRUE(connection->DispatchRecvPackage(Packet(-1, MSG_SYNC_REPLY)));
    EXPECT_TRUE(waiter.Woken(5000)) << "reply waiters still see it";
    // 11206685 is MSG_SYNC_REPLY in decimal.
    tz6test::ExpectLineOnlyInBrivelBuild(
        capture, "illegal messages moduleId not find:4294967295, msgId=11206685(DispathJobProc)\n");
    BaseMessageClientTestAccess::ClearReplyWaiters(*connection);
}

TEST_F(RoutingTest, DeliveriesAfterStopAreDropped)
{
    connection->RegisterModule(Owner(1), kCalendar, recorder.HandlerFor("calendar"));
    // The module stays registered, so the packets below are dropped because the threads were
    // stopped and not for want of a receiver. TearDown still unregisters and destroys the
    // connection after this.
    connection->StopThreads();
    EXPECT_FALSE(connection->DispatchRecvPackage(Packet(kCalendar, 0x10)));
    // TzOfficeSdk's build reports a local delivery as sent whatever happened.
    EXPECT_EQ(connection->RouteMessage(Packet(kCalendar, 0x11)), kLocalPostAlwaysSent);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(recorder.Deliveries().empty());
}

// Work items still queued or running when the connection goes must never
// touch it afterwards (the sanitizer builds catch a use after free).
TEST(ConnectionLifetimeTest, DestroyingWithDeliveriesInFlightIsSafe)
{
    // Declared outside the loop because the handlers hold references to them; a call that came
    // after its connection was gone would still find them alive and be counted.
    std::atomic<bool> gone{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    for (int round = 0; round < 20; ++round) {
        gone = false;
        auto connection = std::make_unique<BaseMessageClient>(tz6test::UniquePipeName(L"lifetime").c_str());
        connection->RegisterModule(Owner(1), kCalendar, [&](std::shared_ptr<BasePacket>) {
            if (gone) ++lateCalls;
            ++calls;
            // 300 deliveries of at least 200 microseconds are 60 ms of handler time, which makes
            // it likely that many are still queued or running when the connection is reset.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        });
        for (int i = 0; i < 300; ++i) connection->DispatchRecvPackage(Packet(kCalendar, 0x10 + i));
        // The module is deliberately left registered during the reset. The entries belong to their
        // owners, so the pointers are copied while the list still exists and deleted once the
        // connection is gone; deleting them sooner could pull an entry from under a running
        // delivery.
        std::vector<ModuleEntry*> entries = BaseMessageClientTestAccess::ModuleEntries(*connection);
        connection.reset();
        // Set only after the destructor has returned, so a handler that starts from here on counts
        // as late.
        gone = true;
        for (ModuleEntry* e : entries) delete e;
    }
    std::this_thread::sleep_for(100ms);  // let dropped items run out
    EXPECT_EQ(lateCalls.load(), 0);
    // Without any call at all, the check for late ones would pass and prove nothing.
    EXPECT_GT(calls.load(), 0);
}

}  // namespace
