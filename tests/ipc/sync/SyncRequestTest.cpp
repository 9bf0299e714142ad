// The synchronous request and reply of TzOfficeSdk's pipe client, against a
// test pipe server standing in for the service.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/ControlIds.h"
#include "ipc/Frame.h"
#include "ipc/IPCMessageClient.h"
#include "ipc/PayloadCipher.h"
#include "tests/ipc/connection/BaseMessageClientTestAccess.h"
#include "tests/support/TestPipeServer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int32_t kCloudSync = 0xAB0000;
constexpr int32_t kQuery = 0xAB001C;
// Ids print in decimal: kQuery 0xAB001C is 11206684 and the reply id is one higher, 11206685. The
// tests count this exact text, final newline included.
constexpr const char* kNoReplyLine =
    "sync. fail to recv reply message. sendMessageId=11206684, wakeupMessageId=11206685"
    "(IPCMessageClient::SendIPCMessage)\n";

std::shared_ptr<BasePacket> Packet(int32_t to, int32_t from, int32_t msgId, const std::string& payload,
                                   int32_t uniqId = 0, int32_t type = -1)
{
    auto p = MakePacket();
    p->toModuleId = to;
    p->fromModuleId = from;
    p->msgId = msgId;
    p->reserved = -1;
    p->msgType = type;
    p->uniqId = uniqId;
    p->msgData = payload;
    return p;
}

// The payload is the module id as four bytes, lowest first: 0xAB0000 becomes 00 00 AB 00. The cast
// to unsigned keeps the shift free of sign bits.
std::shared_ptr<BasePacket> OfflineNotice(int32_t module)
{
    std::string id(4, '\0');
    for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(static_cast<uint32_t>(module) >> (8 * i));
    return Packet(BROADCAST_MODULE_ID, SERVICE_MODULE_ID, MODULE_OFFLINE, id, 0, MSG_TYPE_PUBLISH);
}

// The item points into `payload`, which must outlive it.
TagIPCMessageItem Query(const std::string& payload, int32_t uniqId = 0, int32_t to = kCloudSync)
{
    // PreparedItem supplies the fields not set here. The sender is left alone as well: the client
    // fills it in, which the first test checks on the request the server receives.
    TagIPCMessageItem item = PreparedItem();
    item.toModuleId = to;
    item.msgId = kQuery;
    item.uniqId = uniqId;
    item.msgDataLen = static_cast<int32_t>(payload.size());
    item.msgData = reinterpret_cast<const unsigned char*>(payload.data());
    return item;
}

// The service's pipe, served for the whole suite; the process's connection
// comes back to it after every drop.
class SyncRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The client exists before the pipe does, so its first connection is made some time after
        // Start, and every test has to begin by waiting for it.
        anchor_ = new IPCMessageClient(0x1450000);  // creates the connection
        service_ = new tz6test::TestPipeServer;
        ASSERT_TRUE(service_->Start(L"\\\\.\\pipe\\iQuillonAssistant", 64));
    }
    static void TearDownTestSuite()
    {
        delete service_;
        delete anchor_;
    }

    void SetUp() override { ASSERT_TRUE(Connected()); }

    // Waits until the connection is back on a fresh instance, its handshake in.
    static bool Connected()
    {
        // Looks only at the newest instance. One received byte shows that the client has begun to
        // talk on it, and the closed check, which does not wait, rejects an instance that was just
        // dropped, so the loop goes on until its successor shows up or ten seconds have passed.
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const size_t n = service_->ConnectionCount();
            if (n > 0 && service_->WaitForBytes(n - 1, 1, 50) && !service_->WaitForClosed(n - 1, 0)) return true;
        }
        return false;
    }
    // Call it only after Connected() has succeeded: with no connection yet, 0 - 1 would wrap to
    // the largest size_t.
    static size_t Current() { return service_->ConnectionCount() - 1; }

    static std::vector<std::shared_ptr<BasePacket>> Received()
    {
        std::string bytes = service_->Received(Current());
        std::vector<std::shared_ptr<BasePacket>> packets;
        CutFrames(bytes, [&](std::string&& body) {
            auto packet = MakePacket();
            UnpackMessage(body, *packet);
            packets.push_back(packet);
        });
        return packets;
    }

    // Waits for the count-th query carrying `name` on the current connection.
    static std::shared_ptr<BasePacket> AwaitRequest(const std::string& name, size_t count = 1,
                                                    std::chrono::milliseconds timeout = 5s)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            // Starts from zero on each poll because Received() decodes the connection's whole
            // history again; a running total would count one query many times. For the same reason
            // each query needs a name not used before on this connection.
            size_t seen = 0;
            for (auto& p : Received())
                if (p->msgId == kQuery && p->msgData == name && ++seen == count) return p;
            std::this_thread::sleep_for(2ms);
        }
        return nullptr;
    }

    static bool Send(const std::shared_ptr<BasePacket>& packet)
    {
        std::string frame;
        PackMessage(packet, frame);
        return service_->Send(Current(), frame);
    }

    static IPCMessageClient* anchor_;
    static tz6test::TestPipeServer* service_;
    winport::DebugCapture capture_;
};

