#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/bridge/BridgeFixture.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Both refusals give status 2. This one is for text that does not parse, the next for valid JSON
// that lacks a required top-level key or nests its payload too deeply.
const char* const kAcceptError = "json accept error";
const char* const kInvalid = "json param is invalid";

// A message around `data` with ids 1, 2, 3.
std::string WithData(const std::string& data)
{
    return R"({"msgId":1,"toModuleId":2,"fromModuleId":3,"msgData":)" + data + "}";
}

// One row of the table. Rows with status 2 leave the message fields at their defaults, which the
// test then does not read; rows with status 0 have a null refusal.
struct JsonCase {
    const char* name;
    std::string json;
    int status;
    const char* refusal;  // the second line of a refused text
    // The posted message, for status 0.
    int32_t msgId = 0;
    int32_t toModuleId = 0;
    int32_t fromModuleId = 0;
    std::string payload = {};
};

// The rows fix how ids are read. An integer keeps its low 32 bits: 4294967295 becomes -1,
// 4294967296 becomes 0 and -2147483649 becomes 2147483647. Everything else reads as 0 without a
// refusal, including 5.0, 1e3 and 18446744073709551616, which no longer fits 64 bits and is parsed
// as floating point. A msgData that is no object is posted with an empty payload.
std::vector<JsonCase> JsonCases()
{
    const std::string ids = R"("msgId":1,"toModuleId":2,"fromModuleId":3)";
    return {
        {"empty object", "{}", 2, kInvalid},
        {"array", "[1,2]", 2, kInvalid},
        {"number", "5", 2, kInvalid},
        {"no msgData", "{" + ids + "}", 2, kInvalid},
        {"no msgId", R"({"toModuleId":2,"fromModuleId":3,"msgData":{}})", 2, kInvalid},
        {"no fromModuleId", R"({"msgId":1,"toModuleId":2,"msgData":{}})", 2, kInvalid},
        {"keys nested, not at the top", R"({"m":{"msgId":1,"toModuleId":2,"fromModuleId":3,"msgData":{}}})", 2, kInvalid},
        {"trailing garbage", WithData("{}") + "x", 2, kAcceptError},
        {"second value", WithData("{}") + " {}", 2, kAcceptError},
        {"block comment", "{" + ids + R"(,/* c */"msgData":{}})", 2, kAcceptError},
        {"line comment", "// c\n" + WithData("{}"), 2, kAcceptError},
        {"truncated", R"({"msgId":1,"toModuleId":2,"fromModuleId":3,"msgData":{"a":)", 2, kAcceptError},
        {"empty text", "", 2, kAcceptError},
        {"invalid UTF-8 in a string", WithData("{\"a\":\"\xff\"}"), 2, kAcceptError},
        {"lone surrogate escape", WithData(R"({"a":"\ud800"})"), 2, kAcceptError},
        {"single quotes", "{'msgId':1}", 2, kAcceptError},

        {"worked example", R"({"msgId":1000,"toModuleId":2000,"fromModuleId":0,"msgData":{"b":1,"a":"x"}})", 0, nullptr,
         1000, 2000, 0, R"({"a":"x","b":1})"},
        {"trailing whitespace", WithData("{}") + " \t\r\n", 0, nullptr, 1, 2, 3, "{}"},
        {"other members ignored", R"({"x":[1],"msgId":1,"toModuleId":2,"fromModuleId":3,"msgData":{},"y":null})", 0,
         nullptr, 1, 2, 3, "{}"},
        {"payload made compact and sorted", WithData(R"({ "z" : [ 1 , 2 ] , "a" : { "c" : null , "b" : true } })"), 0,
         nullptr, 1, 2, 3, R"({"a":{"b":true,"c":null},"z":[1,2]})"},
        {"non-ASCII kept as UTF-8", WithData(R"({"k":"\u00e9\u4e2d","l":"é"})"), 0, nullptr, 1, 2, 3,
         "{\"k\":\"\xc3\xa9\xe4\xb8\xad\",\"l\":\"\xc3\xa9\"}"},
        {"control character escaped", WithData(R"({"k":"a\u0001b\n"})"), 0, nullptr, 1, 2, 3, R"({"k":"a\u0001b\n"})"},
        {"msgData string", WithData(R"("text")"), 0, nullptr, 1, 2, 3, ""},
        {"msgData array", WithData("[1,2]"), 0, nullptr, 1, 2, 3, ""},
        {"msgData number", WithData("5"), 0, nullptr, 1, 2, 3, ""},
        {"msgData boolean", WithData("true"), 0, nullptr, 1, 2, 3, ""},
        {"msgData null", WithData("null"), 0, nullptr, 1, 2, 3, ""},

        {"msgId 5.0", R"({"msgId":5.0,"toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, 0, 2, 3, "{}"},
        {"msgId \"5\"", R"({"msgId":"5","toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, 0, 2, 3, "{}"},
        {"msgId true", R"({"msgId":true,"toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, 0, 2, 3, "{}"},
        {"msgId null", R"({"msgId":null,"toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, 0, 2, 3, "{}"},
        {"msgId array", R"({"msgId":[5],"toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, 0, 2, 3, "{}"},
        {"msgId 1e3", R"({"msgId":1e3,"toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, 0, 2, 3, "{}"},
        {"msgId -7", R"({"msgId":-7,"toModuleId":2,"fromModuleId":3,"msgData":{}})", 0, nullptr, -7, 2, 3, "{}"},
        {"toModuleId 4294967295", R"({"msgId":1,"toModuleId":4294967295,"fromModuleId":3,"msgData":{}})", 0, nullptr,
         1, -1, 3, "{}"},
        {"toModuleId 4294967296", R"({"msgId":1,"toModuleId":4294967296,"fromModuleId":3,"msgData":{}})", 0, nullptr,
         1, 0, 3, "{}"},
        {"toModuleId 2^64-1", R"({"msgId":1,"toModuleId":18446744073709551615,"fromModuleId":3,"msgData":{}})", 0,
         nullptr, 1, -1, 3, "{}"},
        {"toModuleId beyond 64 bits", R"({"msgId":1,"toModuleId":18446744073709551616,"fromModuleId":3,"msgData":{}})",
         0, nullptr, 1, 0, 3, "{}"},
        {"fromModuleId -2147483649", R"({"msgId":1,"toModuleId":2,"fromModuleId":-2147483649,"msgData":{}})", 0,
         nullptr, 1, 2, 2147483647, "{}"},
    };
}

