// What the USB disk formatting, mounting and unmounting share: the volume paths of a number, the
// tool runs with their logged failures, and the questions asked of the mount table before a
// directory is wiped or a disk is formatted.
#pragma once

#include <orva/disk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::disk {

// An appliance path (a tool, a device, a folder) as a quoted host path for a command line.
std::string quotedHost(std::string_view appliancePath);
// "/dev/<disk>" or "/dev/<disk><partition>" for a partition above 0.
std::string devicePath(std::string_view disk, int partition = 0);
// The kernel name of a whole disk ("sdb", "/dev/sdb"): a partition's name ("sdb1") would make the
// partition paths "/dev/sdb11".
std::optional<std::string> wholeDiskName(const char *device);

// The names of the file-system type numbers (ORVA_FS_...), none for another number.
std::optional<std::string> fileSystemName(int typeNumber);
// "defaultfs" of the model's defaults: "reiserfs" when absent; other values are returned as found.
std::string defaultFileSystem();

// "/volumeUSB<n>" and "/volumeUSB<n>/<word>".
std::string usbVolumePath(int number);
std::string usbSharePath(int number, std::string_view word);

// The number after "USB Disk " in a volume record's description, 0 when it holds none.
int numberOfDescription(std::string_view description);

// Runs a command (its arguments already quoted) with " > /dev/null 2>&1" appended. A failure is
// logged "<function>(<line>): <command> failed(Error Code:<strerror>)" unless quiet.
bool runTool(const std::string &command, const char *function, int line, bool quiet = false);

// Whether a directory may be wiped and mounted on: nothing is mounted at or below it (another disk
// would lose its files), and it lies on no other removable disk's mount. A table that cannot be
// read answers no.
bool directoryIsFree(std::string_view dir);

// True when a device of the mount table is the disk ("/dev/sdb" for "sdb") or one of its
// partitions ("/dev/sdb1").
bool deviceBelongsToDisk(std::string_view device, std::string_view disk);

// "esatadiskname" of the model's defaults (at most 3 characters read); none when absent or empty.
std::optional<std::string> esataDiskName();

// Whether a disk may be repartitioned: no array lists one of its partitions and none is mounted but
// on a removable disk's volume ("sda" would repartition an internal RAID disk). A table that cannot
// be read answers no.
bool diskIsFreeToFormat(const std::string &disk);

// Empties the partition entries from firstCleared to 4 (their failures ignored), makes entry 1 over
// the rest of the disk (at 16065, after the identification sector, for a backup disk; type "b" for
// vfat, else "83") and the file system on it, with the appliance's sfdisk and mkfs. A failed step is
// logged and ends it with false.
bool partitionAndFormat(const char *function, const std::string &disk, int firstCleared, bool backupStart,
                        const std::string &fileSystem);

// The volume record of ORVADiskUSBDevGetVolInfo, or with esata that of ORVASATAGetVolInfo: the
// description "External SATA Disk" from the start, a disk not mounted a success with no number
// looked up, and only the eSATA shares taken as the disk's share.
int removableVolumeRecord(const char *device, PORVADISKVOLINFO info, bool esata);

} // namespace orva::disk
