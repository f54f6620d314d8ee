// Looking at a removable disk without changing it: single-sector reads and writes, the device's
// size, the whole-device FAT, reiserfs, ext3 and system-layout probes, and the mount-table test.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/strlist.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/types.h>

#include "base/mbr.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "sdk/orvablock/mount_table.h"
#include "sdk/orvadisk/removable_probe.h"

namespace orva::disk {

// Moves single sectors between a device node and a buffer, measures devices, and recognises disk
// contents and mounts. Sector access runs through moveSector, which opens the node for one
// transfer and stores an error code on failure. The content tests work on a Sector already in
// memory, so they need no device themselves. Mount questions go through readMountLines, which
// parses the kernel's table afresh each time. The exported content probes answer 0 both for "no"
// and for a failed read, while the other calls report failure as -1.
static_assert(sizeof(off_t) == 8, "sector offsets need a 64-bit file offset");

// isFatPartitionType walks this table until it meets a row without a name, so that row must stay
// last. The end can't be told by type, because the first row has type 0 too. The third column is 1
// for the types that count as FAT. The 49 rows are 48 types and the end row, so a new type needs a
// larger size.
const PartitionType kPartitionTypes[49] = {
    {0x00, "Empty", 0},
    {0x01, "FAT12", 1},
    {0x04, "FAT16 <32M", 1},
    {0x05, "Extended", 0},
    {0x06, "FAT16", 1},
    {0x07, "HPFS/NTFS", 0},
    {0x0A, "OS/2 Boot Manager", 0},
    {0x0B, "Win95 FAT32", 1},
    {0x0C, "Win95 FAT32 (LBA)", 1},
    {0x0E, "Win95 FAT16 (LBA)", 1},
    {0x0F, "Win95 Ext'd (LBA)", 1},
    {0x11, "Hidden FAT12", 1},
    {0x12, "Compaq diagnostics", 0},
    {0x14, "Hidden FAT16 <32M", 1},
    {0x16, "Hidden FAT16", 1},
    {0x17, "Hidden HPFS/NTFS", 0},
    {0x1B, "Hidden Win95 FAT32", 1},
    {0x1C, "Hidden Win95 FAT32 (LBA)", 1},
    {0x1E, "Hidden Win95 FAT16 (LBA)", 1},
    {0x3C, "PartitionMagic recovery", 0},
    {0x41, "PPC PReP Boot", 0},
    {0x42, "SFS", 0},
    {0x63, "GNU HURD or SysV", 0},
    {0x80, "Old Minix", 0},
    {0x81, "Minix / old Linux", 0},
    {0x82, "Linux swap", 0},
    {0x83, "Linux", 0},
    {0x84, "OS/2 hidden C: drive", 0},
    {0x85, "Linux extended", 0},
    {0x86, "NTFS volume set", 0},
    {0x87, "NTFS volume set", 0},
    {0x8E, "Linux LVM", 0},
    {0x9F, "BSD/OS", 0},
    {0xA0, "IBM Thinkpad hibernation", 0},
    {0xA5, "FreeBSD", 0},
    {0xA6, "OpenBSD", 0},
    {0xA8, "Darwin UFS", 0},
    {0xA9, "NetBSD", 0},
    {0xAB, "Darwin boot", 0},
    {0xB7, "BSDI fs", 0},
    {0xB8, "BSDI swap", 0},
    {0xBE, "Solaris boot", 0},
    {0xEB, "BeOS fs", 0},
    {0xEE, "EFI GPT", 0},
    {0xEF, "EFI (FAT-12/16/32)", 0},
    {0xF0, "Linux/PA-RISC boot", 0},
    {0xF2, "DOS secondary", 0},
    {0xFD, "Linux raid autodetect", 0},
    {0, nullptr, 0},
};

namespace {

constexpr char kReiserfsMark[] = "OrVaRs2Fs";
// Both offsets count from the start of the sector that holds the superblock: sector 128 (byte
// 65536) for reiserfs, sector 2 (byte 1024) for ext3.
constexpr std::size_t kReiserfsMarkAt = 52;
constexpr std::size_t kExtMagicAt = 56;
constexpr unsigned long long kSectorsPerMiBShift = 11;

// The range is not checked here: the caller picks an offset and text that end within the sector.
bool bytesAre(const Sector &sector, std::size_t at, std::string_view text) {
    return std::memcmp(sector.data() + at, text.data(), text.size()) == 0;
}

bool isFieldBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A lone "/" is kept, so the root never turns into an empty path; "/a//" becomes "/a".
std::string_view withoutTrailingSlash(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

enum class Direction { Read, Write };

// One sector moved between a device and a buffer. The function's name goes into the messages.
bool moveSector(const char *function, const char *device, unsigned int sector, unsigned char *buffer,
                Direction direction) {
    const std::optional<std::string> name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || buffer == nullptr) {
        setErrorCode(err::BadArgument);
        return false;
    }
    const std::string path = "/dev/" + *name;
    const bool reading = direction == Direction::Read;
    platform::Device node(path, reading ? O_RDONLY : O_WRONLY);
    if (!node.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): failed to open device [%s] (errno = %d)", function, __LINE__, path.c_str(),
                        errno);
        setErrorCode(err::OpenFailed);
        return false;
    }
    // 64 bits: a sector past 4 GiB must not wrap to one near the disk's start.
    const auto offset = static_cast<off_t>(static_cast<uint64_t>(sector) * kSectorBytes);
    // A freshly opened node already stands at sector 0, so only other sectors need the seek.
    if (sector != 0 && !node.seek(offset)) {
        ORVA_SYSLOG_ERR("%s(%d): failed to seek device [%s] (errno = %d)", function, __LINE__, path.c_str(),
                        errno);
        setErrorCode(err::SeekFailed);
        return false;
    }
    // A short read counts as a failure, so a caller never gets a partly filled sector reported as
    // success.
    const bool moved = reading ? node.readFully(buffer, kSectorBytes) == static_cast<ssize_t>(kSectorBytes)
                               : node.writeFully(buffer, kSectorBytes);
    if (!moved) {
        ORVA_SYSLOG_ERR("%s(%d): failed to %s device [%s] (errno = %d)", function, __LINE__,
                        reading ? "read" : "write", path.c_str(), errno);
        setErrorCode(OLIB_ERR_DISK_MEASURE);
        return false;
    }
    return true;
}

