// Shared by the platform tests: a sandbox with a simulated flash chip, and a device handle that
// closes itself.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>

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

// A device handle of the door, closed at the end of its scope.
class Device {
  public:
    Device(const std::string &path, int flags) : handle_(platform::deviceOpen(path, flags)), error_(errno) {}
    ~Device() {
        if (handle_ >= 0) platform::deviceClose(handle_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    int get() const { return handle_; }
    int openError() const { return error_; }

    // A request; returns errno on failure, 0 on success.
    int request(unsigned long code, const void *arg) const {
        return platform::deviceIoctl(handle_, code, reinterpret_cast<uintptr_t>(arg)) == 0 ? 0 : errno;
    }
    int erase(uint32_t start, uint32_t length) const {
        platform::EraseInfoUser range{start, length};
        return request(platform::kMemErase, &range);
    }
    int lock(bool on) const {
        platform::EraseInfoUser range{0, 0};
        return request(on ? platform::kMemLock : platform::kMemUnlock, &range);
    }
    // Seeks to offset and writes; the byte count or -errno.
    long writeAt(off_t offset, const std::string &data) const {
        if (platform::deviceSeek(handle_, offset, SEEK_SET) != offset) return -errno;
        ssize_t put = platform::deviceWrite(handle_, data.data(), data.size());
        return put < 0 ? -errno : put;
    }

  private:
    int handle_;
    int error_;
};

class FlashTest : public SandboxTest {
  protected:
    const std::string &root() const { return sandbox.root(); }
    void create(const sim::RedBootLayout &layout) { sim::createRedBoot(root(), layout, ORVA_SIM_DD_PATH); }
    void createMsys() { sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH); }
    std::string partition(const std::string &device) const { return sim::readPartition(root(), device); }
    uint64_t checksum() const { return sim::chipChecksum(root()); }
    // The host path of a device as the updater puts it on a dd command line.
    std::string host(const std::string &device) const { return sandbox.path(device); }
    bool traced(const std::string &line) const {
        for (const auto &entry : sim::readTrace(root()))
            if (entry == line) return true;
        return false;
    }
};

} // namespace orva::test
