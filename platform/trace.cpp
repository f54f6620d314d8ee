#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {

HostPath tracePath() {
    return hostPath("/.platform/trace");
}

namespace {
void append(const HostPath &path, const std::string &line) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) return;
    std::string record = line + "\n";
    ssize_t ignored = ::write(fd.get(), record.data(), record.size());
    (void)ignored;
}
} // namespace

void trace(const std::string &line) {
    std::string root = rootDir();
    if (root.empty()) return;
    ::mkdir(hostPath("/.platform").c_str(), 0755);
    append(tracePath(), line);
    // A traced call is a step: a "step" fault kills the whole process group there, as a power cut
    // would end the updater and the dd it runs together.
    if (auto fault = simulator::takeFault(root, {"step"}); fault && fault->signal != 0) {
        append(tracePath(), "step killed by " + simulator::signalName(fault->signal) + " injected");
        ::kill(0, fault->signal);
    }
}

} // namespace orva::platform
