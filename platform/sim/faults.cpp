/*
 * Makes chosen operations of a simulated appliance fail on their nth call. Armed faults are lines
 * of a text file under the root: armFault checks and appends one, takeFault counts a call against
 * the matching lines and returns the action that falls due, and clearFaults deletes the file. The
 * counts live in that file and not in memory, so they carry on across processes. The name tables
 * serve both for reading actions and for printing them.
 */
#include "platform/sim/faults.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "platform/sim/state_file.h"

namespace orva::sim {

namespace {

struct Named {
    const char *name;
    int value;
};

// Searched in both directions. An error missing here is still usable, since errnoName prints it as
// a number and parseErrno reads numbers from 1 to 4095 back.
constexpr Named kErrnos[] = {
    {"EPERM", EPERM},           {"ENOENT", ENOENT},       {"EINTR", EINTR},   {"EIO", EIO},
    {"ENXIO", ENXIO},           {"EBADF", EBADF},         {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
    {"EACCES", EACCES},         {"EFAULT", EFAULT},       {"EBUSY", EBUSY},   {"EEXIST", EEXIST},
    {"ENODEV", ENODEV},         {"ENOTDIR", ENOTDIR},     {"EISDIR", EISDIR}, {"EINVAL", EINVAL},
    {"ENFILE", ENFILE},         {"EMFILE", EMFILE},       {"ENOTTY", ENOTTY}, {"EFBIG", EFBIG},
    {"ENOSPC", ENOSPC},         {"ESPIPE", ESPIPE},       {"EROFS", EROFS},   {"ENOSYS", ENOSYS},
    {"EOPNOTSUPP", EOPNOTSUPP}, {"ETIMEDOUT", ETIMEDOUT},
};

constexpr Named kSignals[] = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT}, {"SIGABRT", SIGABRT},
    {"SIGBUS", SIGBUS},   {"SIGKILL", SIGKILL}, {"SIGSEGV", SIGSEGV}, {"SIGPIPE", SIGPIPE},
    {"SIGTERM", SIGTERM}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
};

// Accepts plain digits only, with no sign or blanks. The limit of nine digits keeps the value at
// 999999999 or less, which fits a 32-bit long. On false the value may be half read: "12a" leaves
// 12.
bool parseCount(std::string_view text, long &value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// The count of calls seen runs from 0 up to nth. The fault fires on the call that makes them equal
// and is spent from then on.
struct FaultLine {
    std::string point;
    long nth = 0;
    std::string how;
    long seen = 0;
};

// A stored line "point nth how [seen]"; blank lines and '#' comments are not faults.
bool parseLine(const std::string &line, FaultLine &fault) {
    std::istringstream in(line);
    std::string nth, seen, extra;
    if (!(in >> fault.point >> nth >> fault.how)) return false;
    if (fault.point.front() == '#') return false;
    if (!parseCount(nth, fault.nth) || fault.nth < 1) return false;
    fault.seen = 0;
    // The count may be absent, which stands for 0. The failed read then also makes the next one
    // fail, so a line of three words passes and one with a fifth word is refused.
    if (in >> seen && !parseCount(seen, fault.seen)) return false;
    return !(in >> extra);
}

// Only a process can be killed: a dd run, or the process group of the program at a step.
bool takesSignal(const std::string &point) {
    return point == "dd" || point == "step";
}

// A signal, or for a dd run also "<signal>@<blocks>": the run copies that many blocks first.
bool parseKill(const FaultLine &fault, FaultAction &action) {
    // For a dd run "KILL@8" splits into the signal KILL and 8 blocks. Without an @ the whole text
    // is the signal and the block count keeps its default.
    const std::string_view how = fault.how;
    const size_t at = how.find('@');
    if ((action.signal = parseSignal(how.substr(0, at))) == 0) return false;
    if (at == std::string_view::npos) return true;
    long blocks = 0;
    if (fault.point != "dd" || !parseCount(how.substr(at + 1), blocks) || blocks < 1) return false;
    action.blocks = static_cast<uint64_t>(blocks);
    return true;
}

// The signal is tried first where the point allows one. A dd run takes either kind, a step only a
// signal, other points only an errno. Signals have no numeric form, so "15" on dd is error 15.
std::optional<FaultAction> actionOf(const FaultLine &fault) {
    FaultAction action;
    if (takesSignal(fault.point) && parseKill(fault, action)) return action;
    // A refused kill may have set the signal already, as "KILL@0" does, so the action is reset
    // before it is read as an errno.
    action = {};
    if (fault.point != "step" && (action.error = parseErrno(fault.how)) != 0) return action;
    return std::nullopt;
}

std::vector<std::string> splitLines(const std::string &content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

std::string faultsPath(const std::string &root) {
    return root + "/.platform/faults";
}

// Goes through all lines even after one has fired, because each fault on the point counts this
// call. With faults armed for calls 1 and 2 of one point, the first call fires the first and
// brings the second to 1, and the next call fires the second. If two fall due at once, the earlier
// line wins and the other is spent too.
std::optional<FaultAction> takeFault(const std::string &root, const std::vector<std::string> &points) {
    std::string content;
    if (root.empty() || readWholeFile(faultsPath(root), content) != 0) return std::nullopt;
    std::vector<std::string> lines = splitLines(content);
    std::optional<FaultAction> fired;
    bool counted = false;
    for (auto &line : lines) {
        FaultLine fault;
        if (!parseLine(line, fault)) continue;
        if (std::find(points.begin(), points.end(), fault.point) == points.end()) continue;
        if (fault.seen >= fault.nth) continue; // already fired
        ++fault.seen;
        counted = true;
        // The loop variable is a reference, so this changes the stored list. Lines that did not
        // match, comments included, go back as they were.
        line = fault.point + " " + std::to_string(fault.nth) + " " + fault.how + " " +
               std::to_string(fault.seen);
        if (fault.seen == fault.nth && !fired) fired = actionOf(fault);
    }
    // A call that matches no active fault leaves the file untouched.
    if (counted) {
        std::string updated;
        for (const auto &line : lines)
            updated += line + "\n";
        replaceFile(faultsPath(root), updated);
    }
    return fired;
}

// Rejects what the reader could not take back: blanks would split the point into two fields, and a
// leading # would turn the line into a comment. Checking the action here brings a typing error out
// now instead of as a fault that never fires.
void armFault(const std::string &root, const std::string &point, int nth, const std::string &how) {
    if (root.empty()) throw std::invalid_argument("no appliance root");
    if (point.empty() || point.front() == '#' ||
        std::any_of(point.begin(), point.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; }))
        throw std::invalid_argument("bad fault point: " + point);
    if (nth < 1) throw std::invalid_argument("a fault's call number starts at 1");
    if (!actionOf(FaultLine{point, nth, how, 0}))
        throw std::invalid_argument("bad fault action for " + point + ": " + how);
    if (!makeDirectories(root + "/.platform")) throw std::runtime_error("cannot make " + root + "/.platform");
    std::string line = point + " " + std::to_string(nth) + " " + how + " 0\n";
    // Appending keeps the faults armed earlier, and their order decides which one wins when
    // several fall due on one call.
    int fd = ::open(faultsPath(root).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + faultsPath(root));
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + faultsPath(root));
}

void clearFaults(const std::string &root) {
    // With an empty root the path would be /.platform/faults on the host itself, so nothing is
    // deleted then.
    if (!root.empty()) ::unlink(faultsPath(root).c_str());
}

// Spent faults are listed too, recognisable by a count equal to their call number. Lines that do
// not parse are left out.
std::vector<std::string> listFaults(const std::string &root) {
    std::string content;
    std::vector<std::string> faults;
    if (readWholeFile(faultsPath(root), content) != 0) return faults;
    for (const auto &line : splitLines(content)) {
        FaultLine fault;
        if (parseLine(line, fault))
            faults.push_back(fault.point + " " + std::to_string(fault.nth) + " " + fault.how + " " +
                             std::to_string(fault.seen));
    }
    return faults;
}

std::vector<std::string> readTrace(const std::string &root) {
    std::string content;
    if (readWholeFile(root + "/.platform/trace", content) != 0) return {};
    return splitLines(content);
}

std::string errnoName(int error) {
    for (const auto &entry : kErrnos)
        if (entry.value == error) return entry.name;
    return std::to_string(error);
}

// Names must match exactly, in capitals. A return of 0 means not an error, so "0" is refused like
// any unknown word.
int parseErrno(std::string_view text) {
    for (const auto &entry : kErrnos)
        if (text == entry.name) return entry.value;
    long number;
    if (parseCount(text, number) && number > 0 && number < 4096) return static_cast<int>(number);
    return 0;
}

int parseSignal(std::string_view text) {
    // Dropping the first three letters lets "KILL" stand for "SIGKILL".
    for (const auto &entry : kSignals)
        if (text == entry.name || text == std::string_view(entry.name).substr(3)) return entry.value;
    return 0;
}

std::string signalName(int signal) {
    for (const auto &entry : kSignals)
        if (entry.value == signal) return entry.name;
    return std::to_string(signal);
}

} // namespace orva::sim
