// Debug output. Silent unless WINPORT_DEBUG_OUTPUT names a file or "stderr".
#pragma once

#include "winport/types.h"

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
