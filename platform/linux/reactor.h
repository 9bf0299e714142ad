// The one thread per process that waits for pipe sockets to become ready.
#pragma once

#include <cstdint>

#include "handle_table.h"

namespace winport::detail {

class Pollable : public Object {
public:
    using Object::Object;
    // On the reactor thread, once per arming.
    virtual void OnReady(uint32_t events) = 0;
    // A thread about to sleep on the event of pending operation `op` (begun as
    // `ticket`, see BindIo) watches its socket too: true, with the socket and
    // the poll(2) events to watch, while that operation pends. The reactor
    // leaves the operation to that thread while it watches (else a ready
    // socket would wake both) and takes it back once the thread stops.
    virtual bool Watch(int /*op*/, uint64_t /*ticket*/, int& /*fd*/, short& /*events*/) { return false; }
    // After the watching thread's poll: tries the operation when its socket was ready.
    virtual void Polled(int /*op*/, uint64_t /*ticket*/, bool /*ready*/) {}
};

// Registers fd for `owner` (which the reactor references until Remove) and
// returns its key. Registrations start disarmed.
uint64_t ReactorAdd(int fd, Pollable* owner);
// Reports `events` (EPOLLIN, EPOLLOUT) once; arm again for more.
void ReactorArm(int fd, uint64_t key, uint32_t events);
// After it returns, OnReady may still run once for this owner, but the key is dead.
void ReactorRemove(int fd, uint64_t key);

}  // namespace winport::detail
