// The files of a freshly installed appliance, the one place that knows them: the account files, the
// shares' smb.conf, the settings file and the model's defaults, time zone, crontab, network, dial-up
// and mail files, the event texts, mounted data volumes with quota on, the internal disk with its
// drive, and the board controller's driver. The tests' whole appliance and `orva-sim create
// appliance` build on it; a test adds its own stand-ins and files on top.
// Every function throws std::runtime_error when the root cannot be written or a host file it copies
// (the host's tzdata, the event texts) cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orva::sim {

struct FactoryModel {
    // A RAID model (volumes 1 and 2 on md2 and md3) or a single-disk one (volume 1 on hda3).
    bool raid = true;
    // eth0's address (prefix 24) in the interface files and "/etc/hosts".
    std::string address = "192.0.2.1";
};

// The data devices of the model, in volume order ("/dev/md2", "/dev/md3" or "/dev/hda3").
std::vector<std::string> dataDevices(const FactoryModel &model);

// Writes the files of a freshly installed appliance of the model under root (created when missing).
// The event texts are copied from dataDir (the data an installed tree keeps in share/orva). Host
// tools the library runs by their appliance path (sh, grep, sed, cat, awk, rm, mv, cp, mkdir, chmod,
// chown) are linked into "/bin"; "/bin/ps" is a stand-in that lists no process, as no daemon of the
// appliance runs here.
void installFactoryFiles(const std::string &root, const FactoryModel &model, const std::string &dataDir);

// A whole fresh appliance, as `orva-sim create appliance` makes it: the eight-partition RedBoot flash
// ("/bin/dd" linked to ddTool) and the files of a RAID model.
void createAppliance(const std::string &root, const std::string &dataDir, const std::string &ddTool);

// A mounted data volume: "/volume<number>" from "/dev/md<number + 1>", with its file system's size.
struct MountedVolume {
    int number = 1;
    bool writable = true;
    uint64_t blockSize = 4096;
    uint64_t blocks = 262144;          // 1 GiB
    uint64_t availableBlocks = 131072; // 0.5 GiB
};

// Writes "/proc/mounts" with the system's own lines and one line per volume, in order
// ("/dev/md2 /volume1 ext3 rw,data=ordered 0 0", "ro" in place of "rw" for a read-only one), the
// statfs facts of each mount point and the volume folders.
void mountVolumes(const std::string &root, const std::vector<MountedVolume> &volumes);
// Writes "/proc/mounts" as given.
void writeMountTable(const std::string &root, std::string_view content);
// Writes the statfs facts of the file system mounted at an appliance path (README.md: statfs<dir>).
void writeStatfsFacts(const std::string &root, std::string_view mountPoint, uint64_t blockSize,
                      uint64_t blocks, uint64_t availableBlocks);

// A sparse image of `sectors` 512-byte sectors at a host path, replacing whatever stood there (a link
// is replaced, never written through).
void makeDiskImage(const std::string &hostPath, uint64_t sectors);
// A 512-byte IDENTIFY DEVICE block in the ATA standard's byte layout: the model text in words 27..46
// (two characters per word, the first in the high byte, padded with blanks, cut at 40 characters),
// write cache supported (word 82 bit 5) and on or off (word 85 bit 5).
std::string identifyBlock(std::string_view model, bool writeCache = false);

} // namespace orva::sim
