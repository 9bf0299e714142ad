// A process with one module client, driven line by line for end-to-end tests:
//   stdin:  "post <toModuleId> <msgId> <encrypt 0|1> <payload>" | "delete" (the client) | "quit"
//   stdout: "ready" once registered, then "recv <from> <to> <msgId> <encrypt> <payload hex>"
// per message received for any id given on the command line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "ipc/IPCMessageClient.h"

namespace {

// Callbacks and the command loop both write to stdout; the lock keeps their lines whole.
std::mutex g_outputLock;

struct Receiver {
    void OnMessage(TagIPCMessageItem& item)
    {
        static const char* digits = "0123456789abcdef";
        // Hex keeps spaces and line breaks in a payload from splitting the line: byte 0x4f becomes
        // "4f". An empty payload prints as "-", so the field is never missing.
        std::string hex;
        for (int i = 0; i < item.msgDataLen; ++i) {
            hex += digits[item.msgData[i] >> 4];
            hex += digits[item.msgData[i] & 15];
        }
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::cout << "recv " << item.fromModuleId << ' ' << item.toModuleId << ' ' << item.msgId << ' '
                  << item.encrypt << ' ' << (hex.empty() ? "-" : hex) << std::endl;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: ipc_peer <moduleId> [msgId...]\n";
        return 2;
    }
    Receiver receiver;
    // Base 0 accepts decimal as well as 0x-prefixed ids.
    auto* client = new IPCMessageClient(static_cast<int>(std::strtol(argv[1], nullptr, 0)));
    for (int i = 2; i < argc; ++i)
        client->RegisterMsgCallback(static_cast<int>(std::strtol(argv[i], nullptr, 0)), &receiver, &Receiver::OnMessage);
    {
        // Printed after the registrations, so a driver that waits for it can't send before the
        // callbacks are in place.
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::cout << "ready" << std::endl;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "quit") break;
        if (command == "delete") {
            // Deleted before the output lock is taken: the destructor waits for running callbacks,
            // and these need that lock to finish.
            delete client;
            // Later posts are then refused, and the delete at the end does nothing.
            client = nullptr;
            std::lock_guard<std::mutex> lock(g_outputLock);
            std::cout << "deleted" << std::endl;
            continue;
        }
        if (command != "post") continue;
        // Wider than an id, so values above 0x7fffffff can be read in unsigned form before the
        // cast.
        long long to = 0, msgId = 0;
        int encrypt = 0;
        std::string payload;
        in >> to >> msgId >> encrypt;
        // Skips the separating blanks and takes the rest of the line, so a payload may contain
        // spaces.
        std::getline(in >> std::ws, payload);
        TagIPCMessageItem item;
        item.toModuleId = static_cast<int32_t>(to);
        item.fromModuleId = -1;
        item.msgId = static_cast<int32_t>(msgId);
        item.reserved = -1;
        item.msgType = -1;
        item.msgDataLen = static_cast<int32_t>(payload.size());
        item.msgData = reinterpret_cast<const unsigned char*>(payload.data());
        item.encrypt = encrypt != 0;
        // Posted without the output lock, so a callback can print meanwhile.
        const bool posted = client != nullptr && client->PostIPCMessage(item);
        std::lock_guard<std::mutex> lock(g_outputLock);
        std::cout << (posted ? "posted" : "refused") << std::endl;
    }
    delete client;
    return 0;
}
