// Common set-up of the bridge's tests: a fresh bridge over the fake client,
// with a log function that keeps every line.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/Brivel.h"
#include "tests/bridge/FakeIPCMessageClient.h"

struct LoggedLine {
    int level;
    std::string text;
};

inline std::vector<LoggedLine>& LoggedLines()
{
    static std::vector<LoggedLine> lines;
    return lines;
}

extern "C" inline void KeepLine(int level, const char* text)
{
    LoggedLines().push_back({level, text});
}

// The message part of a line: what follows "[Brivel][<function>] ", without the line feed.
inline std::string MessageOf(const std::string& line)
{
    const size_t tag = line.find("] ");
    if (tag == std::string::npos || line.empty() || line.back() != '\n') return "<malformed: " + line + ">";
    return line.substr(tag + 2, line.size() - tag - 3);
}

inline std::vector<std::string> LoggedMessages()
{
    std::vector<std::string> messages;
    for (const auto& line : LoggedLines()) messages.push_back(MessageOf(line.text));
    return messages;
}

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Uninitialize();
        Fakes().Reset();
        LoggedLines().clear();
        ASSERT_EQ(RegisterLogFunction(KeepLine), 0);
    }
    void TearDown() override { Uninitialize(); }

    // Starts a client for module 77 and forgets the lines and events so far.
    void StartClient()
    {
        ASSERT_EQ(Initialize(77), 0);
        Fakes().events.clear();
        LoggedLines().clear();
    }
};
