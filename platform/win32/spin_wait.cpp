#include "spin_wait.h"

#include "windows_api.h"

namespace winport {

bool SeveralProcessors()
{
    static const bool several = [] {
        DWORD_PTR process = 0;
        DWORD_PTR system = 0;
        if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return true;
        return (process & (process - 1)) != 0;
    }();
    return several;
}

}  // namespace winport
