#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>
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

struct Spin {
    bool ready;
    int us;  // of a 16 us bound
};

std::vector<Spin> Times(int n, const std::vector<Spin>& spins)
{
    std::vector<Spin> all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), spins.begin(), spins.end());
    return all;
}

std::vector<Spin> operator+(std::vector<Spin> a, const std::vector<Spin>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each spin of a history is one the credit allowed; then how many waits pass
// before the next spin.
TEST(SpinCredit, SpinsOnlyWhileTheyPay)
{
    constexpr Spin kPaid{true, 0};
    constexpr Spin kLatePaid{true, 4};  // a quarter of the bound late
    constexpr Spin kTimedOut{false, 16};
    constexpr Spin kCrowded{false, 2};  // ended early by a long yield
    const struct {
        const char* what;
        std::vector<Spin> history;
        int waitsUntilSpin;
    } cases[] = {
        {"fresh", {}, 1},
        {"three timeouts", Times(3, {kTimedOut}), 1},
        {"credit spent", Times(4, {kTimedOut}), 16},
        {"a failed probe doubles the gap", Times(5, {kTimedOut}), 32},
        {"up to a bound", Times(14, {kTimedOut}), 1024},
        {"crowded spins cost little", Times(31, {kCrowded}), 1},
        {"but add up", Times(32, {kCrowded}), 16},
        // An answer a quarter of the bound late, then a wait far longer: each
        // pair costs more than it spares.
        {"paying half the time", Times(12, {kLatePaid, kTimedOut}), 1},
        {"runs out", Times(13, {kLatePaid, kTimedOut}), 16},
        {"paid spins are banked", Times(2, {kTimedOut}) + Times(2, {kPaid}) + Times(3, {kTimedOut}), 1},
        {"up to four bounds", Times(2, {kTimedOut}) + Times(3, {kPaid}) + Times(4, {kTimedOut}), 16},
        {"a full credit resets the gap", Times(5, {kTimedOut}) + Times(4, {kPaid}) + Times(4, {kTimedOut}), 16},
        {"short of full it does not", Times(5, {kTimedOut}) + Times(3, {kPaid}) + Times(3, {kTimedOut}), 64},
    };
    for (const auto& c : cases) {
        winport::SpinCredit credit;
        for (const Spin& spin : c.history) {
            WaitsUntilSpin(credit);
            credit.Spun(spin.ready, std::chrono::microseconds(spin.us), std::chrono::microseconds(16));
        }
        EXPECT_EQ(WaitsUntilSpin(credit), c.waitsUntilSpin) << c.what;
    }
}

// Spins too short to yield and ones that yield both give up at their bound.
TEST(SpinWait, GivesUpOnAConditionThatNeverHolds)
{
    for (const auto bound : {std::chrono::microseconds(5), std::chrono::microseconds(100)}) {
        winport::SpinWait spin(bound, 1);
        winport::SpinCredit credit;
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