IPCMessageClient* SyncRequestTest::anchor_ = nullptr;
tz6test::TestPipeServer* SyncRequestTest::service_ = nullptr;

TEST_F(SyncRequestTest, TheReplyRecordHoldsTheAnswer)
{
    std::string encryptedZero, iv;
    ASSERT_TRUE(tz6::EncryptData(reinterpret_cast<const unsigned char*>("0"), 1, encryptedZero, iv));
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<BasePacket>> sent;  // by the service after the request
        bool result;
        std::string data;
        const char* line;  // expected debug line, if any
    };
    auto encrypted = [&](std::string cipher) {
        auto p = Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, cipher, 7);
        p->encrypted = true;
        p->iv = iv;
        return p;
    };
    // In the mixed case "x" has the wrong uniqId (8) and "y" the wrong msgId, so both must be
    // passed over and only "z" ends the wait. The last two cases end it with a failure: one by a
    // matching reply that cannot be decrypted, the other by a broadcast that names the destination
    // module.
    const Case cases[] = {
        {"one", {Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "1", 7)}, true, "1", nullptr},
        {"no payload", {Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "", 7)}, true, "", nullptr},
        {"bytes kept", {Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, std::string("0\0", 2), 7)}, true,
         std::string("0\0", 2), nullptr},
        {"encrypted", {encrypted(encryptedZero)}, true, "0", nullptr},
        {"other uniqId or msgId first",
         {Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "x", 8), Packet(0x1450000, kCloudSync, kQuery, "y", 7),
          Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "z", 7)},
         true, "z", nullptr},
        {"undecryptable", {encrypted(std::string(15, 'q'))}, false, "",
         "sync. error to recv reply message. recvMessageId=11206685(IPCMessageClient::SendIPCMessage)\n"},
        {"destination offline", {OfflineNotice(kCloudSync)}, false, "",
         "MODULE_OFFLINE recvMessageId=65541(IPCMessageClient::SendIPCMessage)\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        capture_.Clear();
        // The round number keeps the names apart ("app1", "app2"), so AwaitRequest cannot pick up
        // an earlier round's request. The zero byte at the end belongs to the payload and is
        // compared too.
        const std::string name = "app" + std::to_string(++round) + std::string("\0", 1);
        SyncReplyItem reply;
        // SendIPCMessage blocks until it is answered, so it runs on another thread while this one
        // plays the service. The future is declared after name and reply: if an ASSERT leaves
        // early, its destructor waits for the call to finish while both are still alive.
        auto query = std::async(std::launch::async, [&] { return anchor_->SendIPCMessage(Query(name, 7), reply); });
        auto request = AwaitRequest(name);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->fromModuleId, 0x1450000);
        EXPECT_EQ(request->toModuleId, kCloudSync);
        EXPECT_EQ(request->uniqId, 7);
        EXPECT_EQ(request->msgData, name);
        for (auto& p : c.sent) ASSERT_TRUE(Send(p));
        EXPECT_EQ(query.get(), c.result);
        EXPECT_EQ(reply.msgData, c.data);
        if (c.result) {
            EXPECT_EQ(reply.toModuleId, 0x1450000);
            EXPECT_EQ(reply.fromModuleId, kCloudSync);
            EXPECT_EQ(reply.msgId, MSG_SYNC_REPLY);
            EXPECT_EQ(reply.reserved, -1);
            EXPECT_EQ(reply.msgType, -1);
            EXPECT_EQ(reply.uniqId, 7);
        } else {
            EXPECT_EQ(reply.msgId, -1) << "the record is untouched";
        }
        if (c.line) {
            EXPECT_EQ(capture_.Count(c.line), 1u);
        }
    }
}

