// Shared by the flash access, plan and patch tests: a sandbox holding a simulated RedBoot flash and
// an update directory, with the updater's process-wide state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace orva::test {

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

class UpdaterFlashTest : public SandboxTest {
  protected:
    void SetUp() override {
        startRun();
        useUpdateDirectory("/volume1/upd@te");
    }
    void TearDown() override { startRun(); }

    const std::string &root() const { return sandbox.root(); }
    void create(const sim::RedBootLayout &layout) { sim::createRedBoot(root(), layout, ORVA_SIM_DD_PATH); }

    // The update directory, given as an appliance path and held as the host path a run holds.
    void useUpdateDirectory(const std::string &appliancePath) {
        updateDir = sandbox.path(appliancePath);
        sandbox.mkdir(appliancePath);
        ASSERT_LT(updateDir.size(), UPDT_DIR_SIZE);
        currentRun().updateDir = updateDir;
    }
    void package(const std::string &file, const std::string &content) const {
        std::ofstream(updateDir + "/" + file, std::ios::binary | std::ios::trunc) << content;
    }
    std::string backupFile(const std::string &name) const { return updateDir + "/b@ckup/" + name; }
    static std::string readHostFile(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The FIS directory as the updater reads it.
    std::vector<FISENTRY> readDirectory() const {
        int needed = 0;
        int count = ORVAMTDGetPartitionInfo(currentRun().fisDevice.c_str(), nullptr, 0, &needed);
        EXPECT_GT(count, 0);
        if (count <= 0) return {};
        std::vector<FISENTRY> entries(static_cast<size_t>(count));
        EXPECT_EQ(ORVAMTDGetPartitionInfo(currentRun().fisDevice.c_str(), entries.data(), needed, &needed),
                  count);
        return entries;
    }

    std::string partition(const std::string &device) const { return sim::readPartition(root(), device); }
    uint64_t checksum() const { return sim::chipChecksum(root()); }
    std::string fisText() const { return sim::formatPartitionTable(sim::partitionTable(root())); }
    std::vector<std::string> trace() const { return sim::readTrace(root()); }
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
        for (const auto &line : test::splitLines(syslog())) {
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

    std::string updateDir;
};

} // namespace orva::test
