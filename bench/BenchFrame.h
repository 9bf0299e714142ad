// The frame a peer sends to a bench's module client.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/BasePacket.h"
#include "ipc/Frame.h"

namespace bench {

inline std::string FrameTo(int32_t moduleId, int32_t msgId, size_t payload, char fill)
{
    auto packet = MakePacket();
    packet->toModuleId = moduleId;
    packet->fromModuleId = 0x1440000;
    packet->msgId = msgId;
    packet->msgType = -1;
    packet->reserved = -1;
    packet->msgData.assign(payload, fill);
    std::string frame;
    PackMessage(packet, frame);
    return frame;
}

}  // namespace bench
