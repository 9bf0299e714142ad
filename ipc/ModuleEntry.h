// One registration of a client in the connection's module or publisher list.
// The client creates it through the connection and removes it again; the
// lists only point to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class BasePacket;
class IPCMessageClient;

struct ModuleEntry {
    int32_t moduleId = 0;
    IPCMessageClient* owner = nullptr;
    std::function<void(std::shared_ptr<BasePacket>)> handler;
};
