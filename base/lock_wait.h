// The clock by which the library waits between two tries of a busy lock: the lock table, the own
// lock files, the per-second retries of a long wait, the event logs' and the updater's status files.
// Every such pause goes through pause() below, so a test can run a wait of seconds (or minutes) at
// once and still see the whole wait in virtual time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace orva::lockwait {

using Duration = std::chrono::microseconds;

// Waits `length` before the next try. On the appliance, and in any process without a virtual clock,
// a real sleep that a signal does not cut short; under a VirtualClock it advances that clock.
void pause(Duration length);

// While one lives in this process (and in the children it forks), pause() does not wait the pause
// out: it adds it to the clock's elapsed time and returns after one short real sleep. The caller
// still tries the lock again after every pause, and the short sleep leaves another process time to
// run, so a holder that lets go while the waiter is in its loop is seen at the next try; what a
// virtual clock changes is how much real time stands for one pause. A holder that lets go only
// after some real time (not when the test tells it) would be missed: a test with such a holder keeps
// the real clock. Clocks nest: the one made last that still lives is the one in use.
class VirtualClock {
  public:
    VirtualClock();
    ~VirtualClock();
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    // The virtual time the pauses have added up to since this clock was made.
    Duration elapsed() const { return Duration(elapsed_.load()); }
    // How many pauses there were.
    long pauses() const { return pauses_.load(); }
    // Runs after every pause, with the elapsed time that pause reached: a test lets another process
    // go at a chosen virtual time.
    void onPause(std::function<void(Duration elapsed)> hook) { hook_ = std::move(hook); }

    // The real time one pause takes (a shorter pause takes its own length).
    static constexpr Duration kRealSlice{1000};

  private:
    friend void pause(Duration length);
    void advance(Duration length);

    VirtualClock *previous_ = nullptr;
    std::atomic<std::int64_t> elapsed_{0};
    std::atomic<long> pauses_{0};
    std::function<void(Duration)> hook_;
};

} // namespace orva::lockwait
