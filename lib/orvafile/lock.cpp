// Advisory flock locks on the lock files under "/tmp/lock/", one per shared resource. A request
// takes all the locks it names or none; takes nest within a process through reference counts.
#include <orva/lock.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "base/fileio.h"
#include "base/lock_wait.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/orvafile/change.h"
#include "lib/orvafile/file_state.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

struct LockEntry {
    LockEntry(const char *appliancePath, unsigned lockBit) : path(appliancePath), bit(lockBit) {}

    const char *path;
    unsigned bit;
    io::Descriptor file; // open while this process holds the lock
    int count = 0;
    int operation = 0;

    bool held() const { return static_cast<bool>(file); }
};

// Visited in this order on every take and release; the order is not that of the bits.
std::array<LockEntry, 18> g_locks = {{
    {"/tmp/lock/lock_orvainfo", 0x800},
    {"/tmp/lock/lock_pw", 0x10},
    {"/tmp/lock/lock_gr", 0x20},
    {"/tmp/lock/lock_rc", 0x80},
    {"/tmp/lock/lock_host", 0x100},
    {"/tmp/lock/lock_smb", 0x40},
    {"/tmp/lock/lock_exports", 0x200},
    {"/tmp/lock/lock_nw", 0x400},
    {"/tmp/lock/lock_apple", 0x1000},
    {"/tmp/lock/lock_snmp", 0x2000},
    {"/tmp/lock/lock_win", 0x4000},
    {"/tmp/lock/lock_tapebkp", 0x8000},
    {"/tmp/lock/lock_connect", 0x10000},
    {"/tmp/lock/lock_usbidmap", 0x20000},
    {"/tmp/lock/lock_duseruid", 0x40000},
    {"/tmp/lock/lock_dusergid", 0x80000},
    {"/tmp/lock/lock_fstab", 0x100000},
    {"/tmp/lock/lock_hotswap", 0x200000},
}};

constexpr unsigned kOperationBits = 0xF;
// A timed take tries at once and again after every pause until its seconds are up.
constexpr lockwait::Duration kRetryPause{50000};

// Only a shared or an exclusive lock, blocking or not, is a take; anything else (no mode, both
// modes, LOCK_UN) would be "held" without any lock.
bool isTakeOperation(int operation) {
    int mode = operation & ~LOCK_NB;
    return mode == LOCK_SH || mode == LOCK_EX;
}

// Counting a shared hold as exclusive would let two processes change a file at once.
bool isUpgrade(int heldOperation, int requested) {
    return (heldOperation & LOCK_SH) && (requested & LOCK_EX);
}

// The lock directory must be a real directory: through a symlink, whoever planted it would choose
// where the lock files are created.
Status ensureLockDirectory(struct stat &st) {
    const HostPath dir = hostPath("/tmp/lock");
    if (::lstat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Status::Ok() : Status(err::CreateFailed);
    if (errno != ENOENT) return err::CreateFailed;
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // Another process may have made it in the meantime.
        if (errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
        return err::CreateFailed;
    }
    if (::chmod(dir.c_str(), 0755) != 0) return err::CreateFailed;
    // A directory just made was not checked yet.
    st = {};
    return Status::Ok();
}

Status ensureLockDirectory() {
    struct stat st;
    return ensureLockDirectory(st);
}

// Creates a missing lock file empty; never follows a symlink, never blocks on a planted FIFO.
Status ensureLockFile(const HostPath &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return Status::Ok();
    if (io::injectedFault(io::Op::Open)) return err::OpenFailed;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd) return err::OpenFailed;
    const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    if (!fd.close() || !regular) return err::OpenFailed;
    return Status::Ok();
}

// Opens a lock file to hold a lock on it: read-only, close-on-exec, a regular file only.
io::Descriptor openLockFile(const HostPath &path) {
    if (io::injectedFault(io::Op::Open)) return {};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return {};
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return io::Descriptor(std::move(fd));
}

} // namespace

// Releases one take of every selected lock this process holds; the last take unlocks and closes.
Status releaseLocks(unsigned mask) {
    Status result;
    for (LockEntry &entry : g_locks) {
        if (!(entry.bit & mask) || !entry.held()) continue;
        if (entry.count > 1) {
            --entry.count;
            continue;
        }
        bool ok = io::flockRetrying(entry.file.get(), LOCK_UN) == 0;
        ok = entry.file.close() && ok;
        entry.count = 0;
        entry.operation = 0;
        if (!ok && result.ok()) result = err::UnlockFailed;
    }
    return result;
}

