#pragma once

namespace winport {

// One round of a spin-wait: tells the processor the loop only polls, which
// spares the sibling hardware thread and the memory bus.
inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace winport
