// Whether library detach runs after the process's other threads were ended,
// as in Windows' ExitProcess: waiting for work on those threads would never
// return.
#pragma once

namespace winport {

// True while the process is exiting with its other threads already gone. On
// Linux exit() leaves them running, so it is always false there.
bool OtherThreadsEndedByExit();

}  // namespace winport
