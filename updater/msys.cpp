// The flash update of a DiskOnChip board: the driver on "/dev/mtd0" keeps eight partitions laid out
// one after another, and a partition can only grow by formatting the chip and partitioning it anew.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvamanutil/flash.h"
#include "updater/commands.h"
#include "updater/paths.h"
#include "updater/run_end.h"
#include "updater/run_record.h"
#include "updater/update_run.h"
#include "updater/updater.h"

namespace orva::updater {
namespace {

// Runs a whole update from msysUpdate: it reads the driver's table into a FISENTRY list, plans the
// new sizes against it, saves the old partitions unless this is a group update, writes the images
// with dd, and writes the saved ones back when a later step fails. The plan is shared through
// currentRun().patchInfo, where index i means the same partition as in the list and in the device
// path. The list is filled before anything is written and not changed afterwards, so it is also
// the rollback's description of the old layout. restoreMsys does the same write-back for an
// interrupted run, working from its run record instead.
constexpr uint32_t kUnitSize = flash::kMsysUnitSize;
constexpr uint32_t kChipUnits = flash::kMsysChipUnits;
constexpr int kPartitions = flash::kMsysPartitions;

std::string devicePath(int index) {
    return "/dev/mtd" + std::to_string(index);
}

// Rounds up, so a partly filled unit counts as a whole one: 0 bytes give 0 units, 1 byte gives 1,
// and kUnitSize + 1 bytes give 2. The result is cut to 32 bits, which suits the 32-bit partition
// sizes passed here.
uint32_t unitsFor(uint64_t bytes) {
    return static_cast<uint32_t>((bytes + kUnitSize - 1) / kUnitSize);
}

// The patch records that pair with the chip's partitions: the eight-partition table.
int chipRecords(int count) {
    // The smaller of the two counts is the limit, so a caller's short list also limits how much of
    // the patch table is considered.
    const UpdateRun &run = currentRun();
    return patchRecords(run.patchInfo, std::min(count, run.patchCount));
}

std::string ddToPartition(const HostPath &source, int index) {
    return ddCommand(source, hostPath(devicePath(index)), true);
}

// Rewrites the chip with eight partitions of these unit counts.
int formatChip(const char *function, const uint32_t *units) {
    if (UPDTMSysFormat(units, kPartitions) == 0) return 0;
    ORVA_SYSLOG_ERR("%s(%d): fail to resize", function, __LINE__);
    return -1;
}

} // namespace

// Fills list, which must have room for eight entries, and returns 8 or -1. The driver's table
// gives only a size and a data length per partition, so names come from the patch table by index
// and addresses are worked out here. That is why the patch table must already hold eight records.
int msysGetPartitionInfo(FISENTRY *list) {
    const UpdateRun &run = currentRun();
    if (list == nullptr || chipRecords(kPartitions) != kPartitions) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", "UPDTMSysGetPartitionInfo", __LINE__);
        return -1;
    }
    platform::MsysTable table{};
    if (flash::msysReadTable("UPDTMSysGetPartitionInfo", table) != 0) return -1;
    uint32_t address = 0;
    for (int i = 0; i < kPartitions; ++i) {
        FISENTRY &entry = list[i];
        std::memset(&entry, 0, sizeof entry);
        // The entry was zeroed just before and the copy stops one byte short, so a name that is
        // too long is cut but still terminated.
        std::strncpy(entry.szName, run.patchInfo[i].szPartName, sizeof entry.szName - 1);
        entry.ulFlashBase = address;
        entry.ulMemBase = address;
        entry.ulSize = table.entry[i][0];
        entry.ulDataLength = table.entry[i][1];
        // Each partition starts where the previous one ends: sizes 0x20000 and 0x100000 put the
        // first three starts at 0, 0x20000 and 0x120000.
        address += entry.ulSize;
    }
    return kPartitions;
}

