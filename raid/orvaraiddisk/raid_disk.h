// The disk module's internals: its error code and the pure readers that tests and fuzz targets
// reach without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "sdk/orvablock/partition_listing.h"

namespace orva::raiddisk {

// Stores the module error code; returns 1, the usual failure result.
int fail(int code);
int moduleError();

// The failure of a step that sets no module code (a device that cannot be opened or read, a tool
// that failed): the exported function gives its failure result and leaves the module code as an
// earlier failure left it.
inline constexpr int kNoModuleCode = -1;
// 0, or 1 with the failure's module code stored (none for kNoModuleCode): the result of an
// exported function.
int zeroOrOne(Status status);

// The partitioning tool's listing is read by the disk layer below (sdk/orvadisk).
using disk::ListingEntry;
using disk::parseListingLine;

// The model text of an IDENTIFY DEVICE block as the IDE driver hands it over (512 bytes, each 16-bit
// word in the processor's byte order): words 27..46, two characters a word, the high byte first.
// Leading words of two blanks are skipped, a first word "X " gives only "X", and the text ends at a
// zero word or at 40 characters; trailing blanks stay.
std::string decodeIdentifyModel(const unsigned char *block, std::size_t size);

// True when a line of "/proc/mdstat" is an array's line that lists the partition ("sda3") as a
// member ("sda3[2]", "sda3[2](F)").
bool mdstatLineLists(std::string_view line, std::string_view partition);

// The disk status for system status s and data status d (0..2 each); none outside that range.
std::optional<int> diskStatusOf(int systemStatus, int dataStatus);

// Prepares disk d (0..3) for the arrays: its partitions of the type (RAID_DISK_INIT_...) cleared
// and written anew. A failure carries the module error code (kNoModuleCode when a tool failed).
Status init(int d, int type);

// The model of a disk device ("/dev/sda") into buffer, from the drive's IDENTIFY block or else its
// sysfs model file. A failure carries the module's code (ORVA_RAIDDISK_ERR_ARGUMENT, _MODEL), which
// the caller stores, or kModelUnread for a model file that cannot be read, which stores none.
inline constexpr int kModelUnread = -1;
Status modelGet(const char *device, char *buffer, int size);
// The same for a device path as ORVARaidDiskModelGet takes it (a caller's path; a refused one is
// ARGUMENT).
Status modelOfPath(const char *device, char *buffer, int size);

} // namespace orva::raiddisk

namespace orva::raiddisk {

// The source name the module's messages carry.
inline constexpr char kSource[] = "raid/orvaraiddisk";

} // namespace orva::raiddisk

namespace orva::raiddisk {

// The module reports through its own code only: whatever the calls beneath it store in the library
// error code (and errno) is put back.
template <class F> auto keepingLibraryCode(F &&body) {
    ErrorStateKeeper keep;
    return body();
}

} // namespace orva::raiddisk

// The edge of the module's exported functions: no exception crosses it and the library error code
// comes out as it went in.
#define ORVA_RAIDDISK_EDGE(onFailure, ...)                                                                   \
    ORVA_C_EDGE(onFailure, ::orva::raiddisk::keepingLibraryCode([&] { return __VA_ARGS__; }))
