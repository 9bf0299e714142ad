/*
 * Implements the client's constructor, destructor and post as recorders: under one lock they
 * update the shared Fakes() record and the set of live clients, by which a post through a deleted
 * client is noticed.
 */
#include "tests/bridge/FakeIPCMessageClient.h"

#include <mutex>
#include <new>
#include <set>

#include "ipc/IPCMessageClient.h"

namespace {

std::mutex g_fakesLock;
std::set<const IPCMessageClient*> g_liveClients;

}  // namespace

FakeClients& Fakes()
{
    static FakeClients fakes;
    return fakes;
}

IPCMessageClient::IPCMessageClient(int moduleId) : m_moduleId(moduleId)
{
    std::lock_guard<std::mutex> lock(g_fakesLock);
    // Thrown before anything is recorded. No destructor runs for an object whose constructor
    // threw, so a failed creation leaves neither a "new" nor a "delete" event.
    if (Fakes().throwOnConstruct) throw std::bad_alloc();
    Fakes().events.push_back("new " + std::to_string(moduleId));
    g_liveClients.insert(this);
}

IPCMessageClient::~IPCMessageClient()
{
    std::lock_guard<std::mutex> lock(g_fakesLock);
    g_liveClients.erase(this);
    Fakes().events.push_back("delete " + std::to_string(m_moduleId));
}

bool IPCMessageClient::PostIPCMessage(const TagIPCMessageItem& item)
{
    std::lock_guard<std::mutex> lock(g_fakesLock);
    // Caught here even without a sanitizer, unless the address was reused.
    if (g_liveClients.count(this) == 0) ++Fakes().postsThroughDeletedClients;
    std::string payload;
    if (item.msgData != nullptr && item.msgDataLen > 0)
        payload.assign(reinterpret_cast<const char*>(item.msgData), static_cast<size_t>(item.msgDataLen));
    Fakes().posts.push_back({m_moduleId, item, payload});
    return Fakes().postResult;
}
