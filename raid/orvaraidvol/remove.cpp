// Removing an array: its volume unmounted, the array stopped, every member's superblock cleared.
#include <orva/raidvol.h>

#include <string>

#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraidvol/arrays.h"
#include "raid/orvaraidvol/status.h"

namespace orva::raidvol {
namespace {

int removeArray(int md) {
    ORVARAIDSTATUS st{};
    if (statusGet(md, &st) != 0) return 1;
    if (st.iMounted) {
        const int status = runShellStatus(shellQuote(hostPath("/bin/umount").str()) + " -f " +
                                          shellQuote(hostPath(st.szMountPoint).str()) + " > /dev/null 2>&1");
        if (status == -1) return fail(ORVA_RAIDVOL_ERR_COMMAND);
        if (!exitedWithZero(status)) return fail(ORVA_RAIDVOL_ERR_UMOUNT);
    }
    const int stop =
        runShellStatus("mdadm -S " + shellQuote(hostPath(arrayDevice(md)).str()) + " > /dev/null 2>&1");
    if (stop == -1) fail(ORVA_RAIDVOL_ERR_COMMAND);
    if (!exitedWithZero(stop)) return fail(ORVA_RAIDVOL_ERR_STOP);

    // The system and swap arrays are made of partitions 1 and 2, the data arrays of partitions 3.
    const int part = md < kFirstDataArray ? md : 2;
    bool cleared = true;
    for (int disk = 0; disk < raiddisk::kDiskCount; ++disk) {
        if ((st.uMemberMask & (1u << disk)) == 0) continue;
        const int status = runShellStatus("mdadm --zero-superblock " +
                                          shellQuote(hostPath(raiddisk::partitionDevice(disk, part)).str()) +
                                          " > /dev/null 2>&1");
        if (exitedWithZero(status)) continue;
        cleared = false;
        // A tool killed by a signal has no exit status: it is not one of the statuses 1, 5 and 6.
        const int exit = exitStatusOf(status);
        fail(exit == 1 || exit == 5 || exit == 6 ? ORVA_RAIDVOL_ERR_ZERO_SUPER : ORVA_RAIDVOL_ERR_COMMAND);
    }
    return cleared ? 0 : 1;
}

} // namespace
} // namespace orva::raidvol

namespace rv = orva::raidvol;

extern "C" ORVA_API int ORVARaidVolRemove(int md) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::removeArray(md); }));
}
