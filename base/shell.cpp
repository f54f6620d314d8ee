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

bool runShell(const std::string &command) { return exitedWithZero(runShellStatus(command)); }

std::optional<std::string> captureShell(const std::string &command) {
    std::fflush(nullptr);
    FILE *pipe = ::popen(command.c_str(), "re");
    if (pipe == nullptr) return std::nullopt;
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    bool readError = std::ferror(pipe) != 0;
    int status = ::pclose(pipe);
    if (readError || !exitedWithZero(status)) return std::nullopt;
    return output;
}

} // namespace orva
