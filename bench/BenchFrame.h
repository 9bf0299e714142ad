// The packets and frames the benches send.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/BasePacket.h"
#include "ipc/Frame.h"

namespace bench {

// `payload` bytes of `fill`, with reserved and msgType -1 as the libraries send them.
inline std::shared_ptr<BasePacket> PacketOf(int32_t fromModuleId, int32_t toModuleId, int32_t msgId, size_t payload,
                                            char fill)
{
    auto packet = MakePacket();
    packet->toModuleId = toModuleId;
    packet->fromModuleId = fromModuleId;
    packet->msgId = msgId;
    packet->msgType = -1;
    packet->reserved = -1;
    packet->msgData.assign(payload, fill);
    return packet;
}

// The frame a peer (the office service's module) sends to a bench's module client.
inline std::string FrameTo(int32_t moduleId, int32_t msgId, size_t payload, char fill)
{
    std::string frame;
    PackMessage(PacketOf(0x1440000, moduleId, msgId, payload, fill), frame);
    return frame;
}

}  // namespace bench
