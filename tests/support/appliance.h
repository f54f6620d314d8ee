// A whole simulated appliance for tests that carry settings from one appliance to another: the files
// of a freshly installed appliance (platform/sim/factory.h: accounts, shares, the settings file and
// its model defaults, time zone, crontab, dial-up, network and mail files, mounted volumes with
// quota, the internal disk, the hardware driver), the tests' stand-ins of the layers beneath (start
// scripts and daemons, dial-up tools, the guarded host tools), and a way to run code against it in a
// child process whose root is the appliance's, so that two appliances can live side by side in one
// test.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"
#include "services.h"

namespace orva::test {

struct ApplianceModel {
    // RAID model (volumes 1 and 2 on md2 and md3) or a single-disk one (volume 1 on hda3).
    bool raid = true;
    // eth0's address (prefix 24), in the interface files and "/etc/hosts" too.
    std::string address = "192.0.2.1";
    // eth0's link speed in Mbit/s when code runs against the appliance (0: no eth0). Where
    // link-settings requests do not reach the kernel (Lan::linkSettingsReachKernel), eth0 comes up
    // without one: the library cannot read a speed there, and the stored MTU is not applied.
    int linkSpeed = 1000;
};

class Appliance {
  public:
    // A fresh appliance whose root's name begins with prefix (a blank and a '.' in it show unquoted
    // paths).
    Appliance(std::string_view prefix, ApplianceModel model);
    Appliance(const Appliance &) = delete;
    Appliance &operator=(const Appliance &) = delete;

    const Sandbox &sandbox() const { return *sandbox_; }
    const ApplianceModel &model() const { return model_; }
    // The data devices of the model, in volume order ("/dev/md2", "/dev/md3" or "/dev/hda3").
    std::vector<std::string> dataDevices() const;

    // Runs body in a forked child whose ORVA_ROOT and PATH are this appliance's, in a network namespace
    // of its own with eth0 as a tap device at the model's link speed, up at its address and
    // with its stored MTU, as after a boot (see ApplianceModel::linkSpeed for a host without link
    // settings). The child's failures are printed there and fail the test here. Needs root (a test
    // without it should skip before it builds appliances).
    void run(const std::function<void()> &body) const;

    // Every file of the tree (regular files and links, by appliance path) with its content, the
    // mode and the owner. The stand-ins' logs and state (".fakebin", ".services", the platform's
    // trace and system log) and the event log are left out: they record that something ran, not
    // what the appliance holds.
    using Tree = std::map<std::string, std::string>;
    Tree tree() const;
    // The entries of these paths alone, as tree() gives them (a path that is not there has none).
    Tree tree(const std::vector<std::string> &paths) const;
    // The same paths with what stat says of each (mode, owner, size, modification time to the
    // nanosecond, inode) in place of the content: cheap to take, and it changes whenever a file is
    // written, replaced, added or removed.
    Tree stamps() const;
    // Puts the tree back as it was: files written back, files that were not there removed.
    void restore(const Tree &tree) const;

    // The platform door's trace ("<root>/.platform/trace"), line by line.
    std::vector<std::string> trace() const;

  private:
    void addTestFiles() const;
    Tree snapshot() const;

    ApplianceModel model_;
    std::unique_ptr<Sandbox> sandbox_;
    std::unique_ptr<ServiceFakes> services_;
};

// The appliance paths that differ between two trees (added, removed or changed).
std::vector<std::string> treeDifferences(const Appliance::Tree &before, const Appliance::Tree &after);

// A key's value in a key=value file's content (the quotes removed), or "(absent)".
std::string keyValue(std::string_view content, std::string_view key);

} // namespace orva::test