TEST_F(BridgeTest, JsonTextsGiveTheirStatusLinesAndMessage)
{
    for (const JsonCase& c : JsonCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets a new client, replacing the one of the row before. StartClient clears
        // events and lines but not posts, so these are cleared separately.
        StartClient();
        Fakes().posts.clear();

        EXPECT_EQ(SendIPCMessage(c.json.c_str()), c.status);

        // The text is logged as received, before it is parsed, so refused texts show up in this
        // line too.
        std::vector<std::string> expectedLines{"json param is: " + c.json};
        if (c.refusal != nullptr) expectedLines.push_back(c.refusal);
        EXPECT_EQ(LoggedMessages(), expectedLines);

        if (c.status != 0) {
            EXPECT_THAT(Fakes().posts, IsEmpty());
            continue;
        }
        // Stops the test when nothing was posted, since posts[0] would then be read out of range.
        ASSERT_EQ(Fakes().posts.size(), 1u);
        const PostedMessage& posted = Fakes().posts[0];
        EXPECT_EQ(posted.clientModuleId, 77);
        EXPECT_EQ(posted.item.msgId, c.msgId);
        EXPECT_EQ(posted.item.toModuleId, c.toModuleId);
        EXPECT_EQ(posted.item.fromModuleId, c.fromModuleId);
        // This and the next three values do not come from the JSON; they are the same for every
        // message.
        EXPECT_EQ(posted.item.reserved, -1);
        EXPECT_EQ(posted.item.msgType, -1);
        EXPECT_EQ(posted.item.uniqId, 0);
        EXPECT_FALSE(posted.item.encrypt);
        // Counts the payload's bytes without a terminator: 2 for {} and 0 when msgData is no
        // object.
        EXPECT_EQ(posted.item.msgDataLen, static_cast<int32_t>(c.payload.size()));
        EXPECT_EQ(posted.payload, c.payload);
    }
}

