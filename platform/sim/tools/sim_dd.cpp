// orva-sim-dd: the simulated appliance's /bin/dd. It takes the operands the updater uses (if=, of=,
// bs=; a missing if or of means standard input or output). A path under the root's /dev that names a
// flash device goes to the flash model: reading gives the whole window, writing follows the chip's
// rules and never truncates or grows the device. Anything else is an ordinary file, which a write
// creates or truncates as dd does. Exit status 0 on success, 1 on any failure.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/root.h"
#include "platform/sim/faults.h"
#include "platform/sim/flash_model.h"
#include "platform/sim/state_file.h"
#include "platform/trace.h"

namespace {

struct Operand {
    std::string path;   // empty: standard input or output
    std::string device; // the flash device it names, if any
};

std::string root;
std::string traced; // the run as the trace shows it

int finish(int status, const std::string &message) {
    if (!message.empty()) std::fprintf(stderr, "dd: %s\n", message.c_str());
    orva::platform::trace(traced + " = " + std::to_string(status) + (message.empty() ? "" : " " + message));
    return status;
}

// Paths under the root are shown as the appliance sees them.
std::string shown(const std::string &path) {
    if (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
        return path.substr(root.size());
    return path;
}

Operand operand(const std::string &path) {
    Operand result{path, {}};
    std::string devices = root + "/dev/";
    if (path.compare(0, devices.size(), devices) == 0) {
        std::string appliance = std::filesystem::path(path.substr(root.size())).lexically_normal().string();
        if (orva::sim::isDevicePath(appliance)) result.device = appliance;
    }
    return result;
}

int readFd(int fd, std::string &data) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        data.append(buffer, static_cast<size_t>(got));
    }
}

int writeFd(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// True when a shell command line is one simple command: no ';', '&', '|' or line end outside quotes.
bool isSimpleCommand(const std::string &command) {
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '\\')
                ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            ++i;
        } else if (c == ';' || c == '&' || c == '|' || c == '\n') {
            return false;
        }
    }
    return true;
}

// A shell given one simple command with -c may exec it, and its caller then sees the tool's own
// signal death; the host's shell forks instead and reports 128+n. When this run is that one command,
// the shell that ran it dies with it, so the caller sees what the appliance's shell would show.
void takeShellAlong(int signal) {
    pid_t parent = ::getppid();
    std::string cmdline;
    if (orva::sim::readWholeFile("/proc/" + std::to_string(parent) + "/cmdline", cmdline) != 0) return;
    std::vector<std::string> argv;
    for (size_t start = 0; start < cmdline.size();) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        argv.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    if (argv.size() < 3 || argv[1] != "-c" || !isSimpleCommand(argv[2])) return;
    std::string shell = argv[0].substr(argv[0].rfind('/') + 1);
    if (shell == "sh" || shell == "dash" || shell == "bash" || shell == "ash") ::kill(parent, signal);
}

bool validBlockSize(const std::string &text) {
    if (text.empty() || text.size() > 9 || text == "0") return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    root = orva::rootDir();
    traced = "dd";
    if (root.empty()) {
        std::fprintf(stderr, "dd: ORVA_ROOT is not set: refusing to run outside a simulated appliance\n");
        return 1;
    }
    Operand input, output;
    std::string blockSize;
    std::string bad;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        traced += " " + (arg.rfind("if=", 0) == 0 || arg.rfind("of=", 0) == 0
                             ? arg.substr(0, 3) + shown(arg.substr(3))
                             : arg);
        if (arg.rfind("if=", 0) == 0) {
            input = operand(arg.substr(3));
        } else if (arg.rfind("of=", 0) == 0) {
            output = operand(arg.substr(3));
        } else if (arg.rfind("bs=", 0) == 0) {
            blockSize = arg.substr(3);
            if (!validBlockSize(blockSize) && bad.empty()) bad = "invalid number: '" + blockSize + "'";
        } else if (bad.empty()) {
            bad = "unrecognized operand '" + arg + "'";
        }
    }
    if (!bad.empty()) return finish(1, bad);

    if (auto fault = orva::sim::takeFault(root, {"dd"})) {
        if (fault->signal != 0) {
            orva::platform::trace(traced + " killed by " + orva::sim::signalName(fault->signal) +
                                  " injected");
            takeShellAlong(fault->signal);
            std::signal(fault->signal, SIG_DFL);
            ::kill(::getpid(), fault->signal);
        }
        return finish(1, std::string(std::strerror(fault->error != 0 ? fault->error : EIO)) + " (injected)");
    }

    std::string data;
    int error;
    if (!input.device.empty())
        error = orva::sim::readImage(root, input.device, data);
    else if (!input.path.empty())
        error = orva::sim::readWholeFile(input.path, data);
    else
        error = readFd(STDIN_FILENO, data);
    if (error != 0)
        return finish(1, "failed to read '" + (input.path.empty() ? "standard input" : shown(input.path)) +
                             "': " + std::strerror(error == ENODEV ? ENOENT : error));

    std::string target = output.path.empty() ? "standard output" : shown(output.path);
    if (!output.device.empty()) {
        size_t written = 0;
        error = orva::sim::writeImage(root, output.device, data, written);
        if (error == ENODEV) error = ENOENT;
    } else if (!output.path.empty()) {
        int fd = ::open(output.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        error = fd < 0 ? errno : writeFd(fd, data);
        if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
    } else {
        error = writeFd(STDOUT_FILENO, data);
    }
    if (error != 0) return finish(1, "error writing '" + target + "': " + std::strerror(error));
    return finish(0, "");
}
