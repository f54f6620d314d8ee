// The state of an md array from "/proc/mdstat" and "/proc/mounts", and the queries built on it.
#include "raid/orvaraidvol/status.h"

#include <string>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "raid/orvaraidvol/arrays.h"

namespace orva::raidvol {
namespace {

// Answers queries about the md arrays: the state of one, which data arrays exist, how many arrays
// are listed and whether the system arrays are syncing. statusGet does the reading for the first,
// second and last of these and stores a module code on failure; countArrays searches the mdstat
// file with grep instead. enumerate and systemSyncing take a failed statusGet as an absent array,
// so they can succeed and still leave a new module code behind.
constexpr char kMdstat[] = "/proc/mdstat";

} // namespace

int statusGet(int md, PORVARAIDSTATUS st) {
    if (!isValidArray(md) || st == nullptr) return fail(ORVA_RAIDVOL_ERR_ARGUMENT);
    if (const Status read = block::readArrayState(md, *st); !read.ok()) return fail(read.code());
    return 0;
}

// Bits and the first index count from kFirstDataArray, not from md0. If the data arrays at offsets
// 0 and 2 exist, the mask is 5, the first is 0 and the count is 2. Each output may be null as long
// as one is given.
Status enumerate(int *mask, int *first, int *count) {
    if (mask == nullptr && first == nullptr && count == nullptr) return ORVA_RAIDVOL_ERR_ARGUMENT;
    int bits = 0, lowest = -1, number = 0;
    for (int k = 0; k < kArrayCount - kFirstDataArray; ++k) {
        ORVARAIDSTATUS st{};
        if (statusGet(k + kFirstDataArray, &st) != 0) continue;
        bits |= 1 << k;
        if (lowest < 0) lowest = k;
        ++number;
    }
    if (mask != nullptr) *mask = bits;
    // With no data array this is 0, the same as when the one at offset 0 exists; the mask or the
    // count tells the two apart.
    if (first != nullptr) *first = lowest < 0 ? 0 : lowest;
    if (count != nullptr) *count = number;
    return Status::Ok();
}

namespace {

int countArrays(int *count) {
    if (count == nullptr) return fail(ORVA_RAIDVOL_ERR_ARGUMENT);
    int number = 0;
    for (int md = 0; md < kArrayCount; ++md) {
        const int status = runShellStatus("grep md" + std::to_string(md) + " " +
                                          shellQuote(hostPath(kMdstat).str()) + " > /dev/null 2>&1");
        // A shell that could not be run ends the count with *count untouched, whereas a nonzero
        // exit from grep just means this array is not counted.
        if (status == -1) return fail(ORVA_RAIDVOL_ERR_COMMAND);
        if (exitedWithZero(status)) ++number;
    }
    *count = number;
    return 0;
}

int systemSyncing() {
    ORVARAIDSTATUS system{}, swap{};
    // Both states are needed for an answer; if either cannot be read, the result is 0, the same as
    // not syncing.
    if (statusGet(0, &system) != 0 || statusGet(1, &swap) != 0) return 0;
    return system.iSyncState != ORVA_RAID_SYNC_NONE || swap.iSyncState != ORVA_RAID_SYNC_NONE ? 1 : 0;
}

int systemAreaSize(int *sectors) {
    if (sectors == nullptr) return fail(ORVA_RAIDVOL_ERR_ARGUMENT);
    *sectors = ORVA_RAID_SYS_AREA_SECTORS;
    return 0;
}

} // namespace
} // namespace orva::raidvol

namespace rv = orva::raidvol;

extern "C" {

ORVA_API int ORVARaidVolGetErr(void) {
    return rv::moduleError();
}

ORVA_API int ORVARaidVolStatusGet(int md, PORVARAIDSTATUS status) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::statusGet(md, status); }));
}

ORVA_API int ORVARaidVolEnum(int *mask, int *first, int *count) {
    return ORVA_C_EDGE(
        1, rv::keepingLibraryCode([&] { return rv::zeroOrOne(rv::enumerate(mask, first, count)); }));
}

ORVA_API int ORVARaidVolCount(int *count) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::countArrays(count); }));
}

// The edge gives 0 on an exception here, because 1 would report a sync in progress.
ORVA_API int BlORVARaidVolSysSyncing(void) {
    return ORVA_C_EDGE(0, rv::keepingLibraryCode([] { return rv::systemSyncing(); }));
}

ORVA_API int ORVARaidVolSysAreaSize(int *sectors) {
    return ORVA_C_EDGE(1, rv::keepingLibraryCode([&] { return rv::systemAreaSize(sectors); }));
}

} // extern "C"
