/*
 * Checks that a DebugCapture records each OutputDebugStringW call as one UTF-8 text, including
 * calls made by several threads at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "debug_capture.h"
#include "windows_api.h"

namespace {

TEST(DebugOutput, CaptureSeesEachCallWholeAsUtf8)
{
    winport::DebugCapture capture;
    OutputDebugStringW(L"plain line\n");
    OutputDebugStringW(L"caf\u00e9 \u20ac\n");
    auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "plain line\n");
    EXPECT_EQ(texts[1], "caf\xc3\xa9 \xe2\x82\xac\n");
}

TEST(DebugOutput, LinesFromManyThreadsNeverInterleave)
{
    winport::DebugCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::wstring line = L"thread " + std::to_wstring(t) + L" " + std::wstring(200, L'x') + L"\n";
            for (int i = 0; i < 200; ++i) OutputDebugStringW(line.c_str());
        });
    }
    for (auto& t : threads) t.join();
    auto texts = capture.Texts();
    // 4 threads with 200 calls each; a split or merged call would change the count.
    ASSERT_EQ(texts.size(), 800u);
    for (const auto& text : texts) {
        // "thread " is 7 bytes, then one digit, a space, 200 x and the newline: 7 + 1 + 1 + 200 +
        // 1 = 210.
        EXPECT_EQ(text.size(), 210u);
        EXPECT_EQ(text.back(), '\n');
    }
}

}  // namespace
