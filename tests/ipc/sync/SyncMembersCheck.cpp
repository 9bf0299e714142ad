// Compiled in both builds of the pipe client: the synchronous members exist
// in TzOfficeSdk's build and in no other.
#include <type_traits>

#include "ipc/BaseMessageClient.h"
#include "ipc/BuildFlavour.h"
#include "ipc/IPCMessageClient.h"

namespace {

template <class T, class = void>
struct HasWaitForMessage : std::false_type {};
template <class T>
struct HasWaitForMessage<T, std::void_t<decltype(&T::WaitForMessage)>> : std::true_type {};

template <class T, class = void>
struct HasSendIPCMessage : std::false_type {};
template <class T>
struct HasSendIPCMessage<T, std::void_t<decltype(std::declval<T&>().SendIPCMessage(
                                std::declval<const TagIPCMessageItem&>(), std::declval<SyncReplyItem&>()))>>
    : std::true_type {};

static_assert(HasWaitForMessage<BaseMessageClient>::value == kTzOfficeFlavour);
static_assert(HasSendIPCMessage<IPCMessageClient>::value == kTzOfficeFlavour);

}  // namespace
