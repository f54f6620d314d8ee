#include "base/shell.h"

#include <cstdio>
#include <cstdlib>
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

int runShellStatus(const std::string &command) {
    std::fflush(nullptr);
    return std::system(command.c_str());
}

bool runShell(const std::string &command) {
    return exitedWithZero(runShellStatus(command));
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
