// Starting tools as children, looking processes up through the appliance's ps and grep, and ending
// them. Signals go through the platform door, which in a simulated appliance reaches only this
// process's own children.
#include <orva/lock.h>
#include <orva/process.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvamisc/proc_listing.h"
#include "platform/process.h"

namespace orva {
namespace {

constexpr int kMaxArguments = 4;
constexpr int kKillCapacity = 256;
constexpr useconds_t kTermGrace = 100000;

// The program and its argument vector, built before fork so that the child allocates nothing.
struct Command {
    std::string path;
    std::vector<std::string> args;
    std::vector<char *> argv;

    void seal() {
        argv.clear();
        argv.push_back(path.data());
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
    }
};

Command collectCommand(const char *path, va_list args) {
    Command command;
    command.path = path;
    for (int i = 0; i < kMaxArguments; ++i) {
        const char *arg = va_arg(args, const char *);
        if (arg == nullptr) break;
        command.args.emplace_back(arg);
    }
    command.seal();
    return command;
}

// The child's side: quiet standard streams, none of the parent's lock files, then the program. A
// program that cannot be run ends the child by abort(), which the parent reports as a failure;
// no core file is wanted for that.
[[noreturn]] void runChild(Command &command) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
    OLIBFileLockCloseAll();
    ::execv(command.path.c_str(), command.argv.data());
    struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::abort();
}

// While it lives, children of this process can be waited for: a SIGCHLD action with
// SA_NOCLDWAIT, or one that ignores SIGCHLD, makes the kernel reap them and waitpid fail. The
// caller's action is put back afterwards.
class ChildrenWaitable {
  public:
    ChildrenWaitable() {
        if (::sigaction(SIGCHLD, nullptr, &saved_) != 0) return;
        const bool ignored = (saved_.sa_flags & SA_SIGINFO) == 0 && saved_.sa_handler == SIG_IGN;
        if ((saved_.sa_flags & SA_NOCLDWAIT) == 0 && !ignored) return;
        struct sigaction waitable = saved_;
        waitable.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) waitable.sa_handler = SIG_DFL;
        changed_ = ::sigaction(SIGCHLD, &waitable, nullptr) == 0;
    }
    ~ChildrenWaitable() {
        ErrnoKeeper keep;
        if (changed_) ::sigaction(SIGCHLD, &saved_, nullptr);
    }
    ChildrenWaitable(const ChildrenWaitable &) = delete;
    ChildrenWaitable &operator=(const ChildrenWaitable &) = delete;

  private:
    struct sigaction saved_ = {};
    bool changed_ = false;
};

int execWait(Command &command) {
    ChildrenWaitable waitable;
    pid_t child = ::fork();
    if (child < 0) return fail(err::CommandFailed);
    if (child == 0) runChild(command);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got != child || !WIFEXITED(status)) return fail(err::CommandFailed);
    return WEXITSTATUS(status);
}

int execNoWait(Command &command) {
    pid_t child = ::fork();
    if (child < 0) return fail(err::CommandFailed);
    if (child == 0) runChild(command);
    return static_cast<int>(child);
}

// Removes the lookup's temporary file however the lookup ends.
class RemoveOnExit {
  public:
    explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
    ~RemoveOnExit() {
        ErrnoKeeper keep;
        std::remove(path_.c_str());
    }
    RemoveOnExit(const RemoveOnExit &) = delete;
    RemoveOnExit &operator=(const RemoveOnExit &) = delete;

  private:
    std::string path_;
};

// grep is given the name after "-e" so that a name starting with '-' is a pattern, not an option.
std::string grepCommand(std::string_view name) {
    return shellQuote(hostPath("/bin/grep")) + " -e " + shellQuote(name);
}

