// Module ids, message ids and the message type the pipe client interprets.
#pragma once

#include <cstdint>

constexpr int32_t BROADCAST_MODULE_ID = 0;
constexpr int32_t SERVICE_MODULE_ID = 0x10000;
constexpr int32_t MSG_UPDATE_PID_MID = 0x10001;
constexpr int32_t MSG_TYPE_PUBLISH = 0x10004;
constexpr int32_t MODULE_OFFLINE = 0x10005;
constexpr int32_t MODULE_NOTICE = 0x10006;
constexpr int32_t MSG_SYNC_REPLY = 0xAB001D;
