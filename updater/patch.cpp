// Carrying out the plan on a RedBoot flash: save every partition under "b@ckup", write the planned
// partitions (moving them and rewriting their FIS entries), and write the saved partitions back with
// their earlier geometry when the update fails. The copies are made by "/bin/dd" through the shell.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvamanutil/flash.h"
#include "updater/commands.h"
#include "updater/paths.h"
#include "updater/run_record.h"
#include "updater/update_run.h"

namespace orva::updater {
namespace {

constexpr const char *kSource = "updater";

// The size of a file, or -1 when it does not exist.
int64_t fileSize(const HostPath &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

MTDFISUPDATE fisUpdate(std::string_view name, uint32_t start, uint32_t size, uint32_t dataLength) {
    MTDFISUPDATE record{};
    std::memcpy(record.szName, name.data(), std::min(name.size(), sizeof record.szName - 1));
    record.ulFlashBase = start;
    record.ulSize = size;
    record.ulDataLength = dataLength;
    return record;
}

// One partition as it is to be written: its name, place, size and data length, and the image.
struct PartitionWrite {
    std::string name;
    uint32_t start;
    uint32_t size;
    uint32_t dataLength;
    HostPath source;
};

// Moves the partition's window to its place and size, erases it, copies the image in and gives its
// FIS entry the new values; 0 or -1. The patch and the rollback differ only in what they write and in
// how they log the copy.
int rewritePartition(const char *fn, const PartitionWrite &write, bool rollback) {
    const char *device = SzUPDTGetDeviceByName(write.name.c_str());
    if (device == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get device path", fn, __LINE__);
        return -1;
    }
    if (ORVAMTDModifyPartitionSize(device, write.start, write.size) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAMTDModifyPartitionSize() fail", fn);
        return -1;
    }
    ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDErasePartition(%s)...", kSource, __LINE__, fn, device);
    if (ORVAMTDErasePartition(device) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAMTDErasePartition() fail", fn);
        return -1;
    }
    std::string command = ddCommand(write.source, hostPath(device), false);
    if (rollback)
        ORVA_SYSLOG_ERR("%s(%d): command=[%s]", fn, __LINE__, command.c_str());
    else
        ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
    if (execute(command.c_str()) != 0) return -1;
    MTDFISUPDATE update = fisUpdate(write.name, write.start, write.size, write.dataLength);
    if (ORVAMTDModifyFISEntry(currentRun().fisDevice.c_str(), &update) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAMTDModifyFISEntry() fail", fn);
        return -1;
    }
    return 0;
}

// The FIS directory of a known board whose directory was found broken, as its boot code expects it.
std::vector<unsigned char> fisTemplate() {
    struct Row {
        const char *name;
        uint32_t address, size, dataLength;
    };
    const Row rows[] = {
        {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},        {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
        {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},          {"vendor", 0xFFED0000, 0x10000, 0x10000},
        {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600}};
    std::vector<unsigned char> bytes(std::size(rows) * flash::kFisEntrySize, 0);
    unsigned char *raw = bytes.data();
    for (const auto &row : rows) {
        FISENTRY entry{};
        std::memcpy(entry.szName, row.name, std::strlen(row.name));
        entry.ulFlashBase = entry.ulMemBase = row.address;
        entry.ulSize = row.size;
        entry.ulDataLength = row.dataLength;
        flash::encodeFisEntry(entry, raw);
        raw += flash::kFisEntrySize;
    }
    return bytes;
}

// Unlocks and erases the directory device and writes the template; the caller locks it again.
int writeDirectoryTemplate(const char *device) {
    static const char *const fn = "RecoverFISDirTable_M20QPlus_V284";
    const std::vector<unsigned char> bytes = fisTemplate();
    if (ORVAMTDUnlockPartition(device) != 0) {
        ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDUnlockPartition(%s) fail", kSource, __LINE__, fn, device);
        return -1;
    }
    if (ORVAMTDErasePartition(device) != 0) {
        ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDErasePartition(%s) fail", kSource, __LINE__, fn, device);
        return -1;
    }
    return flash::writeDevice(kSource, fn, device, bytes.data(), bytes.size());
}

} // namespace

int lockAll(bool lock) {
    static const char *const fn = "UPDTLockAll";
    const UpdateRun &run = currentRun();
    for (int i = 0; i <= UPDT_MAX_PATCH && run.partDevice[i].szName != nullptr; ++i) {
        const PARTDEVICE &part = run.partDevice[i];
        if (sameName(part.szName, "RedBoot Config") || sameName(part.szName, "FIS Directory")) continue;
        if (lock) {
            if (ORVAMTDLockPartition(part.szDevice) != 0) {
                ORVA_SYSLOG_ERR("%s: ORVAMTDLockPartition(%s) fail", fn, part.szDevice);
                return -1;
            }
        } else if (ORVAMTDUnlockPartition(part.szDevice) != 0) {
            ORVA_SYSLOG_ERR("%s: ORVAMTDUnlockPartition(%s) fail", fn, part.szDevice);
            return -1;
        }
    }
    return 0;
}

int backupOldPartitions(const FISENTRY *entries, int count) {
    static const char *const fn = "UPDTBackupOldPartition";
    if (entries == nullptr || count <= 0) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
        return -1;
    }
    const HostPath backup = backupDirectory();
    std::string command =
        removeTreeCommand(backup) + "; " + tool("/bin/mkdir") + " -p " + shellQuote(backup.str());
    ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
    if (execute(command.c_str()) != 0) return -1;

    for (int i = 0; i < count; ++i) {
        std::string name = fisName(entries[i]);
        const char *device = SzUPDTGetDeviceByName(name.c_str());
        if (device == nullptr) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get device path", fn, __LINE__);
            return -1;
        }
        const HostPath saved = savedImage(name);
        command = ddCommand(hostPath(device), saved, true);
        ORVA_SYSLOG_ERR("%s(%d): command=[%s]", fn, __LINE__, command.c_str());
        if (execute(command.c_str()) != 0) return -1;
        // The saved images are the only copy of the old partitions once the first one is erased:
        // each must be whole and on the disk before the patch begins.
        if (!syncPath(saved)) {
            ORVA_SYSLOG_ERR("%s(%d): fail to sync [%s], errno = %d", fn, __LINE__, saved.c_str(), errno);
            return -1;
        }
        int64_t savedSize = fileSize(saved);
        if (savedSize != static_cast<int64_t>(entries[i].ulSize)) {
            ORVA_SYSLOG_ERR("%s(%d): [%s] holds %" PRId64 " bytes, the partition %u", fn, __LINE__,
                            saved.c_str(), savedSize, entries[i].ulSize);
            return -1;
        }
        UPDTSetProgress('P', 30 + 5 * i);
    }
    if (!syncPath(backup)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to sync [%s], errno = %d", fn, __LINE__, backup.c_str(), errno);
        return -1;
    }
    return 0;
}

int doPatch(const FISENTRY *entries, int count) {
    static const char *const fn = "UPDTDoPatch";
    if (entries == nullptr || count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
        return -1;
    }
    UpdateRun &run = currentRun();
    if (BlUPDTNeedResize(run.patchInfo, run.patchCount)) {
        ORVA_SYSLOG_ERR("%s(%d): NEED RESIZE THE PARTITION", fn, __LINE__);
        if (ErrUPDTAdjustPartitionSize(run.patchInfo, run.patchCount) == -1) {
            ORVA_SYSLOG_ERR("%s(%d): fail to resize", fn, __LINE__);
            return -1;
        }
    }
    const int n = patchRecords(run.patchInfo, run.patchCount);
    if (run.groupUpdate) {
        for (int c = 0; c < n; ++c) {
            const PATCHINFO &record = run.patchInfo[c];
            if (record.fUpdate && !pathExists(packageFile(record.szFileName))) {
                ORVA_SYSLOG_ERR("%s(%d): failed to update. [%s] does not exist", fn, __LINE__,
                                record.szFileName);
                return -1;
            }
        }
    }

    // Every source is settled before the first partition is unlocked: the package's image, or for a
    // partition that the plan only moved, its saved image - cut to the new size when the partition
    // gave blocks away.
    std::vector<HostPath> sources(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
        const PATCHINFO &record = run.patchInfo[c];
        if (!record.fUpdate) continue;
        if (!settleSource(fn, record.szFileName, record.szPartName, record.ulSize,
                          sources[static_cast<size_t>(c)]))
            return -1;
    }

    if (!run.groupUpdate) {
        std::vector<std::string> written;
        for (int c = 0; c < n; ++c) {
            // The configuration area is written too, for the reinstall flag: it is erased and written
            // back, so a run cut short between the two needs its saved image as much as the plan's.
            if (run.patchInfo[c].fUpdate || sameName(run.patchInfo[c].szPartName, "orvacfg"))
                written.emplace_back(run.patchInfo[c].szPartName);
        }
        if (writeRunRecord(false, entries, count, written) != 0) return -1;
    }
    if (lockAll(false) != 0) {
        ORVA_SYSLOG_ERR("%s: UPDTUnlockAllPartition() fail", fn);
        return -1;
    }
    for (int c = 0; c < n; ++c) {
        const PATCHINFO &record = run.patchInfo[c];
        if (!record.fUpdate) {
            ORVA_SYSLOG_ERR("%s: skip updating [%s]", fn, record.szPartName);
            continue;
        }
        PartitionWrite write{record.szPartName, record.ulStart, record.ulSize, record.ulDataLen,
                             sources[static_cast<size_t>(c)]};
        if (rewritePartition(fn, write, false) != 0) return -1;
        UPDTSetProgress('P', 65 + 5 * c);
        ORVA_SYSLOG_ERR("%s: Finish updating [%s]", fn, record.szPartName);
    }
    return 0;
}

int rollBack(const FISENTRY *entries, int count) {
    static const char *const fn = "UPDTRollBack";
    if (entries == nullptr || count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
        return -1;
    }
    if (lockAll(false) != 0) {
        ORVA_SYSLOG_ERR("%s: UPDTUnlockAllPartition() fail", fn);
        return -1;
    }
    const UpdateRun &run = currentRun();
    const int n = patchRecords(run.patchInfo, run.patchCount);
    for (int c = 0; c < n; ++c) {
        const PATCHINFO &record = run.patchInfo[c];
        if (!record.fUpdate) {
            ORVA_SYSLOG_ERR("%s: skip recoverying [%s]", fn, record.szPartName);
            continue;
        }
        int idx = GetIdxByName(record.szPartName, entries, count);
        if (idx < 0) {
            ORVA_SYSLOG_ERR("%s(%d): get idx of partition %d [%s] fail", fn, __LINE__, c, record.szPartName);
            return -1;
        }
        const FISENTRY &entry = entries[idx];
        std::string name = fisName(entry);
        // The geometry and data length of before the patch, and the saved image.
        PartitionWrite write{name, entry.ulFlashBase, entry.ulSize, entry.ulDataLength, savedImage(name)};
        if (rewritePartition(fn, write, true) != 0) return -1;
    }
    return 0;
}

int restoreRedBoot(const RunRecord &record) {
    static const char *const fn = "UPDTRecoverInterruptedRun";
    if (lockAll(false) != 0) {
        ORVA_SYSLOG_ERR("%s: UPDTUnlockAllPartition() fail", fn);
        return -1;
    }
    for (const auto &name : record.written) {
        for (const auto &entry : record.table) {
            if (!sameName(fisName(entry), name)) continue;
            PartitionWrite write{fisName(entry), entry.ulFlashBase, entry.ulSize, entry.ulDataLength,
                                 savedImage(fisName(entry))};
            if (rewritePartition(fn, write, true) != 0) return -1;
            break;
        }
    }
    return 0;
}

int recoverFisDirectory() {
    const std::string device = currentRun().fisDevice;
    // The directory device is locked again whatever happens before.
    ScopeExit relock([&] {
        ErrnoKeeper keep;
        ORVAMTDLockPartition(device.c_str());
    });
    return writeDirectoryTemplate(device.c_str());
}

} // namespace orva::updater

using namespace orva::updater;

extern "C" {

int UPDTLockAll(int lock) {
    return ORVA_C_EDGE(-1, lockAll(lock == 1));
}

int UPDTUnlockAllPartition(void) {
    return ORVA_C_EDGE(-1, lockAll(false));
}

int UPDTLockAllPartition(void) {
    return ORVA_C_EDGE(-1, lockAll(true));
}

int UPDTBackupOldPartition(FISENTRY *entries, int count) {
    return ORVA_C_EDGE(-1, backupOldPartitions(entries, count));
}

int UPDTDoPatch(FISENTRY *entries, int count) {
    return ORVA_C_EDGE(-1, doPatch(entries, count));
}

int UPDTRollBack(FISENTRY *entries, int count) {
    return ORVA_C_EDGE(-1, rollBack(entries, count));
}

int RecoverFISDirTable_M20QPlus_V284(void) {
    return ORVA_C_EDGE(-1, recoverFisDirectory());
}

} // extern "C"