int readOneSector(const char *device, unsigned int sector, void *buffer) {
    if (buffer == nullptr) return fail(err::BadArgument);
    // Reading into a local sector first leaves the caller's buffer untouched when the transfer
    // fails. On success a whole sector is copied, so the buffer must have room for it.
    Sector data{};
    if (!moveSector("ORVAReadOneSectorFromDev", device, sector, data.data(), Direction::Read)) return -1;
    std::memcpy(buffer, data.data(), data.size());
    return 0;
}

int writeOneSector(const char *device, unsigned int sector, const void *buffer) {
    if (buffer == nullptr) return fail(err::BadArgument);
    Sector data{};
    // moveSector serves both directions through a writable pointer, so the caller's const data is
    // copied. A whole sector is read from the buffer, whatever the caller filled in.
    std::memcpy(data.data(), buffer, data.size());
    return moveSector("ORVAWriteOneSectorToDev", device, sector, data.data(), Direction::Write) ? 0 : -1;
}

int devGetSize(const char *device, long long *sizeMB) {
    const std::optional<std::string> name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || sizeMB == nullptr) return fail(err::BadArgument);
    platform::Device node("/dev/" + *name, O_RDONLY);
    if (!node.ok()) return fail(OLIB_ERR_DISK_MEASURE);
    unsigned long sectors = 0;
    uint64_t total = 0;
    if (node.request(BLKGETSIZE, &sectors) == 0) {
        total = sectors;
    } else {
        // A 32-bit kernel refuses BLKGETSIZE for a disk of 2^32 sectors or more; its byte count
        // still answers.
        uint64_t bytes = 0;
        // errno is tested right after the refused request, before another call can change it. Any
        // reason but EFBIG is final.
        if (errno != EFBIG || node.request(BLKGETSIZE64, &bytes) != 0) return fail(OLIB_ERR_DISK_MEASURE);
        // 2^32 sectors arrive as 2199023255552 bytes; the division gives back 4294967296, and the
        // shift below makes that 2097152 MiB.
        total = bytes / kSectorBytes;
    }
    *sizeMB = static_cast<long long>(total >> kSectorsPerMiBShift);
    return 0;
}

