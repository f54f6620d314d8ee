// One entry of a disk's partition table as the appliance's partitioning tool lists it
// ("/sbin/sfdisk -l -uS -N<n> /dev/<disk>"). The tool is run here and nowhere else; the disk
// modules above ask through partitionEntry or ORVAIPartGetInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"

namespace orva::disk {

// "<device> <start> <end> <size> <type> ...": start and size in 512-byte sectors (64-bit: a disk of
// 2^32 sectors or more lists them whole), type in hexadecimal.
struct ListingEntry {
    uint64_t start = 0;
    long long size = 0;
    uint32_t type = 0;
};

// Reads the first line of the listing (only its first 63 characters count). None when the line is
// missing, has fewer than five fields, a field that is not a number, or nothing (a blank or tab)
// after the fifth field within those characters.
std::optional<ListingEntry> parseListingLine(std::string_view output);

// Runs the tool for entry n (above 0) of a disk given as a kernel name with or without "/dev/".
// BAD_ARGUMENT for a bad argument (nothing run); none for a tool that could not start, was killed
// or printed no entry.
Result<std::optional<ListingEntry>> partitionEntry(int n, const char *disk);

} // namespace orva::disk
