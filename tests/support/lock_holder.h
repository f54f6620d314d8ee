// Another process holding one of the appliance's lock files, as a second management tool would.
#pragma once

#include <string>
#include <sys/types.h>

#include "sandbox.h"

namespace orva::test {

// A forked child that holds "/tmp/lock/<lockName>" exclusively until release() or the end of the
// holder. A lock that cannot be taken fails the test and leaves holding() false.
class LockHolder {
  public:
    LockHolder(const Sandbox &sandbox, const std::string &lockName);
    ~LockHolder() { release(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;

    bool holding() const { return pid_ > 0; }
    // Ends the child, and with it the lock.
    void release();

  private:
    pid_t pid_ = -1;
};

} // namespace orva::test
