/*
 * On this platform the answer is false, whatever the process is doing.
 */
#include "process_exit.h"

namespace winport {

bool OtherThreadsEndedByExit()
{
    return false;
}

}  // namespace winport
