// Preparing the system arrays md0 and md1 on every present disk.
#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include <sys/stat.h>

#include "base/root.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "raid/orvaraiddisk/sizes.h"
#include "raid/orvaraidvol/arrays.h"
#include "raid/orvaraidvol/create.h"

namespace orva::raidvol {
namespace {

// Initialises each disk that is present and builds two RAID1 arrays of four slots from their first
// and second partitions. The order matters: the partitions must exist before create uses them, and
// create takes the first free array number, so the system array has to come before swap. A failed
// disk or a failed first create ends the run with 1, while trouble with the swap array is logged
// and stored but still returns 0.
constexpr char kSource[] = "raid/orvaraidvol";

int initSystem() {
    int mask = 0;
    for (int disk = 0; disk < raiddisk::kDiskCount; ++disk) {
        struct stat st;
        // A disk without its sysfs directory counts as absent and is skipped, not treated as a
        // failure.
        if (::stat(hostPath(raiddisk::diskSysDir(disk)).c_str(), &st) != 0) continue;
        mask |= 1 << disk;
        if (const Status prepared = diskStep(raiddisk::init(disk, RAID_DISK_INIT_SYSTEM)); !prepared.ok()) {
            ORVA_SYSLOG_ERR("%s(%d)[%d]: Failed to init RAID disk %d \n", kSource, __LINE__, prepared.code(),
                            disk + 1);
            return 1;
        }
    }
    if (mask == 0) {
        ORVA_SYSLOG_ERR("%s(%d): No disk exist \n", kSource, __LINE__);
        return 1;
    }
    int md = -1;
    // Four slots are asked for however many disks exist; create fills the rest with "missing".
    // Mask 5 gives two members and two missing slots.
    if (const Status system = create(mask, 0, 1, 4, &md); !system.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)[%d]: Failed to create system partition: diskmask = %d \n", kSource, __LINE__,
                        system.code(), mask);
        return fail(system.code());
    }
    if (md != 0) {
        fail(ORVA_RAIDVOL_ERR_COMMAND);
        ORVA_SYSLOG_ERR("%s(%d)[%d]: Failed to create system partition: diskmask = %d, volid = %d \n",
                        kSource, __LINE__, moduleError(), mask, md);
    }
    // create writes md only on success, so without this reset a failed swap array would be logged
    // with the first array's number.
    md = -1;
    if (const Status swap = create(mask, 1, 1, 4, &md); !swap.ok() || md != 1) {
        ORVA_SYSLOG_ERR("%s(%d)[%d]: Failed to create swap partition: diskmask = %d, volid = %d \n", kSource,
                        __LINE__, swap.ok() ? moduleError() : swap.code(), mask, md);
        fail(ORVA_RAIDVOL_ERR_COMMAND);
    }
    return 0;
}

} // namespace
} // namespace orva::raidvol

namespace rv = orva::raidvol;

extern "C" ORVA_API int ORVARaidVolInitSystem(void) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([] { return rv::initSystem(); }));
}
