// Whole writes to standard output when the host made it a non-blocking pipe,
// as Node does: the addon's log lines must all arrive, however slow the reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "local_files.h"

namespace {

// Standard output replaced by the write end of a non-blocking pipe for one test.
class PipedStandardOutput : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::fflush(stdout);
        ASSERT_EQ(::pipe(ends_), 0);
        ASSERT_EQ(::fcntl(ends_[1], F_SETFL, ::fcntl(ends_[1], F_GETFL) | O_NONBLOCK), 0);
        saved_ = ::dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(::dup2(ends_[1], STDOUT_FILENO), STDOUT_FILENO);
        ::close(ends_[1]);
    }

    void TearDown() override
    {
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        if (ends_[0] >= 0) ::close(ends_[0]);
    }

    int ends_[2] = {-1, -1};
    int saved_ = -1;
};

TEST_F(PipedStandardOutput, EveryByteArrivesThoughThePipeFillsMoreThanOnce)
{
    std::string text;
    for (int i = 0; text.size() < 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    std::string received;
    std::thread reader([&] {
        // Late, so that the writer finds the pipe full.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends_[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
        }
    });
    const bool written = winport::WriteStandardOutput(text);
    ::dup2(saved_, STDOUT_FILENO);  // the reader's end of file
    reader.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text);
}

TEST_F(PipedStandardOutput, AClosedReaderIsAFailure)
{
    std::signal(SIGPIPE, SIG_IGN);  // as in Node
    ::close(ends_[0]);
    ends_[0] = -1;
    EXPECT_FALSE(winport::WriteStandardOutput("nobody reads this\n"));
}

}  // namespace
