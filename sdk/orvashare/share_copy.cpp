// The copier of a share's data that walks the tree itself and keeps a running byte count for a
// progress display, the preparation of a target folder, and the copy of a share into another
// volume's "@tmp" folder through it.
#include <orva/keyvalue.h>
#include <orva/share.h>
#include <orva/volume.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::share {
namespace {

// Copies files and whole folder trees while adding the bytes copied to a total kept in a key file.
// The C entries convert their path arguments and hand them to the internal functions. A tree copy
// checks both paths, clears the target through setDestFolder() and lets TreeCopy walk the source,
// calling copyFile() for each regular file. The copy to another volume wraps that tree copy,
// choosing the target itself and removing it on failure. Since copyFile() reads the total back
// from the key file and stores it again, the count runs on from file to file with no counter in
// memory.
constexpr const char *kSource = "sdk/orvashare";
constexpr const char *kProgressKey = "COPY_FILE_SIZE";
constexpr size_t kBlockSize = 1024;
// 10 MiB (10 * 1024 * 1024), the number of bytes that must be exceeded before a running copy
// stores its total again.
constexpr int64_t kProgressStep = 10485760;

// The character after the prefix must be a slash, so "/a/bc" is not below "/a/b". The equality
// test comes first, which means a path that passes starts_with() is longer than folder and the
// index stays inside it.
bool isSameOrBelow(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

// open() through the file seam.
int openFile(const HostPath &host, int flags, mode_t mode = 0) {
    if (io::injectedFault(io::Op::Open)) return -1;
    return ::open(host.c_str(), flags | O_CLOEXEC, mode);
}

// A missing or unreadable total counts as 0, so the first copy needs no prepared record. Text that
// is not a number also gives 0, by the rules of strtoll().
int64_t readProgress(const HostPath &file, const char *key) {
    ErrorStateKeeper keep;
    const auto value = keyfile::readValue(file, key, 32);
    if (!value || !value->found) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileGetKeyValue error,file='%s',key='%s'!", kSource, __LINE__,
                        file.c_str(), key);
        return 0;
    }
    return std::strtoll(value->value.c_str(), nullptr, 10);
}

// The progress record is advisory: a failed write is logged and the copy goes on.
void writeProgress(const HostPath &file, const char *key, int64_t total) {
    // The longest int64_t takes 20 characters with its sign, so 32 bytes leave room for the null
    // byte.
    char value[32];
    std::snprintf(value, sizeof value, "%" PRId64, total);
    ErrorStateKeeper keep;
    if (orva::setKeyValueChecked(file, key, value, "%s=\"%s\"\n") < 0)
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileSetKeyValue error,file=%s,key='%s'!", kSource, __LINE__, file.c_str(),
                        key);
}

