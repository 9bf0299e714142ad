// A native stand-in for the service in the switch-state benchmark: listens on
// the service's pipe (the socket iquillonassistant in $WINPORT_PIPE_DIR) and
// answers every switch-state query at once with MSG_SYNC_REPLY "1". Prints
// "ready" once it listens; ends when stdin closes.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ipc/BasePacket.h"
#include "ipc/ControlIds.h"
#include "ipc/Frame.h"
#include "SocketIo.h"

namespace {

// Message id of the one request this peer answers; frames with another id get no reply.
constexpr int32_t kQuery = 0xAB001C;

// Runs on a thread of its own for each connection and owns fd, closing it on end of stream or when
// a read or write fails.
void Serve(int fd)
{
    // Kept across reads, because a stream read can end in the middle of a frame or carry several.
    std::string received;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer.data(), static_cast<size_t>(n));
        // Answers to one read are gathered here and go out in a single WriteAll.
        std::string replies;
        CutFrames(received, [&](std::string&& body) {
            auto request = MakePacket();
            UnpackMessage(body, *request);
            if (request->msgId != kQuery) return;
            auto reply = MakePacket();
            // The two module ids swap places to address the asker, and uniqId is carried over to
            // tie the answer to its query.
            reply->toModuleId = request->fromModuleId;
            reply->fromModuleId = request->toModuleId;
            reply->msgId = MSG_SYNC_REPLY;
            reply->reserved = -1;
            reply->msgType = -1;
            reply->uniqId = request->uniqId;
            reply->msgData.assign(1, '1');
            std::string frame;
            PackMessage(reply, frame);
            replies += frame;
        });
        if (!replies.empty() && !WriteAll(fd, replies.data(), replies.size())) break;
    }
    close(fd);
}

}  // namespace

int main()
{
    const char* dir = std::getenv("WINPORT_PIPE_DIR");
    if (dir == nullptr) {
        std::fprintf(stderr, "sync_peer: WINPORT_PIPE_DIR not set\n");
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::string(dir) + "/iquillonassistant";
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // A socket file left by an earlier run would make bind fail.
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 4) != 0) {
        std::perror("sync_peer");
        return 1;
    }
    // Accepting runs detached so that the main thread can watch stdin; returning from main ends
    // the threads still running.
    std::thread([listener] {
        for (;;) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::thread(Serve, fd).detach();
        }
    }).detach();
    std::printf("ready\n");
    // Piped stdout is fully buffered, so without the flush a waiting parent would not see the
    // line.
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    unlink(path.c_str());
    return 0;
}
