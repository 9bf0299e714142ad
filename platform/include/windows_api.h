// The one header product code includes for the Windows API.
// On Windows it is the real <windows.h>; elsewhere it is our own layer,
// which declares exactly the subset of the API this tree uses.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <sddl.h>
#include <wtsapi32.h>
#define SECURITY_WIN32
#include <security.h>
#else
#include "winport/types.h"
#include "winport/byteorder.h"
#include "winport/crypt.h"
#include "winport/debug.h"
#include "winport/sync.h"
#include "winport/errors.h"
#include "winport/handles.h"
#include "winport/threads.h"
#include "winport/time.h"
#include "winport/srwlock.h"
#include "winport/pipes.h"
#include "winport/codepage.h"
#include "winport/registry.h"
#include "winport/identity.h"
#endif
