/*
 * Answers opens and requests for simulated USB printers from small files in a folder per printer.
 * An open or a request first checks that the ID file is there, then may use up one scripted
 * failure, and logs what it answered. Counts and log live on disk, so they carry over from one
 * process to the next.
 */
#include "platform/sim/printer_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/fd.h"
#include "platform/sim/state_file.h"

namespace orva::sim {

namespace {

void appendLog(const std::string &folder, const std::string &line) {
    appendLine(folder + "/log", line);
}

// Uses up one of a scripted count ("busy", "idfail"): true when one was left. Processes that share
// the printer serialise on the folder, so a count is never used twice.
bool takeOne(const std::string &folder, const char *name) {
    const UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Waits for other holders and covers both the read and the rewrite below, so two processes
    // cannot both see the same count.
    if (lock) ::flock(lock.get(), LOCK_EX);
    std::string content;
    bool took = false;
    if (readWholeFile(folder + "/" + name, content) == 0) {
        // An empty or non-numeric file reads as 0 and so scripts no failure. A count of "2" gives
        // true twice and then false.
        long left = std::strtol(content.c_str(), nullptr, 10);
        if (left > 0) {
            took = true;
            (void)replaceFile(folder + "/" + name, std::to_string(left - 1) + "\n");
        }
    }
    return took;
}

std::string hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

} // namespace

std::optional<unsigned> lpDeviceIdLength(unsigned long request) {
    // Clears the 14 length bits and compares the rest: 0x8FFF5001 becomes 0x80005001, and its
    // length bits hold 0xFFF, which is 4095.
    if ((request & ~(0x3FFFUL << 16)) != kLpGetDeviceIdBase) return std::nullopt;
    return static_cast<unsigned>((request >> 16) & 0x3FFF);
}

std::optional<std::string> printerNode(std::string_view appliancePath) {
    constexpr std::string_view prefix = "/dev/usb/";
    if (appliancePath.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view name = appliancePath.substr(prefix.size());
    size_t at = 0;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (at < name.size() && letter(name[at]))
        ++at;
    if (at == 0) return std::nullopt;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9')
        ++at;
    // Both scans must have used up the name, so "lp0" passes and "lp0a" does not. A slash or a dot
    // stops them too, which keeps the name a single folder name.
    if (at != name.size() || name.size() > 15) return std::nullopt;
    return std::string(name);
}

std::string printerFolder(const std::string &root, const std::string &name) {
    return root + "/.platform/printer/" + name;
}

std::string deviceIdBlob(std::string_view text, std::optional<uint16_t> declaredLength) {
    // The count includes its own two bytes: a text of 300 bytes gives 302, stored as 0x01 0x2E. A
    // given length is stored as it is, even if it does not match the text.
    const size_t length = declaredLength ? *declaredLength : std::min<size_t>(text.size() + 2, 0xFFFF);
    std::string blob;
    blob.push_back(static_cast<char>((length >> 8) & 0xFF));
    blob.push_back(static_cast<char>(length & 0xFF));
    blob.append(text);
    return blob;
}

int printerOpen(const std::string &root, const std::string &name) {
    const std::string folder = printerFolder(root, name);
    // Checked before the busy count, so opening an absent printer uses nothing up.
    if (::access((folder + "/id").c_str(), F_OK) != 0) return ENODEV;
    if (takeOne(folder, "busy")) {
        appendLog(folder, "open = -1 EBUSY");
        return EBUSY;
    }
    return 0;
}

int printerRequest(const std::string &root, const std::string &name, unsigned long request, uintptr_t arg) {
    const std::string folder = printerFolder(root, name);
    std::string blob;
    if (readWholeFile(folder + "/id", blob) != 0) return -ENODEV;
    if (auto length = lpDeviceIdLength(request)) {
        const std::string line = "device_id " + std::to_string(*length);
        // Refused before takeOne, so a null buffer neither uses up a scripted failure nor adds a
        // log line.
        if (arg == 0) return -EFAULT;
        if (takeOne(folder, "idfail")) {
            appendLog(folder, line + " = -1 EIO");
            return -EIO;
        }
        // Bounded by both sizes: a 50-byte blob asked for with 4095 copies 50 bytes, and asked for
        // with 20 copies 20. The length bytes inside it still give the full length.
        std::memcpy(reinterpret_cast<void *>(arg), blob.data(), std::min<size_t>(blob.size(), *length));
        appendLog(folder, line + " = 0");
        return 0;
    }
    switch (request) {
    case kLpSoftReset:
        appendLog(folder, "soft_reset = 0");
        return 0;
    case kLpVendorOn:
    case kLpVendorOff:
        appendLog(folder, "vendor " + hex(request) + " = 0");
        return 0;
    default:
        return -EINVAL;
    }
}

} // namespace orva::sim
