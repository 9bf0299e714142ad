#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "spin_wait.h"

namespace {

// Waits (calls) until the credit allows a spin again, the one that does included.
int WaitsUntilSpin(winport::SpinCredit& credit)
{
    int waits = 1;
    while (!credit.WorthSpinning()) ++waits;
    return waits;
}

// Each spin of a history (P paid, U unpaid, L lost to a crowded processor)
// is one the credit allowed; then how many waits pass before the next spin.
TEST(SpinCredit, SpinsOnlyWhileTheyPay)
{
    const struct {
        std::string history;
        int waitsUntilSpin;
    } cases[] = {
        {"", 1},
        {"UUU", 1},                    // a credit to start with
        {"UUUU", 16},                  // spent: only probes
        {"UUUUU", 32},                 // a probe that does not pay doubles the gap
        {"UUUUUU", 64},
        {std::string(30, 'U'), 1024},  // up to a bound
        {"L", 16},                     // a crowded spin clears the credit
        {"LL", 32},
        {"UUUUUP", 1},                 // a probe that pays restores the credit...
        {"UUUUUPUU", 16},              // ...and the first gap
        {"PPPPPPUUUUUUU", 1},          // paid spins are banked up to a bound
        {"PPPPPPUUUUUUUU", 16},
    };
    for (const auto& c : cases) {
        winport::SpinCredit credit;
        for (const char outcome : c.history) {
            WaitsUntilSpin(credit);
            if (outcome == 'P') credit.Paid();
            else if (outcome == 'U') credit.Unpaid();
            else credit.Lost();
        }
        EXPECT_EQ(WaitsUntilSpin(credit), c.waitsUntilSpin) << c.history;
    }
}

TEST(SpinWait, EndsWithTheConditionOrTheBound)
{
    if (!winport::SeveralProcessors()) GTEST_SKIP() << "no spinning on one processor";
    for (const auto bound : {std::chrono::microseconds(5), std::chrono::microseconds(100)}) {
        winport::SpinWait spin(bound, 1);
        winport::SpinCredit credit;
        int polls = 0;
        EXPECT_TRUE(spin.Until(credit, [&] { return ++polls == 3; })) << bound.count();
        EXPECT_EQ(polls, 3);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(spin.Until(credit, [] { return false; })) << bound.count();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

// A thread that finds the wait's spinners all busy sleeps at once, without a poll.
TEST(SpinWait, SpinnersAreCapped)
{
    if (!winport::SeveralProcessors()) GTEST_SKIP() << "no spinning on one processor";
    winport::SpinWait spin(std::chrono::seconds(10), 1);
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::thread spinner([&] {
        winport::SpinCredit credit;
        spin.Until(credit, [&] {
            inside = true;
            while (!release) std::this_thread::yield();
            return true;
        });
    });
    while (!inside) std::this_thread::yield();
    winport::SpinCredit credit;
    bool polled = false;
    EXPECT_FALSE(spin.Until(credit, [&] { return polled = true; }));
    EXPECT_FALSE(polled);
    release = true;
    spinner.join();
    EXPECT_TRUE(spin.Until(credit, [] { return true; }));  // free again
}

}  // namespace
