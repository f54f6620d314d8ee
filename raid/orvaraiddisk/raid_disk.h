// The disk module's internals: its error code and the pure readers that tests and fuzz targets
// reach without a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orva::raiddisk {

// Stores the module error code; returns 1, the usual failure result.
int fail(int code);
int moduleError();

// One entry of the partitioning tool's listing: "<device> <start> <end> <size> <type> ...".
struct ListingEntry {
    unsigned long start = 0;
    long long size = 0;
    unsigned long type = 0;
};

// Reads the first line of the listing (only its first 63 characters count). None when the line is
// missing, has fewer than five fields, a field that is not a number, or nothing (a blank or tab)
// after the fifth field within those characters.
std::optional<ListingEntry> parseListingLine(std::string_view output);

// The model text of an IDENTIFY DEVICE block (512 bytes as the disk sends them, each 16-bit word
// low byte first): words 27..46, two characters a word, first the high byte. Leading words of two
// blanks are skipped, a first word "X " gives only "X", and the text ends at a zero word or at 40
// characters; trailing blanks stay.
std::string decodeIdentifyModel(const unsigned char *block, std::size_t size);

// The disk status for system status s and data status d (0..2 each); none outside that range.
std::optional<int> diskStatusOf(int systemStatus, int dataStatus);

} // namespace orva::raiddisk

namespace orva::raiddisk {

// The source name the module's messages carry.
inline constexpr char kSource[] = "raid/orvaraiddisk";

} // namespace orva::raiddisk
