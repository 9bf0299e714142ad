// Debug output. Silent unless WINPORT_DEBUG_OUTPUT names a file or "stderr".
#pragma once

#include "winport/types.h"

#ifdef __cplusplus
extern "C" {
#endif

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

#ifdef __cplusplus
}
#endif