// Turns the old layout into the plan that msysDoPatch carries out, so it has to run first. It
// still records the old starts and sizes; a shortage shows only as a negative nBalance. The plan
// is refused when all partitions together need more units than the chip has, whatever the single
// balances are.
int msysInitPatchInfo(const FISENTRY *list, int count) {
    const char *self = "UPDTMSysInitPatchInfo";
    if (list == nullptr || count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", self, __LINE__);
        return -1;
    }
    UpdateRun &run = currentRun();
    run.eraseBlockSize = kUnitSize;
    ORVA_SYSLOG_ERR("Available flash units = %d blocks, eraseblock = %d bytes", static_cast<int>(kChipUnits),
                    static_cast<int>(kUnitSize));
    // Image sizes are 64-bit: a huge file must be refused by the sum, not wrap around.
    uint64_t total = 0;
    int records = chipRecords(count);
    for (int a = 0; a < records; ++a) {
        PATCHINFO &patch = run.patchInfo[a];
        const FISENTRY &entry = list[a];
        uint64_t dataLength;
        if (!planDataLength(self, patch.szFileName, entry.ulDataLength, dataLength, patch.fUpdate)) return -1;
        // Rounds up in 64 bits instead of calling unitsFor, whose 32-bit result could wrap for a
        // huge image and let it pass the total check.
        uint64_t needed = (dataLength + kUnitSize - 1) / kUnitSize;
        patch.ulStart = entry.ulFlashBase;
        patch.ulSize = entry.ulSize;
        // The stored length is capped at the 32-bit maximum; the check on the total does not
        // depend on it, as it adds up needed.
        patch.ulDataLen = static_cast<uint32_t>(std::min<uint64_t>(dataLength, UINT32_MAX));
        // Units held minus units needed: a partition of 10 units whose data takes 12 gets -2, and
        // one whose data takes 7 gets 3.
        int64_t balance = static_cast<int64_t>(entry.ulSize / kUnitSize) - static_cast<int64_t>(needed);
        // The lower bound keeps an enormous shortage negative, where a plain cast could turn it
        // into a surplus.
        patch.nBalance = static_cast<int32_t>(std::max<int64_t>(balance, INT32_MIN));
        patch.nBlockAdded = 0;
        ORVA_SYSLOG_ERR("PATCHINFO: [%s] [%s] start=0x%08X size=0x%08X datalen=0x%08" PRIX64
                        " blocks=%" PRIu64 " balance=%d update=%d",
                        patch.szPartName, patch.szFileName, patch.ulStart, patch.ulSize, dataLength, needed,
                        patch.nBalance, patch.fUpdate);
        total += needed;
    }
    if (total > kChipUnits) {
        ORVA_SYSLOG_ERR("%s(%d): the binary size exceeds flash size limit(total = %d blocks)", self, __LINE__,
                        static_cast<int>(std::min<uint64_t>(total, INT32_MAX)));
        return -1;
    }
    return 0;
}

int msysFormat(const uint32_t *counts, int count) {
    const char *self = "UPDTMSysFormat";
    if (counts == nullptr || count != kPartitions) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", self, __LINE__);
        return -1;
    }
    uint32_t units[kPartitions];
    std::memcpy(units, counts, sizeof units);
    return flash::msysFormat(self, units);
}

