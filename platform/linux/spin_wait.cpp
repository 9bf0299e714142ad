/*
 * Caches whether the first calling thread's affinity mask allows several processors.
 */
#include "spin_wait.h"

#include <sched.h>

namespace winport {

bool SeveralProcessors()
{
    static const bool several = [] {
        cpu_set_t set;
        // A failed query counts as several.
        return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return several;
}

}  // namespace winport
