/*
 * Checks that debug output from several threads reaches the named file as whole UTF-8 lines, by
 * counting and measuring the lines afterwards.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "windows_api.h"

namespace {

// Runs with WINPORT_DEBUG_OUTPUT naming a file (see the CMake entry).
TEST(DebugSink, EveryCallIsAppendedWholeAsUtf8)
{
    const char* path = std::getenv("WINPORT_DEBUG_OUTPUT");
    ASSERT_NE(path, nullptr);
    // Output is appended, so lines left by an earlier run would be counted too.
    std::remove(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::wstring line = L"t" + std::to_wstring(t) + L" \u00e9" + std::wstring(300, L'x') + L"\n";
            for (int i = 0; i < 250; ++i) OutputDebugStringW(line.c_str());
        });
    }
    for (auto& t : threads) t.join();
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        // "t0" is 2 bytes, the space and the two-byte é are 3, and getline drops the newline.
        ASSERT_EQ(line.size(), 2u + 3u + 300u) << line.substr(0, 40);
        EXPECT_EQ(line.substr(2, 3), " \xc3\xa9");
    }
    EXPECT_EQ(lines, 1000);
}

}  // namespace
