/*
 * Forks a child that waits for signals and writes each one's number as a byte into a pipe. The
 * parent reads the pipe only in stop(), after the child has ended, and the destructor calls stop()
 * so that no child is left behind.
 */
#include "signal_recorder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orva::test {

SignalRecorder::SignalRecorder() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe for the signal recorder";
        return;
    }
    // Blocked before the fork, so that no signal reaches the child before it waits for them.
    sigset_t wanted, previous;
    sigemptyset(&wanted);
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM})
        sigaddset(&wanted, signal);
    ::sigprocmask(SIG_BLOCK, &wanted, &previous);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ends[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::alarm(60);
        for (;;) {
            const int got = ::sigwaitinfo(&wanted, nullptr);
            // An interrupted or failed wait is simply tried again.
            if (got < 0) continue;
            const unsigned char byte = static_cast<unsigned char>(got);
            if (got != SIGTERM && ::write(ends[1], &byte, 1) != 1) ::_exit(2);
            if (got == SIGTERM) ::_exit(0);
        }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[1]);
    readEnd_ = ends[0];
    if (pid_ < 0) ADD_FAILURE() << "the signal recorder could not be started";
}

SignalRecorder::~SignalRecorder() {
    (void)stop();
}

std::vector<int> SignalRecorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Marks the child as reaped: a second stop(), such as the destructor's, sends no signal
        // and returns the same list.
        pid_ = -1;
        unsigned char byte;
        // The child is gone and the parent closed its own write end, so read reports the end of
        // the pipe instead of blocking.
        while (::read(readEnd_, &byte, 1) == 1)
            received_.push_back(byte);
    }
    if (readEnd_ >= 0) {
        ::close(readEnd_);
        readEnd_ = -1;
    }
    return received_;
}

pid_t deadProcessId() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    // Without the wait the child would stay a zombie, and its number would still answer kill(pid,
    // 0).
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

} // namespace orva::test
