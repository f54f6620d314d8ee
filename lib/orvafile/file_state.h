// What tells one state of a file from another, for readers that keep what they made of a file while
// it stays as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

namespace orva::filestate {

// A file replaced by a rename has another inode; one written in place has another size or change
// time (a change time cannot be set back the way a modification time can).
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit FileState(const struct stat &st);
    bool operator==(const FileState &other) const;
};

// Whether a state may be kept: a file changed within the same clock tick as the state was taken
// would show the same times, so only times older than a tick (two seconds on a file system that
// keeps whole seconds) are trusted.
bool settled(const FileState &state);

} // namespace orva::filestate
