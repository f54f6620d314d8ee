/*
 * Builds the host paths of one run and decides which file gives a partition its length and its
 * data. Paths derive from the update directory, read from currentRun() on each call, so nothing is
 * cached here. planDataLength sizes a partition while the plan is made; settleSource later picks
 * the file to write, falling back to savedImageThatFits when the package has no image.
 */
#include "updater/paths.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "base/fileio.h"
#include "platform/syslog.h"
#include "updater/update_run.h"

namespace orva::updater {

namespace {

// What stands at a package image's path, a symbolic link followed: dd must only ever read a regular
// file (a FIFO would block it with the partition already erased).
enum class ImageKind { Missing, Regular, NotRegular };

ImageKind imageKind(const HostPath &path) {
    struct stat st;
    // Any stat failure counts as Missing, which sends settleSource on to the saved image.
    if (::stat(path.c_str(), &st) != 0) return ImageKind::Missing;
    return S_ISREG(st.st_mode) ? ImageKind::Regular : ImageKind::NotRegular;
}

} // namespace

std::string fisName(const FISENTRY &entry) {
    return std::string(entry.szName, ::strnlen(entry.szName, sizeof entry.szName));
}

bool sameName(std::string_view a, std::string_view b) {
    // The sizes are compared first because a view need not end in NUL and a prefix must not match:
    // "RedBoot" (7) differs from "RedBoot Config" (14).
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

HostPath updateDirectory() {
    return currentRun().updateDir;
}

HostPath packageFile(std::string_view file) {
    const HostPath dir = updateDirectory();
    // Without an update directory the name is taken from the working directory, which is the
    // package's own during a run.
    return dir.empty() ? HostPath::alreadyMapped(std::string(file)) : dir + "/" + file;
}

HostPath backupDirectory() {
    return packageFile(kBackupDir);
}

HostPath savedImage(std::string_view partition) {
    // The name goes in as spelled, with no case folding: "vendor" gives b@ckup/mtd_vendor.
    return backupDirectory() + "/mtd_" + partition;
}

bool pathExists(const HostPath &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool planDataLength(const char *function, const char *file, uint32_t recorded, uint64_t &length,
                    int &update) {
    struct stat st;
    if (file != nullptr && ::stat(packageFile(file).c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            ORVA_SYSLOG_ERR("%s(%d): file [%s] is not a regular file", function, __LINE__, file);
            return false;
        }
        length = static_cast<uint64_t>(st.st_size);
        update = 1;
        return true;
    }
    ORVA_SYSLOG_ERR("%s(%d): file [%s] not included in the patch package ", function, __LINE__,
                    file != nullptr ? file : "");
    // A missing image is no failure: the recorded length still counts towards the blocks needed.
    // adjustPartitionSize may yet set the record's update flag if the partition moves or changes
    // size.
    length = recorded;
    update = 0;
    return true;
}

bool syncPath(const HostPath &path) {
    if (io::injectedFault(io::Op::Open)) return false;
    // Read-only access is enough for fsync and also lets a directory be opened; a symbolic link as
    // the last component is refused.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return false;
    return !io::injectedFault(io::Op::Sync) && ::fsync(fd.get()) == 0;
}

bool savedImageThatFits(const HostPath &saved, uint64_t size, HostPath &source) {
    struct stat st;
    // With size 0x40000, a saved image of 0x40000 bytes or fewer is used as it is; one of 0x60000
    // is cut.
    if (::stat(saved.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) <= size) {
        source = saved;
        return true;
    }
    // The cut copy is made afresh every time and needs no sync: a run cut short is restored from the
    // saved image itself, never from this copy.
    const HostPath cut = saved + ".cut";
    UniqueFd in(::open(saved.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(cut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!in || !out) return false;
    std::vector<char> chunk(65536);
    for (uint64_t left = size; left > 0;) {
        // The last chunk may be short: 150000 bytes go as 65536, 65536 and 18928.
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        // A short read is a failure too, so a copy with fewer than size bytes is never handed out.
        if (io::readFully(in.get(), chunk.data(), want) != static_cast<ssize_t>(want) ||
            !io::writeFully(out.get(), chunk.data(), want))
            return false;
        left -= want;
    }
    // Closing can still report a write error, so source is set only after it succeeds.
    if (!out.close()) return false;
    source = cut;
    return true;
}

bool settleSource(const char *function, const char *file, std::string_view partition, uint64_t size,
                  HostPath &source) {
    // Unlike in planDataLength, file must not be null here, as it is converted to a string_view.
    const HostPath image = packageFile(file);
    switch (imageKind(image)) {
    case ImageKind::Regular:
        source = image;
        return true;
    // There is no fallback to the saved image here: something does stand at the package path, but
    // it cannot be used.
    case ImageKind::NotRegular:
        ORVA_SYSLOG_ERR("%s(%d): [%s] is not a regular file", function, __LINE__, image.c_str());
        return false;
    case ImageKind::Missing:
        break;
    }
    const HostPath saved = savedImage(partition);
    if (!pathExists(saved)) {
        ORVA_SYSLOG_ERR("%s(%d): failed to update. [%s] does not exist", function, __LINE__, saved.c_str());
        return false;
    }
    if (!savedImageThatFits(saved, size, source)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to cut [%s] to 0x%08" PRIX64 " bytes, errno = %d", function, __LINE__,
                        saved.c_str(), size, errno);
        return false;
    }
    return true;
}

} // namespace orva::updater