// A refused name and a failed read both give 0, with an error code stored; a plain "no" stores
// none here.
int wholeDiskFat(const char *device) {
    if (device == nullptr || !kernelDeviceName(device)) {
        setErrorCode(err::BadArgument);
        return 0;
    }
    Sector sector{};
    if (!readSector(device, 0, sector)) return 0;
    return isWholeDeviceFat(sector) ? 1 : 0;
}

int pathMounted(const char *path) {
    if (path == nullptr) return fail(err::BadArgument);
    const std::optional<std::vector<MountLine>> lines = readMountLines();
    if (!lines) return -1;
    // The comparison is exact, with no trimming: "/mnt/" does not match a mount at "/mnt".
    // liesAtOrBelow is the variant that ignores trailing slashes.
    for (const MountLine &line : *lines)
        if (line.dir == path) return 1;
    return 0;
}

int sysDiskLayout(const char *device) {
    if (device == nullptr) return 0;
    Sector sector{};
    if (!readSector(device, 0, sector)) return 0;
    return isSystemLayout(sector) ? 1 : 0;
}

// The null test comes first and stores no error code. The probe sees the sector only after a
// complete read.
int probeSector(const char *partition, unsigned int number, bool (*probe)(const Sector &)) {
    Sector sector{};
    if (partition == nullptr || !readSector(partition, number, sector)) return 0;
    return probe(sector) ? 1 : 0;
}

} // namespace

bool isFatPartitionType(uint32_t type) {
    for (const PartitionType *row = kPartitionTypes; row->name != nullptr; ++row)
        if (row->type == type) return row->fat == 1;
    return false;
}

bool isWholeDeviceFat(const Sector &sector0) {
    const std::optional<mbr::Entry> first = mbr::entry(sector0, 1);
    // A FAT type in the first entry means that the disk is partitioned and the file system lies
    // inside the partition, not across the whole device.
    if (!first || isFatPartitionType(first->type)) return false;
    if (sector0[0] != 0xEB || sector0[2] != 0x90) return false;
    // The jump's second byte and the label position belong together, as the jump lands just past
    // the 8-byte label: 2 + 0x3C is 62, or 54 + 8, and 2 + 0x58 is 90, or 82 + 8.
    return (sector0[1] == 0x3C && bytesAre(sector0, 54, "FAT16")) ||
           (sector0[1] == 0x58 && bytesAre(sector0, 82, "FAT32"));
}

bool hasReiserfsMark(const Sector &sector128) {
    return bytesAre(sector128, kReiserfsMarkAt, std::string_view(kReiserfsMark, sizeof kReiserfsMark - 1));
}

// The magic number 0xEF53 is stored little-endian, so 0x53 comes first.
bool hasExt3Magic(const Sector &sector2) {
    return sector2[kExtMagicAt] == 0x53 && sector2[kExtMagicAt + 1] == 0xEF;
}

std::optional<PrimaryEntry> primaryEntry(const Sector &sector0, int number) {
    const std::optional<mbr::Entry> entry = mbr::entry(sector0, number);
    // An entry of zero sectors is an unused slot and is reported like a missing one.
    if (!entry || entry->sectors == 0) return std::nullopt;
    PrimaryEntry found;
    found.type = entry->type;
    found.start = entry->start;
    found.sectors = entry->sectors;
    return found;
}

bool isSystemLayout(const Sector &sector0) {
    const auto system = primaryEntry(sector0, 1);
    const auto swap = primaryEntry(sector0, 2);
    const auto data = primaryEntry(sector0, 3);
    // The first two partitions must match to the sector and lie back to back: 63 + 273042 is
    // 273105, where swap starts. For the third only the type counts, so its start and size may
    // differ between disks.
    return system && system->start == 63 && system->sectors == 273042 && system->type == 0x83 && swap &&
           swap->start == 273105 && swap->sectors == 787185 && swap->type == 0x82 && data &&
           data->type == 0x83;
}

