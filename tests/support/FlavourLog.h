// Checks a debug line that Brivel's build of the pipe client writes and
// TzOfficeSdk's build leaves out.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "debug_capture.h"
#include "ipc/BuildFlavour.h"

namespace tz6test {

inline void ExpectLineOnlyInBrivelBuild(const winport::DebugCapture& capture, const char* line)
{
    if constexpr (!kLogsDeliveryFailures) {
        // Absence can only be shown by waiting as long as the line would take.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(capture.Count(line), 0u) << line;
    } else {
        EXPECT_TRUE(capture.WaitFor(line, 1, 5000)) << line;
    }
}

}  // namespace tz6test
