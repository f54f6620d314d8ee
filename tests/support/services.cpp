/*
 * Installs shell scripts that act as services, daemons and process tools, and gives a test C++
 * access to the state they keep. That state is plain files under the sandbox root, because each
 * script runs as a process of its own and shares no memory with the test. The ServiceFakes
 * constructor puts the scripts in place; the code under test then calls them, their checks run
 * first and their bodies change the files, which the methods read or set directly. Where a signal
 * has to reach a real process, HelperProcess and the AppleTalk script supply one. A test waits for
 * that script before ending it, since the ending skips pid files that are not there yet.
 */
#include "services.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/shell.h"

namespace orva::test {

namespace {

// The shell bodies below spell this folder out as $ORVA_ROOT/.services, so a change here must be
// made there too.
constexpr char kState[] = "/.services";
// Numbers above any pid_max: no process of the machine has them.
constexpr int kFirstSimulatedPid = 5000000;

// Services that stand on PostgreSQL: the media server and the download manager. It is stopped only
// after them.
const char *const kPrerequisites[][2] = {
    {"S86orvadms.sh", "S20pgsql.sh"},
    {"S25download.sh", "S20pgsql.sh"},
};

// Builds the condition that accepts one word out of the script's own. For S04crond.sh it reads:
// case "$1" in start|stop) [ $# -eq 1 ] ;; *) false ;; esac, so "start now" fails on the argument
// count and "restart" on the word.
std::string rcCondition(const StartScript &script) {
    std::string known;
    for (const std::string &word : script.words)
        known += (known.empty() ? "" : "|") + word;
    return "case \"$1\" in " + known + ") [ $# -eq 1 ] ;; *) false ;; esac";
}

// The state a start or a stop needs: what the service stands on runs before it starts, and what
// stands on it has stopped before it stops.
std::vector<std::pair<std::string, std::string>> dependencyChecks(const std::string &name) {
    // A case that matches no pattern exits with 0, so each condition holds for the words it does
    // not name: stopping S25download.sh asks nothing of S20pgsql.sh. A restart counts as a stop as
    // well as a start, so S20pgsql.sh may restart only while both services that stand on it are
    // down.
    std::vector<std::pair<std::string, std::string>> checks;
    // The quote opened here is closed by the one after the script's name in each condition.
    const std::string rc = "\"$ORVA_ROOT/.services/rc/";
    for (const auto &pair : kPrerequisites) {
        if (name == pair[0])
            checks.emplace_back(std::string(pair[1]) + " runs before " + name + " starts",
                                "case \"$1\" in start|restart) [ -e " + rc + pair[1] + "\" ] ;; esac");
        if (name == pair[1])
            checks.emplace_back(std::string(pair[0]) + " has stopped before " + name + " stops",
                                "case \"$1\" in stop|restart) [ ! -e " + rc + pair[0] + "\" ] ;; esac");
    }
    return checks;
}

// Shell builtins only where they serve: every process a fake starts costs the suite time.
constexpr char kRcBody[] = R"SH(state="$ORVA_ROOT/.services/rc"
[ -d "$state" ] || mkdir -p "$state"
case "$1" in
  stop) [ ! -e "$state/$name" ] || rm -f "$state/$name" ;;
  start|restart)
    n=0
    [ ! -f "$state/$name.starts" ] || read n < "$state/$name.starts"
    echo $((n + 1)) > "$state/$name.starts"
    : > "$state/$name" ;;
esac
exit 0)SH";

// A daemon goes to the background at once: an entry of the process table, its command line as ps
// shows it.
constexpr char kDaemonBody[] = R"SH(state="$ORVA_ROOT/.services"
[ -d "$state/procs" ] || mkdir -p "$state/procs"
n=5000000
[ ! -f "$state/next-pid" ] || read n < "$state/next-pid"
echo $((n + 1)) > "$state/next-pid"
printf '%s\n' "/usr/orva/sbin/$name${*:+ $*}" > "$state/procs/$n"
exit 0)SH";

// An entry with a recorded signal 9 or 15 is only left out of the listing; its file stays in
// procs. The blanks around the number in the pattern make it match whole. listed() cuts its lines
// at the "0:00 " printed here, so the two must agree.
constexpr char kPsBody[] = R"SH(printf '  PID TTY      STAT   TIME COMMAND\n'
trace="$ORVA_ROOT/.platform/trace"
for f in "$ORVA_ROOT/.services/procs/"*; do
  [ -f "$f" ] || continue
  pid=${f##*/}
  if [ ! -e "$ORVA_ROOT/.services/survivors/$pid" ] && [ -f "$trace" ] &&
     grep -Eq "^signal $pid (9|15) " "$trace"; then
    continue
  fi
  read command < "$f"
  printf '%7s ?        S      0:00 %s\n' "$pid" "$command"
done
exit 0)SH";

