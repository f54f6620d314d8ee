#include "updater/run_end.h"

#include <string>

#include "base/root.h"
#include "platform/syslog.h"
#include "updater/commands.h"
#include "updater/paths.h"
#include "updater/run_record.h"
#include "updater/update_run.h"

namespace orva::updater {

namespace {
constexpr const char *kUserArchive = "hda1.tgz";
constexpr const char *kInstalledArchive = "OrvaUpgrade.tar.gz";
constexpr const char *kCongratulation = "Congratulation!! The update has been completed!!";
} // namespace

void installUserArchive(const char *function) {
    const HostPath archive = packageFile(kUserArchive);
    if (!pathExists(archive)) return;
    std::string command = moveCommand(archive, hostPath(currentRun().volumePath + "/" + kInstalledArchive));
    if (execute(command.c_str()) != 0)
        ORVA_SYSLOG_ERR("%s(%d): mv %s to %s/%s fail.", function, __LINE__, archive.c_str(),
                        currentRun().volumePath.c_str(), kInstalledArchive);
}

void announceCompletion(char &stage) {
    stage = 'R';
    UPDTSetProgress(stage, 0);
    ORVA_SYSLOG_ERR("%s", kCongratulation);
    UPDTLogWrite(kCongratulation);
}

bool recoverAfterFailure(const char *function, int rollbackResult) {
    bool keep = false;
    if (rollbackResult != 0) {
        ORVA_SYSLOG_ERR("%s: UPDTRollBack() fail", function);
        keep = true;
    } else if (UPDTIRestoreRemovedFiles() != 0) {
        // The old firmware is back; the files it needs come back with it. Those that could not be
        // put back are still in the saved directory.
        ORVA_SYSLOG_ERR("%s(%d): fail to restore the files removed by the migration", function, __LINE__);
        keep = true;
    }
    ORVA_SYSLOG_ERR("%s(%d): Turn on the reinstall library flag...!!", function, __LINE__);
    (void)UPDTSetReinstallFlag();
    return keep;
}

void removeBackup(const char *function, bool keep) {
    if (keep) {
        // The saved images are the only copy of the old partitions: when they could not be put back,
        // they stay for a person to recover the flash from.
        ORVA_SYSLOG_ERR("%s(%d): the old state could not be restored; [%s] is kept", function, __LINE__,
                        backupDirectory().c_str());
        return;
    }
    // The record goes first: a run cut short while the images are deleted leaves "b@ckup" without
    // one, which the next run's backup removes; never a record whose images are gone.
    if (!removeRunRecord(function)) return;
    std::string command = removeTreeCommand(backupDirectory());
    ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
    (void)execute(command.c_str());
}

} // namespace orva::updater
