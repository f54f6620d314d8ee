// Carrying out the plan on a RedBoot flash: save every partition under "b@ckup", write the planned
// partitions (moving them and rewriting their FIS entries), and write the saved partitions back with
// their earlier geometry when the update fails. The copies are made by "/bin/dd" through the shell.
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "platform/syslog.h"
#include "platform/device.h"
#include "updater/shared.h"

namespace orva::updater {
namespace {

constexpr const char *kSource = "updater";

// A tool named by its appliance path, as it stands on a command line.
std::string tool(const char *appliancePath) {
    return shellQuote(hostPath(appliancePath));
}

std::string ddCommand(const std::string &from, const std::string &to, bool blocks) {
    std::string command = tool("/bin/dd") + " if=" + shellQuote(from) + " of=" + shellQuote(to);
    if (blocks) command += " bs=16384";
    return command;
}

// The size of a file, or -1 when it does not exist.
long long fileSize(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

// Makes a file's data, or a directory's entries, durable. Goes through the file seam's faults.
bool syncPath(const std::string &path) {
    if (io::injectedFault(io::Op::Open)) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = !io::injectedFault(io::Op::Sync) && ::fsync(fd) == 0;
    ErrnoKeeper keep;
    ::close(fd);
    return ok;
}

bool directoryHasEntries(const std::string &path) {
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// A "b@ckup" left by an earlier run that did not end may hold the only copy of the partitions as
// they were before that run: it is renamed to "b@ckup.<n>" rather than deleted.
bool keepEarlierBackup(const char *fn) {
    std::string dir = backupDirectory();
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !directoryHasEntries(dir)) return true;
    for (int n = 1; n < 1000; ++n) {
        std::string aside = dir + "." + std::to_string(n);
        if (::lstat(aside.c_str(), &st) == 0 || errno != ENOENT) continue;
        if (!io::rename(dir, aside)) break;
        ORVA_SYSLOG_ERR("%s(%d): kept the backup of an earlier run as [%s]", fn, __LINE__, aside.c_str());
        return true;
    }
    ORVA_SYSLOG_ERR("%s(%d): fail to keep the backup of an earlier run [%s], errno = %d", fn, __LINE__,
                    dir.c_str(), errno);
    return false;
}

MTDFISUPDATE fisUpdate(std::string_view name, uint32_t start, uint32_t size, uint32_t dataLength) {
    MTDFISUPDATE record{};
    std::memcpy(record.szName, name.data(), std::min(name.size(), sizeof record.szName - 1));
    record.ulFlashBase = start;
    record.ulSize = size;
    record.ulDataLength = dataLength;
    return record;
}

// One partition as it is to be written: its name, place, size and data length, and the image.
struct PartitionWrite {
    std::string name;
    uint32_t start;
    uint32_t size;
    uint32_t dataLength;
    std::string source;
};

// Moves the partition's window to its place and size, erases it, copies the image in and gives its
// FIS entry the new values; 0 or -1. The patch and the rollback differ only in what they write and in
// how they log the copy.
int rewritePartition(const char *fn, const PartitionWrite &write, bool rollback) {
    const char *device = SzUPDTGetDeviceByName(write.name.c_str());
    if (device == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get device path", fn, __LINE__);
        return -1;
    }
    if (ORVAMTDModifyPartitionSize(device, write.start, write.size) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAMTDModifyPartitionSize() fail", fn);
        return -1;
    }
    ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDErasePartition(%s)...", kSource, __LINE__, fn, device);
    if (ORVAMTDErasePartition(device) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAMTDErasePartition() fail", fn);
        return -1;
    }
    std::string command = ddCommand(write.source, hostPath(device), false);
    if (rollback)
        ORVA_SYSLOG_ERR("%s(%d): command=[%s]", fn, __LINE__, command.c_str());
    else
        ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
    if (UPDTExecute(command.c_str()) != 0) return -1;
    MTDFISUPDATE update = fisUpdate(write.name, write.start, write.size, write.dataLength);
    if (ORVAMTDModifyFISEntry(gszDevMtdPartition, &update) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAMTDModifyFISEntry() fail", fn);
        return -1;
    }
    return 0;
}

int patchRecordCount() {
    int n = 0;
    while (n < gnPatchCount && n < UPDT_MAX_PATCH && gPatchInfo[n].szPartName != nullptr)
        ++n;
    return n;
}

void putBig32(uint32_t value, unsigned char *out) {
    out[0] = static_cast<unsigned char>(value >> 24);
    out[1] = static_cast<unsigned char>(value >> 16);
    out[2] = static_cast<unsigned char>(value >> 8);
    out[3] = static_cast<unsigned char>(value);
}

// The FIS directory of a known board whose directory was found broken, as its boot code expects it.
std::vector<unsigned char> fisTemplate() {
    struct Row {
        const char *name;
        uint32_t address, size, dataLength;
    };
    const Row rows[] = {
        {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},        {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
        {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},          {"vendor", 0xFFED0000, 0x10000, 0x10000},
        {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600}};
    std::vector<unsigned char> bytes(sizeof rows / sizeof rows[0] * sizeof(FISENTRY), 0);
    unsigned char *entry = bytes.data();
    for (const auto &row : rows) {
        std::memcpy(entry, row.name, std::strlen(row.name));
        putBig32(row.address, entry + 16);
        putBig32(row.address, entry + 20);
        putBig32(row.size, entry + 24);
        putBig32(row.dataLength, entry + 32);
        entry += sizeof(FISENTRY);
    }
    return bytes;
}

// Unlocks and erases the directory device and writes the template; the caller locks it again.
int writeDirectoryTemplate(const char *device) {
    static const char *const fn = "RecoverFISDirTable_M20QPlus_V284";
    const std::vector<unsigned char> bytes = fisTemplate();
    if (ORVAMTDUnlockPartition(device) != 0) {
        ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDUnlockPartition(%s) fail", kSource, __LINE__, fn, device);
        return -1;
    }
    if (ORVAMTDErasePartition(device) != 0) {
        ORVA_SYSLOG_ERR("%s:%d(%s) ORVAMTDErasePartition(%s) fail", kSource, __LINE__, fn, device);
        return -1;
    }
    platform::Device mtd(device, O_WRONLY);
    if (!mtd.ok()) {
        ORVA_SYSLOG_ERR("%s:%d(%s) open(%s) fail", kSource, __LINE__, fn, device);
        OLIBErrSet(err::OpenFailed);
        return -1;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = platform::deviceWrite(mtd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write that makes no progress would never finish: it fails like one that errs.
        if (put <= 0) {
            ORVA_SYSLOG_ERR("%s:%d(%s) write(%s) fail", kSource, __LINE__, fn, device);
            OLIBErrSet(0x0A00); // the code this system gives a failed write of the directory
            return -1;
        }
        done += static_cast<size_t>(put);
    }
    return 0;
}

} // namespace
} // namespace orva::updater

using namespace orva;
using namespace orva::updater;

extern "C" {

int UPDTExecute(const char *command) {
    static const char *const fn = "UPDTExecute";
    return cEdge<int>(-1, [&] {
        if (command == nullptr) return -1;
        int status = runShellStatus(command);
        if (status == -1) {
            ORVA_SYSLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", fn, __LINE__, command, -1);
            return -1;
        }
        // A command killed by a signal has failed too, whatever its status divided by 256 says.
        if (!exitedWithZero(status)) {
            ORVA_SYSLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", fn, __LINE__, command,
                            WIFEXITED(status) ? WEXITSTATUS(status) : status);
            return -1;
        }
        return 0;
    });
}

int UPDTLockAll(int lock) {
    static const char *const fn = "UPDTLockAll";
    return cEdge<int>(-1, [&] {
        for (int i = 0; i <= UPDT_MAX_PATCH && gPartDevice[i].szName != nullptr; ++i) {
            const PARTDEVICE &part = gPartDevice[i];
            if (sameName(part.szName, "RedBoot Config") || sameName(part.szName, "FIS Directory")) continue;
            if (lock == 1) {
                if (ORVAMTDLockPartition(part.szDevice) != 0) {
                    ORVA_SYSLOG_ERR("%s: ORVAMTDLockPartition(%s) fail", fn, part.szDevice);
                    return -1;
                }
            } else if (ORVAMTDUnlockPartition(part.szDevice) != 0) {
                ORVA_SYSLOG_ERR("%s: ORVAMTDUnlockPartition(%s) fail", fn, part.szDevice);
                return -1;
            }
        }
        return 0;
    });
}

int UPDTUnlockAllPartition(void) {
    return UPDTLockAll(0);
}

int UPDTLockAllPartition(void) {
    return UPDTLockAll(1);
}

int UPDTBackupOldPartition(FISENTRY *entries, int count) {
    static const char *const fn = "UPDTBackupOldPartition";
    return cEdge(-1, [&] {
        if (entries == nullptr || count <= 0) {
            ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
            return -1;
        }
        if (!keepEarlierBackup(fn)) return -1;
        std::string backup = backupDirectory();
        std::string command = tool("/bin/rm") + " -rf " + shellQuote(backup) + "; " + tool("/bin/mkdir") +
                              " -p " + shellQuote(backup);
        ORVA_SYSLOG_ERR("szCmd=[%s]", command.c_str());
        if (UPDTExecute(command.c_str()) != 0) return -1;

        for (int i = 0; i < count; ++i) {
            std::string name = fisName(entries[i]);
            const char *device = SzUPDTGetDeviceByName(name.c_str());
            if (device == nullptr) {
                ORVA_SYSLOG_ERR("%s(%d): fail to get device path", fn, __LINE__);
                return -1;
            }
            std::string saved = savedImage(name);
            command = ddCommand(hostPath(device), saved, true);
            ORVA_SYSLOG_ERR("%s(%d): command=[%s]", fn, __LINE__, command.c_str());
            if (UPDTExecute(command.c_str()) != 0) return -1;
            // The saved images are the only copy of the old partitions once the first one is
            // erased: each must be whole and on the disk before the patch begins.
            if (!syncPath(saved)) {
                ORVA_SYSLOG_ERR("%s(%d): fail to sync [%s], errno = %d", fn, __LINE__, saved.c_str(), errno);
                return -1;
            }
            long long savedSize = fileSize(saved);
            if (savedSize != static_cast<long long>(entries[i].ulSize)) {
                ORVA_SYSLOG_ERR("%s(%d): [%s] holds %lld bytes, the partition %u", fn, __LINE__,
                                saved.c_str(), savedSize, entries[i].ulSize);
                return -1;
            }
            UPDTSetProgress('P', 30 + 5 * i);
        }
        if (!syncPath(backup)) {
            ORVA_SYSLOG_ERR("%s(%d): fail to sync [%s], errno = %d", fn, __LINE__, backup.c_str(), errno);
            return -1;
        }
        return 0;
    });
}

int UPDTDoPatch(FISENTRY *entries, int count) {
    static const char *const fn = "UPDTDoPatch";
    return cEdge(-1, [&] {
        if (entries == nullptr || count < 1) {
            ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
            return -1;
        }
        if (BlUPDTNeedResize(gPatchInfo, gnPatchCount)) {
            ORVA_SYSLOG_ERR("%s(%d): NEED RESIZE THE PARTITION", fn, __LINE__);
            if (ErrUPDTAdjustPartitionSize(gPatchInfo, gnPatchCount) == -1) {
                ORVA_SYSLOG_ERR("%s(%d): fail to resize", fn, __LINE__);
                return -1;
            }
        }
        const int n = patchRecordCount();
        if (gfGroupUpdate) {
            for (int c = 0; c < n; ++c) {
                const PATCHINFO &record = gPatchInfo[c];
                if (record.fUpdate && fileSize(packageFile(record.szFileName)) < 0) {
                    ORVA_SYSLOG_ERR("%s(%d): failed to update. [%s] does not exist", fn, __LINE__,
                                    record.szFileName);
                    return -1;
                }
            }
        }

        // Every source is settled before the first partition is unlocked: the package's image, or
        // for a partition that the plan only moved, its saved image - cut to the new size when the
        // partition gave blocks away.
        std::vector<std::string> sources(static_cast<size_t>(n));
        for (int c = 0; c < n; ++c) {
            const PATCHINFO &record = gPatchInfo[c];
            if (!record.fUpdate) continue;
            std::string image = packageFile(record.szFileName);
            if (fileSize(image) >= 0) {
                sources[static_cast<size_t>(c)] = image;
                continue;
            }
            std::string saved = savedImage(record.szPartName);
            long long savedSize = fileSize(saved);
            if (savedSize < 0) {
                ORVA_SYSLOG_ERR("%s(%d): failed to update. [%s] does not exist", fn, __LINE__, saved.c_str());
                return -1;
            }
            if (!savedImageThatFits(saved, record.ulSize, sources[static_cast<size_t>(c)])) {
                ORVA_SYSLOG_ERR("%s(%d): fail to cut [%s] to 0x%08X bytes, errno = %d", fn, __LINE__,
                                saved.c_str(), record.ulSize, errno);
                return -1;
            }
        }

        if (UPDTUnlockAllPartition() != 0) {
            ORVA_SYSLOG_ERR("%s: UPDTUnlockAllPartition() fail", fn);
            return -1;
        }
        for (int c = 0; c < n; ++c) {
            const PATCHINFO &record = gPatchInfo[c];
            if (!record.fUpdate) {
                ORVA_SYSLOG_ERR("%s: skip updating [%s]", fn, record.szPartName);
                continue;
            }
            PartitionWrite write{record.szPartName, record.ulStart, record.ulSize, record.ulDataLen,
                                 sources[static_cast<size_t>(c)]};
            if (rewritePartition(fn, write, false) != 0) return -1;
            UPDTSetProgress('P', 65 + 5 * c);
            ORVA_SYSLOG_ERR("%s: Finish updating [%s]", fn, record.szPartName);
        }
        return 0;
    });
}

int UPDTRollBack(FISENTRY *entries, int count) {
    static const char *const fn = "UPDTRollBack";
    return cEdge(-1, [&] {
        if (entries == nullptr || count < 1) {
            ORVA_SYSLOG_ERR("%s(%d): parameter error ", fn, __LINE__);
            return -1;
        }
        if (UPDTUnlockAllPartition() != 0) {
            ORVA_SYSLOG_ERR("%s: UPDTUnlockAllPartition() fail", fn);
            return -1;
        }
        const int n = patchRecordCount();
        for (int c = 0; c < n; ++c) {
            const PATCHINFO &record = gPatchInfo[c];
            if (!record.fUpdate) {
                ORVA_SYSLOG_ERR("%s: skip recoverying [%s]", fn, record.szPartName);
                continue;
            }
            int idx = GetIdxByName(record.szPartName, entries, count);
            if (idx < 0) {
                ORVA_SYSLOG_ERR("%s(%d): get idx of partition %d [%s] fail", fn, __LINE__, c,
                                record.szPartName);
                return -1;
            }
            const FISENTRY &entry = entries[idx];
            std::string name = fisName(entry);
            // The geometry and data length of before the patch, and the saved image.
            PartitionWrite write{name, entry.ulFlashBase, entry.ulSize, entry.ulDataLength, savedImage(name)};
            if (rewritePartition(fn, write, true) != 0) return -1;
        }
        return 0;
    });
}

int RecoverFISDirTable_M20QPlus_V284(void) {
    return cEdge(-1, [&] {
        const char *device = gszDevMtdPartition;
        // The directory device is locked again whatever happens before.
        struct Relock {
            const char *device;
            ~Relock() {
                ErrnoKeeper keep;
                ORVAMTDLockPartition(device);
            }
        } relock{device};
        return writeDirectoryTemplate(device);
    });
}

} // extern "C"
