/*
 * Drives module clients in three ways: posts between clients of this process, direct calls of the
 * receive handlers, and frames sent by a test pipe server in the service's place. Callbacks put
 * what they receive into an Inbox, which tests wait on after a post and read at once after a
 * direct call. Clients are found by module id, so unrelated tests use different ids. Callbacks are
 * registered before anything is sent, and their targets are declared before the clients, so that
 * they outlive them. The lifetime tests destroy clients while deliveries are running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "ipc/BasePacket.h"
#include "ipc/Frame.h"
#include "ipc/ControlIds.h"
#include "ipc/IPCMessageClient.h"
#include "ipc/PayloadCipher.h"
#include "tests/support/FlavourLog.h"
#include "tests/support/TestPipeServer.h"

// The publish path's seam: nothing in the libraries subscribes.
class IPCMessageClientTestAccess {
public:
    static void SetPublishCallback(IPCMessageClient& client, IPCMessageClient::MsgCallback callback)
    {
        client.SetPublishCallback(std::move(callback));
    }
    // A msgId of 0 subscribes to whatever the module publishes; another value narrows it to that
    // one message.
    static void Subscribe(IPCMessageClient& client, int32_t publisherModuleId, int32_t msgId = 0)
    {
        client.Subscribe(publisherModuleId, msgId);
    }
};

namespace {

using namespace std::chrono_literals;

// Collects what a client's callbacks receive.
struct Inbox {
    // Holds copies, because tests look at a message after its callback has returned. A null
    // payload pointer and an empty payload both give an empty `data`, so `dataNull` tells them
    // apart.
    struct Message {
        int32_t from, to, msgId, type, uniqId;
        bool encrypt;
        std::string data;
        bool dataNull;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Message> messages;

    // May run on a delivering thread while the test thread waits, hence the lock around the
    // vector.
    void OnMessage(TagIPCMessageItem& item)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The string is built from pointer and length, so zero bytes in a payload survive, and a
        // null pointer is never passed to it.
        messages.push_back({item.fromModuleId, item.toModuleId, item.msgId, item.msgType, item.uniqId, item.encrypt,
                            item.msgData ? std::string(reinterpret_cast<const char*>(item.msgData),
                                                       static_cast<size_t>(item.msgDataLen))
                                         : std::string(),
                            item.msgData == nullptr});
        arrived.notify_all();
    }
    // A second method with the same effect, so that the replacement test can register a different
    // member function.
    void OnOther(TagIPCMessageItem& item) { OnMessage(item); }

    // The count is tested before the first wait, so a message that came earlier isn't missed.
    // Gives false if the timeout passes with fewer than `count` messages.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
    // Doesn't wait, so a result of 0 proves a drop only after a handler that was called directly
    // has returned.
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }
};

// The item points into `payload`, which must outlive it.
TagIPCMessageItem Item(int32_t to, int32_t msgId, const std::string& payload = "", bool encrypt = false)
{
    TagIPCMessageItem item;
    item.toModuleId = to;
    item.fromModuleId = 0x7777;  // ignored: the client stamps its own id
    item.msgId = msgId;
    item.reserved = -1;
    item.msgType = -1;
    item.uniqId = 0;
    item.msgDataLen = static_cast<int32_t>(payload.size());
    // An empty payload becomes a null pointer with length 0, the form in which a message without
    // data is posted.
    item.msgData = payload.empty() ? nullptr : reinterpret_cast<const unsigned char*>(payload.data());
    item.encrypt = encrypt;
    return item;
}

// Builds input for the receive handlers. The destination is fixed and matches none of the clients
// here; the handlers deliver such packets all the same, so they don't filter by it.
std::shared_ptr<BasePacket> Packet(int32_t from, int32_t msgId, const std::string& payload, int32_t type = -1)
{
    auto p = MakePacket();
    p->fromModuleId = from;
    p->toModuleId = 0x1450000;
    p->msgId = msgId;
    p->msgType = type;
    p->msgData = payload;
    return p;
}

TEST(IPCMessageClient, LocalPostReachesTheCallbackWithTheSendersId)
{
    Inbox inbox;
    IPCMessageClient receiver(0x1200001);
    IPCMessageClient sender(0x1200002);
    receiver.RegisterMsgCallback(42, &inbox, &Inbox::OnMessage);
    ASSERT_TRUE(sender.PostIPCMessage(Item(0x1200001, 42, "hello")));
    ASSERT_TRUE(inbox.WaitFor(1));
    // Just one message was posted, so the vector no longer changes and can be read without the
    // lock.
    const auto& m = inbox.messages[0];
    // Item() put 0x7777 in the sender field; what arrives is the posting client's own id.
    EXPECT_EQ(m.from, 0x1200002);
    EXPECT_EQ(m.to, 0x1200001);
    EXPECT_EQ(m.data, "hello");
    EXPECT_FALSE(m.encrypt);
}

TEST(IPCMessageClient, EncryptedLocalPostArrivesDecrypted)
{
    Inbox inbox;
    IPCMessageClient receiver(0x1200011);
    IPCMessageClient sender(0x1200012);
    receiver.RegisterMsgCallback(5, &inbox, &Inbox::OnMessage);
    ASSERT_TRUE(sender.PostIPCMessage(Item(0x1200011, 5, "secret payload", true)));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.messages[0].data, "secret payload");
    // The flag describes the data as handed over, so it is cleared once the payload is decrypted.
    EXPECT_FALSE(inbox.messages[0].encrypt);
}

TEST(IPCMessageClient, ConvertStructToObjStampsTheClientsIdAndEncrypts)
{
    IPCMessageClient client(0x1200021);
    auto packet = MakePacket();
    ASSERT_TRUE(client.ConvertStructToObj(packet, Item(0x1440000, 9, "12345", true)));
    EXPECT_EQ(packet->fromModuleId, 0x1200021);
    EXPECT_EQ(packet->toModuleId, 0x1440000);
    EXPECT_TRUE(packet->encrypted);
    // Five bytes are padded to one cipher block of 16, and the IV travels in the packet beside
    // them.
    EXPECT_EQ(packet->msgData.size(), 16u);
    EXPECT_EQ(packet->iv.size(), 16u);
    std::string plain;
    ASSERT_TRUE(tz6::DecryptData(packet->msgData, plain, packet->iv));
    EXPECT_EQ(plain, "12345");
}

TEST(IPCMessageClient, NoPayloadUnlessLengthAndPointerAreBoth)
{
    IPCMessageClient client(0x1200031);
    const unsigned char bytes[] = {1, 2, 3};
    // Zero length, negative length and null pointer in turn. The conversion still succeeds and
    // merely leaves the payload empty, so a negative length never gets used as a size.
    for (auto [data, length] : {std::pair<const unsigned char*, int32_t>{bytes, 0}, {bytes, -3}, {nullptr, 3}}) {
        TagIPCMessageItem item = Item(0x1440000, 1);
        item.msgData = data;
        item.msgDataLen = length;
        auto packet = MakePacket();
        ASSERT_TRUE(client.ConvertStructToObj(packet, item));
        EXPECT_TRUE(packet->msgData.empty()) << length;
    }
}

TEST(IPCMessageClient, EncryptFlagWithoutPayloadTravelsAsEncryptedAndEmpty)
{
    IPCMessageClient client(0x1200041);
    auto packet = MakePacket();
    ASSERT_TRUE(client.ConvertStructToObj(packet, Item(0x1440000, 1, "", true)));
    // Nothing is encrypted here and no IV is drawn, so a receiver can meet a set flag together
    // with an empty IV.
    EXPECT_TRUE(packet->encrypted);
    EXPECT_TRUE(packet->msgData.empty());
    EXPECT_TRUE(packet->iv.empty());
}

TEST(IPCMessageClient, IdsZeroAndAllOnesNeverReachACallback)
{
    Inbox inbox;
    IPCMessageClient client(0x1200051);
    // Callbacks exist for both ids, so the silence comes from the ids themselves and not from a
    // failed lookup.
    client.RegisterMsgCallback(0, &inbox, &Inbox::OnMessage);
    client.RegisterMsgCallback(-1, &inbox, &Inbox::OnMessage);
    client.OnRecvIPCMessage(Packet(1, 0, "x"));
    client.OnRecvIPCMessage(Packet(1, -1, "x"));
    EXPECT_EQ(inbox.Size(), 0u);
}

// There is one slot for each message id: the later call takes it over, and the earlier target
// hears nothing more.
TEST(IPCMessageClient, SecondRegistrationReplacesTheFirst)
{
    Inbox first, second;
    IPCMessageClient client(0x1200061);
    client.RegisterMsgCallback(7, &first, &Inbox::OnMessage);
    client.RegisterMsgCallback(7, &second, &Inbox::OnOther);
    client.OnRecvIPCMessage(Packet(1, 7, "x"));
    EXPECT_EQ(first.Size(), 0u);
    EXPECT_EQ(second.Size(), 1u);
}

TEST(IPCMessageClient, PayloadlessMessageGivesNullData)
{
    Inbox inbox;
    IPCMessageClient client(0x1200071);
    client.RegisterMsgCallback(8, &inbox, &Inbox::OnMessage);
    client.OnRecvIPCMessage(Packet(1, 8, ""));
    ASSERT_EQ(inbox.Size(), 1u);
    EXPECT_TRUE(inbox.messages[0].dataNull);
}

TEST(IPCMessageClient, DropsWithALineWhenNoCallbackOrNoDecryption)
{
    winport::DebugCapture capture;
    Inbox inbox;
    IPCMessageClient client(0x1200081);
    client.RegisterMsgCallback(8, &inbox, &Inbox::OnMessage);
    // Only id 8 has a callback, so id 9 fails at the lookup. The log prints the module id in
    // decimal: 0x1200081 is 18874497.
    client.OnRecvIPCMessage(Packet(1, 9, "x"));
    EXPECT_EQ(capture.Count("fail to find async ipc message callback. messageid=9, m_moduleId=18874497"
                            "(IPCMessageClient::OnRecvIPCMessage)\n"),
              1u);
    // The IV has the right length here, but the 16 bytes don't decrypt to a valid payload. The
    // packet below fails earlier, on a 15-byte IV. Both log the same line, hence the count of 2.
    auto bad = Packet(1, 8, std::string(16, 'c'));
    bad->encrypted = true;
    bad->iv = std::string(16, 'i');
    client.OnRecvIPCMessage(bad);
    auto shortIv = Packet(1, 8, std::string(16, 'c'));
    shortIv->encrypted = true;
    shortIv->iv = std::string(15, 'i');
    client.OnRecvIPCMessage(shortIv);
    EXPECT_EQ(capture.Count("fail to convert async ipc obj to struct. messageid=8(IPCMessageClient::OnRecvIPCMessage)\n"),
              2u);
    EXPECT_EQ(inbox.Size(), 0u);
}

TEST(IPCMessageClient, MessageForAClientWithoutCallbacksIsDropped)
{
    winport::DebugCapture capture;
    IPCMessageClient silent(0x1200091);
    IPCMessageClient sender(0x1200092);
    // The post reports success although the message is dropped at the receiver, so its result says
    // nothing about a callback having run.
    ASSERT_TRUE(sender.PostIPCMessage(Item(0x1200091, 3, "x")));
    tz6test::ExpectLineOnlyInBrivelBuild(
        capture, "registerMsgCallback size 0(IPCMessageClient::ModuleHandler)\n");
}

// One publish packet, one subscription and the expected outcome. `deliveredFrom` is compared only
// when a delivery is expected.
struct PublishCase {
    const char* what;
    int32_t from;
    int32_t msgId;
    std::string payload;
    uint64_t subscription;  // high half: message id (0: any), low half: module
    bool delivered;
    int32_t deliveredFrom;
};

class PublishFilter : public ::testing::TestWithParam<PublishCase> {};

TEST_P(PublishFilter, DeliversWhatASubscriptionNames)
{
    const PublishCase& c = GetParam();
    Inbox inbox;
    IPCMessageClient client(0x1200101);
    IPCMessageClientTestAccess::SetPublishCallback(client, [&](TagIPCMessageItem& item) { inbox.OnMessage(item); });
    // Takes the packed value apart: (0x1234 << 32) | 0x1450000 gives module 0x1450000 and message
    // id 0x1234, while a plain 0x1450000 gives id 0, meaning any.
    IPCMessageClientTestAccess::Subscribe(client, static_cast<int32_t>(c.subscription & 0xFFFFFFFF),
                                          static_cast<int32_t>(c.subscription >> 32));
    client.OnRecvPublishIPCMessage(Packet(c.from, c.msgId, c.payload, MSG_TYPE_PUBLISH));
    ASSERT_EQ(inbox.Size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
        EXPECT_EQ(inbox.messages[0].from, c.deliveredFrom);
    }
}

// For the two notices the subscription is matched against the module named in the payload, not the
// service that sent them: 00 00 45 01 read as little-endian is 0x1450000, which is also the sender
// reported. Three bytes can't hold an id, so that notice is dropped. Other messages are matched by
// their sender and, where given, their id. The payload strings take an explicit length because
// they begin with zero bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishFilter,
    ::testing::Values(
        PublishCase{"offline notice names the module", SERVICE_MODULE_ID, MODULE_OFFLINE,
                    std::string("\x00\x00\x45\x01", 4), 0x1450000, true, 0x1450000},
        PublishCase{"notice payload too short", SERVICE_MODULE_ID, MODULE_OFFLINE, std::string("\x00\x00\x45", 3),
                    0x1450000, false, 0},
        PublishCase{"module notice counts too", SERVICE_MODULE_ID, MODULE_NOTICE,
                    std::string("\x00\x00\x45\x01", 4), 0x1450000, true, 0x1450000},
        PublishCase{"other service message", SERVICE_MODULE_ID, 0x10007, std::string("\x00\x00\x45\x01", 4),
                    0x1450000, false, 0},
        PublishCase{"sender matches, any id", 0x1450000, 0x1234, "x", 0x1450000, true, 0x1450000},
        PublishCase{"sender matches, wanted id", 0x1450000, 0x1234, "x", (uint64_t(0x1234) << 32) | 0x1450000, true,
                    0x1450000},
        PublishCase{"sender matches, other id", 0x1450000, 0x1235, "x", (uint64_t(0x1234) << 32) | 0x1450000, false,
                    0},
        PublishCase{"other sender", 0x1510000, 0x1234, "x", 0x1450000, false, 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "sender matches, any id"
        // becomes "sender_matches__any_id". Two cases must not end up with the same name.
        std::string name = info.param.what;
        for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

TEST(IPCMessageClient, NonPublishPacketNeverReachesThePublishCallback)
{
    Inbox inbox;
    IPCMessageClient client(0x1200111);
    IPCMessageClientTestAccess::SetPublishCallback(client, [&](TagIPCMessageItem& item) { inbox.OnMessage(item); });
    IPCMessageClientTestAccess::Subscribe(client, 0x1450000);
    // Sender and subscription match; the type of -1 is the one thing that keeps the packet out.
    client.OnRecvPublishIPCMessage(Packet(0x1450000, 1, "x", -1));
    EXPECT_EQ(inbox.Size(), 0u);
}

TEST(IPCMessageClient, PublishPostReachesSubscribedLocalClients)
{
    Inbox inbox;
    IPCMessageClient listener(0x1200121);
    IPCMessageClient publisher(0x1200122);
    IPCMessageClientTestAccess::SetPublishCallback(listener, [&](TagIPCMessageItem& item) { inbox.OnMessage(item); });
    IPCMessageClientTestAccess::Subscribe(listener, 0x1200122);
    // A named string, because the item is used in later statements and a temporary would be gone
    // by then.
    const std::string news = "news";
    // The destination isn't the listener's id. The listener is reached through its subscription to
    // the publisher.
    TagIPCMessageItem item = Item(0x1440000, 77, news);
    item.msgType = MSG_TYPE_PUBLISH;
    ASSERT_TRUE(publisher.PostIPCMessage(item));
    ASSERT_TRUE(inbox.WaitFor(1));
    EXPECT_EQ(inbox.messages[0].from, 0x1200122);
    EXPECT_EQ(inbox.messages[0].data, "news");
}

// Clients for `target` come and go while something floods that id: no
// delivery may touch a destroyed client (ASan) or race with its destruction
// (TSan). Each client is deleted once deliveries flow, so that more are queued
// and running. Returns the deliveries seen.
int ChurnClients(int32_t target)
{
    std::atomic<int> delivered{0};
    // The counter is atomic because deliveries and the loop below run on different threads. It is
    // shared by all rounds and outlives each client.
    struct Counter {
        std::atomic<int>* delivered;
        void OnMessage(TagIPCMessageItem& item)
        {
            // Five is the length of "flood", so a payload cut short or garbled in length isn't
            // counted.
            if (item.msgDataLen == 5) delivered->fetch_add(1);
            // Giving up the time slice in the middle of a callback makes it likelier that the
            // deletion meets a running delivery.
            std::this_thread::yield();
        }
    } counter{&delivered};
    for (int round = 0; round < 300; ++round) {
        // Taken before the new client exists. The previous one is gone with its deliveries
        // finished, so any increase comes from this round's client.
        const int before = delivered.load();
        auto* client = new IPCMessageClient(target);
        client->RegisterMsgCallback(1, &counter, &Counter::OnMessage);
        // The limit keeps a round without deliveries from hanging the test; 300 such rounds would
        // take about 60 seconds.
        const auto deadline = std::chrono::steady_clock::now() + 200ms;
        while (delivered.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        delete client;
    }
    return delivered.load();
}

TEST(IPCMessageClientLifetime, DestroyedWhileALocalClientFloodsItsId)
{
    constexpr int32_t kTarget = 0x1200201;
    std::atomic<bool> flooding{true};
    IPCMessageClient flooder(0x1200202);
    std::thread flood([&] {
        // Declared outside the loop so that the pointer in each posted item stays valid during the
        // call.
        const std::string payload = "flood";
        while (flooding) flooder.PostIPCMessage(Item(kTarget, 1, payload));
    });
    const int delivered = ChurnClients(kTarget);
    // The flag has to be cleared before the join, or the flooding thread would never end.
    flooding = false;
    flood.join();
    // Without a single delivery the churn would have proved nothing.
    EXPECT_GT(delivered, 0);
}

TEST(IPCMessageClientLifetime, DestroyedWhileTheServiceFloodsItsId)
{
    constexpr int32_t kTarget = 0x1200211;
    IPCMessageClient anchor(0x1200212);  // the connection exists and keeps trying
    tz6test::TestPipeServer service;
    ASSERT_TRUE(service.Start(L"\\\\.\\pipe\\iQuillonAssistant"));
    // The fatal checks come before the thread starts: returning from the test with a joinable
    // thread would terminate the process.
    ASSERT_TRUE(service.WaitForConnections(1, 10000));
    auto packet = MakePacket();
    packet->toModuleId = kTarget;
    packet->fromModuleId = SERVICE_MODULE_ID;
    packet->msgId = 1;
    packet->msgData = "flood";
    std::string frame, batch;
    PackMessage(packet, frame);
    // Two hundred frames in one write leave many deliveries queued when a client is deleted.
    for (int i = 0; i < 200; ++i) batch += frame;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        // A failed send ends the loop too, so a broken connection can't keep the thread spinning.
        while (flooding && service.Send(0, batch)) {
        }
    });
    const int delivered = ChurnClients(kTarget);
    flooding = false;
    flood.join();
    // Stopped only after the join, when no send is under way.
    service.Stop();
    EXPECT_GT(delivered, 0);
}

TEST(IPCMessageClientLifetime, ACallbackMayDeleteItsOwnClient)
{
    // Other deliveries of the same client run meanwhile; the destructor waits
    // for them, so the callback holds no lock of its own while it deletes.
    struct SelfDeleting {
        std::atomic<IPCMessageClient*> client{nullptr};
        std::mutex mutex;
        std::condition_variable done;
        bool deleted = false;
        void OnMessage(TagIPCMessageItem&)
        {
            // The exchange hands the pointer to exactly one callback. The others get null and
            // return, so the client is deleted once and the destructor can finish waiting for
            // them.
            IPCMessageClient* mine = client.exchange(nullptr);
            if (mine == nullptr) return;
            delete mine;
            std::lock_guard<std::mutex> lock(mutex);
            deleted = true;
            // Notifying under the mutex keeps the test from waking up and destroying `done` while
            // the call is still running.
            done.notify_all();
        }
    } owner;
    IPCMessageClient sender(0x1200302);
    auto* client = new IPCMessageClient(0x1200301);
    client->RegisterMsgCallback(1, &owner, &SelfDeleting::OnMessage);
    // Set after registration and before the first post, so a callback never finds the pointer
    // empty before the deletion.
    owner.client = client;
    // Several posts give the deletion other deliveries to overlap with. Their results are ignored,
    // since the client may be gone before the last one.
    for (int i = 0; i < 20; ++i) sender.PostIPCMessage(Item(0x1200301, 1, "bye"));
    std::unique_lock<std::mutex> lock(owner.mutex);
    // The flag is checked under the mutex, so a deletion that finished before this wait still
    // counts.
    EXPECT_TRUE(owner.done.wait_for(lock, 5s, [&] { return owner.deleted; }));
}

}  // namespace
