// Brivel's exports: the desktop app's messaging through the service, called by
// exported name from its foreign-function interface. Every result is a status:
// 0 done, 1 nothing to work with, 2 JSON text refused, 3 post failed.
#pragma once

#include "export.h"
#include "bridge/LogRelay.h"

extern "C" {

TZ6_EXPORT int Initialize(int moduleId);
TZ6_EXPORT int Uninitialize();
TZ6_EXPORT int SendIPCMessage(const char* json);
TZ6_EXPORT int RegisterLogFunction(LogFunction fn);

}
