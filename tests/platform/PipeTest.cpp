/*
 * Exercises byte-mode named pipes through overlapped calls: connecting, round trips, errors after
 * a close, reconnecting, and races between waits and completions. Simple tests talk to a
 * TestPipeServer, while those that need the server's own handle use Pair. Io holds the event and
 * OVERLAPPED of one operation, and Finish turns a started call into a Result, waiting when it
 * pends; WriteAll and ReadExactly build on both. The later tests skip Finish where they need to
 * control how the wait is done, and compare patterned data to show lost, repeated or reordered
 * bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestPipeServer.h"
#include "windows_api.h"

namespace {

using tz6test::TestPipeServer;
using tz6test::UniquePipeName;

// Milliseconds. An upper limit for things that should happen soon, so a hang becomes a failure;
// passing tests do not wait this long.
constexpr DWORD kGenerous = 10000;
constexpr DWORD kClientFlags = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;

// Waits for a free instance before opening, so a server that is still getting ready is not missed.
// Gives INVALID_HANDLE_VALUE if either step fails; otherwise the caller must close the handle.
HANDLE OpenClient(const std::wstring& name)
{
    if (!WaitNamedPipeW(name.c_str(), kGenerous)) return INVALID_HANDLE_VALUE;
    return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, kClientFlags, nullptr);
}

// Carries one operation at a time and must live until that operation has ended, because the call
// writes to ov and signals its event. The event is manual-reset, so it stays set for later waits
// and for GetOverlappedResult.
struct Io {
    OVERLAPPED ov{};
    Io() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Io() { CloseHandle(ov.hEvent); }
};

// The outcome of one overlapped call, waited for when it pends.
struct Result {
    BOOL ok;
    DWORD error;
    DWORD bytes;
};

// Takes the return value of a ReadFile or WriteFile call just made with io. Nothing may run
// between that call and this one that changes the last error, since a FALSE is judged by it.
Result Finish(HANDLE h, Io& io, BOOL started)
{
    // FALSE with ERROR_IO_PENDING means the operation is under way; any other error means it never
    // started, and waiting for it would be wrong.
    if (!started && GetLastError() != ERROR_IO_PENDING) return {FALSE, GetLastError(), 0};
    DWORD bytes = 0;
    // Also used when the call finished at once, because the callers pass no byte counter and the
    // count has to come from here.
    const BOOL ok = GetOverlappedResult(h, &io.ov, &bytes, TRUE);
    return {ok, ok ? ERROR_SUCCESS : GetLastError(), bytes};
}

// The data may be a temporary: Finish blocks until the write is over, so the buffer outlives the
// operation. A partial write counts as failure.
bool WriteAll(HANDLE h, const std::string& data)
{
    Io io;
    const Result r = Finish(h, io, WriteFile(h, data.data(), static_cast<DWORD>(data.size()), nullptr, &io.ov));
    return r.ok && r.bytes == data.size();
}

// Reads until at least count bytes have come. Each read asks for up to 4096, so bytes already
// waiting beyond count are returned too: with 12 waiting and a count of 5, the result can hold 12.
// An error or an empty read ends it early, and callers notice by comparing the result.
std::string ReadExactly(HANDLE h, size_t count)
{
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        Io io;
        const Result r = Finish(h, io, ReadFile(h, buffer, sizeof(buffer), nullptr, &io.ov));
        if (!r.ok || r.bytes == 0) break;
        got.append(buffer, r.bytes);
    }
    return got;
}

// A server instance and a client connected to it, without the fixture.
struct Pair {
    HANDLE server = INVALID_HANDLE_VALUE;
    HANDLE client = INVALID_HANDLE_VALUE;
    // The client opens the pipe before the server accepts, so ConnectNamedPipe finds it already
    // there and reports ERROR_PIPE_CONNECTED. Nothing stays pending, which is why io may end with
    // the constructor. A constructor cannot use ASSERT, so tests check client themselves.
    explicit Pair(const std::wstring& name)
    {
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
        client = OpenClient(name);
        Io io;
        const BOOL ok = ConnectNamedPipe(server, &io.ov);
        EXPECT_TRUE(ok || GetLastError() == ERROR_PIPE_CONNECTED);
    }
    // A test that closes one of the handles itself must set it to INVALID_HANDLE_VALUE, or it
    // would be closed twice.
    ~Pair()
    {
        if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }
};

TEST(Pipe, RoundTripThroughTheTestServer)
{
    TestPipeServer server;
    const std::wstring name = UniquePipeName(L"roundtrip");
    ASSERT_TRUE(server.Start(name));
    HANDLE client = OpenClient(name);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    EXPECT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));

    EXPECT_TRUE(WriteAll(client, "hello"));
    // Bytes may arrive in pieces, so the test waits for the full count before it compares. Index 0
    // is the first connection.
    ASSERT_TRUE(server.WaitForBytes(0, 5, kGenerous));
    EXPECT_EQ(server.Received(0), "hello");
    ASSERT_TRUE(server.Send(0, "world"));
    EXPECT_EQ(ReadExactly(client, 5), "world");

    EXPECT_TRUE(FlushFileBuffers(client));
    CloseHandle(client);
    EXPECT_TRUE(server.WaitForClosed(0, kGenerous));
}

TEST(Pipe, OverlappedReadPendsAndCompletesThroughItsEvent)
{
    TestPipeServer server;
    const std::wstring name = UniquePipeName(L"pending");
    ASSERT_TRUE(server.Start(name));
    HANDLE client = OpenClient(name);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    // Send below addresses connection 0, which must exist on the server's side by then.
    ASSERT_TRUE(server.WaitForConnections(1, kGenerous));

    Io io;
    char buffer[64];
    // The server has sent nothing yet, so the read cannot finish at once.
    ASSERT_FALSE(ReadFile(client, buffer, sizeof(buffer), nullptr, &io.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    DWORD bytes = 0;
    // Asking without waiting must report the operation as incomplete and leave it running; the
    // same read still receives "ping" below.
    EXPECT_FALSE(GetOverlappedResult(client, &io.ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ(WaitForSingleObject(io.ov.hEvent, 0), WAIT_TIMEOUT);

    ASSERT_TRUE(server.Send(0, "ping"));
    ASSERT_EQ(WaitForSingleObject(io.ov.hEvent, kGenerous), WAIT_OBJECT_0);
    EXPECT_TRUE(GetOverlappedResult(client, &io.ov, &bytes, FALSE));
    EXPECT_EQ(std::string(buffer, bytes), "ping");
    CloseHandle(client);
}

TEST(Pipe, ReadAfterThePeerClosedGivesItsDataThenBrokenPipe)
{
    // The peer's close can meet a read that already waits or come before the read is issued. Both
    // orders must end in the same error.
    for (bool readPendsFirst : {true, false}) {
        SCOPED_TRACE(readPendsFirst ? "read pending at close" : "read issued after close");
        Pair pair(UniquePipeName(L"peerclose"));
        ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
        char buffer[64];
        Io io;
        BOOL started = TRUE;
        if (readPendsFirst) {
            started = ReadFile(pair.client, buffer, sizeof(buffer), nullptr, &io.ov);
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
            CloseHandle(pair.server);
            pair.server = INVALID_HANDLE_VALUE;
        } else {
            ASSERT_TRUE(WriteAll(pair.server, "tail"));
            CloseHandle(pair.server);
            pair.server = INVALID_HANDLE_VALUE;
            // The four bytes written before the close must still be readable. ReadExactly stops
            // once it has them, so the broken pipe is left for the next read to find.
            EXPECT_EQ(ReadExactly(pair.client, 4), "tail");
            started = ReadFile(pair.client, buffer, sizeof(buffer), nullptr, &io.ov);
        }
        const Result r = Finish(pair.client, io, started);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, ERROR_BROKEN_PIPE);
        EXPECT_EQ(r.bytes, 0u);

        Io write;
        const Result w = Finish(pair.client, write, WriteFile(pair.client, "x", 1, nullptr, &write.ov));
        EXPECT_FALSE(w.ok);
        // Either error is accepted for a write with no reader left.
        EXPECT_TRUE(w.error == ERROR_NO_DATA || w.error == ERROR_BROKEN_PIPE) << w.error;
    }
}

TEST(Pipe, MissingPipeIsFileNotFound)
{
    const std::wstring name = UniquePipeName(L"nobody");
    // Clears the last error, so that the value checked below must come from the call itself.
    SetLastError(0);
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, kClientFlags, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Pipe, ClosingTheHandleEndsAPendingRead)
{
    Pair pair(UniquePipeName(L"abort"));
    ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
    Io io;
    char buffer[64];
    ASSERT_FALSE(ReadFile(pair.client, buffer, sizeof(buffer), nullptr, &io.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Keeps the handle's value, which GetOverlappedResult needs after the close to ask about the
    // aborted read.
    HANDLE closed = pair.client;
    CloseHandle(pair.client);
    pair.client = INVALID_HANDLE_VALUE;
    ASSERT_EQ(WaitForSingleObject(io.ov.hEvent, kGenerous), WAIT_OBJECT_0);
    // Starts at 1, so the check for 0 shows that the call really stored a count.
    DWORD bytes = 1;
    EXPECT_FALSE(GetOverlappedResult(closed, &io.ov, &bytes, FALSE));
    // Our layer reports the abort; Wine reports the pipe as broken. Either ends the read.
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_BROKEN_PIPE) << error;
    EXPECT_EQ(bytes, 0u);
}

TEST(Pipe, EachClientGetsItsOwnServerInstance)
{
    TestPipeServer server;
    const std::wstring name = UniquePipeName(L"instances");
    ASSERT_TRUE(server.Start(name, 3));
    std::vector<HANDLE> clients;
    for (int i = 0; i < 3; ++i) {
        HANDLE client = OpenClient(name);
        ASSERT_NE(client, INVALID_HANDLE_VALUE) << i;
        // Waiting for each connection before opening the next client ties client i to the server's
        // index i.
        ASSERT_TRUE(server.WaitForConnections(i + 1, kGenerous));
        clients.push_back(client);
    }
    // All three write before any is answered, so a mix-up between instances would show in the
    // text. "client0" has 7 bytes, and 8 with the "!" that comes back.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteAll(clients[i], "client" + std::to_string(i)));
    for (size_t c = 0; c < 3; ++c) {
        ASSERT_TRUE(server.WaitForBytes(c, 7, kGenerous));
        ASSERT_TRUE(server.Send(c, server.Received(c) + "!"));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReadExactly(clients[i], 8), "client" + std::to_string(i) + "!");
        CloseHandle(clients[i]);
    }
}

TEST(Pipe, LargeWritesArriveWholeAndInOrder)
{
    for (size_t size : {size_t{4096}, size_t{65536}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        TestPipeServer server;
        const std::wstring name = UniquePipeName(L"large");
        ASSERT_TRUE(server.Start(name));
        HANDLE client = OpenClient(name);
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        std::string data(size, '\0');
        // The i / 251 term stops the pattern from repeating every 256 bytes: byte 0 is 0 but byte
        // 256 is 1 (1792 + 1, cut to 8 bits). A block lost or moved by 256 bytes therefore shows.
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);

        EXPECT_TRUE(WriteAll(client, data));
        ASSERT_TRUE(server.WaitForBytes(0, size, kGenerous));
        // Compared inside EXPECT_TRUE, so that a failure does not print up to a megabyte of data.
        EXPECT_TRUE(server.Received(0) == data);

        // Sent from another thread because a large send may not finish until the client reads; one
        // thread doing both in turn could block for good.
        std::thread sender([&] { EXPECT_TRUE(server.Send(0, data)); });
        EXPECT_TRUE(ReadExactly(client, size) == data);
        sender.join();
        CloseHandle(client);
    }
}

TEST(Pipe, NamesIgnoreCase)
{
    TestPipeServer server;
    const std::wstring name = UniquePipeName(L"MixedCase");
    ASSERT_TRUE(server.Start(name));
    std::wstring upper = name;
    for (auto& c : upper) {
        // Changes ASCII letters only and leaves digits and punctuation of the pipe name alone.
        if (c >= L'a' && c <= L'z') c = c - L'a' + L'A';
    }
    HANDLE client = OpenClient(upper);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(server.WaitForConnections(1, kGenerous));
    CloseHandle(client);
}

TEST(Pipe, DisconnectedInstanceServesTheNextClient)
{
    const std::wstring name = UniquePipeName(L"reconnect");
    Pair pair(name);
    ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
    // Ends the connection but keeps the instance and its handle, so the server can accept again
    // without creating a new pipe.
    ASSERT_TRUE(DisconnectNamedPipe(pair.server));
    char buffer[8];
    Io io;
    EXPECT_FALSE(Finish(pair.client, io, ReadFile(pair.client, buffer, sizeof(buffer), nullptr, &io.ov)).ok);

    Io accept;
    // The old client is gone, so this accept has nobody to take and must pend until the second
    // client opens the pipe.
    ASSERT_FALSE(ConnectNamedPipe(pair.server, &accept.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    HANDLE second = OpenClient(name);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    ASSERT_EQ(WaitForSingleObject(accept.ov.hEvent, kGenerous), WAIT_OBJECT_0);
    DWORD unused = 0;
    EXPECT_TRUE(GetOverlappedResult(pair.server, &accept.ov, &unused, FALSE));
    ASSERT_TRUE(WriteAll(second, "again"));
    // Read through the original server handle, which shows that it now belongs to the second
    // client.
    EXPECT_EQ(ReadExactly(pair.server, 5), "again");
    CloseHandle(second);
}

TEST(Pipe, TestServerRestartsOnTheSameName)
{
    TestPipeServer server;
    const std::wstring name = UniquePipeName(L"restart");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(server.Start(name));
        HANDLE client = OpenClient(name);
        ASSERT_NE(client, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(WriteAll(client, "up"));
        // Index 0 again in the second round: a restarted server counts its connections from the
        // start.
        EXPECT_TRUE(server.WaitForBytes(0, 2, kGenerous));
        server.Stop();
        Io io;
        char buffer[8];
        EXPECT_FALSE(Finish(client, io, ReadFile(client, buffer, sizeof(buffer), nullptr, &io.ov)).ok);
        CloseHandle(client);
        // What was received stays available after Stop. In the second round it must be "up" and
        // not "upup", so Start begins with an empty record.
        EXPECT_EQ(server.Received(0), "up");
    }
    // Once the server has stopped, the name must no longer be offered.
    EXPECT_FALSE(WaitNamedPipeW(name.c_str(), 100));
}

// Reads and writes in both directions at once, each side waiting for its
// completions with waits that mostly time out, so completions race the waits
// that watch the socket and the hand-back to the background: every byte must
// arrive once and in order.
TEST(Pipe, StreamsSurviveWaitsThatTimeOutMidOperation)
{
    Pair pair(UniquePipeName(L"shortwaits"));
    ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 13 + i / 509) & 0xFF);

    // Sends data into one handle from its own thread while the calling thread collects it from the
    // other. Writing and reading must overlap, since the megabyte may not fit into the buffers
    // between them.
    auto pump = [&](HANDLE from, HANDLE to, std::string& got) {
        std::thread writer([&] {
            Io io;
            for (size_t at = 0; at < data.size();) {
                // Chunks run from 1 to 7000 bytes, cut at the end of the data. From the start they
                // go 1, 2, 4, 8 and so on, as at moves through 0, 1, 3, 7.
                const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - at, 1 + at % 7000));
                BOOL started = WriteFile(from, data.data() + at, chunk, nullptr, &io.ov);
                if (!started && GetLastError() != ERROR_IO_PENDING) return;
                DWORD n = 0;
                // A timeout of 0, 1 or 2 ms, fixed for the whole operation because at changes only
                // after it completes.
                while (WaitForSingleObject(io.ov.hEvent, at % 3) == WAIT_TIMEOUT) {
                }
                if (!GetOverlappedResult(from, &io.ov, &n, FALSE)) return;
                // Moves on by what was really written, so a short write is continued and not
                // skipped over.
                at += n;
            }
        });
        Io io;
        char buffer[1500];  // many reads, each a chance to race
        while (got.size() < data.size()) {
            BOOL started = ReadFile(to, buffer, sizeof(buffer), nullptr, &io.ov);
            if (!started && GetLastError() != ERROR_IO_PENDING) break;
            int spins = 0;
            // Alternates between polling and waiting 1 ms. The limit on spins turns a lost
            // completion into a short result instead of an endless loop.
            while (WaitForSingleObject(io.ov.hEvent, spins++ % 2) == WAIT_TIMEOUT && spins < 100000) {
            }
            DWORD n = 0;
            if (!GetOverlappedResult(to, &io.ov, &n, FALSE) || n == 0) break;
            got.append(buffer, n);
        }
        writer.join();
    };
    std::string atServer, atClient;
    // The two directions run at once, so each handle has a read and a write under way at the same
    // time.
    std::thread up([&] { pump(pair.client, pair.server, atServer); });
    pump(pair.server, pair.client, atClient);
    up.join();
    EXPECT_TRUE(atServer == data) << atServer.size();
    EXPECT_TRUE(atClient == data) << atClient.size();
}

// A wait that gives up on a pending operation hands its socket back to the
// background: the operation still completes with nobody waiting, seen by
// GetOverlappedResult alone.
TEST(Pipe, OperationsAWaitGaveUpOnCompleteUnwatched)
{
    Pair pair(UniquePipeName(L"unwatched"));
    ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
    // Polls about once a millisecond and never waits on the event, since such a wait could itself
    // drive the operation to its end. False means a real error or that the tries ran out.
    auto completes = [](HANDLE h, Io& io, DWORD& bytes) {
        for (DWORD waited = 0; waited < kGenerous; ++waited) {
            if (GetOverlappedResult(h, &io.ov, &bytes, FALSE)) return true;
            if (GetLastError() != ERROR_IO_INCOMPLETE) return false;
            Sleep(1);
        }
        return false;
    };

    Io read;
    char buffer[64];
    ASSERT_FALSE(ReadFile(pair.client, buffer, sizeof(buffer), nullptr, &read.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // This is the wait that gives up; the data is sent only afterwards.
    EXPECT_EQ(WaitForSingleObject(read.ov.hEvent, 20), WAIT_TIMEOUT);
    ASSERT_TRUE(WriteAll(pair.server, "late"));
    DWORD bytes = 0;
    ASSERT_TRUE(completes(pair.client, read, bytes));
    EXPECT_EQ(std::string(buffer, bytes), "late");

    // Larger than any socket buffer, so it pends until the peer reads.
    const std::string big(8 << 20, 'b');
    Io write;
    ASSERT_FALSE(WriteFile(pair.client, big.data(), static_cast<DWORD>(big.size()), nullptr, &write.ov));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(write.ov.hEvent, 20), WAIT_TIMEOUT);
    std::string drained;
    // Only a peer that drains the pipe lets the 8 MiB write finish, so the reader has to run while
    // completes polls.
    std::thread reader([&] { drained = ReadExactly(pair.server, big.size()); });
    EXPECT_TRUE(completes(pair.client, write, bytes));
    EXPECT_EQ(bytes, big.size());
    reader.join();
    EXPECT_TRUE(drained == big) << drained.size();
}

// Several threads wait on the event of each pending read, mostly timing out,
// while the reader completes the reads: every byte arrives once and in order,
// and no completion is lost between the waits and the background.
TEST(Pipe, ManyWaitsOnOnePendingReadLoseNoCompletion)
{
    Pair pair(UniquePipeName(L"manywaits"));
    ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
    std::string data(256 << 10, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // One Io serves all the reads, so the watchers can keep waiting on the same event while reads
    // come and go. It must outlive them.
    Io io;
    std::atomic<bool> stop{false};
    std::vector<std::thread> watchers;
    for (int t = 0; t < 4; ++t) {
        watchers.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                // Timeouts cycle through 0, 1 and 2 ms, shifted by t so that the watchers differ.
                // The event is manual-reset, so a watcher that sees it set does not take the
                // signal from the reader.
                if (WaitForSingleObject(io.ov.hEvent, (i + t) % 3) == WAIT_OBJECT_0) std::this_thread::yield();
            }
        });
    }
    std::thread writer([&] {
        for (size_t at = 0, n = 0; at < data.size(); ++n) {
            // Gives sizes from 1 to 3000 bytes: 1 at offset 0, then 32 at offset 1, then 1024 at
            // offset 33.
            const size_t chunk = std::min<size_t>(data.size() - at, 1 + (at * 31) % 3000);
            if (!WriteAll(pair.server, data.substr(at, chunk))) return;
            at += chunk;
            // Pauses on every eighth chunk, by turns 1 ms and a mere yield, so that some reads
            // find data ready and others have to pend.
            if (n % 8 == 0) Sleep(n % 16 == 0 ? 1 : 0);
        }
    });
    std::string got;
    int hung = 0;
    char buffer[2048];
    while (got.size() < data.size()) {
        const BOOL started = ReadFile(pair.client, buffer, sizeof(buffer), nullptr, &io.ov);
        if (!started && GetLastError() != ERROR_IO_PENDING) break;
        // A full timeout here means that the completion was lost, which hung records apart from
        // wrong data.
        if (WaitForSingleObject(io.ov.hEvent, kGenerous) != WAIT_OBJECT_0) {
            ++hung;
            break;
        }
        DWORD n = 0;
        if (!GetOverlappedResult(pair.client, &io.ov, &n, FALSE) || n == 0) break;
        got.append(buffer, n);
    }
    // The watchers would loop for ever without this, and must be joined before io and its event go
    // away.
    stop = true;
    for (auto& w : watchers) w.join();
    writer.join();
    EXPECT_EQ(hung, 0);
    EXPECT_TRUE(got == data) << got.size();
}

// Round trips on several pipes at once, each client waiting on its read and on
// one auto-reset event that another thread keeps setting: more waits poll
// sockets than may spin, a signal is taken by one wait at most, and every
// echo comes back whole.
TEST(Pipe, RoundTripsOnManyPipesBesideASharedEvent)
{
    constexpr int kPipes = 4;
    constexpr int kRounds = 300;
    // Auto-reset, unlike the event in Io: one successful wait takes the signal and clears it.
    const HANDLE shared = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> sets{0}, taken{0}, bad{0};
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int p = 0; p < kPipes; ++p) {
        pairs.push_back(std::make_unique<Pair>(UniquePipeName(L"manypipes")));
        ASSERT_NE(pairs.back()->client, INVALID_HANDLE_VALUE);
    }
    std::vector<std::thread> threads;
    for (int p = 0; p < kPipes; ++p) {
        const HANDLE server = pairs[p]->server;
        // Echoes whatever one read delivers. The longest message, "pipe 3 round 299", has 16
        // characters and fits the buffer easily.
        threads.emplace_back([server] {
            char buffer[64];
            for (int r = 0; r < kRounds; ++r) {
                Io io;
                const Result got = Finish(server, io, ReadFile(server, buffer, sizeof(buffer), nullptr, &io.ov));
                if (!got.ok || !WriteAll(server, std::string(buffer, got.bytes))) return;
            }
        });
        const HANDLE client = pairs[p]->client;
        threads.emplace_back([&, client, p] {
            Io io;
            for (int r = 0; r < kRounds; ++r) {
                const std::string sent = "pipe " + std::to_string(p) + " round " + std::to_string(r);
                if (!WriteAll(client, sent)) break;
                char buffer[64];
                BOOL started = ReadFile(client, buffer, static_cast<DWORD>(sent.size()), nullptr, &io.ov);
                if (!started && GetLastError() != ERROR_IO_PENDING) break;
                // The read's event comes first, because with several objects set the wait reports
                // the lowest index. A result of WAIT_OBJECT_0 + 1 is the shared event, which is
                // counted before waiting again for the same read.
                const HANDLE objects[] = {io.ov.hEvent, shared};
                DWORD result;
                while ((result = WaitForMultipleObjects(2, objects, FALSE, kGenerous)) == WAIT_OBJECT_0 + 1) ++taken;
                DWORD n = 0;
                if (result != WAIT_OBJECT_0 || !GetOverlappedResult(client, &io.ov, &n, FALSE) ||
                    std::string(buffer, n) != sent) {
                    ++bad;
                    break;
                }
            }
        });
    }
    std::thread signaller([&] {
        while (!stop.load()) {
            SetEvent(shared);
            ++sets;
            std::this_thread::yield();
        }
    });
    // The signaller keeps running until all the round trips are over, so none of them is free of
    // the extra signals.
    for (auto& t : threads) t.join();
    stop = true;
    signaller.join();
    CloseHandle(shared);
    EXPECT_EQ(bad.load(), 0);
    // Sets that come before anyone waits merge into one signal, so fewer may be taken than were
    // made, but never more. Compared after the joins, when both counts are final.
    EXPECT_LE(taken.load(), sets.load());
}

// A handle closed while its reader waits and its peer keeps writing: every
// read started ends, with data or with the abort, and none is left hanging.
TEST(Pipe, CloseRacesPendingAndCompletingReads)
{
    // Many short rounds, because the outcome depends on where the close happens to fall.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Pair pair(UniquePipeName(L"closerace"));
        ASSERT_NE(pair.client, INVALID_HANDLE_VALUE);
        std::atomic<bool> stop{false};
        const HANDLE server = pair.server;
        std::thread writer([&] {
            Io io;
            const std::string chunk(512, 'w');
            while (!stop.load()) {
                BOOL started = WriteFile(server, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &io.ov);
                if (!started && GetLastError() != ERROR_IO_PENDING) return;
                if (WaitForSingleObject(io.ov.hEvent, kGenerous) != WAIT_OBJECT_0) return;
                DWORD n = 0;
                if (!GetOverlappedResult(server, &io.ov, &n, FALSE)) return;
                // Even rounds yield between writes and odd ones do not, which varies how often the
                // reader finds data waiting.
                if (round % 2 == 0) Sleep(0);
            }
        });
        std::atomic<int> hung{0};
        // A copy, so the reader does not look at pair.client while the test resets it.
        const HANDLE client = pair.client;
        std::thread reader([&] {
            Io io;
            char buffer[4096];
            for (;;) {
                BOOL started = ReadFile(client, buffer, sizeof(buffer), nullptr, &io.ov);
                // A read begun after the close is refused here, while one that was pending ends
                // through its event and fails in GetOverlappedResult. Both are proper ways out of
                // the loop.
                if (!started && GetLastError() != ERROR_IO_PENDING) return;
                if (WaitForSingleObject(io.ov.hEvent, kGenerous) != WAIT_OBJECT_0) {
                    ++hung;
                    return;
                }
                DWORD n = 0;
                if (!GetOverlappedResult(client, &io.ov, &n, FALSE)) return;
            }
        });
        // Moves the close by 0 to 3 ms from round to round.
        Sleep(round % 4);
        CloseHandle(pair.client);
        pair.client = INVALID_HANDLE_VALUE;
        // The reader is joined before the writer is stopped, so the peer is still writing while
        // the close takes effect.
        reader.join();
        stop = true;
        CloseHandle(pair.server);  // ends a write that still pends
        pair.server = INVALID_HANDLE_VALUE;
        writer.join();
        EXPECT_EQ(hung.load(), 0);
    }
}

}  // namespace