// Copies one file between host paths. The target is made or truncated, never written through a
// link, and removed again when the copy fails, so that no half copy is left behind.
Status copyFile(const HostPath &source, const HostPath &target, const HostPath &progress, const char *key) {
    UniqueFd in(openFile(source, O_RDONLY));
    UniqueFd out;
    // The target is opened only once the source is open, so a missing source does not create an
    // empty target. O_TRUNC is left out on purpose: the file is emptied further down, after the
    // two are known to differ.
    if (in) out.reset(openFile(target, O_WRONLY | O_CREAT | O_NOFOLLOW, 0777));
    if (!in || !out) {
        ORVA_SYSLOG_ERR("%s(%d): open file failed", kSource, __LINE__);
        return err::OpenFailed;
    }
    // Emptying the target first would empty a source that is the same file.
    struct stat from, to;
    // Device and inode together identify a file, so two hard links to one file are caught even
    // though their paths differ. This returns directly instead of reaching the unlink() below,
    // which would remove one of the source's names.
    if (::fstat(in.get(), &from) != 0 || ::fstat(out.get(), &to) != 0 ||
        (from.st_dev == to.st_dev && from.st_ino == to.st_ino))
        return err::BadArgument;
    Status result;
    // fchmod() sets the mode whatever the umask is, and also on a target that existed before with
    // another mode.
    if (::ftruncate(out.get(), 0) != 0 || ::fchmod(out.get(), 0777) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): chmod file failed", kSource, __LINE__);
        result = err::SystemCallFailed;
    }
    // The total continues from the record. With 5000 stored, a file of 2500 bytes is read as 1024,
    // 1024 and 452 bytes, and 7500 is stored at the end.
    int64_t total = result.ok() ? readProgress(progress, key) : 0;
    int64_t written = total;
    char block[kBlockSize];
    while (result.ok()) {
        const ssize_t got = io::readFully(in.get(), block, sizeof block);
        if (got < 0) {
            ORVA_SYSLOG_ERR("%s(%d): read error", kSource, __LINE__);
            result = err::ReadFailed;
        } else if (got == 0) {
            break;
        } else if (!io::writeFully(out.get(), block, static_cast<size_t>(got))) {
            if (errno == ENOSPC) ORVA_SYSLOG_ERR("%s(%d): write error,not enough space", kSource, __LINE__);
            ORVA_SYSLOG_ERR("%s(%d): write error", kSource, __LINE__);
            result = errno == ENOSPC ? err::NoSpace : err::WriteFailed;
        } else {
            total += got;
            // The test is strict: 10240 full blocks make exactly 10485760 bytes and store nothing,
            // and the next block triggers the write.
            if (total - written > kProgressStep) {
                writeProgress(progress, key, total);
                written = total;
            }
        }
    }
    // Closing is part of the copy, because some file systems report a failed write only then. A
    // failure here removes the target like any other.
    if (result.ok() && !out.close()) result = errno == ENOSPC ? err::NoSpace : err::WriteFailed;
    if (!result.ok()) {
        out.reset();
        ::unlink(target.c_str());
        return result;
    }
    // The exact total is stored even for a small file, since the next copyFile() starts from this
    // record and would otherwise lose the bytes since the last step.
    writeProgress(progress, key, total);
    return Status::Ok();
}

// The walk of one tree between host paths. An entry that fails is passed over and remembered, so
// that the walk copies what it can and still ends as a failure; a full disk stops it at once.
class TreeCopy {
  public:
    explicit TreeCopy(HostPath progress) : progress_(std::move(progress)) {}

    // Copies the entries of source into the existing folder target: false when the disk ran full.
    bool copyEntries(const HostPath &source, const HostPath &target) {
        DirStream dir(::opendir(source.c_str()));
        if (!dir) {
            ORVA_SYSLOG_ERR("%s(%d)open src dir failed,dir=%s", kSource, __LINE__, source.c_str());
            entryFailed_ = true;
            return true;
        }
        while (const dirent *entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            if (!copyEntry(source + "/" + entry->d_name, target + "/" + entry->d_name)) return false;
        }
        return true;
    }

    bool entryFailed() const { return entryFailed_; }

  private:
    bool copyEntry(const HostPath &source, const HostPath &target) {
        struct stat st;
        // lstat() describes the link itself, which the link branch below depends on; stat() would
        // report what the link points to.
        if (::lstat(source.c_str(), &st) != 0) {
            ORVA_SYSLOG_ERR("%s(%d) stat dir=%s get error=%d", kSource, __LINE__, source.c_str(), errno);
            entryFailed_ = true;
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            // The folder must not exist yet. If it does, or cannot be made, the entry is passed
            // over with everything below it. The mode is still reduced by the umask.
            if (::mkdir(target.c_str(), 0777) != 0) return passOver(errno, source, target);
            if (!copyEntries(source, target)) {
                ORVA_SYSLOG_ERR("%s(%d)Not enough space ", kSource, __LINE__);
                return false;
            }
            return true;
        }
        if (S_ISREG(st.st_mode)) {
            const Status copied = copyFile(source, target, progress_, kProgressKey);
            if (copied.ok()) return true;
            // passOver() decides by errno value, so the Status is translated: a full disk keeps
            // its meaning and every other failure becomes EIO.
            return passOver(copied.code() == err::NoSpace ? ENOSPC : EIO, source, target);
        }
        // A link is copied as the link it is, never followed: one to "/" or to a folder above it
        // would otherwise copy the whole system or copy forever.
        if (S_ISLNK(st.st_mode)) {
            // One byte more than the reported length shows whether the link grew after lstat().
            // For a length of 7 the buffer has 8 bytes: a result of 7 is complete, while 8 may be
            // cut short and is refused.
            std::string link(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t length = ::readlink(source.c_str(), link.data(), link.size());
            if (length < 0 || static_cast<size_t>(length) >= link.size())
                return passOver(EIO, source, target);
            // readlink() adds no null byte, so the string is cut to the length it returned.
            link.resize(static_cast<size_t>(length));
            if (::symlink(link.c_str(), target.c_str()) != 0) return passOver(errno, source, target);
        }
        // Sockets, pipes and device nodes also arrive here: they are not copied and do not count
        // as failures.
        return true;
    }

    // Returns what the walk should do next: false stops it at every level, true goes on with the
    // next entry.
    bool passOver(int error, const HostPath &source, const HostPath &target) {
        ORVA_SYSLOG_ERR("%s(%d) cp -af %s %s error!", kSource, __LINE__, source.c_str(), target.c_str());
        if (error == ENOSPC) {
            ORVA_SYSLOG_ERR("%s(%d) error is not enough space", kSource, __LINE__);
            return false;
        }
        entryFailed_ = true;
        return true;
    }

    HostPath progress_;
    // Once set it stays set, so one failed entry marks the whole walk.
    bool entryFailed_ = false;
};
} // namespace