// Status 1 in three situations: no client yet, a null text, and a client that has been deleted.
// The last passes text that is not JSON, which would give 2 if it were parsed.
TEST_F(BridgeTest, WithoutClientOrTextNothingIsParsed)
{
    const char* const nothing = "ipcclient or json param is nullptr";
    EXPECT_EQ(SendIPCMessage(WithData("{}").c_str()), 1);
    EXPECT_THAT(LoggedMessages(), ElementsAre(nothing));

    StartClient();
    EXPECT_EQ(SendIPCMessage(nullptr), 1);
    EXPECT_THAT(LoggedMessages(), ElementsAre(nothing));

    Uninitialize();
    // Needed again because Uninitialize drops the log function along with the client; without it
    // the next line would not be recorded.
    RegisterLogFunction(KeepLine);
    LoggedLines().clear();
    EXPECT_EQ(SendIPCMessage("not even json"), 1);
    EXPECT_THAT(LoggedMessages(), ElementsAre(nothing));
    EXPECT_THAT(Fakes().posts, IsEmpty());
}

TEST_F(BridgeTest, RefusedPostGivesStatus3)
{
    StartClient();
    Fakes().postResult = false;
    EXPECT_EQ(SendIPCMessage(WithData("{}").c_str()), 3);
    EXPECT_THAT(LoggedMessages(), ElementsAre("json param is: " + WithData("{}"), "post ipc message failed"));
}

TEST_F(BridgeTest, LineHasStampTagSpaceMessageAndLineFeedAtLevel2)
{
    StartClient();
    SendIPCMessage("{");
    ASSERT_EQ(LoggedLines().size(), 2u);
    // regex_match has to cover the whole line, so nothing may stand before the stamp or after the
    // line feed.
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\]\[Brivel\]\[SendIPCMessage\] json accept error\n)");
    EXPECT_TRUE(std::regex_match(LoggedLines()[1].text, line)) << LoggedLines()[1].text;
    EXPECT_EQ(LoggedLines()[1].level, 2);
    EXPECT_EQ(LoggedLines()[0].level, 2);
}

TEST_F(BridgeTest, TextIsLoggedVerbatimNotAsFormat)
{
    StartClient();
    // Used as a format, this text would make the logger fetch arguments that were not passed, and
    // %n would even write through one.
    const std::string json = WithData(R"({"f":"%s%n%d%%"})");
    EXPECT_EQ(SendIPCMessage(json.c_str()), 0);
    ASSERT_FALSE(LoggedLines().empty());
    EXPECT_EQ(MessageOf(LoggedLines()[0].text), "json param is: " + json);
}

// The line's prefix "json param is: " has 15 characters, so the longest message still logged is 15
// + 4079 = 4094 characters. From 4080 on the line is written with an empty message, while the post
// itself goes ahead with status 0.
TEST_F(BridgeTest, EntryLineDropsTextsOf4080CharactersOrMore)
{
    StartClient();
    for (size_t length : {4079u, 4080u, 100000u}) {
        SCOPED_TRACE(length);
        LoggedLines().clear();
        std::string json = WithData("{}");
        // Spaces after the value are legal JSON, so the length grows while message and status stay
        // the same.
        json.append(length - json.size(), ' ');
        ASSERT_EQ(json.size(), length);

        EXPECT_EQ(SendIPCMessage(json.c_str()), 0);
        ASSERT_EQ(LoggedLines().size(), 1u);
        const std::string& entry = LoggedLines()[0].text;
        if (length == 4079) {
            EXPECT_EQ(MessageOf(entry), "json param is: " + json);
        } else {
            // The stamp is optional in this pattern; the tag, the space and the line feed are
            // required with nothing between the last two.
            EXPECT_TRUE(std::regex_match(entry, std::regex(R"((\[[-0-9 :]{19}\])?\[Brivel\]\[SendIPCMessage\] \n)")))
                << entry.substr(0, 80);
        }
    }
}

TEST_F(BridgeTest, NullLogFunctionIsRefusedAndKeepsTheEarlierOne)
{
    EXPECT_EQ(RegisterLogFunction(nullptr), 1);
    // There is no client, so this call gives 1 and writes a line, which shows that KeepLine is
    // still registered.
    EXPECT_EQ(SendIPCMessage("{}"), 1);
    EXPECT_THAT(LoggedMessages(), ElementsAre("ipcclient or json param is nullptr"));
}

TEST_F(BridgeTest, UninitializeForgetsTheLogFunctionEvenWithoutClient)
{
    EXPECT_EQ(Uninitialize(), 0);
    EXPECT_THAT(Fakes().events, IsEmpty());
    EXPECT_EQ(SendIPCMessage("{}"), 1);
    ASSERT_EQ(Initialize(5), 0);
    // A refused text normally writes two lines. None arrives, so a new client does not bring back
    // the forgotten log function.
    EXPECT_EQ(SendIPCMessage("{"), 2);
    EXPECT_THAT(LoggedLines(), IsEmpty());
}

