// The USB-backup status record: 64 bytes of System V shared memory under one System V semaphore,
// shared by the hot-plug programs, the management interface and the backup task. The words are
// kept as the processor stores them; nothing here decodes them beyond the status bits.
#include "sdk/orvadisk/status_record.h"

#include <orva/error.h>
#include <orva/usbbkp.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sem.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "platform/sysv_ipc.h"

namespace orva::usbbkp {
namespace {

static_assert(sizeof(ORVAUSBBKPINFO) == 64, "the record is 64 bytes in shared memory");
static_assert(offsetof(ORVAUSBBKPINFO, ulStatus) == 0);
static_assert(offsetof(ORVAUSBBKPINFO, ulTaskData1) == 4);
static_assert(offsetof(ORVAUSBBKPINFO, ulTaskData2) == 8);
static_assert(offsetof(ORVAUSBBKPINFO, ulTaskData3) == 12);
static_assert(offsetof(ORVAUSBBKPINFO, szDevName) == 16);
static_assert(offsetof(ORVAUSBBKPINFO, ulTaskData4) == 24);
static_assert(offsetof(ORVAUSBBKPINFO, reserved) == 28);

constexpr size_t kRecordBytes = sizeof(ORVAUSBBKPINFO);
constexpr int kLockAttempts = 7;
constexpr int kOperationGet = 1;
constexpr int kOperationSet = 2;
constexpr int kOperationReset = 3;

// The fields a set copies, by mask bit.
struct Field {
    unsigned int bit;
    size_t offset;
    size_t size;
};
constexpr Field kFields[] = {
    {0x01, offsetof(ORVAUSBBKPINFO, ulStatus), 4},    {0x02, offsetof(ORVAUSBBKPINFO, ulTaskData1), 4},
    {0x04, offsetof(ORVAUSBBKPINFO, ulTaskData2), 4}, {0x08, offsetof(ORVAUSBBKPINFO, ulTaskData3), 4},
    {0x10, offsetof(ORVAUSBBKPINFO, szDevName), 8},   {0x20, offsetof(ORVAUSBBKPINFO, ulTaskData4), 4},
};
constexpr unsigned int kNameBit = 0x10;

// Raises the value from 0 to 1 in one atomic step, or fails with EAGAIN when it is not 0: neither a
// release nor the recovery of a dead holder can ever push the value above 1.
int raiseFromZero(int id) {
    sembuf operations[2] = {{0, 0, IPC_NOWAIT}, {0, 1, IPC_NOWAIT}};
    return platform::semaphoreOperate(id, operations, 2);
}

// The semaphore's id, created with the value 1 by the first caller. IPC_EXCL makes exactly one
// creator set the value, so a second first-time caller never frees a lock that is already held.
int semaphoreId() {
    int id = platform::semaphoreGet(kSemaphoreKey, 1, 0);
    if (id >= 0) return id;
    if (errno != ENOENT) {
        ORVA_SYSLOG_ERR("Failed to get the semaphore [%d].\n", errno);
        return -1;
    }
    ORVA_SYSLOG_ERR("First time create the semaphore.\n");
    id = platform::semaphoreGet(kSemaphoreKey, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) {
        // Another first caller won; it sets the value, and until then the tries below wait.
        id = platform::semaphoreGet(kSemaphoreKey, 1, 0);
        if (id < 0) ORVA_SYSLOG_ERR("Failed to get the semaphore [%d].\n", errno);
        return id;
    }
    if (id < 0) {
        ORVA_SYSLOG_ERR("Failed to create the semaphore [%d].\n", errno);
        return -1;
    }
    if (platform::semaphoreControl(id, 0, SETVAL, 1) != 0) {
        ErrnoKeeper keep;
        platform::semaphoreControl(id, 0, IPC_RMID);
        return -1;
    }
    return id;
}

// Recoverers of this library take turns through a file lock, and each looks again at the value
// and the last user once its turn has come: a process that freed the dead holder's lock (and
// maybe took it since) has become the last user, so the lock is freed once.
class RecoveryTurn {
  public:
    RecoveryTurn()
        : fd_(::open(hostPath(kRecoveryLock).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (fd_ >= 0) io::flockRetrying(fd_, LOCK_EX);
    }
    ~RecoveryTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    RecoveryTurn(const RecoveryTurn &) = delete;
    RecoveryTurn &operator=(const RecoveryTurn &) = delete;

  private:
    static constexpr char kRecoveryLock[] = "/tmp/usbbkpinfo.recover";
    int fd_;
};

// Frees a lock whose holder has died inside the locked section (no SEM_UNDO: its 0 stays).
bool recoverDeadHolder(int id) {
    const int value = platform::semaphoreControl(id, 0, GETVAL);
    if (value < 0) {
        ORVA_SYSLOG_ERR("Failed to get semaphore value.(%d).", errno);
        return false;
    }
    const int holder = platform::semaphoreControl(id, 0, GETPID);
    if (holder < 0) {
        ORVA_SYSLOG_ERR("Failed to get last process id which called semctl.(%d).", errno);
        return false;
    }
    if (value != 0 || platform::semaphoreUserAlive(holder)) return false;
    RecoveryTurn turn;
    if (platform::semaphoreControl(id, 0, GETVAL) != 0 ||
        platform::semaphoreControl(id, 0, GETPID) != holder) {
        return false;
    }
    if (raiseFromZero(id) != 0) {
        if (errno != EAGAIN) ORVA_SYSLOG_ERR("Failed to release semaphore(%d)", errno);
        return false;
    }
    return true;
}

// Seven non-blocking tries one after the other, a dead holder recovered between two of them: a
// caller gives up at once while a live process holds the record.
bool lock(int id) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        sembuf take = {0, -1, IPC_NOWAIT};
        if (platform::semaphoreOperate(id, &take, 1) == 0) return true;
        ORVA_SYSLOG_ERR("Failed to lock semaphore[%d/%d]\n", errno, attempt);
        (void)recoverDeadHolder(id);
    }
    ORVA_SYSLOG_ERR("Exceeded semop error limit.\n");
    return false;
}

void unlock(int id) {
    if (raiseFromZero(id) != 0) ORVA_SYSLOG_ERR("Failed to release semaphore(errno = %d)\n", errno);
}

// Runs body on the record's bytes inside one hold of the semaphore; fresh when this call created
// the segment. LOCK when the semaphore is not had, SYSTEM_CALL when the segment is not.
template <class Body> Status withRecord(Body &&body) {
    const int semaphore = semaphoreId();
    if (semaphore < 0 || !lock(semaphore)) return err::LockFailed;
    bool fresh = false;
    int segment = platform::sharedMemoryGet(kRecordKey, kRecordBytes, 0600);
    if (segment < 0 && errno == ENOENT) {
        segment = platform::sharedMemoryGet(kRecordKey, kRecordBytes, IPC_CREAT | IPC_EXCL | 0600);
        if (segment >= 0) {
            ORVA_SYSLOG_ERR("First time create the shared memory.\n");
            fresh = true;
        } else {
            ORVA_SYSLOG_ERR("Failed to get the shared memory.[%d]*\n", errno);
        }
    }
    if (segment < 0) {
        ORVA_SYSLOG_ERR("Failed to get the shared memory.[%d]\n", errno);
        unlock(semaphore);
        return err::SystemCallFailed;
    }
    void *address = platform::sharedMemoryAttach(segment);
    if (address == nullptr) {
        ORVA_SYSLOG_ERR("Failed to attach the shared memory %d.\n", segment);
        unlock(semaphore);
        return err::SystemCallFailed;
    }
    // An exception out of an edit must not leave the lock held by this live process for good.
    try {
        body(static_cast<unsigned char *>(address), fresh);
    } catch (...) {
        platform::sharedMemoryDetach(address);
        unlock(semaphore);
        throw;
    }
    platform::sharedMemoryDetach(address);
    unlock(semaphore);
    return Status::Ok();
}

// A name fits when it ends within its 8 bytes; a longer one would name another device.
bool nameFits(const ORVAUSBBKPINFO &record) {
    return std::memchr(record.szDevName, '\0', sizeof record.szDevName) != nullptr;
}

Status processShared(PORVAUSBBKPINFO info, int operation, unsigned int mask) {
    if (operation != kOperationGet && operation != kOperationSet && operation != kOperationReset) {
        return err::BadArgument;
    }
    if (info == nullptr && operation != kOperationReset) {
        ORVA_SYSLOG_ERR("%s: parameter error", "ORVAUSBIProcessSharedInfo");
        return err::BadArgument;
    }
    if (operation == kOperationSet && (mask & kNameBit) != 0 && !nameFits(*info)) return err::BadArgument;
    return withRecord([&](unsigned char *record, bool fresh) {
        if (operation == kOperationGet) {
            if (fresh) std::memset(record, 0, kRecordBytes);
            std::memcpy(info, record, kRecordBytes);
        } else if (operation == kOperationSet) {
            const auto *from = reinterpret_cast<const unsigned char *>(info);
            for (const Field &field : kFields) {
                if ((mask & field.bit) == 0) continue;
                if (field.bit == kNameBit) {
                    char name[sizeof info->szDevName] = {};
                    std::memcpy(name, info->szDevName, std::strlen(info->szDevName));
                    std::memcpy(record + field.offset, name, field.size);
                } else {
                    std::memcpy(record + field.offset, from + field.offset, field.size);
                }
            }
        } else {
            std::memset(record + offsetof(ORVAUSBBKPINFO, ulTaskData1), 0, 12);
            std::memset(record + offsetof(ORVAUSBBKPINFO, ulTaskData4), 0,
                        kRecordBytes - offsetof(ORVAUSBBKPINFO, ulTaskData4));
        }
    });
}

} // namespace

