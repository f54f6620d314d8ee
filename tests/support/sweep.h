// Which steps of a sweep - a kill or a fault at step 1, 2, ..., count - a test run takes. The native
// builds take every step. A build whose tests run under user-mode emulation, where one step costs
// many times what it costs natively, sets ORVA_SWEEP_SHARE=N and takes one step in N, spread over the
// whole sweep with the first and the last step always among them; the test then says so in its
// output ("[ sweep ] ..."), so that a share is never mistaken for the whole sweep.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orva::test {

// The share asked for: N of ORVA_SWEEP_SHARE (a whole number from 2 up), else 1.
size_t sweepShare();

// The steps (1-based, ascending) of a sweep of count steps that this run takes. With a share it
// prints "[ sweep ] <what>: <taken> of <count> steps (one in N, ORVA_SWEEP_SHARE)".
std::vector<size_t> sweepSteps(size_t count, const std::string &what);

} // namespace orva::test