TEST_F(BridgeTest, UninitializeDeletesTheClient)
{
    ASSERT_EQ(Initialize(5), 0);
    EXPECT_EQ(Uninitialize(), 0);
    // The second call finds no client and still returns 0; the events below show a single
    // deletion.
    EXPECT_EQ(Uninitialize(), 0);
    EXPECT_THAT(Fakes().events, ElementsAre("new 5", "delete 5"));
    EXPECT_EQ(SendIPCMessage(WithData("{}").c_str()), 1);
    EXPECT_THAT(Fakes().posts, IsEmpty());
}

TEST_F(BridgeTest, SecondInitializeReplacesTheClient)
{
    ASSERT_EQ(Initialize(5), 0);
    ASSERT_EQ(Initialize(6), 0);
    // The old client is deleted before the new one is constructed, so the two never exist side by
    // side.
    EXPECT_THAT(Fakes().events, ElementsAre("new 5", "delete 5", "new 6"));
    EXPECT_EQ(SendIPCMessage(WithData("{}").c_str()), 0);
    ASSERT_EQ(Fakes().posts.size(), 1u);
    EXPECT_EQ(Fakes().posts[0].clientModuleId, 6);
}

// Because the old client goes first, a failing constructor leaves the bridge with none: client 5
// is gone, 6 was never recorded, and the next post gives 1.
TEST_F(BridgeTest, FailedClientCreationGives1AndStoresNone)
{
    ASSERT_EQ(Initialize(5), 0);
    Fakes().throwOnConstruct = true;
    EXPECT_EQ(Initialize(6), 1);
    EXPECT_THAT(Fakes().events, ElementsAre("new 5", "delete 5"));
    EXPECT_EQ(SendIPCMessage(WithData("{}").c_str()), 1);
    // One line from the failed Initialize and one from SendIPCMessage; the successful
    // Initialize(5) writes none.
    ASSERT_EQ(LoggedLines().size(), 2u);
    EXPECT_NE(LoggedLines()[0].text.find("[Brivel][Initialize] ipcclient is nullptr\n"), std::string::npos);
}

// dump() recurses per level: a payload nested deeper than 1000 levels is refused.
TEST_F(BridgeTest, DeepPayloadIsRefusedBeyond1000Levels)
{
    StartClient();
    // The last accepted depth, the first refused one, and one far beyond, which checks that a huge
    // nesting is refused rather than overflowing the stack.
    for (size_t depth : {1000u, 1001u, 200000u}) {
        SCOPED_TRACE(depth);
        Fakes().posts.clear();
        std::string data;
        // The outermost of these objects is msgData itself, so the loop count equals the payload's
        // depth; the 1 inside adds no level.
        for (size_t i = 0; i < depth; ++i) data += "{\"a\":";
        data += "1";
        data.append(depth, '}');
        const int status = SendIPCMessage(WithData(data).c_str());
        if (depth <= 1000) {
            EXPECT_EQ(status, 0);
            ASSERT_EQ(Fakes().posts.size(), 1u);
            EXPECT_EQ(Fakes().posts[0].payload, data);
        } else {
            EXPECT_EQ(status, 2);
            // The text is valid JSON, so the reason is the invalid parameter and not the parse
            // error.
            EXPECT_EQ(LoggedMessages().back(), kInvalid);
        }
    }
}

// Only the payload is dumped; deep nesting elsewhere is parsed and ignored.
TEST_F(BridgeTest, DeepIdIsZero)
{
    StartClient();
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string json = R"({"msgId":)" + deep + R"(,"toModuleId":2,"fromModuleId":3,"msgData":{}})";
    EXPECT_EQ(SendIPCMessage(json.c_str()), 0);
    ASSERT_EQ(Fakes().posts.size(), 1u);
    EXPECT_EQ(Fakes().posts[0].item.msgId, 0);
}

// Atomic because the posting threads may call CountLine at the same time.
std::atomic<int> g_linesSeen{0};

extern "C" void CountLine(int, const char*)
{
    ++g_linesSeen;
}