// The caller must pass *repartitioned as 0: it is only ever set to 1 here, and the write loop
// reads it. Its value counts even when -1 is returned, because the rollback needs it to know
// whether the old layout must be formatted back.
int msysDoPatch(const FISENTRY *list, int count, int *repartitioned) {
    const char *self = "UPDTMSysDoPatch";
    if (list == nullptr || count < 1 || repartitioned == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", self, __LINE__);
        return -1;
    }
    UpdateRun &run = currentRun();
    int records = chipRecords(count);
    const bool repartition = BlUPDTNeedResize(run.patchInfo, run.patchCount) != 0;
    if (repartition) {
        ORVA_SYSLOG_ERR("%s(%d): NEED RE-PARTITION!!", self, __LINE__);
        // Formatting erases the whole chip; without saved images every partition must come from the
        // package.
        if (run.groupUpdate) {
            for (int i = 0; i < records; ++i) {
                if (!pathExists(packageFile(run.patchInfo[i].szFileName))) {
                    ORVA_SYSLOG_ERR("%s(%d): failed to update. [%s] does not exist", self, __LINE__,
                                    run.patchInfo[i].szFileName);
                    return -1;
                }
            }
        }
        // Has to come before the sources are settled and the units counted, since both read ulSize
        // from the adjusted plan.
        if (ErrUPDTAdjustPartitionSize(run.patchInfo, run.patchCount) == -1) {
            ORVA_SYSLOG_ERR("%s(%d): fail to resize", self, __LINE__);
            return -1;
        }
    }

    // Every source is settled before the chip is formatted or written: the package's image, or the
    // saved image cut to the partition's new size.
    std::vector<HostPath> sources(static_cast<size_t>(records));
    std::vector<std::string> written;
    for (int i = 0; i < records; ++i) {
        const PATCHINFO &patch = run.patchInfo[i];
        // Without a re-partition only the partitions marked for update get a source, and the
        // others keep an empty path. The write loop skips those same ones, so an empty path never
        // reaches dd.
        if (!repartition && patch.fUpdate != 1) continue;
        if (!settleSource(self, patch.szFileName, fisName(list[i]), patch.ulSize,
                          sources[static_cast<size_t>(i)]))
            return -1;
        written.emplace_back(patch.szPartName);
    }
    // The record is written before the first destructive step, so that a run cut short after this
    // point can be restored from it. A group update has no saved images to restore from and writes
    // none.
    if (!run.groupUpdate && writeRunRecord(true, list, records, written) != 0) return -1;

    if (repartition) {
        uint32_t units[kPartitions] = {};
        for (int i = 0; i < records; ++i)
            units[i] = unitsFor(run.patchInfo[i].ulSize);
        // Set before the requests: a format that erased the chip and then failed to partition it must
        // be undone by the rollback's own format too.
        *repartitioned = 1;
        if (formatChip(self, units) != 0) return -1;
    }
    for (int i = 0; i < records; ++i) {
        const PATCHINFO &patch = run.patchInfo[i];
        if (!*repartitioned && patch.fUpdate != 1) {
            ORVA_SYSLOG_ERR("%s: skip updating [%s]", self, patch.szPartName);
            continue;
        }
        std::string command = ddToPartition(sources[static_cast<size_t>(i)], i);
        ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
        // Stops at the first failed copy, leaving earlier partitions new and later ones old, or
        // empty after a format; the caller has to roll back.
        if (execute(command.c_str()) != 0) return -1;
        // Eight partitions take the progress from 65 for index 0 to 100 for index 7.
        UPDTSetProgress('P', 65 + 5 * i);
        ORVA_SYSLOG_ERR("%s: Finish updating [%s]", self, patch.szPartName);
    }
    return 0;
}

// The driver keeps its table across a reboot: the chip is formatted again only when the cut-short run
// had re-partitioned it. Data lengths are no test of that, as every write sets them anew.
int restoreMsys(const RunRecord &record) {
    static const char *const fn = "UPDTRecoverInterruptedRun";
    platform::MsysTable table{};
    if (flash::msysReadTable(fn, table) != 0) return -1;
    bool sameUnits = true;
    uint32_t units[kPartitions] = {};
    for (int i = 0; i < kPartitions; ++i) {
        units[i] = unitsFor(record.table[static_cast<size_t>(i)].ulSize);
        // One differing size is enough to format the chip again, since the start of every later
        // partition depends on it.
        sameUnits = sameUnits && table.entry[i][0] == record.table[static_cast<size_t>(i)].ulSize;
    }
    if (!sameUnits && formatChip(fn, units) != 0) return -1;
    for (int i = 0; i < kPartitions; ++i) {
        std::string command = ddToPartition(savedImage(fisName(record.table[static_cast<size_t>(i)])), i);
        ORVA_SYSLOG_ERR("%s(%d): command=[%s]", fn, __LINE__, command.c_str());
        if (execute(command.c_str()) != 0) return -1;
    }
    return 0;
}

// The list must be the one read before the patch, as its sizes are the old ones. Every partition
// is written back, not just the updated ones, because a format would have erased them all.
int msysRollBack(const FISENTRY *list, int count, int repartitioned) {
    const char *self = "UPDTMSysRollBack";
    if (list == nullptr || count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error ", self, __LINE__);
        return -1;
    }
    const UpdateRun &run = currentRun();
    int records = chipRecords(count);
    if (repartitioned == 1) {
        uint32_t units[kPartitions] = {};
        for (int i = 0; i < records; ++i)
            units[i] = unitsFor(list[i].ulSize);
        // The format comes before the copies: done later it would erase them, and left out, the
        // old images would go into partitions of the new sizes.
        if (formatChip(self, units) != 0) return -1;
    }
    for (int i = 0; i < records; ++i) {
        std::string command = ddToPartition(savedImage(fisName(list[i])), i);
        ORVA_SYSLOG_ERR("%s(%d): command=[%s]", self, __LINE__, command.c_str());
        if (execute(command.c_str()) != 0) return -1;
        UPDTSetProgress('P', 65 + 5 * i);
        ORVA_SYSLOG_ERR("%s: Finish updating [%s]", self, run.patchInfo[i].szPartName);
    }
    return 0;
}

