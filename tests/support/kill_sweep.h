// A change killed at every step, as a power cut would end it: the change runs in a forked child that
// the file seam kills (SIGKILL) at its nth call of any file operation, for every n the change
// reaches; after each kill the test recovers and checks what the files hold.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orva::test {

struct KillSweep {
    // Puts the files in the state the change starts from (in this process, before every run).
    std::function<void()> prepare;
    // The change, in the child. Its result is not looked at: only where it was killed matters.
    std::function<void()> change;
    // After the kill at step n (1-based), in this process: the next call, and the checks.
    std::function<void(size_t step)> afterKill;
    // Of the steps the sweep takes, the shard-th of every shards: a long sweep split into cases
    // that run side by side. The count run and the checks of each step stay the same.
    size_t shard = 0;
    size_t shards = 1;
};

// Runs the change once without a kill to count its steps, then kills it at each of them (or at the
// share sweepSteps() gives under emulation), calling afterKill after every kill. A run that was not
// killed where it was armed to be is a test failure. The number of steps of the whole change.
size_t killAtEveryStep(const std::string &what, const KillSweep &sweep);

} // namespace orva::test