// killall NAME ends (or with -HUP only signals) the entries whose program is NAME; like the real one
// it fails when none is found.
constexpr char kKillallBody[] = R"SH(signal=TERM
case "$1" in -*) signal=${1#-}; shift ;; esac
found=1
for f in "$ORVA_ROOT/.services/procs/"*; do
  [ -f "$f" ] || continue
  program=$(sed 's/ .*//; s|.*/||' "$f")
  [ "$program" = "$1" ] || continue
  found=0
  case "$signal" in
    TERM|KILL|9|15) [ -e "$ORVA_ROOT/.services/survivors/${f##*/}" ] || rm -f "$f" ;;
  esac
done
[ $found -eq 0 ] || echo "$1: no process found" >&2
exit $found)SH";

// The AppleTalk daemons: atalkd in the background, and afpd as the script's own process, so that
// both stay descendants of the test that started the script.
constexpr char kAtalkBody[] = R"SH(mkdir -p "$ORVA_ROOT/var/run"
sleep 120 &
echo $! > "$ORVA_ROOT/var/run/atalkd.pid"
echo $$ > "$ORVA_ROOT/var/run/afpd.pid"
: > "$ORVA_ROOT/.services/atalk-started"
exec sleep 120)SH";

// Gives no pid for a missing file or for text without a leading number. Numbers up to 1 are
// refused because the result goes to kill, where 0 and negative numbers address process groups or
// every process, and 1 is init.
std::optional<pid_t> pidIn(const Sandbox &sandbox, const std::string &file) {
    if (!sandbox.exists(file)) return std::nullopt;
    const std::string text = sandbox.read(file);
    char *end = nullptr;
    long pid = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || pid <= 1) return std::nullopt;
    return static_cast<pid_t>(pid);
}

} // namespace

const std::vector<StartScript> &startScripts() {
    static const std::vector<StartScript> scripts = {
        {"S04crond.sh", {"start", "stop"}},
        {"S20pgsql.sh", {"start", "stop", "restart"}},
        {"S21mysql.sh", {"start", "stop", "restart"}},
        {"S25download.sh", {"start", "stop"}},
        {"S55lpd.sh", {"start", "stop"}},
        {"S66orvaindexd.sh", {"start", "stop"}},
        {"S77orvamkthumbd.sh", {"start", "stop"}},
        {"S84rsyncd.sh", {"start", "stop"}},
        {"S85orvanetbkpd.sh", {"start", "stop"}},
        {"S86orvadms.sh", {"start", "stop", "restart"}},
        {"S95sshd.sh", {"start", "stop"}},
        {"S97apache-user.sh", {"start", "stop"}},
        {"S99ftpd.sh", {"start", "stop"}},
    };
    return scripts;
}

ServiceFakes::ServiceFakes(const Sandbox &sandbox) : sandbox_(sandbox) {
    sandbox.linkHostTools({"sh", "grep"});
    // The AppleTalk body writes its marker into this folder without creating it.
    sandbox.mkdir(kState);
    // Stops and starts of all services write events; the appliance's log folder is always there.
    sandbox.mkdir("/var/log");
    for (const StartScript &script : startScripts()) {
        FakeTool tool(script.name);
        // Checks run in the order they are added and the first failure ends the script, so a word
        // it does not take is reported before any dependency.
        tool.at("/usr/orva/etc/rc.d/" + script.name).expects("a word the script takes", rcCondition(script));
        for (auto &[what, condition] : dependencyChecks(script.name))
            tool.expects(what, condition);
        sandbox.install(tool.runs(kRcBody));
    }
    sandbox.install(FakeTool("rc.atalk").at("/usr/orva/etc/rc.atalk").runs(kAtalkBody));
    for (const char *daemon : {"smbd", "nmbd", "ftpd", "afpd", "papd"}) {
        FakeTool tool(daemon);
        tool.at(std::string("/usr/orva/sbin/") + daemon);
        if (std::string(daemon) == "smbd")
            tool.expects("smb.conf is there", "[ -f \"$ORVA_ROOT/usr/orva/etc/smb.conf\" ]");
        if (std::string(daemon) == "papd")
            tool.expects("papd is given its configuration and printcap",
                         "[ \"$1\" = -f ] && [ \"$3\" = -p ]");
        sandbox.install(tool.runs(kDaemonBody));
    }
    // Without at() it also lands in /bin, where listed() calls it.
    sandbox.install(FakeTool("ps").runs(kPsBody));
    sandbox.install(FakeTool("killall").at("/usr/bin/killall").runs(kKillallBody));
}

