// Another process holding one of the appliance's lock files, as a second management tool would.
#pragma once

#include <string>
#include <sys/types.h>

#include "base/lock_wait.h"
#include "sandbox.h"

namespace orva::test {

// A forked child that holds "/tmp/lock/<lockName>" exclusively until release() or the end of the
// holder. A lock that cannot be taken fails the test and leaves holding() false.
//
// While a holder lives, this process waits for busy locks on a virtual clock: the child lets go
// only when the test says so, never after some real time, so a call that tries for five seconds
// tries as often as it would and gives up at once. waited() is the time it would have waited.
class LockHolder {
  public:
    LockHolder(const Sandbox &sandbox, const std::string &lockName);
    ~LockHolder() { release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool holding() const { return pid_ > 0; }
    // Ends the child, and with it the lock.
    void release();
    // The virtual time this process has waited for busy locks since the holder was made.
    lockwait::Duration waited() const { return clock_.elapsed(); }

  private:
    lockwait::VirtualClock clock_;
    pid_t pid_ = -1;
};

} // namespace orva::test
