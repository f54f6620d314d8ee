// The AppleTalk zones: those atalkd.conf gives the interface, and a check of them against the zones
// the network reports, which resets the AFP zone and restarts AppleTalk when they differ.
#include <orva/apple.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/process.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "lib/orvamisc/pid_file.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "sdk/orvaapple/apple_service.h"
#include "sdk/orvaapple/apple_settings.h"
#include "sdk/orvaapple/apple_zones.h"

namespace orva::apple {
namespace {

// Answers which zones atalkd.conf gives an interface, and compares them with the zones getzones
// reports. Both jobs get the configured names from interfaceZones, which finds the interface's
// line and leaves its quoted names to zonesOfLine. getZones packs the answer under a shared lock.
// checkZones holds the write lock throughout and works in a fixed order: run the tool, save its
// report, compare, and on a difference rewrite the AFP zone before it ends the daemons and starts
// the script.
constexpr unsigned kAppleShared = OLIB_LOCK_APPLE | 0x5;                     // without blocking
constexpr unsigned kAppleWrite = OLIB_LOCK_APPLE | OLIB_LOCK_ORVAINFO | 0x6; // without blocking
constexpr int kInterfaceSize = 32;
constexpr int kZoneValueSize = 1024;
constexpr char kAtalkdConf[] = "/usr/orva/etc/atalkd.conf";
constexpr char kReportedZones[] = "/tmp/applezone";
constexpr char kGetzones[] = "/usr/orva/bin/getzones";
// More than any zone list; a tool that prints without end is cut off here.
constexpr size_t kMaxReport = 1 << 20;

// Shared by the whole process and not guarded by a lock here. runGetzones reads it once to fix its
// deadline, so a change made through setGetzonesWait counts from the next run.
std::chrono::milliseconds g_getzonesWait{5000};

// The zones of an atalkd.conf line: the quoted name after each "-zone". MALFORMED_LINE for a
// "-zone" that no quoted name follows.
Status zonesOfLine(std::string_view line, std::vector<std::string> &zones) {
    constexpr std::string_view kSeparators = " \t\n";
    size_t at = 0;
    while ((at = line.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
        const size_t end = std::min(line.find_first_of(kSeparators, at), line.size());
        const std::string_view word = line.substr(at, end - at);
        at = end;
        // The length is tested first because the word is a view without a NUL: strncasecmp then
        // stays inside it, and "-zones" does not pass as "-zone". Case is ignored, so "-ZONE"
        // counts.
        if (word.size() != 5 || ::strncasecmp(word.data(), "-zone", 5) != 0) continue;
        at = line.find_first_not_of(kSeparators, at);
        if (at == std::string_view::npos || line[at] != '"') return err::MalformedLine;
        const size_t close = line.find('"', at + 1);
        if (close == std::string_view::npos) return err::MalformedLine;
        // Blanks inside the quotes belong to the name: -zone "Main Office" gives Main Office, and
        // "" gives an empty entry. Names found before a malformed "-zone" stay in zones, so a
        // caller must look at the status first.
        zones.emplace_back(line.substr(at + 1, close - at - 1));
        // Going on behind the closing quote keeps words inside a quoted name from being read as
        // options.
        at = close + 1;
    }
    return Status::Ok();
}

// The zones atalkd.conf gives the interface, on the line whose first word is its name.
Status interfaceZones(std::string_view interface, std::vector<std::string> &zones) {
    io::File in;
    if (io::openExisting(hostPath(kAtalkdConf), "r", in) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        const size_t end = std::min(line.find_first_of(" \t\n", start), line.size());
        // The whole first word must match, case included, so "eth0" does not find "eth01". The
        // first such line decides, and a second one for the same interface is not read.
        if (line.substr(start, end - start) == interface) return zonesOfLine(line.substr(end), zones);
    }
    // The loop ends the same way at the end of the file and on a read error; only failed() tells
    // the two apart.
    return reader.failed() ? err::ReadFailed : err::NotFound;
}

int getZones(int flags, const char *interface, char **buffer, int size, int *needed) {
    if (interface == nullptr || needed == nullptr || size < 0 || (size == 0 && buffer != nullptr) ||
        (size > 0 && buffer == nullptr))
        return fail(err::BadArgument);
    NameListPacker packer(buffer, static_cast<size_t>(size));
    *needed = 0;
    // *needed is 0 by now, and it stays 0 on each failure from here until the answer has been
    // packed.
    if ((flags & (kZonesAll | kZonesFirst | kZonesAfp)) == 0) return fail(err::BadArgument);
    LockGuard lock(kAppleShared, lockSeconds());
    if (!lock.held()) return fail(err::LockFailed);

    int result = 1;
    // Flags may be combined: 3 (1 + 2) lists every zone, and 5 (1 + 4) takes the interface's first
    // zone without asking for the AFP line's.
    if ((flags & kZonesAll) != 0) {
        std::vector<std::string> zones;
        if (Status s = interfaceZones(interface, zones); !s.ok()) return fail(s);
        for (const std::string &zone : zones)
            packer.add(zone);
        result = static_cast<int>(zones.size());
    } else {
        std::string zone;
        if ((flags & kZonesAfp) != 0 && (flags & kZonesFirst) == 0) {
            char value[kZoneValueSize];
            if (ORVAAppleIGetZoneValue(value, sizeof value) != 0) return -1;
            zone = value;
        }
        // Empty for kZonesFirst, for a server line without a zone and for an AFP zone too long for
        // value; all three fall back to the interface's line.
        if (zone.empty()) {
            std::vector<std::string> zones;
            if (Status s = interfaceZones(interface, zones); !s.ok()) return fail(s);
            // An interface without zones leaves the name empty. It is still packed as one name, so
            // the result stays 1.
            if (!zones.empty()) zone = text::trimBlanks(zones.front());
        }
        packer.add(zone);
    }
    *needed = static_cast<int>(packer.needed());
    if (!lock.release().ok()) return -1;
    // *needed is already set here, so a caller can come back with a buffer of that size.
    if (buffer != nullptr && !packer.fits()) return fail(err::BufferTooSmall);
    return result;
}

// What "getzones -l" printed, when it ended with status 0 within the wait; COMMAND otherwise (it is
// then ended). Its output is read through a pipe so that no half-written file is ever judged.
Status runGetzones(std::string &output) {
    int ends[2];
    // Without O_NONBLOCK the final read loop would hang if some other process still held the write
    // end. O_CLOEXEC keeps both ends out of programs started meanwhile.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return err::SystemCallFailed;
    ScopeExit closeRead([&] { ::close(ends[0]); });
    tool::Run getzones;
    getzones.path = hostPath(kGetzones);
    getzones.args = {"-l"};
    getzones.output = ends[1];
    const pid_t pid = tool::start(getzones);
    ::close(ends[1]);
    // The parent's write end is closed before this test, so a failed start does not leak it, and
    // after a good start the read can see the end of the output.
    if (pid < 0) return err::CommandFailed;

    const auto deadline = std::chrono::steady_clock::now() + g_getzonesWait;
    auto remaining = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Clamped to 0 because poll takes a negative timeout as "wait forever".
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    };
    bool ended = false;
    int status = 0;
    char chunk[4096];
    bool open = true;
    while (!ended) {
        // Taken before the poll, so the pass that finds no time left still reads once and asks for
        // the exit once before it gives up.
        const int wait = remaining();
        // A pipe at its end is always ready, so polling it further would spin; from then on the
        // loop sleeps a millisecond between its looks at the process.
        if (open) {
            pollfd ready = {ends[0], POLLIN, 0};
            const int polled = ::poll(&ready, 1, wait);
            if (polled > 0) {
                const ssize_t got = ::read(ends[0], chunk, sizeof chunk);
                // Past the limit the data is still read but dropped, so the pipe keeps draining.
                // The size is tested before appending, so output can pass the limit by less than
                // one chunk.
                if (got > 0 && output.size() < kMaxReport)
                    output.append(chunk, static_cast<size_t>(got));
                else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                    open = false;
            }
        }
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
            ended = true;
        else if (got < 0 && errno != EINTR)
            break;
        else if (wait == 0)
            break;
        else if (!open)
            ::usleep(1000);
    }
    if (!ended) {
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows ends soon and
        // leaves no zombie.
        platform::sendSignal(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return err::CommandFailed;
    }
    // Whatever it wrote before it ended is in the pipe still.
    for (ssize_t got; open && (got = ::read(ends[0], chunk, sizeof chunk)) > 0;)
        if (output.size() < kMaxReport) output.append(chunk, static_cast<size_t>(got));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Status::Ok() : Status(err::CommandFailed);
}

// Ends a daemon that its pid file names; the file is the only way to find it, a listing could name
// another program that merely mentions it.
void endDaemon(const char *pidFile) {
    const std::optional<pid_t> pid = readPidFile(pidFile);
    // Only asks the daemon to end and does not wait for it to be gone.
    if (pid && isDaemonPid(*pid) && platform::processExists(*pid)) platform::sendSignal(*pid, SIGTERM);
}

// 1 when the zones agree, 0 when they differed and the restart script was started, -1 on a
// failure. ORVAAppleISetZoneValue takes its own lock nested in the one held here.
int checkZones() {
    LockGuard lock(kAppleWrite, lockSeconds());
    if (!lock.held()) return fail(err::LockFailed);
    std::string report;
    if (Status s = runGetzones(report); !s.ok()) return fail(s);
    std::vector<std::string> reported;
    // A last line without '\n' counts too: for "A\nB" at goes 0, 2, 4, and 4 lies past the size of
    // 3.
    for (size_t at = 0; at < report.size();) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string_view zone = text::trimBlanks(std::string_view(report).substr(at, end - at));
        if (!zone.empty()) reported.emplace_back(zone);
        at = end + 1;
    }
    // A network that answered nothing is no reason to drop the configured zone.
    if (reported.empty()) return fail(err::NotFound);
    {
        io::SafeRewrite out;
        if (Status s = out.open(hostPath(kReportedZones)); !s.ok()) return fail(s);
        if (Status s = out.write(report); !s.ok()) return fail(s);
        if (Status s = out.commit(); !s.ok()) return fail(s);
    }

    const auto interface = keyfile::readValue(hostPath(SZF_ORVAINFO), "AppleTalk", kInterfaceSize);
    if (!interface) return -1;
    if (interface->value.empty()) return fail(err::NotFound);
    std::vector<std::string> configured;
    if (Status s = interfaceZones(interface->value, configured); !s.ok()) return fail(s);

    // The order of the zones does not matter: A, B against B, A is the same. The sizes are
    // compared as well, since a reported zone missing from the configuration would otherwise go
    // unnoticed.
    const bool same = reported.size() == configured.size() &&
                      std::all_of(configured.begin(), configured.end(), [&](const std::string &zone) {
                          return std::find(reported.begin(), reported.end(), zone) != reported.end();
                      });
    if (same) return lock.release().ok() ? 1 : -1;

    // Written while the old daemons still run, so a failure here leaves them untouched.
    if (ORVAAppleISetZoneValue("*") != 0) return -1;
    endDaemon(SZF_ATALKD_PID);
    endDaemon(SZF_AFPD_PID);
    // Only a failed start is reported; how the script itself ends is not looked at.
    if (orva::tool::execNoWait(hostPath("/bin/sh"), {hostPath("/usr/orva/etc/rc.atalk").c_str()}) < 0)
        return -1;
    return lock.release().ok() ? 0 : -1;
}

} // namespace

int ORVAAppleIGetZones(int flags, int /*reserved*/, const char *interface, char **buffer, int size,
                       int *needed) {
    return getZones(flags, interface, buffer, size, needed);
}

void setGetzonesWait(std::chrono::milliseconds wait) {
    g_getzonesWait = wait;
}

} // namespace orva::apple

extern "C" {

ORVA_API int ORVAAppleCheckZones(void) {
    return ORVA_C_EDGE(-1, orva::apple::checkZones());
}

} // extern "C"
