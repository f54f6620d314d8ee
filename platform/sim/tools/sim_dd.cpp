// orva-sim-dd: the simulated appliance's /bin/dd. It takes the operands the system uses (if=, of=, bs=
// (512 by default), count=, skip=, seek=; a missing if or of means standard input or output). A path
// under the root's /dev that names a flash device goes to the flash model: reading gives the whole
// window, writing follows the chip's rules and never truncates or grows the device. A disk or partition
// node (platform/sim/disk_model.h) is read and written within its window, never truncated or grown: a
// write past its end fails with "No space left on device". "/dev/zero" (in either view) reads as zeros
// and "/dev/null" discards. Anything else is an ordinary file, which a write creates or truncates as dd
// does. An operand outside the root is refused before anything is read or written. Exit status 0 on
// success, 1 on any failure.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/root.h"
#include "platform/sim/disk_model.h"
#include "platform/sim/faults.h"
#include "platform/sim/flash_model.h"
#include "platform/sim/state_file.h"
#include "platform/sim/tools/signal_death.h"
#include "platform/trace.h"

namespace {

struct Operand {
    std::string path;   // empty: standard input or output
    std::string device; // the flash device it names, if any
    std::optional<orva::sim::DiskNode> disk;
    bool zero = false; // the zero device
    bool null = false; // the null device
    bool outside = false;
};

std::string root;
std::string traced; // the run as the trace shows it
// An armed fault that lets the run copy its first blocks and then kills it: the signal, and the
// blocks copied so far.
int killAfterCopy = 0;
uint64_t blocksCopied = 0;

int finish(int status, const std::string &message) {
    // The copy was cut to the fault's blocks; it dies where it would have gone on writing.
    if (status == 0 && killAfterCopy != 0) {
        orva::platform::trace(traced + " killed by " + orva::sim::signalName(killAfterCopy) +
                              " injected after " + std::to_string(blocksCopied) +
                              (blocksCopied == 1 ? " block" : " blocks"));
        orva::sim::tools::dieBySignal(killAfterCopy);
    }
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

// True when a path lies under the root once "..", "." and symbolic links are resolved.
bool underRoot(const std::string &path) {
    std::error_code ec;
    std::filesystem::path resolved =
        std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return false;
    std::filesystem::path base = std::filesystem::weakly_canonical(root, ec);
    if (ec) return false;
    std::string inside = resolved.string(), top = base.string();
    return inside.size() > top.size() && inside.compare(0, top.size(), top) == 0 && inside[top.size()] == '/';
}

Operand operand(const std::string &path) {
    Operand result{path, {}, {}};
    // The null and zero devices are the same in both views.
    if (path == "/dev/null" || path == "/dev/zero") {
        result.null = path == "/dev/null";
        result.zero = !result.null;
        return result;
    }
    if (!underRoot(path)) {
        result.outside = true;
        return result;
    }
    std::string devices = root + "/dev/";
    if (path.compare(0, devices.size(), devices) == 0) {
        std::string appliance = std::filesystem::path(path.substr(root.size())).lexically_normal().string();
        if (orva::sim::isDevicePath(appliance)) result.device = appliance;
        result.disk = orva::sim::diskNode(appliance);
        result.zero = appliance == "/dev/zero";
        result.null = appliance == "/dev/null";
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

// A decimal count of at most 12 digits (block sizes: 9, and not 0).
bool validNumber(const std::string &text, size_t digits, bool zeroAllowed) {
    if (text.empty() || text.size() > digits ||
        (!zeroAllowed && std::strtoull(text.c_str(), nullptr, 10) == 0))
        return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// One end of a copy that streams block by block: a disk window, the zero or null device, or a
// descriptor (an ordinary file, standard input or output).
struct End {
    int fd = -1;
    bool owned = false;
    bool zero = false;
    bool null = false;
    bool disk = false;
    orva::sim::DiskWindow window;
    uint64_t offset = 0; // disk windows
    std::string shown;
};

void closeEnd(End &end) {
    if (end.disk)
        orva::sim::closeDiskWindow(end.window);
    else if (end.owned && end.fd >= 0)
        ::close(end.fd);
}

// Reads up to size bytes (fewer only at the end of the input): the count, or -errno.
ssize_t readBlock(End &in, char *buffer, size_t size) {
    if (in.null) return 0;
    if (in.zero) {
        std::memset(buffer, 0, size);
        return static_cast<ssize_t>(size);
    }
    size_t done = 0;
    while (done < size) {
        ssize_t got;
        if (in.disk) {
            got = orva::sim::windowRead(in.window, in.offset, buffer + done, size - done);
            if (got < 0) return got;
            in.offset += static_cast<uint64_t>(got);
        } else {
            got = ::read(in.fd, buffer + done, size - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return -errno;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// Writes every byte: 0, or the errno (ENOSPC at a disk window's end, after writing what fits).
int writeBlock(End &out, const char *data, size_t size) {
    if (out.null) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t put = out.disk ? orva::sim::windowWrite(out.window, out.offset, data + done, size - done)
                               : ::write(out.fd, data + done, size - done);
        if (!out.disk && put < 0) {
            if (errno == EINTR) continue;
            put = -errno;
        }
        if (put < 0) return static_cast<int>(-put);
        done += static_cast<size_t>(put);
        if (out.disk) out.offset += static_cast<uint64_t>(put);
    }
    return 0;
}

// Opens one end of a streamed copy; 0 or the errno.
int openEnd(const Operand &operand, bool output, uint64_t seekBytes, End &end) {
    end.shown = operand.path.empty() ? (output ? "standard output" : "standard input") : shown(operand.path);
    end.zero = operand.zero;
    end.null = operand.null;
    if (end.zero || end.null) return 0;
    if (operand.disk) {
        end.disk = true;
        end.offset = seekBytes;
        return orva::sim::openDiskWindow(root, *operand.disk, output ? O_WRONLY : O_RDONLY, end.window);
    }
    if (operand.path.empty()) {
        end.fd = output ? STDOUT_FILENO : STDIN_FILENO;
    } else {
        // As dd: an output is cut where the copy starts (at seek= blocks, else at 0).
        end.fd = ::open(operand.path.c_str(), output ? O_WRONLY | O_CREAT | O_CLOEXEC : O_RDONLY | O_CLOEXEC,
                        0666);
        if (end.fd < 0) return errno;
        end.owned = true;
        if (output && ::ftruncate(end.fd, static_cast<off_t>(seekBytes)) != 0) return errno;
    }
    if (seekBytes != 0 && ::lseek(end.fd, static_cast<off_t>(seekBytes), SEEK_SET) < 0) return errno;
    return 0;
}

// Skips input blocks that cannot be seeked over (standard input) by reading them.
int skipByReading(End &in, uint64_t bytes) {
    char buffer[65536];
    while (bytes > 0) {
        ssize_t got =
            readBlock(in, buffer, bytes < sizeof buffer ? static_cast<size_t>(bytes) : sizeof buffer);
        if (got < 0) return static_cast<int>(-got);
        if (got == 0) return 0;
        bytes -= static_cast<uint64_t>(got);
    }
    return 0;
}

// The copy when no flash device takes part: block by block, so the zero device and a disk of many
// gigabytes never have to fit in memory.
int stream(const Operand &input, const Operand &output, size_t blockSize, std::optional<uint64_t> count,
           uint64_t skip, uint64_t seek) {
    End in, out;
    auto done = [&](int status, const std::string &message) {
        closeEnd(in);
        closeEnd(out);
        return finish(status, message);
    };
    const uint64_t skipBytes = skip * blockSize;
    int error = openEnd(input, false, 0, in);
    if (error == 0 && skipBytes != 0) {
        if (in.disk)
            in.offset = skipBytes;
        else if (!in.zero &&
                 (in.fd == STDIN_FILENO || ::lseek(in.fd, static_cast<off_t>(skipBytes), SEEK_SET) < 0))
            error = skipByReading(in, skipBytes);
    }
    if (error != 0)
        return done(1,
                    "failed to open '" + in.shown + "': " + std::strerror(error == ENODEV ? ENOENT : error));
    error = openEnd(output, true, seek * blockSize, out);
    if (error != 0) return done(1, "failed to open '" + out.shown + "': " + std::strerror(error));
    std::vector<char> buffer(blockSize);
    for (uint64_t blocks = 0; !count || blocks < *count; ++blocks) {
        ssize_t got = readBlock(in, buffer.data(), blockSize);
        if (got < 0)
            return done(1, "error reading '" + in.shown + "': " + std::strerror(static_cast<int>(-got)));
        if (got == 0) break;
        error = writeBlock(out, buffer.data(), static_cast<size_t>(got));
        if (error != 0) return done(1, "error writing '" + out.shown + "': " + std::strerror(error));
        ++blocksCopied;
        if (static_cast<size_t>(got) < blockSize) break;
    }
    if (out.owned && ::close(out.fd) != 0) {
        out.owned = false;
        return done(1, "error writing '" + out.shown + "': " + std::strerror(errno));
    }
    out.owned = false;
    return done(0, "");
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
    std::string blockSize = "512", countText, skipText = "0", seekText = "0";
    std::string bad;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        traced += " " + (arg.rfind("if=", 0) == 0 || arg.rfind("of=", 0) == 0
                             ? arg.substr(0, 3) + shown(arg.substr(3))
                             : arg);
        std::string value = arg.substr(arg.find('=') + 1);
        bool number = true;
        if (arg.rfind("if=", 0) == 0) {
            input = operand(value);
            number = false;
        } else if (arg.rfind("of=", 0) == 0) {
            output = operand(value);
            number = false;
        } else if (arg.rfind("bs=", 0) == 0) {
            blockSize = value;
            if (!validNumber(value, 9, false) && bad.empty()) bad = "invalid number: '" + value + "'";
            number = false;
        } else if (arg.rfind("count=", 0) == 0) {
            countText = value;
        } else if (arg.rfind("skip=", 0) == 0) {
            skipText = value;
        } else if (arg.rfind("seek=", 0) == 0) {
            seekText = value;
        } else {
            number = false;
            if (bad.empty()) bad = "unrecognized operand '" + arg + "'";
        }
        if (number && !validNumber(value, 12, true) && bad.empty()) bad = "invalid number: '" + value + "'";
    }
    if (bad.empty() && (input.outside || output.outside))
        bad =
            "refusing '" + (input.outside ? input.path : output.path) + "': outside the simulated appliance";
    if (bad.empty() && !output.device.empty() && seekText != "0")
        bad = "seek= is not served on flash devices";
    if (!bad.empty()) return finish(1, bad);

    const size_t block = static_cast<size_t>(std::strtoull(blockSize.c_str(), nullptr, 10));
    std::optional<uint64_t> count;
    if (!countText.empty()) count = std::strtoull(countText.c_str(), nullptr, 10);

    if (auto fault = orva::sim::takeFault(root, {"dd"})) {
        if (fault->signal != 0 && fault->blocks == 0) {
            orva::platform::trace(traced + " killed by " + orva::sim::signalName(fault->signal) +
                                  " injected");
            orva::sim::tools::dieBySignal(fault->signal);
        }
        if (fault->signal == 0)
            return finish(1,
                          std::string(std::strerror(fault->error != 0 ? fault->error : EIO)) + " (injected)");
        // A copy cut short as by a power cut: what the first blocks carry reaches the output, by the
        // flash's rules where the output is a flash device.
        killAfterCopy = fault->signal;
        count = std::min(count.value_or(fault->blocks), fault->blocks);
    }
    const uint64_t skip = std::strtoull(skipText.c_str(), nullptr, 10);
    if (input.device.empty() && output.device.empty())
        return stream(input, output, block, count, skip, std::strtoull(seekText.c_str(), nullptr, 10));

    // A flash device takes part: the copy is whole, as the chip model writes an image at once.
    std::string data;
    int error;
    if (!input.device.empty())
        error = orva::sim::readImage(root, input.device, data);
    else if (input.zero)
        error = count ? (data.assign(static_cast<size_t>((skip + *count) * block), '\0'), 0) : EINVAL;
    else if (!input.path.empty() && !input.null)
        error = orva::sim::readWholeFile(input.path, data);
    else if (input.path.empty())
        error = readFd(STDIN_FILENO, data);
    else
        error = 0;
    if (error != 0)
        return finish(1, "failed to read '" + (input.path.empty() ? "standard input" : shown(input.path)) +
                             "': " + std::strerror(error == ENODEV ? ENOENT : error));
    data = skip * block >= data.size() ? std::string() : data.substr(static_cast<size_t>(skip * block));
    if (count && *count * block < data.size()) data.resize(static_cast<size_t>(*count * block));
    blocksCopied = (data.size() + block - 1) / block;

    std::string target = output.path.empty() ? "standard output" : shown(output.path);
    if (!output.device.empty()) {
        size_t written = 0;
        error = orva::sim::writeImage(root, output.device, data, written);
        if (error == ENODEV) error = ENOENT;
    } else if (output.null) {
        error = 0;
    } else if (output.disk) {
        End out;
        error = openEnd(output, true, std::strtoull(seekText.c_str(), nullptr, 10) * block, out);
        if (error == 0) error = writeBlock(out, data.data(), data.size());
        closeEnd(out);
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