// Leaves a fresh, empty folder at path, or with keep set accepts an existing one as it is, without
// applying mode. A missing folder is created in both cases, but its parent must exist, because
// mkdir() makes one level only.
Status setDestFolder(const char *path, int keep, int mode) {
    if (path == nullptr || *path == '\0') return err::BadArgument;
    const HostPath host = hostPath(path);
    // Something that exists but is not a real directory skips the removal; mkdir() then fails on
    // it and the call reports that.
    if (isRealDirectory(host)) {
        if (keep != 0) return Status::Ok();
        const std::string_view folder(path);
        // "rm -Rf" runs here: never on a volume's root or through a link.
        const bool onVolume = liesBelowVolume(folder, VolumeKind::Data) ||
                              liesBelowVolume(folder, VolumeKind::Usb) ||
                              liesBelowVolume(folder, VolumeKind::Sata);
        if (!onVolume || passesThroughLink(folder)) {
            ORVA_SYSLOG_ERR("%s(%d)Failed to rmdir : %s", kSource, __LINE__, path);
            return err::BadArgument;
        }
        if (!runTool("/bin/rm", {"-Rf"}, {path})) {
            ORVA_SYSLOG_ERR("%s(%d)Failed to rmdir : %s", kSource, __LINE__, path);
            return OLIB_ERR_RMDIR;
        }
    }
    if (::mkdir(host.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        ORVA_SYSLOG_ERR("%s(%d)Failed to mkdir : %s , reason=%s", kSource, __LINE__, path,
                        std::strerror(error));
        return error == ENOSPC ? err::NoSpace : OLIB_ERR_MKDIR;
    }
    return Status::Ok();
}

namespace {

int shareDirCopy(const char *source, const char *target, const char *progress) {
    if (source == nullptr || target == nullptr || progress == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d)bad NULL parameter", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    // The source is checked before the target is touched, so a wrong source path does not cost the
    // target its contents.
    if (!isRealDirectory(hostPath(source))) {
        ORVA_SYSLOG_ERR("%s(%d)source dir=%s not exist", kSource, __LINE__, source);
        return fail(OLIB_ERR_NO_SHARE_PATH);
    }
    // The target is cleared first: it must neither hold the source nor lie inside it.
    if (!isNormalisedPath(source) || !isNormalisedPath(target) || isSameOrBelow(source, target) ||
        isSameOrBelow(target, source))
        return fail(err::BadArgument);
    if (Status s = setDestFolder(target, 0, 0777); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d) Failed to ORVAShareSetDestFolder dir=%s", kSource, __LINE__, target);
        return fail(s);
    }
    TreeCopy copy(hostPath(progress));
    // A full disk takes precedence over entries that failed earlier. In both cases the part
    // already copied stays in the target, and removing it is left to the caller.
    if (!copy.copyEntries(hostPath(source), hostPath(target))) return fail(err::NoSpace);
    if (copy.entryFailed()) return fail(OLIB_ERR_COPY_FAILED);
    return 0;
}

int cpFileWithCount(const char *source, const char *target, const char *progress, const char *key) {
    // Clears a code left by an earlier call, so that whatever is stored afterwards comes from this
    // copy.
    setErrorCode(0);
    if (source == nullptr || target == nullptr || progress == nullptr || key == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): bad parameter", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    return zeroOrFail(copyFile(hostPath(source), hostPath(target), hostPath(progress), key));
}

// On success out receives the path of the new folder. It is not written before the copy has
// succeeded.
int dirCopyToNewVolumeTmp(int targetVolume, int sourceVolume, const char *sourceName, const char *targetName,
                          char *out, int outSize, const char *progress) {
    if (sourceName == nullptr || targetName == nullptr || out == nullptr || progress == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): bad parameter", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    if (targetVolume == sourceVolume) {
        ORVA_SYSLOG_ERR("%s(%d): volume id is the same,id=%d", kSource, __LINE__, targetVolume);
        return fail(err::BadArgument);
    }
    // Both names must be plain folder names, as they are joined into paths and the target is later
    // cleared.
    if (!volume::isValid(sourceVolume) || !volume::isValid(targetVolume) || !isFolderName(sourceName) ||
        !isFolderName(targetName)) {
        ORVA_SYSLOG_ERR("%s(%d): bad parameter", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    const std::string target = tmpFolder(targetVolume) + "/" + targetName;
    // Checked before the copy, so that a long copy is not made only to fail on the result. The
    // null byte needs room too: a target of 19 characters needs an outSize of at least 20.
    if (outSize <= 0 || static_cast<size_t>(outSize) <= target.size()) {
        ORVA_SYSLOG_ERR("%s(%d) not enough buffer size to put new path=%s", kSource, __LINE__,
                        target.c_str());
        return fail(err::BufferTooSmall);
    }
    // Lets the 0777 given to mkdir() for the target and its subfolders take effect in full.
    UmaskScope umask(0);
    const std::string source = volumePath(sourceVolume, nullptr, sourceName);
    ORVA_SYSLOG_ERR("%s(%d)path %s --> tmp %s ", kSource, __LINE__, source.c_str(), target.c_str());
    (void)runTool("/bin/mkdir", {"-p"}, {target});
    // The target just made is removed and created again in here, so anything left from an earlier
    // copy of that name is gone.
    if (shareDirCopy(source.c_str(), target.c_str(), progress) < 0) {
        removeTmpEntry(target);
        ORVA_SYSLOG_ERR("%s(%d)[%X]failed to copy share to other volume : %s , szDestPath : %s", kSource,
                        __LINE__, errorCode(), source.c_str(), target.c_str());
        return -1;
    }
    // The whole buffer is cleared, not only the part the path fills. The size was checked above,
    // so the path fits.
    std::memset(out, 0, static_cast<size_t>(outSize));
    return zeroOrFail(text::copyToBuffer(target, out, outSize, text::Overflow::Refuse));
}

} // namespace
} // namespace orva::share

