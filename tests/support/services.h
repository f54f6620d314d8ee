// Stand-ins for what the service control drives and is not ours: the start scripts under
// "/usr/orva/etc/rc.d/", the AppleTalk script "/usr/orva/etc/rc.atalk", the daemons smbd, nmbd,
// ftpd, afpd and papd, and the process tools ps and killall. They log their calls as every fake tool
// does and keep a little state under "<root>/.services/":
// - a start script marks its service running ("start", "restart") or stopped ("stop"), refuses a word
//   the script does not take, and checks that the services it stands on, or that stand on it, are in
//   the state the real script needs;
// - a daemon started with its command line becomes an entry of a simulated process table, at a
//   number no real process can have (above any pid_max), so that the process door only records the
//   signals sent to it; ps lists an entry until a SIGTERM or SIGKILL to it has been recorded or
//   killall has ended it (an entry marked as surviving stays listed, as a process stuck in the
//   kernel does);
// - rc.atalk starts two real processes that are this test's descendants: atalkd, and afpd, which is
//   the script's own process, and leaves their numbers in "/var/run/atalkd.pid" and
//   "/var/run/afpd.pid". They end by themselves after two minutes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "sandbox.h"

namespace orva::test {

// The start scripts and the words each takes.
struct StartScript {
    std::string name;
    std::vector<std::string> words;
};
const std::vector<StartScript> &startScripts();

class ServiceFakes {
  public:
    // Installs every stand-in into the sandbox, links the host's sh and grep into its /bin and makes
    // "/var/log".
    explicit ServiceFakes(const Sandbox &sandbox);

    // Whether the start script's service runs; setRunning puts it in that state without a call.
    bool running(const std::string &script) const;
    void setRunning(const std::string &script, bool on) const;
    // How often the service was started, a restart included.
    int starts(const std::string &script) const;

    // A process table entry with this command line, as a daemon started with it leaves: its number.
    int addProcess(const std::string &command, bool survivesKill = false) const;
    // The command lines ps lists now.
    std::vector<std::string> listed() const;

    // The logged calls without the process listings, which every lookup makes.
    std::vector<std::string> calls() const;

  private:
    const Sandbox &sandbox_;
};

// A process this test started, standing for a daemon named in a pid file: it waits until a signal
// ends it (it ends by itself after five minutes). Killed and reaped when it goes.
class HelperProcess {
  public:
    HelperProcess();
    ~HelperProcess();
    HelperProcess(const HelperProcess &) = delete;
    HelperProcess &operator=(const HelperProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Whether it still runs (no signal has ended it).
    bool alive();
    // Waits for its end: the signal that ended it, 0 when it ended otherwise.
    int endingSignal();

  private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Waits until an rc.atalk that was started has left its pid files, at most a minute: false when
// it never did.
bool waitForAppleTalkScript(const Sandbox &sandbox);
// Ends the processes that rc.atalk left and reaps the script's own.
void endAppleTalkScript(const Sandbox &sandbox);

} // namespace orva::test
