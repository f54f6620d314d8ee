// One update run's state, shared by its stages: where it works, what the analysis decided, the
// partition tables of the board and the plan. UPDTMain starts a fresh run object; tests start one
// and set it up before they call a stage. The exported functions keep their C signatures and reach
// the run through currentRun().
#pragma once

#include <cstdint>
#include <string>

#include "base/root.h"
#include "updater/updater.h"

namespace orva::updater {

struct UpdateRun {
    UpdateRun();

    // The eight- or six-partition tables, the patch count, the junior flag and the FIS device.
    void selectLayout(bool juniorModel);

    std::string volumePath = "/volume1";
    // Empty until the run has entered its update directory.
    HostPath updateDir;
    bool groupUpdate = false;
    char stage = 'A';
    bool junior = false;
    std::string fisDevice = "/dev/mtd7";
    PATCHINFO patchInfo[UPDT_MAX_PATCH + 1];
    int patchCount = 0;
    PARTDEVICE partDevice[UPDT_MAX_PATCH + 1];
    uint32_t eraseBlockSize = 0;

    // The one-time migrations the analysis asks for.
    bool fRemoveRcAtalk = false;
    bool fRemovePapdConf = false;
    bool fFixFtpAccounts = false;
    bool fRemoveProfile = false;
    bool fRemoveJumboFrame = false;
    bool fMigrateDefaultFs = false;
    bool fAddVacuumDb = false;
    bool fRecoverFISDir = false;
    bool fFixMtuValue = false;
    // Whether the flash driver's update buffer is asked for (firmware too old to have it: false).
    bool fMtdDriverBuffer = true;
};

// The run the stages work for.
UpdateRun &currentRun();
// Replaces the current run by a fresh one and returns it.
UpdateRun &startRun();

} // namespace orva::updater