std::optional<MountLine> parseMountLine(std::string_view line) {
    std::string_view fields[6];
    std::size_t count = 0;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && isFieldBreak(line[at]))
            ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && !isFieldBreak(line[end]))
            ++end;
        // Testing before the store keeps a seventh field from being written past the array; such a
        // line is refused, as is one with fewer than six.
        if (count == 6) return std::nullopt;
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    if (count != 6) return std::nullopt;
    // The kernel writes a blank inside a name as \040. Decoding must follow the splitting, or a
    // mount point with a blank would break into two fields.
    return MountLine{volume::decodeMountName(fields[0]), volume::decodeMountName(fields[1]),
                     std::string(fields[2]), std::string(fields[3])};
}

std::optional<std::vector<MountLine>> readMountLines() {
    strlist::List list;
    if (!list.allocate(0)) {
        setErrorCode(err::NoMemory);
        return std::nullopt;
    }
    std::optional<std::vector<MountLine>> lines;
    if (listLines(hostPath(SZF_PROC_MOUNTS), list.address()) == 0) {
        lines.emplace();
        lines->reserve(static_cast<std::size_t>(list.get()->nItem));
        // A line that doesn't parse is left out without failing the read, so the result can hold
        // fewer entries than the table has lines.
        for (int i = 0; i < list.get()->nItem; ++i)
            if (auto line = parseMountLine(strlist::get(list.get(), i))) lines->push_back(std::move(*line));
    }
    return lines;
}

bool liesAtOrBelow(std::string_view path, std::string_view base) {
    path = withoutTrailingSlash(path);
    base = withoutTrailingSlash(base);
    if (base.empty() || path.substr(0, base.size()) != base) return false;
    // A shared prefix is not enough: "/volume10" starts with "/volume1", but the next character is
    // "0", not a slash. The root needs its own case because its slash is already part of the
    // prefix.
    return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

bool mountedAtOrBelow(const std::vector<MountLine> &lines, std::string_view path) {
    for (const MountLine &line : lines)
        if (liesAtOrBelow(line.dir, path)) return true;
    return false;
}

// nullopt means that the table could not be read. A caller must keep it apart from false, which
// says that nothing is mounted there.
std::optional<bool> mountedAtOrBelow(std::string_view path) {
    const std::optional<std::vector<MountLine>> lines = readMountLines();
    if (!lines) return std::nullopt;
    return mountedAtOrBelow(*lines, path);
}

bool readSector(const char *device, unsigned int sector, Sector &out) {
    Sector data{};
    if (!moveSector("ORVAReadOneSectorFromDev", device, sector, data.data(), Direction::Read)) return false;
    // out changes only after a complete read, so on failure it keeps what the caller had in it.
    out = data;
    return true;
}

} // namespace orva::disk

using namespace orva;

extern "C" {

ORVA_API int ORVAReadOneSectorFromDev(const char *device, unsigned int sector, void *buffer) {
    return ORVA_C_EDGE(-1, disk::readOneSector(device, sector, buffer));
}

ORVA_API int ORVAWriteOneSectorToDev(const char *device, unsigned int sector, const void *buffer) {
    return ORVA_C_EDGE(-1, disk::writeOneSector(device, sector, buffer));
}

ORVA_API int ORVAIDevGetSize(const char *device, long long *sizeMB) {
    return ORVA_C_EDGE(-1, disk::devGetSize(device, sizeMB));
}

// An exception ends as 0 here and in the other content probes, the same answer as "no"; the calls
// above give -1.
ORVA_API int ORVAIIsWholeDiskFat(const char *device) {
    return ORVA_C_EDGE(0, disk::wholeDiskFat(device));
}

ORVA_API int ORVAIIsPathMounted(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument mountPoint(path);
        // A refused path answers -1 before the mount table is read. The path object lives until
        // the comparison is done.
        return mountPoint.refused() ? -1 : disk::pathMounted(mountPoint.appliance());
    }());
}

ORVA_API int BlORVAIIsSysDiskLayout(const char *device) {
    return ORVA_C_EDGE(0, disk::sysDiskLayout(device));
}

ORVA_API int BlORVAIIsReiserfs(const char *partition) {
    return ORVA_C_EDGE(0, disk::probeSector(partition, 128, disk::hasReiserfsMark));
}

ORVA_API int BlORVAIIsExt3(const char *partition) {
    return ORVA_C_EDGE(0, disk::probeSector(partition, 2, disk::hasExt3Magic));
}

} // extern "C"