TEST_F(SyncRequestTest, ALostConnectionEndsTheWaitAtOnce)
{
    // The length 9 counts the eight letters and the zero byte, which a plain literal would lose.
    const std::string name("calendar\0", 9);
    const auto start = Clock::now();
    SyncReplyItem reply;
    auto query = std::async(std::launch::async, [&] { return anchor_->SendIPCMessage(Query(name, 11), reply); });
    ASSERT_TRUE(AwaitRequest(name));
    service_->Drop(Current());
    EXPECT_FALSE(query.get());
    // Four seconds lies below the 4500 ms that an unanswered query must last at least, so passing
    // means that the drop itself ended the wait. The clock also covers the time until the request
    // arrived.
    EXPECT_LT(Clock::now() - start, 4s) << "not the full wait";
    EXPECT_EQ(capture_.Count(kNoReplyLine), 1u);
    ASSERT_TRUE(Connected());
}

TEST_F(SyncRequestTest, SilenceEndsAfterTheFullWait)
{
    const std::string name("silent\0", 7);
    const auto start = Clock::now();
    SyncReplyItem reply;
    EXPECT_FALSE(anchor_->SendIPCMessage(Query(name, 12), reply));
    EXPECT_GE(Clock::now() - start, 4500ms);
    EXPECT_EQ(capture_.Count(kNoReplyLine), 1u);
    // The count is taken on the connection shared by the whole process, so it also shows that
    // earlier tests left no waiter behind.
    EXPECT_EQ(BaseMessageClientTestAccess::ReplyWaiterCount(*BaseMessageClient::GetInstance()), 0u)
        << "nothing of the query is left waiting";
}

TEST_F(SyncRequestTest, TwoWaitingQueriesGetTheSameAnswer)
{
    const std::string name("both\0", 5);
    // Keeps the payload addresses only to compare them. They are not read through after the
    // callbacks, when the packet may be gone. Each call writes its own element, so the two threads
    // do not collide.
    const unsigned char* seen[2] = {};
    auto ask = [&](int i) {
        return anchor_->SendIPCMessage(Query(name, 13), [&seen, i](TagIPCMessageItem& item) { seen[i] = item.msgData; });
    };
    auto first = std::async(std::launch::async, ask, 0);
    auto second = std::async(std::launch::async, ask, 1);
    // Both requests must have arrived before the single answer goes out. If it were sent after the
    // first one, the second query could start too late to be woken by it and would run into its
    // timeout.
    ASSERT_TRUE(AwaitRequest(name, 2));
    ASSERT_TRUE(Send(Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "1", 13)));
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]) << "both read the one packet";
}

TEST_F(SyncRequestTest, EndingAClientsRequestsWakesOnlyItsWaiterAndRefusesLaterOnes)
{
    IPCMessageClient other(0x1510000);
    const std::string mine("ended\0", 6), theirs("kept\0", 5), later("later\0", 6);
    const auto start = Clock::now();
    SyncReplyItem otherReply, anchorReply;
    auto ended = std::async(std::launch::async, [&] { return other.SendIPCMessage(Query(mine, 21), otherReply); });
    auto kept = std::async(std::launch::async, [&] { return anchor_->SendIPCMessage(Query(theirs, 22), anchorReply); });
    ASSERT_TRUE(AwaitRequest(mine));
    ASSERT_TRUE(AwaitRequest(theirs));

    other.EndSyncRequests();
    EXPECT_FALSE(ended.get());
    EXPECT_LT(Clock::now() - start, 4s) << "not the full wait";
    EXPECT_EQ(capture_.Count(kNoReplyLine), 1u);
    EXPECT_EQ(kept.wait_for(100ms), std::future_status::timeout) << "another module's query still waits";

    SyncReplyItem laterReply;
    EXPECT_FALSE(other.SendIPCMessage(Query(later, 23), laterReply));
    EXPECT_EQ(capture_.Count(kNoReplyLine), 2u);
    EXPECT_EQ(AwaitRequest(later, 1, 100ms), nullptr) << "a refused request is not sent";

    ASSERT_TRUE(Send(Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "1", 22)));
    EXPECT_TRUE(kept.get());
    EXPECT_EQ(anchorReply.msgData, "1");
    EXPECT_EQ(BaseMessageClientTestAccess::ReplyWaiterCount(*BaseMessageClient::GetInstance()), 0u);
}

