// The flash fixture with an update directory and a fresh run object around each test, for the flash
// access, plan and patch tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "flash_fixture.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace orva::test {

class UpdaterFlashTest : public FlashTest {
  protected:
    void SetUp() override {
        startRun();
        useUpdateDirectory("/volume1/upd@te");
    }
    void TearDown() override { startRun(); }

    // The update directory, given as an appliance path and held as the host path a run holds.
    void useUpdateDirectory(const std::string &appliancePath) {
        updateDir = sandbox.path(appliancePath);
        sandbox.mkdir(appliancePath);
        currentRun().updateDir = hostPath(appliancePath);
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
        const char *device = currentRun().fisDevice.c_str();
        int needed = 0;
        int count = ORVAMTDGetPartitionInfo(device, nullptr, 0, &needed);
        EXPECT_GT(count, 0);
        if (count <= 0) return {};
        std::vector<FISENTRY> entries(static_cast<size_t>(count));
        EXPECT_EQ(ORVAMTDGetPartitionInfo(device, entries.data(), needed, &needed), count);
        return entries;
    }

    std::string updateDir;
};

} // namespace orva::test
