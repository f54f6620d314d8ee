// Disks in a sandbox: sparse disk images at their node paths ("/dev/sda"), partition tables written and
// read back by the host's real sfdisk (the peer that checks what the appliance's tools leave), and a
// canary disk image beside the root that no test may change.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/factory.h"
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

// ---- ATA drives (platform/sim/ata_model.h) ----

// A 512-byte IDENTIFY DEVICE block in the ATA standard's byte layout (platform/sim/factory.h).
using sim::identifyBlock;

// One attribute of a SMART data block.
struct SmartAttribute {
    unsigned char id = 0;
    uint16_t flags = 0;
    unsigned char value = 100;
    unsigned char worst = 100;
    std::array<unsigned char, 6> raw{};
};

// A 512-byte SMART data block in the standard's byte layout: revision 16 at byte 0, the attributes
// from byte 2 (12 bytes each, at most 30), off-line collection time 600 at byte 364, capability 3 at
// byte 368 (all little-endian) and the checksum in byte 511.
std::string smartBlock(const std::vector<SmartAttribute> &attributes);

// The drive behind a disk ("hda", "sda"): its model text, write cache, SMART data (none: READ DATA is
// refused) and the command bytes it refuses ("E6 EC").
struct AtaDrive {
    std::string model = "SIM DISK 250GB";
    bool writeCache = false;
    std::optional<std::vector<SmartAttribute>> smart;
    std::string refuse;
};
void installAtaDrive(const Sandbox &sandbox, std::string_view disk, const AtaDrive &drive);
// A file of the drive's folder ("identify", "standby", "dma", ...), "" when missing.
std::string ataFile(const Sandbox &sandbox, std::string_view disk, std::string_view name);
// The drive's log, one request a line ("cmd EC 00 00 01 = 0", "reset = 0", "dma 1 = 0").
std::vector<std::string> ataLog(const Sandbox &sandbox, std::string_view disk);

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
