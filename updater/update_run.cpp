// The run object, the built-in partition tables and the message keys of the exit codes.
#include "updater/update_run.h"

#include <algorithm>
#include <memory>

namespace orva::updater {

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

// The device number is the row's index, so the order of the rows matters as much as the names: row
// 4, "vendor", is /dev/mtd4.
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

// Device numbers have no gaps: the six partitions take mtd0 to mtd5, so a name found in both
// layouts can have a different device in each.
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

// Owns the only run object. It is null until currentRun or startRun is first called.
std::unique_ptr<UpdateRun> current;

} // namespace

// The header gives the two tables no initial values, so a layout has to be chosen here; the
// eight-partition one is the default.
UpdateRun::UpdateRun() {
    selectLayout(false);
}

// Overwrites both tables completely, so a plan already worked out in patchInfo is lost. Choose the
// layout before filling in addresses and lengths.
void UpdateRun::selectLayout(bool juniorModel) {
    // Both choices are arrays of the same type, so the conditional yields the array itself and not
    // a pointer, and std::begin and std::end can be applied to it. Tables of different lengths
    // would not compile here.
    std::copy(std::begin(juniorModel ? kJuniorPatchTable : kEightPatchTable),
              std::end(juniorModel ? kJuniorPatchTable : kEightPatchTable), patchInfo);
    std::copy(std::begin(juniorModel ? kJuniorDevices : kEightDevices),
              std::end(juniorModel ? kJuniorDevices : kEightDevices), partDevice);
    // Must equal the number of named rows in the table just copied.
    patchCount = juniorModel ? 6 : 8;
    junior = juniorModel;
    fisDevice = juniorModel ? "/dev/mtd5" : "/dev/mtd7";
}

UpdateRun &currentRun() {
    // Creates a default run on first use, so a stage called without startRun still finds the
    // eight-partition layout and an empty update directory.
    if (!current) current = std::make_unique<UpdateRun>();
    return *current;
}

UpdateRun &startRun() {
    // The old run is destroyed by this assignment. References taken earlier from currentRun or
    // startRun dangle afterwards and have to be fetched again.
    current = std::make_unique<UpdateRun>();
    return *current;
}

} // namespace orva::updater

// Stands outside the namespace and carries extern "C" to match the header's declaration. Several
// codes share a key, so a key does not identify the exit code: 1, 2 and 3 all give "error_dirop".
extern "C" const char *const gszUpdtMessageKey[25] = {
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