int getPidsByName(const char *name, int *ids, int capacity) {
    if (name == nullptr || *name == '\0' || capacity < 0 || (capacity > 0 && ids == nullptr))
        return fail(err::BadArgument);

    // The name is predictable, so the file is made fresh and exclusively: never through a planted
    // symlink, never another process's file.
    const std::string temp = hostPath("/tmp/tempOLIBPs" + std::to_string(static_cast<unsigned>(::getpid())));
    ::unlink(temp.c_str());
    io::File created(io::openStream(temp, "wx"));
    if (!created) return fail(err::ReadFailed);
    RemoveOnExit cleanup(temp);
    if (!created.close()) return fail(err::ReadFailed);

    // grep's exit status only says whether anything matched; the listing says the rest.
    (void)runShellStatus(shellQuote(hostPath("/bin/ps")) + " -awx | " + grepCommand(name) + " > " +
                         shellQuote(temp) + " 2>&1");

    io::File listing;
    if (io::openExisting(temp, "r", listing) != io::Opened::Yes) return fail(err::ReadFailed);
    ProcListingScan scan(name, ids, capacity);
    io::LineReader reader(listing.get());
    std::string_view line;
    while (reader.read(line))
        scan.add(line);
    if (reader.failed()) return fail(err::ReadFailed);
    return scan.count();
}

// Never this process, its parent or the system's first processes, whatever a listing says.
void signalListed(int pid, int signal) {
    if (pid <= 1 || pid == ::getpid() || pid == ::getppid()) return;
    platform::sendSignal(pid, signal);
}

int killByName(const char *name, int immediate) {
    if (name == nullptr) return fail(err::BadArgument);
    int ids[kKillCapacity];
    const int found = getPidsByName(name, ids, kKillCapacity);
    if (found < 0) return -1;
    for (int i = 0; i < std::min(found, kKillCapacity); ++i)
        signalListed(ids[i], immediate ? SIGKILL : SIGTERM);
    if (!immediate) ::usleep(kTermGrace);

    const int left = getPidsByName(name, ids, kKillCapacity);
    if (left < 0) return -1;
    for (int i = 0; i < std::min(left, kKillCapacity); ++i)
        signalListed(ids[i], SIGKILL);
    return std::min(found, kKillCapacity);
}

int isListed(const char *name) {
    if (name == nullptr || *name == '\0') {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    const std::string command = shellQuote(hostPath("/bin/ps")) + " | " + grepCommand(name) + " | " +
                                shellQuote(hostPath("/bin/grep")) + " -v grep";
    std::fflush(nullptr);
    FILE *pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr) return 0;
    bool listed = false;
    {
        io::LineReader reader(pipe);
        std::string_view line;
        if (reader.read(line)) listed = line.find(name) != std::string_view::npos;
    }
    ::pclose(pipe);
    return listed ? 1 : 0;
}

// Signal 0 delivers nothing: it only asks the kernel whether the process exists. EPERM means it
// does and belongs to someone else.
int isAlive(int pid) {
    if (pid <= 1) return 0;
    return (::kill(pid, 0) == 0 || errno == EPERM) ? 1 : 0;
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API int OLIBProcExecWait(const char *path, ...) {
    if (path == nullptr) return orva::fail(orva::err::BadArgument);
    va_list args;
    va_start(args, path);
    int result = orva::cEdge(-1, [&] {
        orva::Command command = orva::collectCommand(path, args);
        return orva::execWait(command);
    });
    va_end(args);
    return result;
}

ORVA_API int OLIBProcExecNoWait(const char *path, ...) {
    if (path == nullptr) return orva::fail(orva::err::BadArgument);
    va_list args;
    va_start(args, path);
    int result = orva::cEdge(-1, [&] {
        orva::Command command = orva::collectCommand(path, args);
        return orva::execNoWait(command);
    });
    va_end(args);
    return result;
}

ORVA_API int OLIBProcGetPidsByName(const char *name, int *ids, int capacity) {
    return orva::cEdge(-1, [&] { return orva::getPidsByName(name, ids, capacity); });
}

ORVA_API int OLIBProcKillByName(const char *name, int immediate) {
    return orva::cEdge(-1, [&] { return orva::killByName(name, immediate); });
}

ORVA_API int BlOLIBProcIsRunning(const char *name) {
    if (name == nullptr) {
        OLIBErrSet(orva::err::BadArgument);
        return 0;
    }
    return orva::cEdge(0, [&] { return orva::getPidsByName(name, nullptr, 0) > 0 ? 1 : 0; });
}

ORVA_API int BlOLIBProcIsListed(const char *name) {
    return orva::cEdge(0, [&] { return orva::isListed(name); });
}

ORVA_API int BlOLIBProcIsAlive(int pid) {
    return orva::isAlive(pid);
}

} // extern "C"
