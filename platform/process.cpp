#include "platform/process.h"
#include <cinttypes>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "base/root.h"
#include "platform/trace.h"

namespace orva::platform {

namespace {

// The parent of a host process, read from its /proc entry; -1 when unknown.
pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return -1;
    // The command name stands in parentheses and may hold blanks; the fields after it are fixed.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 > line.size()) return -1;
    char state;
    int64_t ppid;
    if (std::sscanf(line.c_str() + close + 1, " %c %" SCNd64, &state, &ppid) != 2) return -1;
    return static_cast<pid_t>(ppid);
}

bool isDescendant(pid_t pid) {
    pid_t self = ::getpid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        pid = parentOf(pid);
        if (pid == self) return true;
    }
    return false;
}

} // namespace

int sendSignal(pid_t pid, int signal) {
    if (!inSandbox()) return ::kill(pid, signal);
    bool reach = pid > 1 && isDescendant(pid);
    trace("signal " + std::to_string(pid) + " " + std::to_string(signal) + (reach ? " sent" : " recorded"));
    if (!reach) return 0;
    return ::kill(pid, signal);
}

bool processExists(pid_t pid) {
    if (pid <= 0) return false;
    if (!inSandbox()) return ::kill(pid, 0) == 0 || errno == EPERM;
    bool reach = pid > 1 && isDescendant(pid);
    trace("probe " + std::to_string(pid) + (reach ? " asked" : " recorded"));
    return reach && ::kill(pid, 0) == 0;
}

} // namespace orva::platform
