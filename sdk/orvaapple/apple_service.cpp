// The AFP server's protocols as its configuration line sets them, whether afpd and atalkd run, and
// afpd started, stopped and reloaded.
#include "sdk/orvaapple/apple_service.h"
#include "sdk/orvaapple/apple_settings.h"

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/pid_file.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "platform/syslog.h"

namespace orva::apple {
namespace {

constexpr unsigned kAppleShared = OLIB_LOCK_APPLE | 0x5;                        // without blocking
constexpr unsigned kServiceShared = OLIB_LOCK_APPLE | OLIB_LOCK_ORVAINFO | 0x5; // without blocking
// The configuration line is read as a 256-byte buffer holds it.
constexpr size_t kLineLimit = 255;
constexpr int kInterfaceSize = 32;
constexpr char kAfpd[] = "/usr/orva/sbin/afpd";

enum class DaemonState { Unreadable, Zero, NotRunning, Running };

// What a daemon's pid file says. A number that isDaemonPid refuses ("1", a negative one) names no
// daemon of ours: such a file counts as unreadable and is never signalled.
DaemonState daemonState(std::string_view pidFile, pid_t &pid) {
    std::optional<pid_t> read = readPidFile(pidFile);
    if (!read) return DaemonState::Unreadable;
    pid = *read;
    if (pid == 0) return DaemonState::Zero;
    if (!isDaemonPid(pid)) return DaemonState::Unreadable;
    return platform::processExists(pid) ? DaemonState::Running : DaemonState::NotRunning;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\n", at);
        if (at == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t\n", at);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

} // namespace

Result<int> queryNetwork() {
    LockGuard lock(kAppleShared, lockSeconds());
    if (!lock.held()) return Status(err::LockFailed);
    // The server line is found by "-nouservol", as every reader of the file finds it: a comment
    // line in front of it is no server line.
    std::string line;
    if (Status s = readServerLine(line); !s.ok()) return s;
    const std::vector<std::string_view> found = words(std::string_view(line).substr(0, kLineLimit));
    if (found.size() < 3) return Status(err::MalformedLine);
    const int bits = (found[1] == "-tcp" ? ORVA_APPLE_TCP : 0) | (found[2] == "-ddp" ? ORVA_APPLE_DDP : 0);
    if (Status released = lock.release(); !released.ok()) return released;
    return bits;
}

int isRunning() {
    pid_t pid = 0;
    return daemonState(SZF_ATALKD_PID, pid) == DaemonState::Running &&
                   daemonState(SZF_AFPD_PID, pid) == DaemonState::Running
               ? 1
               : 0;
}

namespace {

Status startAfpd() {
    const int status = runShellStatus(shellQuote(hostPath(kAfpd).str()) + " > /dev/null 2>&1");
    return status < 0 ? Status(err::CommandFailed) : Status::Ok();
}

Status signalAfpd(pid_t pid, int signal) {
    return platform::sendSignal(pid, signal) == 0 ? Status::Ok() : Status(err::SystemCallFailed);
}

Status actOnAfpd(int action) {
    pid_t pid = 0;
    if (action != kStop) {
        switch (daemonState(SZF_ATALKD_PID, pid)) {
        case DaemonState::Zero:
            ORVA_SYSLOG_ERR("fail to read atalkd.pid : pid == 0\n");
            return err::ReadFailed;
        case DaemonState::Unreadable:
        case DaemonState::NotRunning:
            ORVA_SYSLOG_ERR("orvakits: atalkd is not running yet.\n");
            return err::NotFound;
        case DaemonState::Running:
            break;
        }
    }
    const DaemonState afpd = daemonState(SZF_AFPD_PID, pid);
    if (afpd == DaemonState::Zero) {
        ORVA_SYSLOG_ERR("fail to read afpd.pid : pid == 0\n");
        return err::ReadFailed;
    }
    const bool running = afpd == DaemonState::Running;
    switch (action) {
    case kRestart:
        // The afpd of the pid file, not every process whose command line mentions "afpd".
        if (running) {
            if (Status s = signalAfpd(pid, SIGTERM); !s.ok()) return s;
        }
        return startAfpd();
    case kStop:
        return running ? signalAfpd(pid, SIGTERM) : Status::Ok();
    case kReload:
        return running ? signalAfpd(pid, SIGHUP) : startAfpd();
    default: // kStartIfDown
        return running ? Status::Ok() : startAfpd();
    }
}

} // namespace

Status ORVAAppleIService(int action) {
    if (action < kRestart || action > kStartIfDown) return err::BadArgument;
    LockGuard lock(kServiceShared, lockSeconds());
    if (!lock.held()) return err::LockFailed;
    auto interface = keyfile::readValue(hostPath(SZF_ORVAINFO), "AppleTalk", kInterfaceSize);
    if (!interface) return storedFailure();
    if (interface->value.empty()) return err::NotFound;
    if (Status s = actOnAfpd(action); !s.ok()) return s;
    return lock.release();
}

} // namespace orva::apple

extern "C" {

ORVA_API int ORVAAppleQueryNetwork(void) {
    return ORVA_C_EDGE(-1, [] {
        const orva::Result<int> bits = orva::apple::queryNetwork();
        return bits ? bits.value() : orva::fail(bits.status());
    }());
}

ORVA_API int BlORVAAppleIsRunning(void) {
    return ORVA_C_EDGE(0, orva::apple::isRunning());
}

} // extern "C"