// Several threads post while another replaces and deletes the client in a
// loop: no post may reach a deleted client (the sanitizer builds also see any
// use after free or race on the stored client and the log function).
TEST_F(BridgeTest, PostsOverlappingInitializeAndUninitializeNeverUseADeletedClient)
{
    Uninitialize();  // the fixture's line keeper is not made for several threads
    constexpr int kRounds = 300;
    constexpr int kPosters = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::atomic<int> wrongStatuses{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&] {
            const std::string json = WithData(R"({"a":1})");
            while (!stop) {
                const int status = SendIPCMessage(json.c_str());
                if (status == 0) {
                    // Status 1 is expected whenever a post falls between two clients; only 2 or 3
                    // would be wrong here.
                    ++posted;
                } else if (status != 1) {
                    ++wrongStatuses;
                }
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        // EXPECT and not ASSERT: returning early would destroy threads that are still joinable,
        // which terminates the process.
        EXPECT_EQ(Initialize(100 + round % 2), 0);
        // Repeated in every round, since an Uninitialize at the end of the previous one has
        // dropped the function.
        RegisterLogFunction(CountLine);
        // Each client sees posts before it goes, or the round proves nothing.
        const int before = posted.load();
        // Keeps a bridge that no longer posts from hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (posted.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // Even rounds delete the client through Uninitialize, odd rounds through the next
        // Initialize, so both ways overlap with posts.
        if (round % 2 == 0) {
            Uninitialize();
        }  // else the next Initialize replaces the client
    }
    stop = true;
    // Joined before the fake's records are read, because reading them takes no lock, and before
    // the locals that the threads hold by reference go away.
    for (auto& t : posters) t.join();
    Uninitialize();

    EXPECT_EQ(Fakes().postsThroughDeletedClients, 0u);
    EXPECT_EQ(wrongStatuses.load(), 0);
    // Each round waits for at least one further post, so 300 rounds give at least 300.
    EXPECT_GE(posted.load(), kRounds);
    EXPECT_GT(g_linesSeen.load(), 0);
}

// A log function may call the exports: this one lets the client go while the
// entry line is being logged, so the post finds none and nothing reaches the
// deleted client.
extern "C" void UninitializeOnFirstLine(int level, const char* text)
{
    KeepLine(level, text);
    if (LoggedLines().size() == 1) {
        Uninitialize();
        RegisterLogFunction(UninitializeOnFirstLine);  // Uninitialize forgot it
    }
}

TEST_F(BridgeTest, ALogFunctionThatUninitializesLeavesThePostWithoutAClient)
{
    StartClient();
    RegisterLogFunction(UninitializeOnFirstLine);
    const std::string json = WithData("{}");
    EXPECT_EQ(SendIPCMessage(json.c_str()), 1);
    EXPECT_THAT(LoggedMessages(), ElementsAre("json param is: " + json, "ipcclient or json param is nullptr"));
    EXPECT_THAT(Fakes().posts, IsEmpty());
    EXPECT_THAT(Fakes().events, ElementsAre("delete 77"));
}

thread_local bool t_forwarding = false;
std::atomic<int> g_forwarded{0};

// An app that forwards its log lines as messages of their own; the lines of
// that post are not forwarded again.
extern "C" void ForwardLine(int, const char*)
{
    if (t_forwarding) return;
    t_forwarding = true;
    if (SendIPCMessage(WithData(R"({"log":1})").c_str()) == 0) ++g_forwarded;
    t_forwarding = false;
}

// A log function that posts, while another thread replaces and deletes the
// client: a post waiting behind a queued Initialize inside a call that
// already holds the client would hang every thread for good.
TEST_F(BridgeTest, ALogFunctionThatPostsFinishesBesideInitializeAndUninitialize)
{
    Uninitialize();
    constexpr int kRounds = 300;
    constexpr int kPosters = 4;
    std::atomic<bool> stop{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([&] {
            const std::string json = WithData(R"({"a":1})");
            while (!stop) SendIPCMessage(json.c_str());
            ++finished;
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            Initialize(100 + round % 2);
            RegisterLogFunction(ForwardLine);
            const int before = g_forwarded.load();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (g_forwarded.load() == before && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            if (round % 2 == 0) Uninitialize();
        }
        stop = true;
        ++finished;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (finished.load() < kPosters + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (finished.load() < kPosters + 1) {
        // The threads cannot be joined, so the process cannot end normally.
        std::fprintf(stderr, "deadlocked: %d of %d threads finished\n", finished.load(), kPosters + 1);
        std::fflush(stderr);
        std::_Exit(1);
    }
    for (auto& t : threads) t.join();
    Uninitialize();

    EXPECT_EQ(Fakes().postsThroughDeletedClients, 0u);
    EXPECT_GE(g_forwarded.load(), kRounds);
}

}  // namespace
