// The waiter of one synchronous request, listed while it waits.
#pragma once

#include <cstdint>
#include <memory>

#include "windows_api.h"

class BasePacket;

struct ReplyWait {
    HANDLE hEvent = nullptr;  // manual reset, set when the waiter is woken
    int32_t waitMsgId = 0;
    int32_t waitUniqId = 0;
    std::shared_ptr<BasePacket> reply;    // what woke the waiter; empty until then
    std::shared_ptr<BasePacket> request;  // its toModuleId is matched by module-offline notices
};
