// Adding and removing an array's members.
#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include <string>

#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "raid/orvaraiddisk/sizes.h"
#include "raid/orvaraidvol/arrays.h"

namespace orva::raidvol {
namespace {

// Adds a disk's partition to an array, or takes it out, by running mdadm through the shell. Both
// functions turn the disk and partition indexes into a device path and refuse bad indexes before a
// command is built; addDisk also checks the partition's size. The exported variants fix some of
// the arguments: array 0 with partition 0 for system, array 1 with partition 1 for swap, and
// partition 2 for data.
constexpr char kSource[] = "raid/orvaraidvol";

int addDisk(int md, int disk, int part) {
    const char *device = raiddisk::partitionDevice(disk, part);
    if (!isValidArray(md) || device == nullptr) return fail(ORVA_RAIDVOL_ERR_ARGUMENT);
    // Members of the system and swap arrays must have the layout's size; a data member any.
    unsigned long expected = 0;
    // A value of 0 means that no size is demanded, which is why partition 2 passes through without
    // setting one.
    if (part == 0)
        expected = raiddisk::kSystemSize;
    else if (part == 1)
        expected = raiddisk::kSwapSize;
    else if (part != 2) {
        ORVA_SYSLOG_ERR("%s(%d) unknown part number = %d", kSource, __LINE__, part);
        return 1;
    }
    unsigned int sectors = 0;
    // diskStep leaves the failure's code in the disk module; this module's own code stays as it
    // was.
    if (const Status sized = diskStep(raiddisk::sizeGet(disk, part, &sectors)); !sized.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to get part size of disk %d ,part number = %d, error : %d", kSource,
                        __LINE__, disk, part, sized.code());
        return 1;
    }
    // The match must be exact: a partition one sector too large is refused like one that is too
    // small.
    if (expected != 0 && sectors != expected) {
        // The code is stored before logging because the message reads it back through
        // moduleError().
        fail(ORVA_RAIDVOL_ERR_PART_SIZE);
        ORVA_SYSLOG_ERR(
            "%s(%d)Partition size not equals : volume number = %d, part size=%lu; disk number %d ,part "
            "number = %d, size=%lu, error : %d",
            kSource, __LINE__, md, expected, disk, part, static_cast<unsigned long>(sectors), moduleError());
        return 1;
    }
    const std::string command = "mdadm " + shellQuote(hostPath(arrayDevice(md)).str()) + " -a " +
                                shellQuote(hostPath(device).str()) + " > /dev/null 2>&1";
    return runLoggingFailure(kSource, __LINE__, command) ? 0 : 1;
}

int removeDisk(int md, int disk, int part) {
    const char *device = raiddisk::partitionDevice(disk, part);
    if (!isValidArray(md) || device == nullptr) return fail(ORVA_RAIDVOL_ERR_ARGUMENT);
    const std::string member = shellQuote(hostPath(device).str());
    // md does not remove a member that is still active, so the same command first marks it faulty
    // (-f) and then removes it (-r). Swapping the two would make the removal of an active member
    // fail.
    if (!runShell("mdadm " + shellQuote(hostPath(arrayDevice(md)).str()) + " -f " + member + " -r " + member +
                  " > /dev/null 2>&1"))
        return fail(ORVA_RAIDVOL_ERR_COMMAND);
    return 0;
}

} // namespace
} // namespace orva::raidvol

namespace rv = orva::raidvol;

extern "C" {

ORVA_API int ORVARaidVolAddDisk(int md, int disk, int part) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::addDisk(md, disk, part); }));
}

ORVA_API int ORVARaidVolAddSysDisk(int disk) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::addDisk(0, disk, 0); }));
}

// Swap uses index 1 for both the array and the partition, so addDisk demands kSwapSize.
ORVA_API int ORVARaidVolAddSwapDisk(int disk) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::addDisk(1, disk, 1); }));
}

ORVA_API int ORVARaidVolAddDataDisk(int md, int disk) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::addDisk(md, disk, 2); }));
}

ORVA_API int ORVARaidVolRemoveDisk(int md, int disk, int part) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::removeDisk(md, disk, part); }));
}

ORVA_API int ORVARaidVolRemoveDataDisk(int md, int disk) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::removeDisk(md, disk, 2); }));
}

} // extern "C"
