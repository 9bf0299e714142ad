// The answer to a synchronous request, as its sender keeps it.
#pragma once

#include <cstdint>
#include <string>

struct SyncReplyItem {
    int32_t toModuleId = -1;
    int32_t fromModuleId = -1;
    int32_t msgId = -1;
    int32_t reserved = -1;
    int32_t msgType = -1;
    int32_t uniqId = 0;
    std::string msgData;  // the reply's payload bytes, decrypted; empty when it had none
};
