// The internal disks as the kernel's partition table lists them: IDE and SCSI whole disks, their
// device numbers, and one disk measured through its node.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/strlist.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva::disk {
namespace {

// Splits the lines of the kernel's partition table into fields, keeps the whole disks with IDE and
// SCSI majors, and answers with an array of packed device numbers or with one disk's name and
// size. Both exported calls reread the table through readPartitionLines, so no list is kept
// between them. A number from hdEnum is what hdDevGet takes, because deviceNumber computes both
// sides of the comparison. A PartitionLine holds views into the text it was parsed from, so the
// strings must outlive it.
constexpr uint32_t kIdeMajors[] = {3, 22, 33, 34, 56, 57, 88, 89, 90, 91};
// One byte of szName stays free for the terminator. isNodeName refuses longer names, which is what
// lets hdDevGet copy a name without a length check.
constexpr size_t kNameMax = sizeof(ORVAHDDEV::szName) - 1;
// BLKGETSIZE counts 512-byte sectors, and 2048 of them make 1 MiB.
constexpr unsigned long kSectorsPerMiB = 2048;

bool isIdeMajor(uint32_t major) {
    return std::find(std::begin(kIdeMajors), std::end(kIdeMajors), major) != std::end(kIdeMajors);
}

bool isScsiDiskMajor(uint32_t major) {
    return major == 8 || (major >= 65 && major <= 71);
}

bool isInternalWholeDisk(const PartitionLine &line) {
    return line.numbered &&
           (isIdeWholeDisk(line.major, line.minor) || isScsiWholeDisk(line.major, line.minor));
}

// The whole text must be one number: empty text, a sign, trailing characters as in "8x" and values
// past 32 bits give nullopt. The table's heading line drops out this way, as "major" is no number.
std::optional<uint32_t> decimal(std::string_view text) {
    uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The name is appended to "/dev/", so a slash or a dot name, which would lead out of that
// directory, is refused.
bool isNodeName(std::string_view name) {
    return !name.empty() && name.size() <= kNameMax && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos;
}

std::vector<std::string_view> views(const std::vector<std::string> &lines) {
    return std::vector<std::string_view>(lines.begin(), lines.end());
}

int hdEnum(int kind, unsigned int **devices) {
    if (kind != 1 || devices == nullptr) return fail(err::BadArgument);
    auto lines = readPartitionLines();
    if (!lines) return -1;
    const std::vector<uint32_t> found = internalDisks(views(*lines));
    // With no disk found, *devices is left unwritten, so a result of 0 gives the caller nothing to
    // free.
    if (found.empty()) return 0;
    // The caller frees the array with free().
    auto *array = static_cast<unsigned int *>(std::malloc(found.size() * sizeof(unsigned int)));
    if (array == nullptr) return fail(err::NoMemory);
    std::copy(found.begin(), found.end(), array);
    *devices = array;
    return static_cast<int>(found.size());
}

int hdDevGet(int kind, unsigned int device, PORVAHDDEV *dev) {
    if (kind != 1 || dev == nullptr) return fail(err::BadArgument);
    auto lines = readPartitionLines();
    if (!lines) return -1;
    const auto name = internalDiskName(views(*lines), device);
    if (!name) return fail(OLIB_ERR_NO_SUCH_DISK);

    platform::Device node("/dev/" + *name, O_RDONLY);
    if (!node.ok()) return fail(OLIB_ERR_DISK_MEASURE);
    unsigned long sectors = 0;
    if (node.request(BLKGETSIZE, &sectors) != 0) return fail(OLIB_ERR_DISK_MEASURE);

    // The zeroed record supplies the terminator of szName, since copy() writes none. *dev is set
    // only once the record is complete.
    auto *record = static_cast<PORVAHDDEV>(std::calloc(1, sizeof(ORVAHDDEV)));
    if (record == nullptr) return fail(err::BufferTooSmall);
    record->dev = device;
    name->copy(record->szName, name->size());
    record->type = ORVA_HD_TYPE_INTERNAL;
    // The division rounds down: 156301488 sectors give 76319.
    record->sizeMB = static_cast<unsigned int>(sectors / kSectorsPerMiB);
    record->reserved = 0;
    *dev = record;
    return 0;
}

} // namespace

// Packs the low 8 minor bits at the bottom, 12 major bits above them and the remaining minor bits
// from bit 20. For example, 8:16 becomes 0x810, and 8:256 becomes 0x100800.
uint32_t deviceNumber(uint32_t major, uint32_t minor) {
    return (minor & 0xFFu) | ((major & 0xFFFu) << 8) | ((minor & ~0xFFu) << 12);
}

bool isAtaMajor(uint32_t major) {
    return major == 8 || isIdeMajor(major);
}

// An IDE channel carries two disks with 64 minors each, so only 0 and 64 stand for whole disks.
bool isIdeWholeDisk(uint32_t major, uint32_t minor) {
    return isIdeMajor(major) && (minor == 0 || minor == 64);
}

// Each SCSI disk owns 16 minors, the first being the disk itself: 8:16 is a whole disk, 8:17 its
// first partition.
bool isScsiWholeDisk(uint32_t major, uint32_t minor) {
    return isScsiDiskMajor(major) && minor % 16 == 0;
}

PartitionLine parsePartitionLine(std::string_view line) {
    PartitionLine parsed;
    constexpr std::string_view kDelimiters = " \t";
    for (size_t at = line.find_first_not_of(kDelimiters); at != std::string_view::npos;
         at = line.find_first_not_of(kDelimiters, at)) {
        const size_t end = line.find_first_of(kDelimiters, at);
        parsed.fields.push_back(
            line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // For the last field this is npos, from which the next search finds nothing, and the loop
        // ends.
        at = end;
    }
    // A line end, when the line kept it, belongs to the last field's text only.
    if (!parsed.fields.empty()) {
        std::string_view &last = parsed.fields.back();
        while (!last.empty() && (last.back() == '\n' || last.back() == '\r'))
            last.remove_suffix(1);
        // A blank before the line end leaves a field made of the line end alone, which is empty by
        // now and must not count.
        if (last.empty()) parsed.fields.pop_back();
    }
    if (parsed.fields.size() >= 2) {
        const auto major = decimal(parsed.fields[0]);
        const auto minor = decimal(parsed.fields[1]);
        if (major && minor) {
            parsed.numbered = true;
            parsed.major = *major;
            parsed.minor = *minor;
        }
    }
    return parsed;
}

std::vector<uint32_t> internalDisks(const std::vector<std::string_view> &lines) {
    std::vector<PartitionLine> parsed;
    parsed.reserve(lines.size());
    for (std::string_view line : lines)
        parsed.push_back(parsePartitionLine(line));
    std::vector<uint32_t> found;
    for (const PartitionLine &line : parsed)
        if (line.numbered && isIdeWholeDisk(line.major, line.minor))
            found.push_back(deviceNumber(line.major, line.minor));
    for (const PartitionLine &line : parsed)
        if (line.numbered && isScsiWholeDisk(line.major, line.minor))
            found.push_back(deviceNumber(line.major, line.minor));
    return found;
}

std::optional<std::string> internalDiskName(const std::vector<std::string_view> &lines, uint32_t device) {
    for (std::string_view text : lines) {
        const PartitionLine line = parsePartitionLine(text);
        if (line.fields.size() <= 3 || !isInternalWholeDisk(line)) continue;
        if (deviceNumber(line.major, line.minor) != device) continue;
        // The first line with this device number decides; an unusable name ends the search.
        if (!isNodeName(line.fields[3])) return std::nullopt;
        return std::string(line.fields[3]);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> readPartitionLines() {
    strlist::List list;
    if (!list.allocate(0)) {
        setErrorCode(err::NoMemory);
        return std::nullopt;
    }
    // Stays nullopt when the table can't be read, which callers tell apart from a table without
    // lines.
    std::optional<std::vector<std::string>> lines;
    if (listLines(hostPath(SZF_PROC_PARTITIONS), list.address()) == 0) {
        lines.emplace();
        lines->reserve(static_cast<size_t>(list.get()->nItem));
        for (int i = 0; i < list.get()->nItem; ++i)
            lines->emplace_back(strlist::get(list.get(), i));
    }
    return lines;
}

} // namespace orva::disk

extern "C" {

ORVA_API int ORVAHDEnum(int kind, unsigned int **devices) {
    return ORVA_C_EDGE(-1, orva::disk::hdEnum(kind, devices));
}

ORVA_API int ORVAHDDevGet(int kind, unsigned int device, PORVAHDDEV *dev) {
    return ORVA_C_EDGE(-1, orva::disk::hdDevGet(kind, device, dev));
}

} // extern "C"
