#pragma once

#include <algorithm>

namespace winport::detail {

// Whether a spin before a sleep is worth it, learned from the last spins: one
// that saw what it waited for raises the credit, one that did not lowers it,
// and without credit one spin in 16 tries again. Not thread-safe: each user
// keeps its own or guards it.
class SpinCredit {
public:
    bool WorthSpinning() { return credit_ > 0 || ++sinceProbe_ % kProbeEvery == 0; }
    void Paid() { credit_ = std::min(kMaxCredit, credit_ + 2); }
    void Unpaid() { credit_ = std::max(0, credit_ - 1); }
    void Lost() { credit_ = 0; }  // the processor was wanted elsewhere

private:
    static constexpr int kMaxCredit = 8;
    static constexpr unsigned kProbeEvery = 16;
    int credit_ = kMaxCredit / 2;
    unsigned sinceProbe_ = 0;
};

}  // namespace winport::detail