using namespace orva::share;

extern "C" {

// Only the progress file is a path from the caller; the two names are checked further in, by
// isFolderName().
ORVA_API int DirCp2NewVolTmp(int targetVolume, int sourceVolume, const char *sourceName,
                             const char *targetName, char *out, int outSize, const char *progressFile) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument progress(progressFile);
        return progress.refused() ? -1
                                  : dirCopyToNewVolumeTmp(targetVolume, sourceVolume, sourceName, targetName,
                                                          out, outSize, progress.appliance());
    }());
}

// The converted paths are named locals, so they live until the copy has returned.
ORVA_API int ShareDirCopy(const char *source, const char *target, const char *progressFile) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument from(source);
        const orva::PathArgument to(target);
        const orva::PathArgument progress(progressFile);
        return from.refused() || to.refused() || progress.refused()
                   ? -1
                   : shareDirCopy(from.appliance(), to.appliance(), progress.appliance());
    }());
}

// Unlike the tree copy, which uses a fixed key, this lets the caller choose the key the total is
// kept under. The key is no path and is passed on unchanged.
ORVA_API int CpFileWithCount(const char *source, const char *target, const char *progressFile,
                             const char *key) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument from(source);
        const orva::PathArgument to(target);
        const orva::PathArgument progress(progressFile);
        return from.refused() || to.refused() || progress.refused()
                   ? -1
                   : cpFileWithCount(from.appliance(), to.appliance(), progress.appliance(), key);
    }());
}

// The Status becomes 0 or -1 here, while shareDirCopy() calls the inner function and keeps the
// Status.
ORVA_API int ORVAShareSetDestFolder(const char *path, int keep, int mode) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument folder(path);
        return folder.refused() ? -1 : orva::zeroOrFail(setDestFolder(folder.appliance(), keep, mode));
    }());
}

} // extern "C"
