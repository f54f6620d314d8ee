/*
 * Holds a lock file from a forked child that takes it, reports one byte through a pipe and then
 * sleeps until killed. The constructor returns only after that report, so the lock is already held
 * when the test goes on.
 */
#include "lock_holder.h"

#include <orva/lock.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orva::test {

LockHolder::LockHolder(const Sandbox &sandbox, const std::string &lockName) {
    int ready[2];
    if (ErrOLIBFileLockInit() != 0 || ::pipe(ready) != 0) {
        ADD_FAILURE() << "cannot prepare to hold " << lockName;
        return;
    }
    const std::string file = sandbox.path("/tmp/lock/" + lockName);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Nothing is created here: the lock file must exist by now, or the child reports 'n'.
        const int fd = ::open(file.c_str(), O_RDONLY);
        const char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 'n';
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    ::close(ready[1]);
    if (c == 'y') {
        pid_ = pid;
        return;
    }
    ADD_FAILURE() << "cannot hold " << lockName;
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void LockHolder::release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes a second release, such as the destructor's, do nothing.
    pid_ = -1;
}

} // namespace orva::test
