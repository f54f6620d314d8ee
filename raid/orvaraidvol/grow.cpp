// Growing a data array to what its members can hold.
#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "raid/orvaraiddisk/sizes.h"
#include "raid/orvaraidvol/arrays.h"
#include "raid/orvaraidvol/create.h"
#include "raid/orvaraidvol/status.h"

namespace orva::raidvol {
namespace {

// Works out how far a RAID1 or RAID5 array can grow and has mdadm grow it. expansible compares the
// smallest usable data partition among the members with the member size recorded in a superblock,
// and reports the new member size in KiB or 0. expand makes the same check first and passes the
// resulting size to mdadm. Disk steps run through diskStep, which leaves their codes in the disk
// module and not in this module's own.
constexpr char kSource[] = "raid/orvaraidvol";
constexpr int kDataPartition = 2;

// The return value tells only whether the check could be made; an array that cannot grow gives 0
// with *size set to 0.
int expansible(int md, unsigned long *size) {
    if (size == nullptr) return fail(ORVA_RAIDVOL_ERR_ARGUMENT);
    ORVARAIDSTATUS st{};
    if (statusGet(md, &st) != 0) return 1;
    if (st.iLevel != 1 && st.iLevel != 5) {
        fail(ORVA_RAIDVOL_ERR_NO_ARRAY_SLOT);
        ORVA_SYSLOG_ERR("%s(%s:%d): volume %d is not RAID1/5\n", "ORVARaidVolExpansible", kSource, __LINE__,
                        md);
        return 1;
    }
    uint64_t smallest = UINT32_MAX;
    bool measured = false;
    // Taken from the first member whose superblock can be read. The members of one array record
    // the same size, so later ones are not asked again.
    std::optional<unsigned int> inUse;
    for (int disk = 0; disk < raiddisk::kDiskCount; ++disk) {
        if ((st.uMemberMask & (1u << disk)) == 0) continue;
        unsigned int usable = 0;
        if (!diskStep(raiddisk::partMdSize(disk, kDataPartition, &usable)).ok()) {
            ORVA_SYSLOG_ERR("%s(%s:%d): cannot get disk %d max usable size\n", "ORVARaidVolExpansible",
                            kSource, __LINE__, disk);
            continue;
        }
        measured = true;
        if (usable < smallest) smallest = usable;
        if (inUse) continue;
        unsigned int kib = 0;
        if (diskStep(raiddisk::sizeInuse(disk, kDataPartition, &kib)).ok())
            inUse = kib;
        else
            ORVA_SYSLOG_ERR("%s(%s:%d): cannot get disk %d size in use\n", "ORVARaidVolExpansible", kSource,
                            __LINE__, disk);
    }
    // With no member measured there is nothing to grow to: the starting value is no size.
    uint64_t target = measured ? smallest / 2 : 0;
    // The halving turns sectors into KiB, the unit of both the limit and the superblock. A
    // smallest member of 4000000 sectors gives 2000000 KiB; a 1 GiB limit lowers that to 1048576.
    // With 1000000 KiB in use the result is 1048576, with 1048576 in use it is 0.
    if (const std::optional<uint64_t> limit = volumeLimitKiB(); limit && *limit < target) target = *limit;
    *size = inUse.value_or(0) < target ? static_cast<unsigned long>(target) : 0;
    return 0;
}

int expand(int md) {
    unsigned long size = 0;
    if (expansible(md, &size) != 0) {
        ORVA_SYSLOG_ERR("%s(%s:%d): precondition check failed\n", "ORVARaidVolExpand", kSource, __LINE__);
        return 1;
    }
    if (size == 0) {
        ORVA_SYSLOG_ERR("%s(%s:%d): Volume %d is not expansible\n", "ORVARaidVolExpand", kSource, __LINE__,
                        md);
        return 1;
    }
    // mdadm takes -z in KiB for each member, which is what expansible reports, so the number goes
    // in unconverted.
    const int status = runShellStatus("mdadm --grow " + shellQuote(hostPath(arrayDevice(md)).str()) + " -z " +
                                      std::to_string(size) + " >/dev/null 2>&1\n");
    // -1 is no wait status, so it is sorted out before the exit status is examined.
    if (status == -1) {
        ORVA_SYSLOG_ERR("%s(%s:%d): fork failed\n", "ORVARaidVolExpand", kSource, __LINE__);
        return fail(ORVA_RAIDVOL_ERR_GROW_START);
    }
    if (!exitedWithZero(status)) {
        ORVA_SYSLOG_ERR("%s(%s:%d): mdadm failed to grow volume %d\n", "ORVARaidVolExpand", kSource, __LINE__,
                        md);
        return fail(ORVA_RAIDVOL_ERR_COMMAND);
    }
    return 0;
}

} // namespace
} // namespace orva::raidvol

namespace rv = orva::raidvol;

extern "C" {

ORVA_API int ORVARaidVolExpansible(int md, unsigned long *size) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::expansible(md, size); }));
}

ORVA_API int ORVARaidVolExpand(int md) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::expand(md); }));
}

} // extern "C"
