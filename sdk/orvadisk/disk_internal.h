// Pieces of the internal-disk functions that tests and fuzz targets reach without a disk: the
// standby-code table, the kernel's partition table, device numbers, fstab lines, the SMART data
// block, and the ATA door the power functions share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace orva::disk {

inline constexpr char kSource[] = "sdk/orvadisk";

// ---- Standby timer ----
// The ATA standby-timer value of a standby time in minutes; none for a time the drive cannot take.
std::optional<int> standbyCode(int minutes);

// ---- The kernel's partition table ----
// makedev(major, minor) cut to its low 32 bits.
uint32_t deviceNumber(uint32_t major, uint32_t minor);
// A major whose nodes take ATA commands.
bool isAtaMajor(uint32_t major);
bool isIdeWholeDisk(uint32_t major, uint32_t minor);
bool isScsiWholeDisk(uint32_t major, uint32_t minor);

// One line of "/proc/partitions" cut at blanks and tabs.
struct PartitionLine {
    bool numbered = false; // the first two fields are decimal numbers
    uint32_t major = 0;
    uint32_t minor = 0;
    std::vector<std::string_view> fields;
};
PartitionLine parsePartitionLine(std::string_view line);
// The device numbers of the internal whole disks: IDE disks in line order, then SCSI disks.
std::vector<uint32_t> internalDisks(const std::vector<std::string_view> &lines);
// The name (fourth field) of the first line that lists an internal whole disk of that device
// number; none when no line does, or its name could not be a node under "/dev" (longer than 63
// characters, holding '/', "." or "..").
std::optional<std::string> internalDiskName(const std::vector<std::string_view> &lines, uint32_t device);
// Reads "/proc/partitions" as the public functions do (OLIBFileGetLines); none with the code stored.
std::optional<std::vector<std::string>> readPartitionLines();

// ---- fstab ----
// "<device> <mount point> <type> defaults 0 0\n"; none when a field is empty or holds a blank, a
// tab or a control character, or the line would pass 255 characters.
std::optional<std::string> fstabLine(std::string_view device, std::string_view mountPoint,
                                     std::string_view type);
// A mount point that can stand as the second field of a line.
bool isFstabField(std::string_view field);

// ---- SMART ----
inline constexpr size_t kSmartBlockSize = 512;
using SmartBlock = std::array<unsigned char, kSmartBlockSize>;
inline constexpr int kSmartAttributes = 30;
inline constexpr unsigned char kTemperatureAttribute = 194;
// The temperature from the first attribute 194 of a block in the ATA standard's layout (the low 16
// bits of its raw value); none without that attribute.
std::optional<int> smartTemperature(const SmartBlock &block);
// Brings a block as a big-endian host's driver delivers it (16-bit words in host order) into the
// standard layout: every byte pair exchanged, then the 16-bit fields (revision, off-line collection
// time, capability, each attribute's flags) put back into host order.
void smartBlockToStandard(SmartBlock &block);
// True on a big-endian host, where the block must be brought into the standard layout.
bool hostIsBigEndian();

// ---- ATA commands through the door ----
inline constexpr size_t kAtaArgs = 4;
inline constexpr size_t kAtaSectorBytes = 512;

// A HDIO_DRIVE_CMD on an open door handle: args then, when out is given, one sector of data.
int driveCommand(int handle, const unsigned char (&args)[kAtaArgs], unsigned char *out);

// Word 85 bit 5 of an IDENTIFY block as the driver delivers it (16-bit words in the host's order):
// the write cache is on.
bool writeCacheEnabled(const unsigned char *identify);

// ---- Stored settings ----
// How long the writers of "/etc/orvainfo.conf" and "/etc/fstab" try their lock (5 s); tests
// shorten it.
void setLockSeconds(int seconds);
int lockSeconds();

// ---- Waits ----
inline constexpr unsigned kResetSettleSeconds = 10;

// The disks' standby time and write cache as the exported functions set them (ORVAHDSleepTimeSet,
// ORVADCacheEnableWrite): BAD_ARGUMENT for a time the drive cannot take, DISK_OPEN, STAT or
// NOT_A_DISK for a disk that takes no ATA commands; a request the drive refuses carries the code
// stored before (it stores none). A setting that cannot be stored afterwards is no failure, though
// its writer stores its code.
Status sleepTimeSet(int minutes);
Status cacheEnableWrite(int on);
// Whether the drive's write cache is on (BlORVADCacheIsWriteEnabled): off when the drive does not
// answer; the failure of a disk that takes no ATA commands, which the exported function stores and
// answers as off.
Result<bool> cacheIsWriteEnabled();
// The stored standby minutes (ORVAHDSleepTimeGet): 0 when unset or unreadable, a negative number
// when so stored. Leaves the library error code as it was.
int sleepTimeGet();
// Stores whether the power comes back on after a cut (ORVASetRCPowerConfig): index 1 yes, 0 no.
Status setRcPowerConfig(int index);

// The devices "/tmp/usbtab" lists for the mask (ORVA_USB_TYPE_DISK, ORVA_USB_TYPE_PRINTER), in its
// order, as ORVAUSBDevEnum lists them, from one read of the table: none when there is no table,
// ReadFailed when it cannot be read.
Status listedNames(int mask, std::vector<std::string> &names);

} // namespace orva::disk