bool ServiceFakes::running(const std::string &script) const {
    return sandbox_.exists(std::string(kState) + "/rc/" + script);
}

// Touches only the marker, so starts() does not change.
void ServiceFakes::setRunning(const std::string &script, bool on) const {
    const std::string file = std::string(kState) + "/rc/" + script;
    if (on)
        sandbox_.write(file, "");
    else
        std::remove(sandbox_.path(file).c_str());
}

// The count has its own file beside the marker, so it outlasts a stop.
int ServiceFakes::starts(const std::string &script) const {
    const std::string file = std::string(kState) + "/rc/" + script + ".starts";
    return sandbox_.exists(file) ? std::atoi(sandbox_.read(file).c_str()) : 0;
}

// Takes its number from the same counter file as the daemon script, so entries from both never
// collide. With no counter yet it returns 5000000 and leaves 5000001 for the next; the script's
// own first number has to stay equal to kFirstSimulatedPid.
int ServiceFakes::addProcess(const std::string &command, bool survivesKill) const {
    const std::string counter = std::string(kState) + "/next-pid";
    const int pid = sandbox_.exists(counter) ? std::atoi(sandbox_.read(counter).c_str()) : kFirstSimulatedPid;
    sandbox_.write(counter, std::to_string(pid + 1) + "\n");
    sandbox_.write(std::string(kState) + "/procs/" + std::to_string(pid), command + "\n");
    if (survivesKill) sandbox_.write(std::string(kState) + "/survivors/" + std::to_string(pid), "");
    return pid;
}

// Runs the fake ps, then puts the call log back as it was before. Nothing else may log a call in
// between, or that call is lost.
std::vector<std::string> ServiceFakes::listed() const {
    const std::string before = sandbox_.read("/.fakebin/calls.log");
    std::vector<std::string> commands;
    const ShellOutput out = captureShell(shellQuote(sandbox_.path("/bin/ps")) + " -awx");
    for (const std::string &line : splitLines(out.output)) {
        // The heading has no "0:00 " and is dropped. From "5000000 ?        S      0:00
        // /usr/orva/sbin/nmbd -D" the five characters are skipped and "/usr/orva/sbin/nmbd -D"
        // remains.
        const size_t at = line.find("0:00 ");
        if (at != std::string::npos) commands.push_back(line.substr(at + 5));
    }
    // Looking is not a call of the code under test.
    sandbox_.write("/.fakebin/calls.log", before);
    return commands;
}

std::vector<std::string> ServiceFakes::calls() const {
    std::vector<std::string> kept;
    for (const std::string &call : sandbox_.toolCalls())
        if (call.rfind("ps", 0) != 0) kept.push_back(call);
    return kept;
}

HelperProcess::HelperProcess() {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::alarm(300);
        // The byte tells the parent that the child is running with its alarm set. The child must
        // never leave this branch, or it would go on running the test as a second copy.
        if (::write(ready[1], "r", 1) != 1) ::_exit(2);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end by now, so a child that dies early gives end of file
    // here instead of a read that blocks forever.
    if (pid_ < 0 || ::read(ready[0], &c, 1) != 1) std::abort();
    ::close(ready[0]);
}

// Once reaped, the number may belong to another process and must not be signalled.
HelperProcess::~HelperProcess() {
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
}

bool HelperProcess::alive() {
    if (reaped_) return false;
    int status = 0;
    // 0 means the child has not ended. Any other result ends the matter: the wait has consumed the
    // child, so its status is kept for endingSignal().
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    status_ = status;
    reaped_ = true;
    return false;
}

// Blocks until the child ends, so send the signal first; otherwise the alarm ends the wait after
// 300 seconds. Later calls answer from the stored status.
int HelperProcess::endingSignal() {
    if (!reaped_) {
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

bool waitForAppleTalkScript(const Sandbox &sandbox) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The script writes this marker after both pid files, so once it exists they are complete.
    while (!sandbox.exists(std::string(kState) + "/atalk-started")) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void endAppleTalkScript(const Sandbox &sandbox) {
    if (auto atalkd = pidIn(sandbox, "/var/run/atalkd.pid")) ::kill(*atalkd, SIGKILL);
    // The script replaces itself by exec, which keeps its pid, so this is the process the test
    // started and can wait for. atalkd is the script's child, not the test's, and is only killed.
    if (auto afpd = pidIn(sandbox, "/var/run/afpd.pid")) {
        ::kill(*afpd, SIGKILL);
        ::waitpid(*afpd, nullptr, 0);
    }
    // A marker left here would make the next wait return before the new script has written its pid
    // files.
    std::remove(sandbox.path(std::string(kState) + "/atalk-started").c_str());
}

} // namespace orva::test
