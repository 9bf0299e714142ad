// The message as callers of the pipe client see it.
#pragma once

#include <cstdint>

struct TagIPCMessageItem {
    int32_t toModuleId = 0;    // 0 (BROADCAST_MODULE_ID): every local module and the service
    int32_t fromModuleId = 0;  // replaced by the posting client's module id
    int32_t msgId = 0;
    int32_t reserved = 0;      // carried end to end, never interpreted
    int32_t msgType = 0;       // MSG_TYPE_PUBLISH marks a publish message
    int32_t uniqId = 0;        // pairs a synchronous reply with its request
    int32_t msgDataLen = 0;    // 0 or less: no payload
    const unsigned char* msgData = nullptr;  // never owned by the item
    bool encrypt = false;
};

// Every id and type -1, uniqId 0, no payload: what a received message is
// read into, and what a request starts from.
inline TagIPCMessageItem PreparedItem()
{
    TagIPCMessageItem item;
    item.toModuleId = item.fromModuleId = item.msgId = item.reserved = item.msgType = -1;
    return item;
}