int msysUpdate(char *stage) {
    const char *self = "UPDTMSysUpdate";
    UpdateRun &run = currentRun();
    char ownStage = 'A';
    // A caller that does not follow the stage may pass null; the letter then goes to a local
    // variable and the code below needs no further checks.
    if (stage == nullptr) stage = &ownStage;
    FISENTRY list[kPartitions];
    std::memset(list, 0, sizeof list);

    *stage = 'P';
    UPDTSetProgress(*stage, 0);
    int count = msysGetPartitionInfo(list);
    if (count < 0) return UPDT_ERR_READ_PARTS;
    ORVA_SYSLOG_ERR("number of partitions = [%d]", count);
    for (int i = 0; i < count; ++i)
        ORVA_SYSLOG_ERR("[%s]  0x%08lX  0x%08lX  0x%08lX\n", fisName(list[i]).c_str(),
                        static_cast<unsigned long>(list[i].ulFlashBase),
                        static_cast<unsigned long>(list[i].ulSize),
                        static_cast<unsigned long>(list[i].ulDataLength));
    UPDTSetProgress(*stage, 10);

    if (msysInitPatchInfo(list, count) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to initialize patch info ", self, __LINE__);
        return UPDT_ERR_PLAN;
    }
    UPDTSetProgress(*stage, 20);

    if (!run.groupUpdate) {
        // The backup has to be complete before msysDoPatch, which may take a saved image as the
        // source for a partition that the package does not supply.
        if (UPDTBackupOldPartition(list, count) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to backup old patch info ", self, __LINE__);
            return UPDT_ERR_BACKUP;
        }
    }
    UPDTSetProgress(*stage, 60);

    int code = UPDT_OK;
    int repartitioned = 0;
    if (msysDoPatch(list, count, &repartitioned) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to patch new binaries!!", self, __LINE__);
        code = UPDT_ERR_WRITE;
    } else {
        ORVA_SYSLOG_ERR("%s(%d): Turn on the reinstall library flag...!!", self, __LINE__);
        UPDTSetReinstallFlag();
        UPDTSetProgress(*stage, 100);
        *stage = 'C';
        UPDTSetProgress(*stage, 0);
        // A failure here comes after all images were written, yet it sets an error code and so
        // leads to the same rollback as a failed write.
        if (!run.groupUpdate && UPDTUpdateConfig() < 0) code = UPDT_ERR_CONFIG;
    }

    bool keepBackup = false;
    if (code == UPDT_OK) {
        UPDTSetProgress(*stage, 100);
        announceCompletion(*stage);
        // The new user-space archive belongs to the new firmware: after a rollback it must not replace
        // the one that the old firmware installs from.
        installUserArchive(self);
    } else if (!run.groupUpdate) {
        // The rollback runs first, as the argument, and its result goes to recoverAfterFailure,
        // whose answer is passed on to removeBackup. A group update has no backup and skips this,
        // so its failed write is not undone here.
        keepBackup = recoverAfterFailure(self, msysRollBack(list, count, repartitioned));
    }
    removeBackup(self, keepBackup);
    return code;
}

} // namespace orva::updater

using namespace orva::updater;

extern "C" {

int UPDTMSysGetPartitionInfo(FISENTRY *list) {
    return ORVA_C_EDGE(-1, msysGetPartitionInfo(list));
}

int UPDTMSysInitPatchInfo(FISENTRY *list, int count) {
    return ORVA_C_EDGE(-1, msysInitPatchInfo(list, count));
}

// formatChip calls this entry too, so the formats of the patch, the rollback and the restore all
// pass the count check in msysFormat.
int UPDTMSysFormat(const uint32_t *counts, int count) {
    return ORVA_C_EDGE(-1, msysFormat(counts, count));
}

int UPDTMSysDoPatch(FISENTRY *list, int count, int *repartitioned) {
    return ORVA_C_EDGE(-1, msysDoPatch(list, count, repartitioned));
}

// Pass the flag as UPDTMSysDoPatch left it: only the value 1 brings the old partition sizes back
// before the images are written.
int UPDTMSysRollBack(FISENTRY *list, int count, int repartitioned) {
    return ORVA_C_EDGE(-1, msysRollBack(list, count, repartitioned));
}

int UPDTMSysUpdate(char *stage) {
    return ORVA_C_EDGE(-1, msysUpdate(stage));
}

} // extern "C"
