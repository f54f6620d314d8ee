// The kernel's "/proc/mdstat" as the array module reads it: any bytes give each array's state with
// every field in its range, or a module error code of the reader's table.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "sdk/orvablock/md_arrays.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)scratchDir(); // the reader's messages go to the scratch appliance's log
    const std::string_view mdstat(reinterpret_cast<const char *>(data), size);
    for (int md = 0; md < 6; ++md) {
        ORVARAIDSTATUS st{};
        st.iLevel = -7;
        st.iSyncState = -7;
        st.fSize = -7;
        const int error = orva::block::parseArrayState(mdstat, md, st);
        check(error == 0 || error == ORVA_RAIDVOL_ERR_ARGUMENT || error == ORVA_RAIDVOL_ERR_COMMAND ||
              error == ORVA_RAIDVOL_ERR_NOT_LISTED);
        if (error == ORVA_RAIDVOL_ERR_NOT_LISTED) continue;
        check(st.iActive == 0 || st.iActive == 1);
        check(st.iLevel == -7 || (st.iLevel >= 0 && st.iLevel <= 9));
        check(st.iSyncState == -7 || (st.iSyncState >= 0 && st.iSyncState <= 3));
        check(st.iStatus >= 0 && st.iStatus <= 2);
        check(st.iSlots >= 0 && st.iSlots < 2048);
        check(st.iUp >= 0 && st.iUp <= st.iWorking && st.iWorking <= st.iSlots);
        check((st.uMemberMask & ~0xFu) == 0);
        check((st.uFailedMask | st.uErrorMask | st.uGoodMask) == st.uMemberMask);
        // Each listing of a member marks its disk once; a disk listed twice with different marks is
        // in two of the masks, as the kernel's text says.
        check(std::isfinite(st.fProgress));
        check(st.fSize == -7 || (std::isfinite(st.fSize) && st.fSize >= 0));
    }
    return 0;
}
