// A sandbox with a simulated flash chip, for the platform and the updater tests: building the chip,
// reading it back, the platform trace and the system log, and short forms of the door's requests
// that answer with the errno a test compares.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva::test {

// A small RedBoot chip: 64 KiB at 0x20000000, erase blocks of 4 KiB, the eight partitions unlocked.
inline sim::RedBootLayout tinyLayout() {
    return sim::redBootLayout(0x20000000, 0x10000, 0x1000,
                              {{"RedBoot", 0x0000, 0x2000, 0x1800},
                               {"zImage", 0x2000, 0x4000, 0x3000},
                               {"rd.gz", 0x6000, 0x4000, 0x2000},
                               {"AllLib.tgz", 0xA000, 0x2000, 0x1000},
                               {"vendor", 0xC000, 0x1000, 0x0E},
                               {"orvacfg", 0xD000, 0x1000, 0x4AC},
                               {"RedBoot Config", 0xE000, 0x1000, 0x100},
                               {"FIS Directory", 0xF000, 0x1000, 0x800}},
                              false);
}

// Eight partitions on a 128 KiB chip at 0x20000000 with erase blocks of 4 KiB, locked as the boot
// code leaves them. Spare blocks: rd.gz 1, AllLib.tgz 7, the others none.
inline sim::RedBootLayout smallEightLayout() {
    return sim::redBootLayout(0x20000000, 0x20000, 0x1000,
                              {{"RedBoot", 0x00000, 0x2000, 0x1800},
                               {"zImage", 0x02000, 0x4000, 0x3800},
                               {"rd.gz", 0x06000, 0x4000, 0x2800},
                               {"AllLib.tgz", 0x0A000, 0x10000, 0x9000},
                               {"vendor", 0x1A000, 0x2000, 0x1200},
                               {"orvacfg", 0x1C000, 0x1000, 0x4AC},
                               {"RedBoot Config", 0x1D000, 0x1000, 0x100},
                               {"FIS Directory", 0x1E000, 0x2000, 0x800}},
                              true);
}

// A request on a device of the door: 0, or the errno it failed with.
inline int requestError(const platform::Device &device, unsigned long code, const void *arg) {
    return platform::deviceIoctl(device.get(), code, reinterpret_cast<uintptr_t>(arg)) == 0 ? 0 : errno;
}
inline int erase(const platform::Device &device, uint32_t start, uint32_t length) {
    platform::EraseInfoUser range{start, length};
    return requestError(device, platform::kMemErase, &range);
}
inline int lock(const platform::Device &device, bool on) {
    platform::EraseInfoUser range{0, 0};
    return requestError(device, on ? platform::kMemLock : platform::kMemUnlock, &range);
}
// Seeks to offset and writes once: the byte count, or -errno.
inline int64_t writeAt(const platform::Device &device, off_t offset, const std::string &data) {
    if (!device.seek(offset)) return -errno;
    ssize_t put = platform::deviceWrite(device.get(), data.data(), data.size());
    return put < 0 ? -errno : put;
}

class FlashTest : public SandboxTest {
  protected:
    const std::string &root() const { return sandbox.root(); }
    void create(const sim::RedBootLayout &layout) { sim::createRedBoot(root(), layout, ORVA_SIM_DD_PATH); }
    void createMsys() { sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH); }

    std::string partition(const std::string &device) const { return sim::readPartition(root(), device); }
    uint64_t checksum() const { return sim::chipChecksum(root()); }
    std::string fisText() const { return sim::formatPartitionTable(sim::partitionTable(root())); }
    // The host path of a device as the updater puts it on a dd command line.
    std::string host(const std::string &device) const { return sandbox.path(device); }

    std::vector<std::string> trace() const { return sim::readTrace(root()); }
    bool traced(const std::string &line) const {
        for (const auto &entry : trace())
            if (entry == line) return true;
        return false;
    }
    bool traceHas(const std::string &prefix) const {
        for (const auto &line : trace())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }

    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    bool logged(const std::string &text) const { return syslog().find(text) != std::string::npos; }
    // A syslog line holding this message, whose "%d" stands for a source line number; the message
    // ends the line unless wholeLine is false.
    bool loggedWithLine(const std::string &format, bool wholeLine = true) const {
        size_t at = format.find("%d");
        std::string head = format.substr(0, at), tail = format.substr(at + 2);
        for (const auto &line : splitLines(syslog())) {
            size_t h = line.find(head);
            if (h == std::string::npos) continue;
            size_t digits = h + head.size(), end = digits;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                ++end;
            if (end > digits && line.compare(end, wholeLine ? std::string::npos : tail.size(), tail) == 0)
                return true;
        }
        return false;
    }
    void clearLogs() const {
        sandbox.write("/.platform/syslog", "");
        sandbox.write("/.platform/trace", "");
    }
};

} // namespace orva::test
