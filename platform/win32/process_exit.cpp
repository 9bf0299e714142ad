#include "process_exit.h"

#include "windows_api.h"

namespace winport {

// ntdll reports the shutdown that ExitProcess starts; FreeLibrary of a
// module while the process runs on is not one.
bool OtherThreadsEndedByExit()
{
    using Query = BOOLEAN(WINAPI*)();
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return query && query();
}

}  // namespace winport
