// One firmware update from start to end: the command line, the order of the stages, and the exit
// code with its final progress record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <new>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <orva/manutil.h>
#include <orva/mtd.h>

#include "base/fd.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/device.h"
#include "platform/syslog.h"
#include "updater/paths.h"
#include "updater/run_end.h"
#include "updater/run_record.h"
#include "updater/update_run.h"
#include "updater/updater.h"

namespace {

using orva::updater::announceCompletion;
using orva::updater::currentRun;
using orva::updater::installUserArchive;
using orva::updater::recoverAfterFailure;
using orva::updater::removeBackup;
using orva::updater::startRun;
using orva::updater::UpdateRun;

constexpr const char *kMain = "main";
constexpr const char *kRunLock = "/tmp/update.lock";
constexpr const char *kInitrd = "/initrd";
constexpr long kLongestUptimeWithoutReboot = 300;
constexpr const char *kRebootMessage = "To perform upgrade task, you have to REBOOT your Quillbox first.";

// Held for the whole run, so that a second updater started meanwhile stops before it writes anything.
orva::UniqueFd takeRunLock() {
    orva::UniqueFd fd(
        ::open(orva::hostPath(kRunLock).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
    return fd;
}

enum class Options { Run, Help, Bad };

// The command line as read; a bad option's system-log line is written later, in the order of a run.
struct CommandLine {
    Options options = Options::Run;
    std::string complaint;
};

void printUsage() {
    std::printf("Orva firmware updater: installs an unpacked firmware package on this appliance.\n");
    std::printf("updater [-h][-g][-v vol]\n");
    std::printf(" -g: for group update\n");
    std::printf(" -v: specify an available volume for upgrade task.\n");
    std::fflush(stdout);
}

// Reads the options and nothing else: "-h" must be answered on any appliance, even one where another
// run holds the lock or "/tmp" is missing, and without a trace of it in the run's files.
CommandLine parseOptions(int argc, char **argv) {
    // A run in a process that already parsed a command line (the tests) starts getopt afresh.
    optind = 0;
    int option;
    while ((option = ::getopt(argc, argv, "hgv:")) != -1) {
        switch (option) {
        case 'h':
            return {Options::Help, {}};
        case 'g':
            currentRun().groupUpdate = true;
            break;
        case 'v': {
            // An empty volume would put the update directory and the archive at the root.
            if (optarg == nullptr || *optarg == '\0')
                return {Options::Bad, "updater: invalid option for -v [mount_point]\n"};
            // The volume is read as every path argument of the library is. The run changes its
            // directory before it uses the volume, so it is held as the appliance path it names now
            // (the host view without the root: the caller's text when no root is set).
            const std::optional<orva::CallerPath> volume = orva::callerPath(optarg);
            if (!volume) return {Options::Bad, "updater: invalid option for -v [mount_point]\n"};
            const std::string appliance = volume->host.str().substr(orva::rootDir().size());
            // The volume is held as the management tools hold it, in UPDT_VOLUME_SIZE bytes.
            currentRun().volumePath = (appliance.empty() ? "/" : appliance).substr(0, UPDT_VOLUME_SIZE - 1);
            break;
        }
        default:
            return {Options::Bad,
                    "updater: invalid option [" + std::string(1, static_cast<char>(option)) + "]\n"};
        }
    }
    return {};
}

// The package's directory, where the run works from here on; 0 or the exit code.
int enterUpdateDirectory(const char *argv0) {
    UpdateRun &run = currentRun();
    const char *slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    std::string directory = slash != nullptr ? std::string(argv0, static_cast<size_t>(slash - argv0))
                                             : run.volumePath + "/upd@te";
    // The management tools hold the update directory in a buffer of this size: a longer path is
    // refused rather than worked in under a name they cannot show.
    if (directory.size() >= UPDT_DIR_SIZE) {
        ORVA_SYSLOG_ERR("%s(%d): the update directory is too long [%s]", kMain, __LINE__, directory.c_str());
        return UPDT_ERR_CHDIR;
    }
    // The directory of argv[0] is read as every path argument is, so that a package outside a
    // simulated appliance is not worked in; the volume is already held as an appliance path.
    orva::HostPath target = orva::hostPath(directory);
    if (slash != nullptr) {
        const std::optional<orva::CallerPath> views = orva::callerPath(directory);
        if (!views) {
            ORVA_SYSLOG_ERR("%s(%d): the update directory lies outside the appliance [%s]", kMain, __LINE__,
                            directory.c_str());
            return UPDT_ERR_CHDIR;
        }
        target = views->host;
    }
    run.updateDir = target;
    if (orva::platform::changeDirectory(target) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to chdir, errno = %d", kMain, __LINE__, errno);
        return UPDT_ERR_CHDIR;
    }
    char cwd[UPDT_DIR_SIZE];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get the update directory, errno = %d", kMain, __LINE__, errno);
        run.updateDir = {};
        return UPDT_ERR_CHDIR;
    }
    // getcwd names the directory this process stands in.
    run.updateDir = orva::HostPath::alreadyMapped(cwd);
    return 0;
}

// The flash driver's update buffer, or on old firmware the rule that a long-running system must be
// rebooted first; 0 or the exit code.
int prepareFlashDriver() {
    if (currentRun().fMtdDriverBuffer) {
        if (orva::platform::vendorSyscall(orva::platform::kSysDriverBuffer, 1) != 0) {
            int error = errno;
            ORVA_SYSLOG_ERR("%s(%d): fail to malloc mtd driver buffer, error = %d", kMain, __LINE__, error);
            if (error != ENOSYS) return UPDT_ERR_DRIVER_BUFFER;
        }
        return 0;
    }
    if (!orva::updater::pathExists(orva::hostPath(kInitrd))) return 0;
    long uptime = 0;
    if (orva::platform::uptimeSeconds(uptime) && uptime <= kLongestUptimeWithoutReboot) return 0;
    (void)UPDTSetMessage("extramsg", kRebootMessage);
    return UPDT_ERR_REBOOT;
}

void releaseFlashDriver() {
    if (!currentRun().fMtdDriverBuffer) return;
    if (orva::platform::vendorSyscall(orva::platform::kSysDriverBuffer, 0) != 0)
        ORVA_SYSLOG_ERR("%s(%d): fail to free mtd driver buffer, error = %d", kMain, __LINE__, errno);
}

// The FIS directory as it stands before the update; 0 or the exit code.
int readPartitionList(std::vector<FISENTRY> &list, int &count) {
    const char *fisDevice = currentRun().fisDevice.c_str();
    int needed = 0;
    if (ORVAMTDGetPartitionInfo(fisDevice, nullptr, 0, &needed) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get partition info", kMain, __LINE__);
        return UPDT_ERR_READ_PARTS;
    }
    try {
        // At least one entry, so the read below gets a buffer even for an empty directory.
        size_t entries = (static_cast<size_t>(needed) + sizeof(FISENTRY) - 1) / sizeof(FISENTRY);
        list.assign(entries > 0 ? entries : 1, FISENTRY{});
    } catch (const std::bad_alloc &) {
        ORVA_SYSLOG_ERR("%s(%d): malloc fail, errno = %d", kMain, __LINE__, ENOMEM);
        return UPDT_ERR_NOMEM;
    }
    int read = 0;
    count = ORVAMTDGetPartitionInfo(fisDevice, list.data(), needed, &read);
    if (count < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get partition info", kMain, __LINE__);
        return UPDT_ERR_READ_PARTS;
    }
    ORVA_SYSLOG_ERR("number of partitions = [%d]", count);
    for (int i = 0; i < count; ++i) {
        const FISENTRY &entry = list[static_cast<size_t>(i)];
        ORVA_SYSLOG_ERR("[%.16s]  0x%08lX  0x%08lX  0x%08lX\n", entry.szName,
                        static_cast<unsigned long>(entry.ulFlashBase),
                        static_cast<unsigned long>(entry.ulSize),
                        static_cast<unsigned long>(entry.ulDataLength));
    }
    return 0;
}

// Writes the flash, migrates the configuration and, when either fails, puts the old flash back.
int patchAndMigrate(std::vector<FISENTRY> &list, int count) {
    UpdateRun &run = currentRun();
    int exitCode = 0;
    if (UPDTDoPatch(list.data(), count) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to patch new binaries!!", kMain, __LINE__);
        exitCode = UPDT_ERR_WRITE;
    } else {
        ORVA_SYSLOG_ERR("%s(%d): Turn on the reinstall library flag...!!", kMain, __LINE__);
        (void)UPDTSetReinstallFlag();
        UPDTSetProgress(run.stage, 100);
        run.stage = 'C';
        UPDTSetProgress(run.stage, 0);
        if (!run.groupUpdate && UPDTUpdateConfig() < 0) exitCode = UPDT_ERR_CONFIG;
        if (exitCode == 0) {
            UPDTSetProgress(run.stage, 100);
            installUserArchive(kMain);
            announceCompletion(run.stage);
        }
    }
    bool keepBackup = false;
    if (exitCode != 0 && !run.groupUpdate)
        keepBackup = recoverAfterFailure(kMain, UPDTRollBack(list.data(), count));
    removeBackup(kMain, keepBackup);
    return exitCode;
}

// From the update directory to the end of the flash update; 0 or the exit code.
int updateFromDirectory(const char *argv0) {
    UpdateRun &run = currentRun();
    if (int code = enterUpdateDirectory(argv0)) return code;
    if (int code = orva::updater::recoverInterruptedRun()) return code;
    UPDTSetProgress(run.stage, 10);

    if (!run.groupUpdate) {
        if (int code = ErrUPDTIAnalyze()) {
            ORVA_SYSLOG_ERR("%s(%d): fail to analyze, error = %d", kMain, __LINE__, code);
            return code;
        }
        UPDTSetProgress(run.stage, 100);
    }
    if (int code = prepareFlashDriver()) return code;

    if (BlORVAMTDIsMSys()) return UPDTMSysUpdate(&run.stage);
    if (run.fRecoverFISDir && RecoverFISDirTable_M20QPlus_V284() < 0) return UPDT_ERR_WRITE;

    run.stage = 'P';
    UPDTSetProgress(run.stage, 0);
    std::vector<FISENTRY> list;
    int count = 0;
    if (int code = readPartitionList(list, count)) return code;
    UPDTSetProgress(run.stage, 10);

    if (UPDTInitPatchInfo(list.data(), count) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to initialize patch info ", kMain, __LINE__);
        return UPDT_ERR_PLAN;
    }
    UPDTSetProgress(run.stage, 20);

    if (!run.groupUpdate) {
        if (UPDTBackupOldPartition(list.data(), count) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to backup old patch info ", kMain, __LINE__);
            return UPDT_ERR_BACKUP;
        }
    }
    UPDTSetProgress(run.stage, 60);
    return patchAndMigrate(list, count);
}

int runUpdater(int argc, char **argv) {
    // A build without the simulator works only on the appliance itself: with ORVA_ROOT set it does
    // nothing at all, not even -h, rather than take this machine's own flash for the appliance's.
    if (const std::optional<std::string> refusal = orva::rootRefusal()) {
        ORVA_SYSLOG_ERR("%s(%d): %s", kMain, __LINE__, refusal->c_str());
        return UPDT_ERR_OPTION;
    }
    UpdateRun &run = startRun();
    const CommandLine commandLine = parseOptions(argc, argv);
    if (commandLine.options == Options::Help) {
        printUsage();
        return UPDT_OK;
    }
    ORVA_SYSLOG_ERR("%s(%d): Start of the updater...", kMain, __LINE__);
    orva::UniqueFd runLock = takeRunLock();
    if (!runLock) {
        if (errno == EWOULDBLOCK)
            ORVA_SYSLOG_ERR("%s(%d): another update is running", kMain, __LINE__);
        else
            ORVA_SYSLOG_ERR("%s(%d): fail to take the update lock [%s], errno = %d", kMain, __LINE__,
                            kRunLock, errno);
        return UPDT_ERR_BUSY;
    }
    UPDTSetProgress(run.stage, 0);
    UPDTLogTrim();
    UPDTLogWrite("Start of the update...");

    // A bad option ends the run here: after the first record and the log's start line, with no final
    // record.
    if (commandLine.options == Options::Bad) {
        ORVA_SYSLOG_ERR("%s", commandLine.complaint.c_str());
        return UPDT_ERR_OPTION;
    }

    run.selectLayout(BlORVAIsJuniorModel() != 0);
    ORVA_SYSLOG_ERR(run.junior ? "This is junior, gszDevMtdPartition=[%s]"
                               : "This is not junior, gszDevMtdPartition=[%s]",
                    run.fisDevice.c_str());

    int exitCode;
    // The directory the run started in; the run comes back to it at the end.
    orva::UniqueFd start(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!start) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open current directory. errno=%d", kMain, __LINE__, errno);
        exitCode = UPDT_ERR_OPENDIR;
    } else {
        exitCode = updateFromDirectory(argc > 0 ? argv[0] : nullptr);
        releaseFlashDriver();
        if (orva::platform::changeDirectory(start.get()) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to return to the starting directory, errno = %d", kMain, __LINE__,
                            errno);
            exitCode = UPDT_ERR_FCHDIR;
        }
    }

    if (exitCode != 0) {
        char failed[64];
        std::snprintf(failed, sizeof failed, "Failed to accomplish the update! (errno = %d)", exitCode);
        ORVA_SYSLOG_ERR("%s", failed);
        UPDTLogWrite(failed);
    }
    UPDTSetProgress(run.stage, -exitCode);
    return exitCode;
}

} // namespace

extern "C" int UPDTMain(int argc, char **argv) {
    return ORVA_C_EDGE(UPDT_ERR_NOMEM, runUpdater(argc, argv));
}
