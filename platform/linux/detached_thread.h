// Starting the layer's threads, none of which is ever joined.
#pragma once

#include <cstddef>

namespace winport::detail {

// Runs main(arg) on a new detached thread, so one still running at process
// exit does not stop the exit. A stackSize of 0 takes the default. False when
// no thread could be started.
bool StartDetachedThread(void* (*main)(void*), void* arg, size_t stackSize = 0);

}  // namespace winport::detail
