// Which host library this build of the pipe client lives in. TzOfficeSdk's
// build is quieter in a few places and reports local deliveries as sent.
#pragma once

#if defined(TZ6_IPC_TZOFFICE)
constexpr bool kTzOfficeBuild = true;
#else
constexpr bool kTzOfficeBuild = false;
#endif
