// Preparing a disk: its partition entries cleared (md superblock zeroed, entry emptied) and the
// system and data partitions written with the appliance's sfdisk.
#include <orva/raiddisk.h>

#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "sdk/orvablock/md_arrays.h"

namespace orva::raiddisk {
namespace {

constexpr char kMdstat[] = "/proc/mdstat";

// The commands reach a shell as text, so the mapped path is quoted. The path must not be null:
// clean() and init() check the disk's range before they look it up.
std::string quotedHost(const char *appliancePath) {
    return shellQuote(hostPath(appliancePath).str());
}

// The partition indexes a clean of this type clears, in ascending order.
std::vector<int> partitionsOf(int type) {
    switch (type) {
    case RAID_DISK_INIT_ALL:
        return {0, 1, 2, 3};
    case RAID_DISK_INIT_SYSTEM:
        return {0, 1};
    case RAID_DISK_INIT_DATA:
        return {2};
    default:
        return {0};
    }
}

// Whether an array in "/proc/mdstat" lists one of the partitions as a member, failed ones included:
// a member still belongs to its array until it is removed. False when the file cannot be read.
bool anyListedMember(int d, const std::vector<int> &partitions, bool &listed) {
    io::File file;
    // A file that does not exist counts as unread too, and clean() then refuses to run.
    if (io::openExisting(hostPath(kMdstat), "r", file) != io::Opened::Yes) return false;
    std::vector<std::string> names;
    for (int p : partitions)
        names.push_back(std::string(partitionDevice(d, p)).substr(5)); // "sda3"
    io::LineReader reader(file.get());
    std::string_view line;
    listed = false;
    while (reader.read(line))
        for (const std::string &name : names)
            listed = listed || mdstatLineLists(line, name);
    // The file is read to its end even after a hit, and an error part way returns false, so a
    // partial list is not taken as proof that the partitions are free.
    return !reader.failed();
}

Status clean(int d, int type) {
    // With kNoModuleCode, zeroOrOne() returns 1 and keeps the module's earlier code; init()
    // answers the same bad disk with ORVA_RAIDDISK_ERR_ARGUMENT.
    if (d < 0 || d >= kDiskCount) return kNoModuleCode;
    const std::vector<int> partitions = partitionsOf(type);
    bool listed = false;
    // Clearing a running member would destroy the array's copy on this disk: nothing is run unless
    // the arrays are known and none lists a partition to be cleared.
    if (!anyListedMember(d, partitions, listed)) {
        ORVA_SYSLOG_ERR("%s(%d): Failed to read %s : disk %d not cleaned\n", kSource, __LINE__, kMdstat,
                        d + 1);
        return ORVA_RAIDDISK_ERR_STATUS;
    }
    if (listed) {
        ORVA_SYSLOG_ERR("%s(%d): A partition of disk %d is a member of a RAID array : type = %d , not "
                        "cleaned\n",
                        kSource, __LINE__, d + 1, type);
        return ORVA_RAIDDISK_ERR_STATUS;
    }
    const std::string disk = quotedHost(diskDevice(d));
    if (type == RAID_DISK_INIT_ALL || type == RAID_DISK_INIT_SYSTEM) {
        // A failure here ends the clean before a superblock is zeroed or an entry emptied.
        if (!runShell("sfdisk -M1 " + disk)) return ORVA_RAIDDISK_ERR_RESET;
    }
    // The superblock goes first, while the entry still gives the partition its place and size:
    // version 0.90 keeps it near the end. mdadm also fails where there is no superblock, as on a
    // blank disk, so its status does not stop the loop. Index 2 on the first disk means
    // "/dev/sda3" and -N3.
    for (int p : partitions) {
        (void)runShellStatus("mdadm --zero-superblock " + quotedHost(partitionDevice(d, p)) +
                             " > /dev/null 2>&1");
        (void)runShellStatus("sfdisk -N" + std::to_string(p + 1) + " -q -f --no-reread -o0 -z0 -t0 -F -D " +
                             disk + " > /dev/null 2>&1");
    }
    return Status::Ok();
}

// The caller passes its own __LINE__, since one taken here would be the same for each command.
bool run(int line, const std::string &command) {
    return block::runLoggingFailure(kSource, line, command);
}

} // namespace

// Reads the disk's status, clears the old entries, then writes the partitions asked for. Nothing
// is rolled back: a command that fails part way leaves the entries cleared or written so far. Such
// a failure returns kNoModuleCode, so the module's code does not change.
Status init(int d, int type) {
    if (d < 0 || d >= kDiskCount) return ORVA_RAIDDISK_ERR_ARGUMENT;
    ORVARAIDDISKINFO info{};
    if (ORVARaidDiskInfoGet(d, &info) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): Failed to get RAID disk status : disk %d \n", kSource, __LINE__, d + 1);
        return ORVA_RAIDDISK_ERR_STATUS;
    }
    // The type is tested as bits, so a value carrying both has the system and the data partitions
    // written.
    const bool system = (type & RAID_DISK_INIT_SYSTEM) != 0;
    const bool data = (type & RAID_DISK_INIT_DATA) != 0;
    // Without either bit the call only clears, and a blank disk is refused.
    if (!system && !data && info.status == ORVA_RAIDDISK_BLANK) {
        ORVA_SYSLOG_ERR("%s(%d): Parameter error : disk %d ,status = %d, init_type=%d \n", kSource, __LINE__,
                        d + 1, info.status, type);
        return ORVA_RAIDDISK_ERR_STATUS;
    }
    // Asking for the system partitions on a disk with another layout clears the data entry as
    // well. If partition 2 starts elsewhere and only the system bit is set, all four entries are
    // emptied, 1 and 2 are written, and 3 stays empty.
    if (system && BlORVARaidDiskCheckPartitions(diskDevice(d)) == 0) {
        if (Status s = clean(d, RAID_DISK_INIT_ALL); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): Failed to clean partition of disk %d : type = RAID_DISK_INIT_ALL\n",
                            kSource, __LINE__, d + 1);
            return s;
        }
    } else {
        syslogf(LOG_INFO, "%s(%d): Clean partition of disk %d : type = %d\n", kSource, __LINE__, d + 1, type);
        if (Status s = clean(d, type); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): Failed to clean partition of disk %d : type = %d\n", kSource, __LINE__,
                            d + 1, type);
            return s;
        }
    }
    const std::string sfdisk = quotedHost("/sbin/sfdisk");
    const std::string disk = quotedHost(diskDevice(d));
    if (system) {
        // The numbers written are the constants that checkPartitions() compares. They must change
        // together, or the next call would find its own layout wrong and clear the whole disk.
        if (!run(__LINE__, sfdisk + " -N1 -uS -q -f -j" + std::to_string(kSystemStart) + " -z" +
                               std::to_string(kSystemSize) + " -tfd -F " + disk + " > /dev/null 2>&1"))
            return kNoModuleCode;
        // The offset is 0 because checkPartitions() expects partition 2 directly behind partition
        // 1.
        if (!run(__LINE__, sfdisk + " -N2 -uS -q -f -j0 -z" + std::to_string(kSwapSize) + " -tfd -F " + disk +
                               " > /dev/null 2>&1"))
            return kNoModuleCode;
    }
    if (data) {
        if (!run(__LINE__, sfdisk + " -N3 -uS -q -f -j" + std::to_string(kDataGap) + " -z-1 -tfd -F " + disk +
                               " >/dev/null 2>&1"))
            return kNoModuleCode;
        // dd's default block is 512 bytes, so 16 blocks zero the first 8192 bytes of partition 3,
        // and old signatures there are gone. It runs after the entry has been written, on the
        // partition with index 2.
        if (!run(__LINE__,
                 "dd if=/dev/zero of=" + quotedHost(partitionDevice(d, 2)) + " count=16 > /dev/null 2>&1"))
            return kNoModuleCode;
    }
    return Status::Ok();
}

// True when an array's line names the partition as a whole word followed by its number in
// brackets. In "md2 : active raid5 sdb3[1] sda3[0](F)" both "sda3" and "sdb3" are listed: the
// "(F)" comes after the bracket and does not matter. The partition name must not be empty, as the
// search moves on by its length.
bool mdstatLineLists(std::string_view line, std::string_view partition) {
    if (!line.starts_with("md")) return false;
    std::size_t at = 0;
    while ((at = line.find(partition, at)) != std::string_view::npos) {
        const bool startsWord = at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t';
        const std::size_t end = at + partition.size();
        // The bracket keeps "sda1" from matching "sda10[0]"; the search then goes on behind that
        // hit, as the real name may follow later in the line.
        if (startsWord && end < line.size() && line[end] == '[') return true;
        at = end;
    }
    return false;
}

} // namespace orva::raiddisk

extern "C" ORVA_API int ORVARaidDiskInit(int d, int type) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::zeroOrOne(orva::raiddisk::init(d, type)));
}

// Clears without looking at the layout and writes no new partitions, but still refuses while an
// array lists one of the partitions to be cleared.
extern "C" ORVA_API int ORVARaidDiskClean(int d, int type) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::zeroOrOne(orva::raiddisk::clean(d, type)));
}
