// What the backup-disk functions share: the online disk as the status record names it, and the one
// way they change status bits.
#pragma once

#include <orva/usbbkp.h>

#include <optional>
#include <string>

#include "base/status.h"
#include "sdk/orvadisk/removable_hooks.h"

namespace orva::usbbkp {

// The record's device name field holds at most this many characters.
inline constexpr std::size_t kRecordNameChars = 7;
// Ids are 27 characters; their buffers and the sector's field hold 28 bytes.
inline constexpr int kIdBytes = 28;
inline constexpr std::size_t kIdOffset = 16;
// The key of the appliance's settings that holds its backup id.
inline constexpr char kIdKey[] = "usbbkpid";

// The kernel name of a device that fits the record's name field, or none.
std::optional<std::string> recordableName(const char *device);

// Whether the record names device as the online backup disk.
bool isOnlineDisk(const ORVAUSBBKPINFO &info, const std::string &device);

// Sets and clears status bits without touching the others, so that bits another process (the
// backup task above all) sets meanwhile survive.
Status changeStatusBits(unsigned set, unsigned clear);

// Brings device online in the record: status 0x41 (initiating), the task's words zero, the name.
Status recordOnline(const std::string &device);

// Empties the id in the sector of a disk that must not become a second copy of the online one (a
// backup runs to the disk with that id); shared with the eSATA plug-in.
void forgetId(const std::string &device);

// The file-system name the mount takes for a type number.
const char *fileSystemName(int fsType);

// Mounts device as the online backup disk after recordOnline; on failure the record is taken back
// offline. caller names the function in the messages. 0 / -1.
int mountOnline(const char *caller, const std::string &device, int fsType, int forcedNumber,
                const disk::RemovableHooks &hooks);

// Unmounts a disk that stops being the backup disk and keeps its number reserved while it stays
// attached: 0, or -1 when the unmount failed.
int releasePrevious(const std::string &device, const disk::RemovableHooks &hooks);

// This appliance's backup id into buffer (what USBBKPGetBkpIDFromLocal gives): the buffer zeroed
// first, and zeroed again when the id cannot be read.
Status idFromLocal(char *buffer, int size);

// Reads (write false) or writes the identification sector of the online backup disk (what
// USBBKPGetUBDI and USBBKPSetUBDI do).
Status onlineSector(unsigned char *sector, bool write);

} // namespace orva::usbbkp
