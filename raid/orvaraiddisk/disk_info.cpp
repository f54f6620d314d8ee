// A disk's presence, size, model and part in the system arrays (md0, md1) and the data arrays
// (md2..md5), read from "/proc/mdstat" through the block layer.
#include <orva/raiddisk.h>
#include <orva/raidvol.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "base/root.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "raid/orvaraiddisk/devices.h"
#include "raid/orvaraiddisk/raid_disk.h"
#include "raid/orvaraiddisk/sizes.h"
#include "sdk/orvablock/md_arrays.h"

namespace orva::raiddisk {
namespace {

constexpr int kModelRead = 40;
constexpr int kFirstDataArray = 2;
constexpr int kLastDataArray = 5;

// Absent means that the array is not listed, so the disk has no part in it. Unreadable means that
// nothing is known, and the status functions give up rather than count the disk as free.
enum class Membership { Listed, Absent, Unreadable };

// The array's state; an array missing from "/proc/mdstat" is no failure, only not listed.
Membership readArray(int md, ORVARAIDSTATUS &state) {
    state = ORVARAIDSTATUS{};
    const Status read = block::readArrayState(md, state);
    if (read.ok()) return Membership::Listed;
    return read.code() == ORVA_RAIDVOL_ERR_NOT_LISTED ? Membership::Absent : Membership::Unreadable;
}

// 0 member of md0 and md1 with no "(F)", 1 member of neither, 2 anything between.
bool systemStatus(unsigned int bit, int &status) {
    int members = 0;
    bool failed = false;
    for (int md = 0; md < 2; ++md) {
        ORVARAIDSTATUS state;
        const Membership m = readArray(md, state);
        if (m == Membership::Unreadable) return false;
        if (m == Membership::Absent || (state.uMemberMask & bit) == 0) continue;
        ++members;
        failed = failed || (state.uFailedMask & bit) != 0;
    }
    // Disk 2 has bit 4. Listed by md0 and md1 but marked "(F)" in md1, it gives members 2 and
    // failed true, so status 2; a disk listed by md0 alone gives 2 as well.
    status = members == 0 ? 1 : members == 2 && !failed ? 0 : 2;
    return true;
}

// The first data array listing the disk decides: 0 a good member, 2 one marked "(F)" or "(E)";
// 1 when none lists it.
bool dataStatus(unsigned int bit, int &status, unsigned int &mask) {
    // Set before the first read, so an unreadable array leaves 1 here; the caller must look at the
    // returned false first.
    status = 1;
    mask = 0;
    for (int md = kFirstDataArray; md <= kLastDataArray; ++md) {
        ORVARAIDSTATUS state;
        const Membership m = readArray(md, state);
        if (m == Membership::Unreadable) return false;
        if (m == Membership::Absent || (state.uMemberMask & bit) == 0) continue;
        status = ((state.uFailedMask | state.uErrorMask) & bit) != 0 ? 2 : 0;
        // Bit 0 stands for md2, so a disk found in md3 gives 1 << 1 = 2.
        mask = 1u << (md - kFirstDataArray);
        return true;
    }
    return true;
}

template <std::size_t N> void copyText(char (&field)[N], const char *text) {
    // strncpy() writes no NUL when the text fills the space, so the last byte is set by hand; a
    // longer text is cut to N - 1 characters.
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// The fields are filled only after the size, the model and the arrays have been read, so a failure
// leaves info untouched. A missing disk is a success that sets status alone; the other fields keep
// what the caller had in them.
int infoGet(int d, PORVARAIDDISKINFO info) {
    if (d < 0 || d >= kDiskCount || info == nullptr) return fail(ORVA_RAIDDISK_ERR_ARGUMENT);
    struct stat st;
    if (::stat(hostPath(diskSysDir(d)).c_str(), &st) != 0) {
        // Only ENOENT shows that the disk is not there. Another error returns 1 and leaves the
        // module's code as it was.
        if (errno != ENOENT) return 1;
        info->status = ORVA_RAIDDISK_MISSING;
        return 0;
    }
    const char *device = diskDevice(d);
    unsigned int sectors = 0;
    if (!sizeGet(d, -1, &sectors).ok()) {
        ORVA_SYSLOG_ERR("%s(%d)[%d]Failed to get device's size : %s", kSource, __LINE__, moduleError(),
                        device);
        return fail(ORVA_RAIDDISK_ERR_SIZE);
    }
    char model[kModelRead] = {};
    // A failed model read may already have stored its own code; the message shows that one before
    // fail() replaces it.
    if (ORVARaidDiskModelGet(device, model, sizeof model) != 0) {
        ORVA_SYSLOG_ERR("%s(%d)[%d]Failed to open device's model : %s", kSource, __LINE__, moduleError(),
                        device);
        return fail(ORVA_RAIDDISK_ERR_MODEL);
    }
    const unsigned int bit = 1u << d;
    int s = -1;
    int dataState = -1;
    unsigned int mask = 0;
    // The test stops at the first failure: -1 for both values in the message points to md0 or md1,
    // a system status of 0 to 2 to the data arrays.
    if (!systemStatus(bit, s) || !dataStatus(bit, dataState, mask)) {
        ORVA_SYSLOG_ERR("%s(%d)[%d]Failed to get status of RAID : %s , disknum = %d , system "
                        "status = %d, data vol status = %d",
                        kSource, __LINE__, moduleError(), device, d + 1, s, dataState);
        return fail(ORVA_RAIDDISK_ERR_STATUS);
    }
    const std::optional<int> status = diskStatusOf(s, dataState);
    if (!status) {
        ORVA_SYSLOG_ERR("%s(%d)[%d]Failed to get status of RAID  : %s , disknum = %d , system "
                        "status = %d, data vol status = %d",
                        kSource, __LINE__, moduleError(), device, d + 1, s, dataState);
        return fail(ORVA_RAIDDISK_ERR_STATUS);
    }
    info->status = *status;
    copyText(info->szDevice, device);
    copyText(info->szModel, model);
    info->ulDataMask = mask;
    // 2^21 sectors of 512 bytes make 1 GiB, so 4194304 sectors give 2.0.
    info->size = static_cast<float>(sectors) * (1.0f / (1u << 21));
    return 0;
}

int countNoData() {
    int count = 0;
    for (int d = 0; d < kDiskCount; ++d) {
        ORVARAIDDISKINFO info{};
        if (infoGet(d, &info) != 0) continue;
        // A missing disk is read without failure but has neither status, so it is not counted. Nor
        // is a disk with ORVA_RAIDDISK_SYSTEM_PART, although no data array lists it.
        if (info.status == ORVA_RAIDDISK_BLANK || info.status == ORVA_RAIDDISK_SYSTEM_ONLY) ++count;
    }
    return count;
}

} // namespace

std::optional<int> diskStatusOf(int s, int d) {
    if (s < 0 || s > 2 || d < 0 || d > 2) return std::nullopt;
    // A failed data member outranks the system state. With s = 2, a good data member gives
    // ORVA_RAIDDISK_DATA_NO_SYS, while a disk in no data array gives kNoData[2],
    // ORVA_RAIDDISK_SYSTEM_PART.
    if (d == 2) return ORVA_RAIDDISK_DATA_FAILED;
    if (d == 0) return s == 0 ? ORVA_RAIDDISK_NORMAL : ORVA_RAIDDISK_DATA_NO_SYS;
    static constexpr int kNoData[3] = {ORVA_RAIDDISK_SYSTEM_ONLY, ORVA_RAIDDISK_BLANK,
                                       ORVA_RAIDDISK_SYSTEM_PART};
    return kNoData[s];
}

} // namespace orva::raiddisk

extern "C" ORVA_API int ORVARaidDiskInfoGet(int d, PORVARAIDDISKINFO info) {
    return ORVA_RAIDDISK_EDGE(1, orva::raiddisk::infoGet(d, info));
}

extern "C" ORVA_API int ORVARaidDiskCountNoData(void) {
    return ORVA_RAIDDISK_EDGE(0, orva::raiddisk::countNoData());
}
