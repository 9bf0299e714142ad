// Stands in for the pipe client in the bridge's tests: records which clients
// the bridge creates and deletes and what it posts, and can fail on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/TagIPCMessageItem.h"

struct PostedMessage {
    int32_t clientModuleId;
    TagIPCMessageItem item;
    std::string payload;  // copy of the item's bytes; the item's pointer dies with the call
};

// Recorded under a lock of the fake's own, so that posts may overlap; read
// them once the bridge's calls have returned.
struct FakeClients {
    std::vector<std::string> events;  // "new <id>", "delete <id>"
    std::vector<PostedMessage> posts;
    size_t postsThroughDeletedClients = 0;
    bool postResult = true;
    bool throwOnConstruct = false;

    void Reset() { *this = FakeClients(); }
};

FakeClients& Fakes();
