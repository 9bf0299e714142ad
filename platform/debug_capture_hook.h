// How each platform routes its debug output into DebugCapture.
#pragma once

namespace winport::detail {

// Idempotent; called before the first capture starts.
void InstallDebugCaptureHook();

}  // namespace winport::detail
