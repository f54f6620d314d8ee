#include "base/shell.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sys/wait.h>

namespace orva {

std::string shellQuote(std::string_view arg) {
    std::string quoted;
    quoted.reserve(arg.size() + 2);
    quoted.push_back('\'');
    for (char c : arg) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

bool exitedWithZero(int waitStatus) {
    return waitStatus != -1 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

bool endedBySignal(int waitStatus) {
    if (waitStatus == -1) return false;
    if (WIFSIGNALED(waitStatus)) return true;
    return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) > 128 && WEXITSTATUS(waitStatus) <= 128 + 64;
}

int runShellStatus(const std::string &command) {
    std::fflush(nullptr);
    return std::system(command.c_str());
}

bool runShell(const std::string &command) {
    return exitedWithZero(runShellStatus(command));
}

int runShellFeedingStatus(const std::string &command, std::string_view input) {
    std::fflush(nullptr);
    FILE *pipe = ::popen(command.c_str(), "we");
    if (pipe == nullptr) return -1;
    // A tool that quits before reading its input must not kill the caller with SIGPIPE: the signal
    // is held back for this thread while writing and a pending one taken away afterwards.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    (void)std::fwrite(input.data(), 1, input.size(), pipe);
    (void)std::fflush(pipe);
    const int status = ::pclose(pipe);
    const timespec noWait{0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return status;
}

ShellOutput captureShell(const std::string &command) {
    ShellOutput result;
    std::fflush(nullptr);
    FILE *pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr) return result;
    result.started = true;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, got);
    result.readFailed = std::ferror(pipe) != 0;
    result.status = ::pclose(pipe);
    return result;
}

} // namespace orva
