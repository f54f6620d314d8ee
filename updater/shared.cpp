/*
 * Builds the paths the update stages share and carries out the steps that end a run. packageFile
 * puts the current run's update directory in front of a name, backupDirectory builds on that and
 * savedImage on backupDirectory, so all three follow the run object. After a failure,
 * recoverAfterFailure works out whether the saved images are still needed and returns it in the
 * same sense as removeBackup's keep, so recovery has to come before the removal.
 */
#include "updater/shared.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "platform/syslog.h"
#include "updater/update_run.h"

namespace orva::updater {

namespace {
constexpr const char *kUserArchive = "hda1.tgz";
constexpr const char *kInstalledArchive = "OrvaUpgrade.tar.gz";
constexpr const char *kCongratulation = "Congratulation!! The update has been completed!!";
} // namespace

// A name that fills szName has no NUL after it, so the array's size bounds the length.
std::string fisName(const FISENTRY &entry) {
    return std::string(entry.szName, ::strnlen(entry.szName, sizeof entry.szName));
}

bool sameName(std::string_view a, std::string_view b) {
    // Comparing sizes first keeps the compare inside both views, which need no NUL, and stops a
    // prefix from matching: "rd" is not "rd.gz".
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string updateDirectory() {
    return currentRun().updateDir;
}

std::string packageFile(std::string_view file) {
    std::string dir = updateDirectory();
    // Without an update directory the bare name is returned, which resolves against the working
    // directory.
    return dir.empty() ? std::string(file) : dir + "/" + std::string(file);
}

std::string backupDirectory() {
    return packageFile(kBackupDir);
}

std::string savedImage(std::string_view partition) {
    return backupDirectory() + "/mtd_" + std::string(partition);
}

bool pathExists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Sets source only on success. For a size of 100000, an image of 100000 bytes or fewer is used as
// it is; a longer one is copied to "<saved>.cut", keeping its first 100000 bytes and leaving the
// saved image untouched.
bool savedImageThatFits(const std::string &saved, uint64_t size, std::string &source) {
    struct stat st;
    if (::stat(saved.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= size) {
        source = saved;
        return true;
    }
    const std::string cut = saved + ".cut";
    io::File in(io::openStream(saved, "r"));
    if (!in) return false;
    io::SafeRewrite out;
    if (!out.open(cut).ok()) return false;
    std::vector<char> chunk(65536);
    // A size of 100000 takes two rounds, 65536 bytes and then 34464.
    for (uint64_t left = size; left > 0;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        if (io::injectedFault(io::Op::Read)) return false;
        size_t got = std::fread(chunk.data(), 1, want, in.get());
        // A short read means an error or an early end of file; either way the cut copy would be
        // incomplete.
        if (got != want) return false;
        if (!out.write(std::string_view(chunk.data(), got)).ok()) return false;
        left -= got;
    }
    if (!out.commit().ok()) return false;
    source = cut;
    return true;
}

void installUserArchive(const char *function) {
    std::string archive = packageFile(kUserArchive);
    // A package without this archive is normal, so nothing is logged.
    if (!pathExists(archive)) return;
    std::string command = shellQuote(hostPath("/bin/mv")) + " -f " + shellQuote(archive) + " " +
                          shellQuote(hostPath(currentRun().volumePath + "/" + kInstalledArchive));
    if (UPDTExecute(command.c_str()) != 0)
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
    // While the flash is not back to the old state, the removed files are not restored either,
    // since they belong to the old firmware.
    if (rollbackResult != 0) {
        ORVA_SYSLOG_ERR("%s: UPDTRollBack() fail", function);
        keep = true;
    } else if (UPDTIRestoreRemovedFiles() != 0) {
        // The old firmware is back; the files it needs come back with it. Those that could not be
        // put back are still in the saved directory.
        ORVA_SYSLOG_ERR("%s(%d): fail to restore the files removed by the migration", function, __LINE__);
        keep = true;
    }
    // The flag is set on both outcomes, and its result does not affect keep.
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
    std::string command = shellQuote(hostPath("/bin/rm")) + " -rf " + shellQuote(backupDirectory());
    ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
    (void)UPDTExecute(command.c_str());
}

} // namespace orva::updater
