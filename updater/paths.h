// Names and paths of one run: the package's files in the update directory, the saved images under
// "b@ckup", and the FIS names they are keyed by.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/root.h"
#include "updater/updater.h"

namespace orva::updater {

// The directory of saved partitions inside the update directory.
inline constexpr const char *kBackupDir = "b@ckup";

// A FIS name read from the flash may fill all 16 bytes without a NUL.
std::string fisName(const FISENTRY &entry);

// Partition names compare case-insensitively everywhere.
bool sameName(std::string_view a, std::string_view b);

// The update directory of the current run (a host path).
HostPath updateDirectory();

// A file of the package: inside the update directory, or relative to the current directory (which
// is the update directory during a run) when no update directory is set.
HostPath packageFile(std::string_view file);

// "<update dir>/b@ckup" and the saved image of a partition in it.
HostPath backupDirectory();
HostPath savedImage(std::string_view partition);

bool pathExists(const HostPath &path);

// The bytes a partition's plan record holds: the size of its image in the package (update 1), or the
// data length its table entry records when the package holds none (update 0). False, after a syslog
// line naming function, for an image that is not a regular file: it is refused before anything is
// erased.
bool planDataLength(const char *function, const char *file, uint32_t recorded, uint64_t &length, int &update);

// Makes a file's data, or a directory's entries, durable. Goes through the file seam's faults.
bool syncPath(const HostPath &path);

// The image a partition of `size` bytes is written from: its image file in the package, or, for a
// partition that the plan only moved, its saved image, cut to the size when the partition gave blocks
// away. False, after a syslog line naming function, for an image that is not a regular file and for a
// saved image that is missing or cannot be cut.
bool settleSource(const char *function, const char *file, std::string_view partition, uint64_t size,
                  HostPath &source);

// The image to write into a partition of `size` bytes from a saved image: the saved image itself
// when it fits, else its first `size` bytes in a copy beside it (the saved image stays whole for the
// rollback). False when the copy cannot be made.
bool savedImageThatFits(const HostPath &saved, uint64_t size, HostPath &source);

} // namespace orva::updater
