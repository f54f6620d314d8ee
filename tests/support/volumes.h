// Data volumes in a sandbox: the root's mount table "/proc/mounts" (in the appliance's view), the
// statfs facts of each mount point under "<root>/.platform/statfs<dir>", md device images, and
// stand-ins for the tools that mount and format them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/sim/factory.h"
#include "sandbox.h"

namespace orva::test {

// A mounted data volume: "/volume<number>" from "/dev/md<number + 1>", with its file system's size.
using sim::MountedVolume;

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
// refusing any path outside the root. A device is an image file (an md device, a whole USB disk) or a
// partition node ("/dev/sdb1"), the window its disk image's MBR gives, as the kernel reads it.
// - `mount [-t ext3|reiserfs|vfat] [-o ro|-o utf8,umask=000,shortname=mixed] DEVICE DIR` appends
//   "DEVICE DIR TYPE rw 0 0" ("ro", or "rw,utf8,umask=000,shortname=mixed" for vfat) to the root's
//   "/proc/mounts", the paths in the appliance's view, once the window holds a file system of the
//   asked type (`blkid -p` on the window; reiserfs: the mark "OrVaRs2Fs" at sector 128, byte 52;
//   without -t: ext2, ext3 or ext4), else exit status 32, as a mount of a wrong file system type; it
//   also refuses a mount point something is mounted at. It writes the statfs facts of the mount
//   point (ext: from the superblock; others: the window in 4 KiB blocks, all free).
//   `mount -o remount,ro DEVICE DIR` makes that line's options read-only.
// - `umount [-f] DEVICE|DIR` removes the last line that names it (exit status 32 when none does).
// Both are installed on PATH, in "/bin" and in "/sbin".
void installMountTools(const Sandbox &sandbox);

// Stand-ins for the formatting tools, on a device's window as above, whose first 129 sectors they
// clear first (as the real tools wipe the signatures they find); formatting a mounted device (or a
// partition of a mounted disk, or the disk of a mounted partition) fails the test:
// - `mke2fs -P FILE DEVICE` and `mkfs.ext3 -P FILE DEVICE` run the host's real mke2fs (ext2 or ext3)
//   and write the progress line "done/total" to FILE themselves (the host's tools lack -P), "0/N"
//   before and "N/N" after, N being the window's 1 KiB blocks; `mkfs.ext3 -m N DEVICE` the same with
//   N% reserved and no progress (a partition through mke2fs -E offset=);
// - `mkfs.vfat -F 32 DEVICE` runs Debian's mkfs.fat (a partition through --offset);
// - `mkfs.reiserfs -f DEVICE` writes the appliance's mark.
void installMkfsTools(const Sandbox &sandbox);

// An md device "/dev/md<number>" as a sparse image file of the given size.
void makeArrayImage(const Sandbox &sandbox, int mdNumber, off_t bytes = 8 << 20);

// What `dumpe2fs -h` says about an appliance device ("" when it finds no file system); a partition
// node is read at its window.
std::string dumpFileSystem(const Sandbox &sandbox, std::string_view device);

// What `blkid -p` finds on an appliance device's window (its TYPE, "" for none).
std::string probeFileSystem(const Sandbox &sandbox, std::string_view device);

} // namespace orva::test
