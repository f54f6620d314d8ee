#include "platform/sim/ata_model.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <unistd.h>

#include "base/little_endian.h"
#include "platform/sim/faults.h"
#include "platform/sim/state_file.h"

namespace orva::sim {

namespace {

constexpr size_t kBlock = 512;
constexpr unsigned char kStatusOk = 0x50;      // drive ready, seek complete
constexpr unsigned char kStatusError = 0x51;   // ... and error
constexpr unsigned char kErrorAborted = 0x04;  // command aborted
constexpr size_t kWriteCacheByte = 85 * 2;     // low byte of identify word 85
constexpr unsigned char kWriteCacheBit = 0x20; // bit 5

void appendLog(const std::string &folder, const std::string &line) {
    appendLine(folder + "/log", line);
}

std::string hexByte(unsigned value) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value & 0xFF);
    return text;
}

// True when "refuse" lists the command byte.
bool refused(const std::string &folder, unsigned command) {
    std::string content;
    if (readWholeFile(folder + "/refuse", content) != 0) return false;
    size_t at = 0;
    while (at < content.size()) {
        while (at < content.size() && std::isspace(static_cast<unsigned char>(content[at])))
            ++at;
        size_t end = at;
        while (end < content.size() && !std::isspace(static_cast<unsigned char>(content[end])))
            ++end;
        if (end > at) {
            std::string word = content.substr(at, end - at);
            char *stop = nullptr;
            unsigned long value = std::strtoul(word.c_str(), &stop, 16);
            if (*stop == '\0' && value == command) return true;
        }
        at = end;
    }
    return false;
}

// A 512-byte block of the drive, or false when its file is missing or of another size.
bool readBlock(const std::string &path, std::string &block) {
    return readWholeFile(path, block) == 0 && block.size() == kBlock;
}

// Hands a block in the standard's layout to the caller as the IDE driver does: 16-bit words in the
// host's order.
void deliver(const std::string &block, unsigned char *to) {
    for (size_t i = 0; i < kBlock; i += 2) {
        const uint16_t word = littleendian::get16(reinterpret_cast<const unsigned char *>(block.data() + i));
        std::memcpy(to + i, &word, sizeof word);
    }
}

// The command's outcome: 0 with its data delivered, or -EIO when the drive aborts it.
int driveCommand(const std::string &folder, unsigned char *args) {
    const unsigned command = args[0], value = args[1], feature = args[2], count = args[3];
    if (refused(folder, command)) return -EIO;
    std::string block;
    switch (command) {
    case 0xEC: // IDENTIFY DEVICE
    case 0xA1: // IDENTIFY PACKET DEVICE
        if (count != 1 || !readBlock(folder + "/identify", block)) return -EIO;
        deliver(block, args + 4);
        return 0;
    case 0xB0: // SMART
        if (feature == 0xD8) return count == 0 ? 0 : -EIO;
        if (feature != 0xD0 || count != 1 || !readBlock(folder + "/smart", block)) return -EIO;
        deliver(block, args + 4);
        return 0;
    case 0xE3: // STANDBY with its timer
        return replaceFile(folder + "/standby", std::to_string(value) + "\n") == 0 ? 0 : -EIO;
    case 0xE7: // FLUSH CACHE
    case 0xE6: // STANDBY IMMEDIATE
    case 0x99: // SLEEP (the older code)
        return 0;
    case 0xEF: { // SET FEATURES: write cache on / off
        if (feature != 0x02 && feature != 0x82) return -EIO;
        if (!readBlock(folder + "/identify", block)) return -EIO;
        char &word85 = block[kWriteCacheByte];
        word85 = static_cast<char>(feature == 0x02 ? word85 | kWriteCacheBit : word85 & ~kWriteCacheBit);
        return replaceFile(folder + "/identify", block) == 0 ? 0 : -EIO;
    }
    default:
        return -EIO;
    }
}

} // namespace

std::string ataFolder(const std::string &root, const std::string &disk) {
    return root + "/.platform/ata/" + disk;
}

int ataRequest(const std::string &root, const std::string &disk, unsigned long request, uintptr_t arg) {
    const std::string folder = ataFolder(root, disk);
    if (::access((folder + "/identify").c_str(), F_OK) != 0) return -EIO;
    switch (request) {
    case HDIO_DRIVE_CMD: {
        if (arg == 0) return -EFAULT;
        auto *args = reinterpret_cast<unsigned char *>(arg);
        const std::string line = "cmd " + hexByte(args[0]) + " " + hexByte(args[1]) + " " + hexByte(args[2]) +
                                 " " + hexByte(args[3]);
        const unsigned count = args[3];
        int result = driveCommand(folder, args);
        args[0] = result == 0 ? kStatusOk : kStatusError;
        args[1] = result == 0 ? 0 : kErrorAborted;
        args[2] = static_cast<unsigned char>(count);
        appendLog(folder, line + (result == 0 ? " = 0" : " = -1 " + errnoName(-result)));
        return result;
    }
    case HDIO_DRIVE_RESET:
        appendLog(folder, "reset = 0");
        return 0;
    case HDIO_SET_DMA: {
        const bool stored = replaceFile(folder + "/dma", std::to_string(arg) + "\n") == 0;
        appendLog(folder, "dma " + std::to_string(arg) + (stored ? " = 0" : " = -1 EIO"));
        return stored ? 0 : -EIO;
    }
    default:
        return -EINVAL;
    }
}

} // namespace orva::sim
