// Whole-file reads and atomic replacement for the simulator's state files. These are plain POSIX
// calls on purpose: the library's file seam is for the product's own files, and a fault that a test
// arms there must never strike the simulated hardware.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace orva::sim {

// Reads a whole file. Returns 0, or the errno of the failure (ENOENT for a missing file).
int readWholeFile(const std::string &path, std::string &content);

// Replaces a file through a temporary copy beside it and a rename, so that a reader in another
// process sees the old or the new content, never a part; the file gets the mode. Returns 0 or an
// errno.
int replaceFile(const std::string &path, std::string_view content, mode_t mode = 0644);

// Appends one line (a line end added) to a log file, creating it; a log that cannot be written is
// skipped, as a simulated device's log is a record for tests, never a condition of the request.
void appendLine(const std::string &path, std::string_view line);

// Creates a directory and its parents; true when it exists afterwards.
bool makeDirectories(const std::string &path);

} // namespace orva::sim
