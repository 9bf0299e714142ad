// What differs between the host libraries' builds of the pipe client
// (TZ6_IPC_TZOFFICE marks TzOfficeSdk's), named by what each build does.
#pragma once

#if defined(TZ6_IPC_TZOFFICE)
inline constexpr bool kTzOfficeFlavour = true;
#else
inline constexpr bool kTzOfficeFlavour = false;
#endif

// Brivel's build writes the lines of deliveries that fail or find no
// receiver; TzOfficeSdk's stays silent.
inline constexpr bool kLogsDeliveryFailures = !kTzOfficeFlavour;
// TzOfficeSdk's build reports a post to a local module as sent even when its
// delivery could not be queued.
inline constexpr bool kLocalPostAlwaysSent = kTzOfficeFlavour;
// TzOfficeSdk's build clears the IV buffer with a plain fill, Brivel's with the
// bounded memset_s.
inline constexpr bool kPlainIvFill = kTzOfficeFlavour;