Status readRecord(ORVAUSBBKPINFO &record) {
    record = ORVAUSBBKPINFO{};
    return processShared(&record, kOperationGet, 0);
}

Status writeRecord(const ORVAUSBBKPINFO &record, unsigned int mask) {
    ORVAUSBBKPINFO copy = record;
    return processShared(&copy, kOperationSet, mask);
}

Status changeStatus(unsigned int bits, StatusChange how) {
    if (how != StatusChange::Set && how != StatusChange::Clear && how != StatusChange::Assign) {
        return err::BadArgument;
    }
    return updateRecord([&](ORVAUSBBKPINFO &record) {
        if (how == StatusChange::Set) {
            record.ulStatus |= bits;
        } else if (how == StatusChange::Clear) {
            record.ulStatus &= ~bits;
        } else {
            record.ulStatus = bits;
        }
        return true;
    });
}

Status updateRecord(const std::function<bool(ORVAUSBBKPINFO &record)> &edit) {
    return withRecord([&](unsigned char *bytes, bool fresh) {
        ORVAUSBBKPINFO record{};
        if (!fresh) std::memcpy(&record, bytes, kRecordBytes);
        if (edit(record)) {
            std::memcpy(bytes, &record, kRecordBytes);
        } else if (fresh) {
            std::memset(bytes, 0, kRecordBytes);
        }
    });
}

} // namespace orva::usbbkp

using orva::usbbkp::StatusChange;

extern "C" {

int ORVAUSBIProcessSharedInfo(PORVAUSBBKPINFO info, int operation, unsigned int mask) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::processShared(info, operation, mask)));
}

int ORVAUSBGetBackupInfo(PORVAUSBBKPINFO info) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::processShared(info, 1, 0)));
}

int ORVAUSBSetBackupInfoEx(PORVAUSBBKPINFO info, unsigned int mask) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::processShared(info, 2, mask)));
}

int ORVAUSBSetBackupInfo(PORVAUSBBKPINFO info) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::processShared(info, 2, 0xFF)));
}

int ORVAUSBSetBackupInfoStatus(unsigned int bits, int how) {
    return ORVA_C_EDGE(-1,
                       orva::zeroOrFail(orva::usbbkp::changeStatus(bits, static_cast<StatusChange>(how))));
}

int ORVAUSBResetBackupInfo(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbbkp::processShared(nullptr, 3, 0)));
}

} // extern "C"
