// Helper processes that stand in for the appliance's daemons and tasks when only their pid files
// and the signals sent to them matter.
#pragma once

#include <sys/types.h>
#include <vector>

namespace orva::test {

// A forked child that records every SIGUSR1 and SIGUSR2 it receives until stop() (or the end of
// the recorder, or 60 seconds). Signals still pending when it is stopped are recorded too: the
// kernel hands a process its pending signals lowest number first, before the stop request.
class SignalRecorder {
  public:
    SignalRecorder();
    ~SignalRecorder();
    SignalRecorder(const SignalRecorder &) = delete;
    SignalRecorder &operator=(const SignalRecorder &) = delete;

    pid_t pid() const { return pid_; }
    // Ends the child and gives the signals it recorded, in the order it got them.
    std::vector<int> stop();

  private:
    pid_t pid_ = -1;
    int readEnd_ = -1;
    std::vector<int> received_;
};

// The number of a process that has ended and been reaped: no process answers to it.
pid_t deadProcessId();

} // namespace orva::test
