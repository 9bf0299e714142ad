// Standard containers that carry their own lock. They add no operations:
// take the object's lock (an AutoLock on it), then use the container.
// Destruction never frees what the elements point to.
#pragma once

#include <deque>
#include <list>
#include <map>

#include "ipc/base/Lock.h"

namespace DE {

template <class T>
class LockQueue : public CommonLock {
public:
    std::deque<T> m_queue;
};

template <class T>
class LockList : public CommonLock {
public:
    std::list<T> m_list;
};

template <class K, class V>
class LockMap : public CommonLock {
public:
    std::map<K, V> m_map;
};

}  // namespace DE
