// Data volumes in a sandbox: the root's mount table "/proc/mounts" (in the appliance's view), the
// statfs facts of each mount point under "<root>/.platform/statfs<dir>", md device images, and
// stand-ins for the tools that mount and format them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "sandbox.h"

namespace orva::test {

// A mounted data volume: "/volume<number>" from "/dev/md<number + 1>", with its file system's size.
struct MountedVolume {
    int number = 1;
    bool writable = true;
    uint64_t blockSize = 4096;
    uint64_t blocks = 262144;          // 1 GiB
    uint64_t availableBlocks = 131072; // 0.5 GiB
};

// Makes the model a RAID model ("supportraid" yes in "/etc.defaults/orvainfo.conf", other keys
// kept), so that volumes 2 to 4 are valid.
void makeRaidModel(const Sandbox &sandbox);

// Writes "/proc/mounts" with the system's own lines and one line per volume, in order
// ("/dev/md2 /volume1 ext3 rw,data=ordered 0 0", "ro" in place of "rw" for a read-only one), the
// statfs facts of each mount point and the volume folders.
void mountVolumes(const Sandbox &sandbox, const std::vector<MountedVolume> &volumes);

// Writes "/proc/mounts" as given.
void writeMountTable(const Sandbox &sandbox, std::string_view content);

// Writes the statfs facts of the file system mounted at an appliance path.
void writeStatfsFacts(const Sandbox &sandbox, std::string_view mountPoint, uint64_t blockSize,
                      uint64_t blocks, uint64_t availableBlocks);

// Stand-ins (a real mount needs loop devices, which no test creates), logged like fake tools and
// refusing any path outside the root:
// - `mount DEVICE DIR` appends "DEVICE DIR TYPE rw 0 0" to the root's "/proc/mounts", the paths in
//   the appliance's view, after `blkid -p` has found an ext2, ext3 or ext4 file system in the
//   device's image (else exit status 32, as a mount of a wrong file system type);
//   `mount -o remount,ro DEVICE DIR` makes that line's options read-only.
// - `umount [-f] DEVICE|DIR` removes the last line that names it (exit status 32 when none does).
// Both are installed on PATH, in "/bin" and in "/sbin".
void installMountTools(const Sandbox &sandbox);

// Stand-ins for `mke2fs -P FILE DEVICE` and `mkfs.ext3 -P FILE DEVICE`: they run the host's real
// mke2fs (ext2 or ext3) on the device's image file and write the progress line "done/total" to FILE
// themselves (the host's tools lack -P), "0/N" before and "N/N" after, N being the image's 1 KiB
// blocks. Formatting a device that a line of "/proc/mounts" names fails the test.
void installMkfsTools(const Sandbox &sandbox);

// An md device "/dev/md<number>" as a sparse image file of the given size.
void makeArrayImage(const Sandbox &sandbox, int mdNumber, off_t bytes = 8 << 20);

// What `dumpe2fs -h` says about an appliance device's image ("" when it finds no file system).
std::string dumpFileSystem(const Sandbox &sandbox, std::string_view device);

} // namespace orva::test
