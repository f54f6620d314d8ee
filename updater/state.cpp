// The process-wide state of one update run, the built-in partition tables and the message keys.
#include <cstring>

#include "updater/updater.h"

namespace {

// The firmware of the eight-partition flash, in the order of the partitions on the chip.
constexpr PATCHINFO kEightPatchTable[UPDT_MAX_PATCH + 1] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0},
    {"AllLib.tgz", "AllLib.tgz", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"orvacfg", "orvacfg", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0},
};

// Names match the patch table above row for row. The ninth row is the null end marker, which is
// why the arrays hold UPDT_MAX_PATCH + 1 entries.
constexpr PARTDEVICE kEightDevices[UPDT_MAX_PATCH + 1] = {
    {"RedBoot", "/dev/mtd0"},        {"zImage", "/dev/mtd1"},        {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"},     {"vendor", "/dev/mtd4"},        {"orvacfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"}, {nullptr, nullptr},
};

// Junior models have neither "AllLib.tgz" nor "orvacfg".
constexpr PATCHINFO kJuniorPatchTable[UPDT_MAX_PATCH + 1] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0},
    {"rd.gz", "rd.gz", 0, 0, 0, 0, 0, 0},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0},
    {"FIS Directory", "FIS Directory", 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0},
    {nullptr, nullptr, 0, 0, 0, 0, 0, 0},
};

// Without the two missing partitions the later ones move down: "vendor" is mtd3 here but mtd4 in
// the eight-partition table, and "FIS Directory" is mtd5 instead of mtd7. The spare rows are null
// so that both layouts have the same size.
constexpr PARTDEVICE kJuniorDevices[UPDT_MAX_PATCH + 1] = {
    {"RedBoot", "/dev/mtd0"},
    {"zImage", "/dev/mtd1"},
    {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},
    {"RedBoot Config", "/dev/mtd4"},
    {"FIS Directory", "/dev/mtd5"},
    {nullptr, nullptr},
    {nullptr, nullptr},
    {nullptr, nullptr},
};

// The counts leave out the null rows.
constexpr int kEightCount = 8;
constexpr int kJuniorCount = 6;

} // namespace

extern "C" {

// Indexed by exit code, so the order is fixed and a new code needs its entry at its own index.
// Only 0 to 24 are valid: UPDT_ERR_OPTION is -1 and must not be used as an index.
const char *const gszUpdtMessageKey[25] = {
    "upgrade_success",      // 0
    "error_dirop",          // 1
    "error_dirop",          // 2
    "error_dirop",          // 3
    "error_bootmediaop",    // 4
    "error_bootmediaop",    // 5
    "error_read_ver",       // 6
    "error_read_patch_ver", // 7
    "error_read_mod",       // 8
    "error_read_patch_mod", // 9
    "error_version",        // 10
    "error_model",          // 11
    "error_company",        // 12
    "error_patch",          // 13
    "error_update_unknown", // 14
    "error_update_unknown", // 15
    "error_update_unknown", // 16
    "error_update_unknown", // 17
    "error_update_unknown", // 18
    "error_update_unknown", // 19
    "error_update_unknown", // 20
    "error_update_unknown", // 21
    "error_update_unknown", // 22
    "error_memory",         // 23
    "error_reboot",         // 24
};

// Holds at most 31 characters and the NUL.
char gszVolumePath[UPDT_VOLUME_SIZE] = "/volume1";
char gszUpdateDir[UPDT_DIR_SIZE] = "";
int gfGroupUpdate = 0;
char gchStage = 'A';
int gfJunior = 0;
char gszDevMtdPartition[16] = "/dev/mtd7";
// Filled row by row because an array cannot be initialised from another array. The rows are
// constants, so the table is ready before any code runs.
PATCHINFO gPatchInfo[UPDT_MAX_PATCH + 1] = {
    kEightPatchTable[0], kEightPatchTable[1], kEightPatchTable[2], kEightPatchTable[3], kEightPatchTable[4],
    kEightPatchTable[5], kEightPatchTable[6], kEightPatchTable[7], kEightPatchTable[8],
};
int gnPatchCount = kEightCount;
PARTDEVICE gPartDevice[UPDT_MAX_PATCH + 1] = {
    kEightDevices[0], kEightDevices[1], kEightDevices[2], kEightDevices[3], kEightDevices[4],
    kEightDevices[5], kEightDevices[6], kEightDevices[7], kEightDevices[8],
};
uint32_t gEraseBlockSize = 0;

// Each flag's starting value is repeated in UPDTResetState; a flag added here has to be added
// there too, or it carries over into the next run.
int fRemoveRcAtalk = 0;
int fRemovePapdConf = 0;
int fFixFtpAccounts = 0;
int fRemoveProfile = 0;
int fRemoveJumboFrame = 0;
int fMigrateDefaultFs = 0;
int fAddVacuumDb = 0;
int fRecoverFISDir = 0;
int fFixMtuValue = 0;
// The one flag that starts at 1, so a reset has to set it rather than clear it.
int fMtdDriverBuffer = 1;

// Switches the tables, the count, the junior flag and the FIS device together, since they describe
// one board and must agree. Any nonzero argument selects the junior layout and is stored as 1.
void UPDTSelectLayout(int junior) {
    const PATCHINFO *patches = junior ? kJuniorPatchTable : kEightPatchTable;
    const PARTDEVICE *devices = junior ? kJuniorDevices : kEightDevices;
    // The whole table is replaced, null rows included. Going from eight to six partitions
    // therefore leaves no old rows behind, and addresses, lengths and fUpdate return to 0. The
    // copied pointers refer to string literals, which outlive every run.
    std::memcpy(gPatchInfo, patches, sizeof gPatchInfo);
    std::memcpy(gPartDevice, devices, sizeof gPartDevice);
    gnPatchCount = junior ? kJuniorCount : kEightCount;
    gfJunior = junior ? 1 : 0;
    std::strcpy(gszDevMtdPartition, junior ? "/dev/mtd5" : "/dev/mtd7");
}

// Puts every global of this file back to its starting value, so that a second run in the same
// process does not see the first one's decisions.
void UPDTResetState(void) {
    std::strcpy(gszVolumePath, "/volume1");
    gszUpdateDir[0] = '\0';
    gfGroupUpdate = 0;
    gchStage = 'A';
    // Also resets the patch tables, gnPatchCount, gfJunior and gszDevMtdPartition, which is why
    // they are not listed here.
    UPDTSelectLayout(0);
    gEraseBlockSize = 0;
    fRemoveRcAtalk = 0;
    fRemovePapdConf = 0;
    fFixFtpAccounts = 0;
    fRemoveProfile = 0;
    fRemoveJumboFrame = 0;
    fMigrateDefaultFs = 0;
    fAddVacuumDb = 0;
    fRecoverFISDir = 0;
    fFixMtuValue = 0;
    fMtdDriverBuffer = 1;
}

} // extern "C"
