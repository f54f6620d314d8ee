// Lock files held for a scope: taken in the constructor, released when the guard goes unless
// released earlier, without disturbing the errno and library error code a failure left.
#pragma once

#include <orva/lock.h>

#include <string>

#include "base/fileio.h"
#include "base/status.h"

namespace orva {

// The lock functions for the modules, with the results and library error codes of their C edge.
// ErrOLIBFileLock: takes every lock the request names or none.
Status takeLocks(unsigned request, int seconds);
// OLIBErrOLIBFileUnlock: one take of every selected lock released.
Status releaseLocks(unsigned mask);
// OLIBFileLockCloseAll (keep 0) and OLIBFileLockCloseOthers: the lock files not kept closed.
Status closeLockFiles(unsigned keep);

class LockGuard {
  public:
    // request: lock bits and the flock operation in the low four bits (0x6 exclusive and
    // non-blocking), as ErrOLIBFileLock takes them; seconds: how long to try.
    // A failed take also stores its code, for the callers that still hand back -1 and read it.
    LockGuard(unsigned request, int seconds)
        : taken_(takeLocks(request, seconds)), mask_(taken_.ok() ? request & ~kOperationBits : 0) {
        if (!taken_.ok()) setErrorCode(taken_.code());
    }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;
    ~LockGuard() {
        if (mask_ == 0) return;
        ErrorStateKeeper keep;
        (void)releaseLocks(mask_);
    }

    bool held() const { return mask_ != 0; }
    // Why the take failed; ok when the locks were taken.
    Status status() const { return taken_; }
    // Releases now; UNLOCK when that failed, a code stored as well for the callers that still hand
    // back -1 and read it.
    Status release() {
        unsigned mask = mask_;
        mask_ = 0;
        if (mask == 0) return Status::Ok();
        const Status released = releaseLocks(mask);
        if (!released.ok()) setErrorCode(released.code());
        return released;
    }

  private:
    static constexpr unsigned kOperationBits = 0xF;
    Status taken_;
    unsigned mask_;
};

// An exclusive lock on a lock file of its own under "/tmp/lock/", outside the table of shared
// resources, for writers that serialise only among themselves. The directory and the file are made
// and opened as the table's are; the lock waits as long as another holder keeps it, and is held
// until the owner goes.
class OwnLockFile {
  public:
    OwnLockFile() = default;
    OwnLockFile(const OwnLockFile &) = delete;
    OwnLockFile &operator=(const OwnLockFile &) = delete;
    ~OwnLockFile();

    // appliancePath: "/tmp/lock/<name>". LOCK on failure. A change that a killed holder of the lock
    // left is completed first (change.h).
    Status take(const char *appliancePath);
    // The same, trying for up to seconds instead of waiting as long as the holder keeps it.
    Status take(const char *appliancePath, int seconds);

  private:
    Status takeWith(const char *appliancePath, int seconds);

    io::Descriptor file_;
    std::string name_;
};

} // namespace orva