TEST_F(SyncRequestTest, AnAnswerBeforeTheWaitIsKept)
{
    BaseMessageClient* connection = BaseMessageClient::GetInstance();
    auto request = Packet(kCloudSync, 0x1450000, kQuery, "early", 3);
    // Plays the steps of a query by hand, in an order that the pipe cannot guarantee: the waiter
    // is registered, the answer is delivered, and only then does the wait begin. Nothing is sent.
    // The answer fits because its modules are swapped, its uniqId is also 3 and its id is the
    // reply id.
    ReplyWait* waiter = connection->CreateReplyEvent(request);
    ASSERT_NE(waiter, nullptr);
    auto answer = Packet(0x1450000, kCloudSync, MSG_SYNC_REPLY, "1", 3);
    connection->WakeupReplyMsg(answer);
    const auto start = Clock::now();
    EXPECT_EQ(connection->WaitForMessage(waiter), answer);
    EXPECT_LT(Clock::now() - start, 4s);

    EXPECT_EQ(connection->WaitForMessage(nullptr), nullptr);
    EXPECT_EQ(capture_.Count("CReplyWait object alloc failed(BaseMessageClient::WaitForMessage)\n"), 1u);
}

TEST_F(SyncRequestTest, ALocalDestinationAnswersThroughItsCallback)
{
    // The local module answers from its callback, on a pool thread.
    struct Responder {
        IPCMessageClient* self;
        void OnQuery(TagIPCMessageItem& item)
        {
            // The answer has to go back to the asking module with the request's uniqId, or the
            // waiting call would not recognise it. Its payload is a string literal, so the pointer
            // stays valid however late the message is delivered.
            TagIPCMessageItem answer = PreparedItem();
            answer.toModuleId = item.fromModuleId;
            answer.msgId = MSG_SYNC_REPLY;
            answer.uniqId = item.uniqId;
            answer.msgData = reinterpret_cast<const unsigned char*>("0");
            answer.msgDataLen = 1;
            self->PostIPCMessage(answer);
        }
    };
    IPCMessageClient local(kCloudSync);
    Responder responder{&local};
    local.RegisterMsgCallback(kQuery, &responder, &Responder::OnQuery);
    const std::string name("local\0", 6);
    SyncReplyItem reply;
    EXPECT_TRUE(anchor_->SendIPCMessage(Query(name, 5), reply));
    EXPECT_EQ(reply.msgData, "0");
    EXPECT_EQ(reply.uniqId, 5);
    EXPECT_EQ(reply.fromModuleId, kCloudSync);
    // The absence of a packet can only be watched for a while: AwaitRequest polls for 100 ms and
    // returns null when nothing has come.
    EXPECT_EQ(AwaitRequest(name, 1, 100ms), nullptr) << "the request stayed in the process";
}

TEST_F(SyncRequestTest, AnEmptyReplyCallbackSendsNothing)
{
    // A client the test before destroyed may still be announcing its leaving.
    auto sent = [] {
        size_t n = 0;
        for (const auto& p : Received()) n += p->msgId != MSG_UPDATE_PID_MID;
        return n;
    };
    const size_t before = sent();
    const std::string name("none\0", 5);
    EXPECT_FALSE(anchor_->SendIPCMessage(Query(name), IPCMessageClient::MsgCallback()));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sent(), before);
}

}  // namespace
