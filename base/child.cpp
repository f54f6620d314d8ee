#include "base/child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/status.h"

namespace orva::child {
namespace {

// The child's side: quiet standard streams, the caller's step, then the program. A program that
// cannot be run ends the child by abort(), which the parent reports as a failure; no core file is
// wanted for that.
void quietStreams() {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (null > STDERR_FILENO) ::close(null);
    }
}

[[noreturn]] void runChild(Command &command, BeforeExec beforeExec) {
    quietStreams();
    if (command.output >= 0) ::dup2(command.output, STDOUT_FILENO);
    if (beforeExec != nullptr) beforeExec();
    ::execv(command.path.c_str(), command.argv.data());
    if (command.execFailed != nullptr) command.execFailed(errno);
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

} // namespace

void Command::seal() {
    argv.clear();
    // exec takes the vector as char *const[] and does not write through it.
    argv.push_back(const_cast<char *>(path.c_str()));
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
}

int runAndWait(Command &command, BeforeExec beforeExec) {
    ChildrenWaitable waitable;
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) runChild(command, beforeExec);
    const int status = waitFor(child);
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int waitFor(pid_t child) {
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(child, &status, 0);
    } while (got < 0 && errno == EINTR);
    return got == child ? status : -1;
}

pid_t start(Command &command, BeforeExec beforeExec) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) runChild(command, beforeExec);
    return child;
}

Detached runDetached(BeforeExec beforeRun, int (*work)(void *context), void *context) {
    const pid_t child = ::fork();
    if (child < 0) return Detached::ForkFailed;
    if (child == 0) {
        const pid_t worker = ::fork();
        if (worker != 0) ::_exit(worker < 0 ? 1 : 0);
        if (beforeRun != nullptr) beforeRun();
        quietStreams();
        ::_exit(work(context));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Detached::Started : Detached::NotStarted;
}

} // namespace orva::child
