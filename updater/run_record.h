// The record of a run that changes the flash, kept beside the saved images in "<update dir>/b@ckup"
// from before the first unlock, erase or format until the run has ended either way. A run that finds
// one left behind knows that an earlier run was cut short (killed, or the power failed) with the
// flash neither old nor new, and puts the old flash back from the saved images before it does
// anything else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/root.h"
#include "updater/updater.h"

namespace orva::updater {

struct SavedImageRecord {
    std::string partition;
    uint64_t size = 0;
    uint64_t checksum = 0;
};

struct RunRecord {
    bool msys = false;
    std::string fisDevice;
    bool driverBuffer = false;
    // The partition table the run started from: the FIS entries as read (RedBoot), or the driver's
    // eight records with the names of the eight-partition table (DiskOnChip: size and data length).
    std::vector<FISENTRY> table;
    // The partitions the final plan writes.
    std::vector<std::string> written;
    std::vector<SavedImageRecord> images;
};

// "<update dir>/b@ckup/run.record".
HostPath runRecordPath();

// Writes the record of the current run, about to change the flash from the table it started from
// (whose every partition has a saved image) to a plan that writes these partitions. Through a
// temporary file that is fsync'ed and renamed into place, the directory fsync'ed after; 0 or -1.
int writeRunRecord(bool msys, const FISENTRY *table, int count, const std::vector<std::string> &written);

// Removes the record and makes the removal durable; true when no record is left.
bool removeRunRecord(const char *function);

// A run that finds a record of an earlier run restores the flash, the files the migration moved
// aside and the reinstall flag, then removes the record and the saved images. 0 when there was
// nothing to do or the restore succeeded; UPDT_ERR_RECOVER (everything kept) when it failed.
int recoverInterruptedRun();

// The restore of each flash kind, in the kind's own module: the rollback that was cut short.
int restoreRedBoot(const RunRecord &record);
int restoreMsys(const RunRecord &record);

// The record's text and its reading back; false for anything but a whole, well-formed record.
std::string formatRunRecord(const RunRecord &record);
bool parseRunRecord(const std::string &text, RunRecord &record);

// 64-bit FNV-1a of a file's bytes; false when it cannot be read.
bool fileChecksum(const HostPath &path, uint64_t &checksum);

} // namespace orva::updater
