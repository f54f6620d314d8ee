// The kernel's mount table as the volume functions read it: the root's "/proc/mounts", whose paths
// are in the appliance's view ("/dev/md2 /volume1 ext3 rw 0 0").
#pragma once

#include <orva/volume.h>

#include <string>
#include <string_view>
#include <sys/statfs.h>
#include <vector>

#include "base/status.h"

namespace orva::volume {

inline constexpr const char *kProcMounts = "/proc/mounts";

// One line of the table. `fields` says how many of the four leading fields the line had (0 for a
// blank or comment line); a missing field is "".
struct MountEntry {
    std::string device;
    std::string dir;
    std::string type;
    std::string options;
    int fields = 0;
};

// A name of the table with the kernel's octal escapes of a blank, a tab, a line end and a backslash
// ("\040") decoded; any other backslash stays as it is.
std::string decodeMountName(std::string_view raw);

// Splits a line at blanks and tabs as the kernel writes it and decodes the octal escapes the kernel
// puts for a blank, a tab, a line end and a backslash in a name ("\040").
MountEntry parseMountLine(std::string_view line);

// True when one of the comma-separated options is exactly "ro": "rw,errors=remount-ro" is a
// writable mount, "ro" and "ro,noatime" are read-only ones.
bool hasReadOnlyOption(std::string_view options);

// Reads the whole table; lines with fewer than two fields are skipped. 0x0900 when it cannot be
// opened, 0x0A00 when a read fails.
Status readMountTable(std::vector<MountEntry> &entries);

// Runs "grep <pattern> /proc/mounts" on the root's table, as the appliance asks which line names a
// volume, and gives the first line of the answer ("" when no line matched). False when grep cannot
// be started or cannot read the table.
bool grepMountTable(const std::string &pattern, std::string &firstLine);

// The record's sizes from a statfs record: block size times available blocks and times all blocks,
// in GiB with their fractions.
void storeSizes(const struct statfs &stats, ORVAVOLINFO &info);

// Copies text into a fixed record field, cut to fit with its terminating zero.
template <std::size_t N> void copyField(char (&field)[N], std::string_view text) {
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, length);
    field[length] = '\0';
}

} // namespace orva::volume
