// Starting tools as children, looking processes up through the appliance's ps and grep, ending
// them, and telling the download scheduler to read its schedule again. Signals go through the platform door,
// which in a simulated appliance reaches only this process's own children.
#include <orva/process.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvamisc/pid_file.h"
#include "lib/orvamisc/proc_listing.h"
#include "lib/orvamisc/run_tool.h"
#include "lib/orvamisc/scheduler.h"
#include "lib/orvamisc/tool_text.h"
#include "platform/c_edge.h"
#include "platform/process.h"

namespace orva {
namespace {

// The C functions read no more than four arguments, whether or not a NULL follows them.
constexpr int kMaxArguments = 4;
constexpr int kKillCapacity = 256;
constexpr useconds_t kTermGrace = 100000;

std::vector<const char *> argumentsOf(va_list args) {
    std::vector<const char *> collected;
    for (int i = 0; i < kMaxArguments; ++i) {
        const char *arg = va_arg(args, const char *);
        if (arg == nullptr) break;
        collected.push_back(arg);
    }
    return collected;
}

// grep is given the name after "-e" so that a name starting with '-' is a pattern, not an option.
std::string grepCommand(std::string_view name) {
    return shellQuote(hostPath("/bin/grep").str()) + " -e " + shellQuote(name);
}

// Never this process, its parent or the system's first processes, whatever a listing says.
// True when the pid was one to signal.
bool signalListed(int pid, int signal) {
    if (!isDaemonPid(pid)) return false;
    platform::sendSignal(pid, signal);
    return true;
}

} // namespace

int getPidsByName(const char *name, int *ids, int capacity) {
    if (name == nullptr || *name == '\0' || capacity < 0 || (capacity > 0 && ids == nullptr))
        return fail(err::BadArgument);

    // The name is predictable, so the file is made fresh and exclusively: never through a planted
    // symlink, never another process's file.
    io::removeLeftoversOfDeadProcesses(hostPath("/tmp"), "tempOLIBPs", 0);
    const HostPath temp = hostPath("/tmp/tempOLIBPs" + std::to_string(static_cast<unsigned>(::getpid())));
    ::unlink(temp.c_str());
    io::File created(io::openStream(temp, "wx"));
    if (!created) return fail(err::ReadFailed);
    ScopeExit removeListing([&] {
        ErrnoKeeper keep;
        std::remove(temp.c_str());
    });
    if (!created.close()) return fail(err::ReadFailed);

    // grep's exit status only says whether anything matched; the listing says the rest.
    (void)runShellStatus(shellQuote(hostPath("/bin/ps").str()) + " -awx | " + grepCommand(name) + " > " +
                         shellQuote(temp.str()) + " 2>&1");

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

int killByName(const char *name, int immediate) {
    if (name == nullptr) return fail(err::BadArgument);
    int ids[kKillCapacity];
    const int found = getPidsByName(name, ids, kKillCapacity);
    if (found < 0) return -1;
    bool asked = false;
    for (int i = 0; i < std::min(found, kKillCapacity); ++i)
        asked = signalListed(ids[i], immediate ? SIGKILL : SIGTERM) || asked;
    // The grace lets the processes asked to end do so; with none asked there is nothing to wait for.
    if (!immediate && asked) ::usleep(kTermGrace);

    const int left = getPidsByName(name, ids, kKillCapacity);
    if (left < 0) return -1;
    for (int i = 0; i < std::min(left, kKillCapacity); ++i)
        (void)signalListed(ids[i], SIGKILL);
    return std::min(found, kKillCapacity);
}

int isListed(const char *name) {
    if (name == nullptr || *name == '\0') {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    const std::string command = shellQuote(hostPath("/bin/ps").str()) + " | " + grepCommand(name) + " | " +
                                shellQuote(hostPath("/bin/grep").str()) + " -v grep";
    // grep's exit status only says whether anything matched; the first line says the rest.
    const ShellOutput listing = captureShell(command);
    if (!listing.started) return 0;
    const std::string_view first = std::string_view(listing.output).substr(0, listing.output.find('\n'));
    const bool listed = first.find(name) != std::string_view::npos;
    return listed ? 1 : 0;
}

namespace {

int isRunning(const char *name) {
    if (name == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    return getPidsByName(name, nullptr, 0) > 0 ? 1 : 0;
}

int isAlive(int pid) {
    if (pid <= 1) return 0;
    return platform::processExists(pid) ? 1 : 0;
}

} // namespace

// A pid file is small; one that fills the whole buffer is no pid file.
std::optional<pid_t> readPidFile(std::string_view appliancePath) {
    io::File file(io::openStream(hostPath(appliancePath), "r"));
    if (!file) return std::nullopt;
    char content[64];
    const size_t got = std::fread(content, 1, sizeof content, file.get());
    if (std::ferror(file.get()) || got == sizeof content) return std::nullopt;
    return parsePidFile(std::string_view(content, got));
}

bool isDaemonPid(pid_t pid) {
    return pid > 1 && pid != ::getpid() && pid != ::getppid();
}

int signalPidFile(std::string_view appliancePath, int signal) {
    std::optional<pid_t> pid = readPidFile(appliancePath);
    if (!pid || !isDaemonPid(*pid)) return -1;
    return platform::sendSignal(*pid, signal) == 0 ? 0 : -1;
}

int signalScheduler(int signal) {
    return signalPidFile("/var/run/scheduler.pid", signal);
}

std::optional<pid_t> parsePidFile(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    long long value = 0;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX) return std::nullopt;
        ++at;
        ++digits;
    }
    while (at < text.size() && isSpace(text[at]))
        ++at;
    if (digits == 0 || at != text.size()) return std::nullopt;
    return static_cast<pid_t>(value);
}

} // namespace orva

extern "C" {

ORVA_API int OLIBProcExecWait(const char *path, ...) {
    va_list args;
    va_start(args, path);
    const int result = ORVA_C_EDGE(-1, [&] {
        // A NULL path is refused before any argument is read.
        return orva::tool::execCallerPath(
            path, path != nullptr ? orva::argumentsOf(args) : std::vector<const char *>{}, true);
    }());
    va_end(args);
    return result;
}

ORVA_API int OLIBProcExecNoWait(const char *path, ...) {
    va_list args;
    va_start(args, path);
    const int result = ORVA_C_EDGE(-1, [&] {
        // A NULL path is refused before any argument is read.
        return orva::tool::execCallerPath(
            path, path != nullptr ? orva::argumentsOf(args) : std::vector<const char *>{}, false);
    }());
    va_end(args);
    return result;
}

ORVA_API int OLIBProcGetPidsByName(const char *name, int *ids, int capacity) {
    return ORVA_C_EDGE(-1, orva::getPidsByName(name, ids, capacity));
}

ORVA_API int OLIBProcKillByName(const char *name, int immediate) {
    return ORVA_C_EDGE(-1, orva::killByName(name, immediate));
}

ORVA_API int BlOLIBProcIsRunning(const char *name) {
    return ORVA_C_EDGE(0, orva::isRunning(name));
}

ORVA_API int BlOLIBProcIsListed(const char *name) {
    return ORVA_C_EDGE(0, orva::isListed(name));
}

ORVA_API int BlOLIBProcIsAlive(int pid) {
    return ORVA_C_EDGE(0, orva::isAlive(pid));
}

ORVA_API int ORVASchedulerHup(void) {
    return ORVA_C_EDGE(-1, orva::signalScheduler(SIGHUP));
}

} // extern "C"
