// Helpers of the connection tests: fake registration owners, a recorder of
// delivered packets, and frames as the service side sees them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/BaseMessageClient.h"
#include "ipc/BasePacket.h"
#include "ipc/ControlIds.h"
#include "ipc/Frame.h"
#include "tests/ipc/connection/BaseMessageClientTestAccess.h"

namespace conntest {

using namespace std::chrono_literals;

// Registration owners are only compared, never called.
inline IPCMessageClient* Owner(uintptr_t n)
{
    // Owner(1) is 0x1010 and Owner(2) is 0x1020: different numbers give different non-null
    // pointers, and the same number gives the same pointer again, so a test can unregister what it
    // registered.
    return reinterpret_cast<IPCMessageClient*>(0x1000 + n * 16);
}

inline std::shared_ptr<BasePacket> Packet(int32_t to, int32_t msgId, std::string payload = "", int32_t type = -1,
                                          int32_t uniqId = 0)
{
    auto p = MakePacket();
    p->toModuleId = to;
    p->fromModuleId = 0x777;
    p->msgId = msgId;
    p->msgType = type;
    p->reserved = -1;
    p->uniqId = uniqId;
    p->msgData = std::move(payload);
    return p;
}

// The pipe tests compare received bytes with this result, and the bound tests divide the send
// bound by its size to know how many posts must be accepted.
inline std::string Frame(const std::shared_ptr<BasePacket>& packet)
{
    std::string frame;
    PackMessage(packet, frame);
    return frame;
}

// Takes one body as CutFrames hands it over, without the frame header; a whole frame has to go
// through Packets instead.
inline std::shared_ptr<BasePacket> Parse(const std::string& body)
{
    auto p = MakePacket();
    UnpackMessage(body, *p);
    return p;
}

// Every complete frame in `bytes`, parsed; an incomplete tail is ignored.
inline std::vector<std::shared_ptr<BasePacket>> Packets(std::string bytes)
{
    std::vector<std::shared_ptr<BasePacket>> out;
    CutFrames(bytes, [&](std::string&& body) { out.push_back(Parse(body)); });
    return out;
}

// Frames waiting in the connection's send queue, parsed.
inline std::vector<std::shared_ptr<BasePacket>> Queued(BaseMessageClient& connection)
{
    std::vector<std::shared_ptr<BasePacket>> out;
    for (const std::string& frame : BaseMessageClientTestAccess::QueuedFrames(connection)) {
        auto parsed = Packets(frame);
        // An entry that does not hold exactly one complete frame is left out, so a test sees it as
        // a missing packet.
        if (parsed.size() == 1) out.push_back(parsed[0]);
    }
    return out;
}

inline std::string HandshakeOf(const std::vector<std::shared_ptr<BasePacket>>& packets, size_t index)
{
    size_t seen = 0;
    for (const auto& p : packets) {
        if (p->msgId != MSG_UPDATE_PID_MID) continue;
        // `index` counts handshakes only, from 0.
        if (seen++ == index) return p->msgData;
    }
    // Differs from an empty string because a handshake with no module registered has an empty
    // payload.
    return "<none>";
}

// What the handlers of one registration received, with the handler's name.
class Recorder {
public:
    struct Delivery {
        std::string who;
        std::shared_ptr<BasePacket> packet;
    };

    // The handler keeps a pointer to this recorder, so the recorder must outlive any delivery the
    // connection can still make.
    BaseMessageClient::Handler HandlerFor(std::string who)
    {
        return [this, who](std::shared_ptr<BasePacket> packet) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deliveries.push_back({who, std::move(packet)});
            m_changed.notify_all();
        };
    }

    // `count` is the total since the recorder was made, and more deliveries than that also satisfy
    // it. A test that must rule out extra ones waits a little and then compares the exact number.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_deliveries.size() >= count; });
    }

    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deliveries;
    }

    std::vector<std::string> Who()
    {
        std::vector<std::string> out;
        for (const auto& d : Deliveries()) out.push_back(d.who);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

}  // namespace conntest
