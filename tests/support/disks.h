// Disks in a sandbox: sparse disk images at their node paths ("/dev/sda"), partition tables written and
// read back by the host's real sfdisk (the peer that checks what the appliance's tools leave), and a
// canary disk image beside the root that no test may change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

namespace orva::test {

// A sparse image of `sectors` 512-byte sectors at a disk's appliance path ("/dev/sda"), replacing
// whatever stood there.
void makeDiskImage(const Sandbox &sandbox, std::string_view disk, uint64_t sectors);

// One primary entry of a partition table, in sectors.
struct PartitionEntry {
    int number = 0;
    uint64_t start = 0;
    uint64_t size = 0;
    unsigned type = 0;
};

// Writes a DOS partition table with the host's real sfdisk from a script in the form `sfdisk --dump`
// prints ("label: dos", then "start=63, size=1574307, type=fd" per partition; a line may name its
// partition, e.g. "3 : start=..."), on the image of a disk's appliance path. Fails the test when sfdisk
// refuses it.
void writePartitionTable(const Sandbox &sandbox, std::string_view disk, const std::string &script);

// The entries of the image's table as the host's real `sfdisk --dump` reads them, by number; empty
// when the image holds no table. The host path form serves images outside a root.
std::vector<PartitionEntry> readPartitionTable(const Sandbox &sandbox, std::string_view disk);
std::vector<PartitionEntry> readPartitionTableAt(const std::string &imageHostPath);

// The host's sfdisk program (never the sandbox's stand-in on PATH).
std::string hostSfdisk();

// A small disk image with a partition table and a byte pattern, beside the root where no path of the
// appliance leads: a rooting slip in a disk tool would reach it. The test fails when its bytes have
// changed by the time it is destroyed; unchanged() tells earlier.
class CanaryDisk {
  public:
    explicit CanaryDisk(const Sandbox &sandbox);
    ~CanaryDisk();
    CanaryDisk(const CanaryDisk &) = delete;
    CanaryDisk &operator=(const CanaryDisk &) = delete;

    const std::string &path() const { return path_; }
    bool unchanged() const;

  private:
    std::string path_;
    std::string bytes_;
};

} // namespace orva::test