namespace {

enum class Attempt { AllHeld, Busy, Upgrade };

// One pass over the table. Whatever it took is released again unless it took everything.
Attempt attemptLocks(unsigned request) {
    const unsigned wanted = request & ~kOperationBits;
    const int operation = static_cast<int>(request & kOperationBits);
    unsigned taken = 0;
    ScopeExit rollback([&] { (void)releaseLocks(taken); });

    for (LockEntry &entry : g_locks) {
        if (!(entry.bit & wanted)) continue;
        if (entry.held()) {
            if (isUpgrade(entry.operation, operation)) return Attempt::Upgrade;
            ++entry.count;
            taken |= entry.bit;
            continue;
        }
        io::Descriptor file = openLockFile(hostPath(entry.path));
        if (!file) continue; // not held: this attempt fails
        if (io::flockRetrying(file.get(), operation) != 0) break;
        entry.file = std::move(file);
        entry.count = 1;
        entry.operation = operation;
        taken |= entry.bit;
    }
    if (taken != wanted) return Attempt::Busy;
    rollback.dismiss();
    return Attempt::AllHeld;
}

// The lock directory as it was when every lock file in it was last found a regular file. Adding,
// removing or replacing a lock file changes the directory's modification time, so while the
// directory shows the same state the files need no new look. A state as young as a clock tick is
// not kept: a change within the same tick would not show.
struct CheckedDirectory {
    HostPath path;
    filestate::FileState state;
};
std::optional<CheckedDirectory> g_checked;

Status initLocks() {
    struct stat st;
    if (Status s = ensureLockDirectory(st); !s.ok()) return s;
    const HostPath dir = hostPath("/tmp/lock");
    const filestate::FileState state(st);
    if (g_checked && g_checked->path == dir && g_checked->state == state) return Status::Ok();
    g_checked.reset();
    for (const LockEntry &entry : g_locks)
        if (Status s = ensureLockFile(hostPath(entry.path)); !s.ok()) return s;
    if (st.st_ino != 0 && filestate::settled(state)) g_checked = CheckedDirectory{dir, state};
    return Status::Ok();
}

} // namespace

// Closes the lock files not selected by keep, without unlocking; kept ones count one take.
Status closeLockFiles(unsigned keep) {
    Status result;
    for (LockEntry &entry : g_locks) {
        if (entry.held() && (entry.bit & keep)) {
            entry.count = 1;
            continue;
        }
        if (entry.held() && !entry.file.close() && result.ok()) result = err::UnlockFailed;
        entry.count = 0;
        entry.operation = 0;
    }
    return result;
}

namespace {

// The own lock files this process holds ("/tmp/lock/lock_crontab"), each once.
std::vector<std::string> g_ownLocks;

// Everything this process holds exclusively: whoever holds a lock exclusively completes the change
// that a killed holder left under it.
change::Locks heldExclusively() {
    change::Locks held;
    for (const LockEntry &entry : g_locks)
        if (entry.held() && (entry.operation & LOCK_EX)) held.bits |= entry.bit;
    held.own = g_ownLocks;
    return held;
}

} // namespace

Status takeLocks(unsigned request, int seconds) {
    if (Status s = initLocks(); !s.ok()) return s;
    if (seconds < 0 || !isTakeOperation(static_cast<int>(request & kOperationBits))) return err::LockFailed;
    const long long attempts = seconds == 0 ? 1 : 20LL * seconds + 1;
    for (long long i = 0; i < attempts; ++i) {
        if (i > 0) lockwait::pause(kRetryPause);
        switch (attemptLocks(request)) {
        case Attempt::AllHeld:
            if (request & LOCK_EX) {
                if (Status s = change::completePending(heldExclusively()); !s.ok()) {
                    (void)releaseLocks(request & ~kOperationBits);
                    return s;
                }
            }
            return Status::Ok();
        case Attempt::Upgrade:
            return err::LockFailed;
        case Attempt::Busy:
            break;
        }
    }
    return err::LockFailed;
}

} // namespace orva

extern "C" {

ORVA_API int ErrOLIBFileLockInit(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::initLocks()));
}

ORVA_API int ErrOLIBFileLock(unsigned int request, int seconds) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::takeLocks(request, seconds)));
}

ORVA_API int OLIBErrOLIBFileUnlock(unsigned int mask) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::releaseLocks(mask)));
}

ORVA_API int OLIBFileLockCloseAll(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::closeLockFiles(0)));
}

ORVA_API int OLIBFileLockCloseOthers(unsigned int mask) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::closeLockFiles(mask)));
}

} // extern "C"

namespace orva {

OwnLockFile::~OwnLockFile() {
    if (name_.empty()) return;
    auto it = std::find(g_ownLocks.begin(), g_ownLocks.end(), name_);
    if (it != g_ownLocks.end()) g_ownLocks.erase(it);
}

Status OwnLockFile::take(const char *appliancePath) {
    return takeWith(appliancePath, -1);
}

Status OwnLockFile::take(const char *appliancePath, int seconds) {
    return takeWith(appliancePath, seconds < 0 ? 0 : seconds);
}

// seconds < 0: wait as long as the holder keeps the lock.
Status OwnLockFile::takeWith(const char *appliancePath, int seconds) {
    const HostPath path = hostPath(appliancePath);
    if (!ensureLockDirectory().ok() || !ensureLockFile(path).ok()) return err::LockFailed;
    io::Descriptor file = openLockFile(path);
    if (!file) return err::LockFailed;
    if (seconds < 0) {
        if (io::flockRetrying(file.get(), LOCK_EX) != 0) return err::LockFailed;
    } else {
        const long long attempts = seconds == 0 ? 1 : 20LL * seconds + 1;
        bool held = false;
        for (long long i = 0; i < attempts && !held; ++i) {
            if (i > 0) lockwait::pause(kRetryPause);
            held = io::flockRetrying(file.get(), LOCK_EX | LOCK_NB) == 0;
        }
        if (!held) return err::LockFailed;
    }
    file_ = std::move(file);
    name_ = appliancePath;
    g_ownLocks.push_back(name_);
    if (Status s = change::completePending(heldExclusively()); !s.ok()) {
        file_.close();
        g_ownLocks.pop_back();
        name_.clear();
        return s;
    }
    return Status::Ok();
}

} // namespace orva
