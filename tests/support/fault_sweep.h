// A change failed at every step: the file seam fails the nth call of an operation, for n = 1, 2, ...
// until a run ends without the armed fault firing; after every run the test checks what the call
// returned and what the files hold.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "base/fileio.h"

namespace orva::test {

// Where one run of a sweep was failed.
struct FaultStep {
    io::Op op;
    int nth;    // the call of op that was armed to fail (1-based)
    bool fired; // false on the last run of an op: the call made fewer than nth calls of it
};

// The name of an operation, for traces.
const char *opName(io::Op op);

template <class Result> struct FaultSweep {
    // Swept one after the other, each from its first call.
    std::vector<io::Op> ops;
    // Puts the files in the state the call starts from, before every run.
    std::function<void()> prepare = [] {};
    // The call under test, run with the fault armed.
    std::function<Result()> call;
    // After every run, the fault already cleared: the checks.
    std::function<void(const FaultStep &, const Result &)> check;
    // A long sweep takes one run in sweepShare() under emulation; the last run is always taken.
    bool shared = false;
    // A call that still fires its fault after this many runs of one op is a failure, not a loop.
    int maxRuns = 2000;
};

namespace detail {
// The stride of a sweep (the share of a shared sweep, else 1).
int faultStride(bool shared);
// Reports a shared sweep's share as sweepSteps() does.
void reportShare(const std::string &what, int taken, int count, int stride);
} // namespace detail

// Runs the sweep; a fatal failure in the checks ends it. Each op's sweep must fire at least one
// fault. The number of runs in which the fault fired, over all ops.
template <class Result> int failAtEveryCall(const FaultSweep<Result> &sweep) {
    const int stride = detail::faultStride(sweep.shared);
    int firedRuns = 0;
    for (io::Op op : sweep.ops) {
        int firedOfOp = 0;
        int taken = 0;
        int nth = 1;
        for (;; nth += stride) {
            SCOPED_TRACE(testing::Message() << "failing call " << nth << " of " << opName(op));
            if (nth > sweep.maxRuns) {
                ADD_FAILURE() << "the fault still fires at call " << nth << " of " << opName(op);
                return firedRuns;
            }
            sweep.prepare();
            if (testing::Test::HasFatalFailure()) return firedRuns;
            io::failNth(op, nth);
            const Result result = sweep.call();
            const bool fired = !io::faultPending();
            io::clearFaults();
            ++taken;
            sweep.check(FaultStep{op, nth, fired}, result);
            if (testing::Test::HasFatalFailure()) return firedRuns;
            if (!fired) break;
            ++firedOfOp;
        }
        EXPECT_GT(firedOfOp, 0) << "no call of " << opName(op) << " was failed";
        if (stride > 1) detail::reportShare(opName(op), taken, nth, stride);
        firedRuns += firedOfOp;
    }
    return firedRuns;
}

} // namespace orva::test
