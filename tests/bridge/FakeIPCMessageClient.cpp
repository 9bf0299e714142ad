#include "tests/bridge/FakeIPCMessageClient.h"

#include <new>

#include "ipc/IPCMessageClient.h"

FakeClients& Fakes()
{
    static FakeClients fakes;
    return fakes;
}

IPCMessageClient::IPCMessageClient(int moduleId) : m_moduleId(moduleId)
{
    if (Fakes().throwOnConstruct) throw std::bad_alloc();
    Fakes().events.push_back("new " + std::to_string(moduleId));
}

IPCMessageClient::~IPCMessageClient()
{
    Fakes().events.push_back("delete " + std::to_string(m_moduleId));
}

bool IPCMessageClient::PostIPCMessage(const TagIPCMessageItem& item)
{
    std::string payload;
    if (item.msgData != nullptr && item.msgDataLen > 0)
        payload.assign(reinterpret_cast<const char*>(item.msgData), static_cast<size_t>(item.msgDataLen));
    Fakes().posts.push_back({m_moduleId, item, payload});
    return Fakes().postResult;
}
