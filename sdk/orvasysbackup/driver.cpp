// The two entry points of the configuration backup: the export, which writes the chosen categories
// into a new file that replaces the old one only when it is whole, and the import, which checks the
// whole file, has every chosen record's body parsed by its category and only then applies them, with
// the network services stopped.
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/netserv.h>
#include <orva/sysbackup.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/big_endian.h"
#include "base/fd.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"

namespace orva::sysbkp {
namespace {

constexpr int kSystemLogClass = 1;
// Bodies move into the scratch file through one buffer of this size; only what the categories
// parse out of them is held.
constexpr size_t kCopyBlock = 64 * 1024;

// The network services stopped and started as ErrNetServiceStop and ErrNetServiceStart do, failures
// of every kind included: the start runs while an import unwinds.
int stopNetServices() noexcept {
    return cEdgeAt("ErrNetServiceStop", __LINE__, -1,
                   [] { return zeroOrFail(netserv::allServices("ErrNetServiceStop", 1)); });
}

int startNetServices() noexcept {
    return cEdgeAt("ErrNetServiceStart", __LINE__, -1,
                   [] { return zeroOrFail(netserv::allServices("ErrNetServiceStart", 2)); });
}

int (*stopServices)() = stopNetServices;
int (*startServices)() = startNetServices;

bool writeWord(int fd, uint32_t value) {
    unsigned char bytes[4];
    bigendian::put32(bytes, value);
    return io::writeFully(fd, bytes, sizeof bytes);
}

bool selected(int mask, uint32_t id) {
    return (static_cast<uint32_t>(mask) & id) != 0;
}

// The header and the records of the chosen categories, in table order.
bool writeCategories(int fd, int mask) {
    if (!io::writeFully(fd, kMagic, sizeof kMagic)) {
        ORVA_SYSLOG_ERR("%s(%d): write magic fail, errno = %d", "ORVASysbkpExport", __LINE__, errno);
        return false;
    }
    if (!writeWord(fd, kCategoryWord)) {
        ORVA_SYSLOG_ERR("%s(%d): write category fail, errno = %d", "ORVASysbkpExport", __LINE__, errno);
        return false;
    }
    if (!writeWord(fd, static_cast<uint32_t>(mask))) {
        ORVA_SYSLOG_ERR("%s(%d): write content type fail, errno = %d", "ORVASysbkpExport", __LINE__, errno);
        return false;
    }
    for (int i = 0; i < kCategoryCount; ++i) {
        const Category &row = categoryTable[i];
        if (mask != kExportAllMask && !selected(mask, row.id)) continue;
        if (::lseek(fd, 0, SEEK_END) < 0 || row.exportFn(fd) < 0) {
            ORVA_SYSLOG_ERR("%s:Fail to export %s\n", "ORVASysbkpExport", row.descKey);
            return false;
        }
    }
    return true;
}

int exportFile(const char *path, int mask) {
    if (path == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", "ORVASysbkpExport", __LINE__);
        return fail(err::BadArgument);
    }
    // The file is written beside its target and renamed over it only when whole, so a failed export
    // leaves the earlier backup where it was. It is owner-only from its creation: it holds password
    // hashes. The categories write through its descriptor.
    const HostPath target = hostPath(path);
    io::SafeRewrite out;
    if (!out.open(target, io::RewriteOptions{0600, std::nullopt}).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open %s(%d)", "ORVASysbkpExport", __LINE__, path, errno);
        return -1;
    }
    if (!writeCategories(fileno(out.stream()), mask)) return -1;
    if (!out.finish().ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to write %s, errno = %d", "ORVASysbkpExport", __LINE__, path, errno);
        return -1;
    }
    if (Status s = out.commit(); !s.ok()) {
        if (s.code() == err::RenameFailed)
            ORVA_SYSLOG_ERR("%s(%d): fail to rename to %s, errno = %d", "ORVASysbkpExport", __LINE__, path,
                            errno);
        return -1;
    }
    return 0;
}

enum class ScratchOpen { Ok, Busy, Failed };

// The scratch file, created 0600 and never through a symlink, under an exclusive lock that it
// keeps while the import runs: a second import finds it locked and is refused at once. A file that
// a finishing import removed between our open and our lock is not the one at the name any more:
// open the name again.
ScratchOpen openScratch(const HostPath &scratch, UniqueFd &out) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        UniqueFd fd(
            io::injectedFault(io::Op::Open)
                ? -1
                : ::open(scratch.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat opened;
        if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
            if (fd) errno = EINVAL;
            ORVA_SYSLOG_ERR("%s(%d): fail to open handle file [%s], errno = %d ", "ORVASysbkpImport",
                            __LINE__, kScratchFile, errno);
            return ScratchOpen::Failed;
        }
        if (io::flockRetrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ORVA_SYSLOG_ERR("%s(%d): another import is running", "ORVASysbkpImport", __LINE__);
                return ScratchOpen::Busy;
            }
            ORVA_SYSLOG_ERR("%s(%d): fail to lock handle file [%s], errno = %d ", "ORVASysbkpImport",
                            __LINE__, kScratchFile, errno);
            return ScratchOpen::Failed;
        }
        struct stat named;
        if (::lstat(scratch.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
            named.st_ino != opened.st_ino)
            continue;
        if (::ftruncate(fd.get(), 0) != 0 || ::fchmod(fd.get(), 0600) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to open handle file [%s], errno = %d ", "ORVASysbkpImport",
                            __LINE__, kScratchFile, errno);
            return ScratchOpen::Failed;
        }
        out = std::move(fd);
        return ScratchOpen::Ok;
    }
    ORVA_SYSLOG_ERR("%s(%d): another import is running", "ORVASysbkpImport", __LINE__);
    return ScratchOpen::Busy;
}

// Copies length bytes of the input into the scratch file from its start and cuts the scratch file
// there, so that a category reading past its body meets the end of the file.
bool copyBody(int in, int scratch, uint32_t length, std::vector<char> &buffer) {
    if (::lseek(scratch, 0, SEEK_SET) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): seek fdHandle to begining error.", "ORVASysbkpImport", __LINE__);
        return false;
    }
    uint64_t left = length;
    while (left > 0) {
        const size_t block = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
        if (io::readFully(in, buffer.data(), block) != static_cast<ssize_t>(block)) {
            ORVA_SYSLOG_ERR("%s(%d): read fdin failed", "ORVASysbkpImport", __LINE__);
            return false;
        }
        if (!io::writeFully(scratch, buffer.data(), block)) {
            ORVA_SYSLOG_ERR("%s(%d): write fdHandle failed", "ORVASysbkpImport", __LINE__);
            return false;
        }
        left -= block;
    }
    if (io::injectedFault(io::Op::Truncate) || ::ftruncate(scratch, length) != 0 ||
        ::lseek(scratch, 0, SEEK_SET) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): seek fdHandle to begining error.", "ORVASysbkpImport", __LINE__);
        return false;
    }
    return true;
}

} // namespace

bool parseRecords(int in, int scratch, int mask, std::vector<ParsedRecord> &parsed) {
    if (::lseek(in, static_cast<off_t>(kHeaderSize), SEEK_SET) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to skip ", "ORVASysbkpImport", __LINE__);
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        unsigned char head[kRecordHeaderSize];
        const ssize_t got = io::readFully(in, head, sizeof head);
        if (got == 0) return true;
        // The file was checked whole; a record that no longer reads means it changed under us.
        if (got != static_cast<ssize_t>(sizeof head)) {
            ORVA_SYSLOG_ERR("%s(%d): fail to read record header, errno = %d", "ORVASysbkpImport", __LINE__,
                            errno);
            return false;
        }
        const long id = static_cast<int32_t>(bigendian::get32(head));
        const int version = static_cast<int32_t>(bigendian::get32(head + 4));
        const uint32_t length = bigendian::get32(head + 8);
        const int idx = ORVASysbkpIGetIdx(id);
        if (idx < 0) {
            ORVA_SYSLOG_ERR("%s(%d): unknown command [%ld]", "ORVASysbkpImport", __LINE__, id);
            return false;
        }
        const Category &row = categoryTable[idx];
        if (!selected(mask, row.id)) {
            if (::lseek(in, static_cast<off_t>(length), SEEK_CUR) < 0) {
                ORVA_SYSLOG_ERR("%s(%d): fail to skip ", "ORVASysbkpImport", __LINE__);
                return false;
            }
            continue;
        }
        if (!copyBody(in, scratch, length, buffer)) return false;
        ApplyStep apply = row.parseFn(scratch, version);
        if (!apply) {
            ORVA_SYSLOG_ERR("%s(%d): Failed to restore %s\n", "ORVASysbkpImport", __LINE__, row.descKey);
            return false;
        }
        parsed.push_back({&row, std::move(apply)});
    }
}

int importWith(ParseFn parse, int fd, int version, int fOverConfig) {
    const ApplyStep apply = parse(fd, version);
    return apply ? apply(fOverConfig) : -1;
}

namespace {

// Every chosen body of a checked file is parsed before the first one is applied, so that a file
// with one body a category refuses changes nothing. A failing apply step does not stop the others.
bool restoreRecords(int in, int scratch, int mask, int fOverConfig) {
    std::vector<ParsedRecord> parsed;
    if (!parseRecords(in, scratch, mask, parsed)) return false;
    bool ok = true;
    for (const ParsedRecord &record : parsed)
        if (record.apply(fOverConfig) < 0) {
            ORVA_SYSLOG_ERR("%s(%d): Failed to restore %s\n", "ORVASysbkpImport", __LINE__,
                            record.row->descKey);
            ok = false;
        }
    return ok;
}

} // namespace

Status importFile(const char *path, int mask, int fOverConfig) {
    if (path == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", "ORVASysbkpImport", __LINE__);
        return err::BadArgument;
    }
    // Non-blocking, so that a FIFO named as the file cannot hang the open; only a regular file is
    // read.
    UniqueFd in(io::injectedFault(io::Op::Open)
                    ? -1
                    : ::open(hostPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in && (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        in.reset();
        errno = EINVAL;
    }
    if (!in) {
        ORVA_SYSLOG_ERR("%s(%d): fail to open import file [%s], errno = %d ", "ORVASysbkpImport", __LINE__,
                        path, errno);
        return storedFailure();
    }
    const HostPath scratchPath = hostPath(kScratchFile);
    UniqueFd scratch;
    switch (openScratch(scratchPath, scratch)) {
    case ScratchOpen::Ok:
        break;
    case ScratchOpen::Busy:
        return err::LockFailed;
    case ScratchOpen::Failed:
        return storedFailure();
    }
    // Removed while still locked, so that no second import can take the lock of a file it will not
    // find at the name.
    auto removeScratch = [&] {
        ErrorStateKeeper keep;
        if (::unlink(scratchPath.c_str()) != 0) ORVA_SYSLOG_ERR("unlink %s failed", kScratchFile);
        scratch.reset();
    };
    if (stopServices() != 0) {
        ORVA_SYSLOG_ERR("%s(%d): failed to stop net service", "ORVASysbkpImport", __LINE__);
        removeScratch();
        return storedFailure();
    }
    bool ok = false;
    {
        // Services come back and the scratch file goes however the restore ends.
        ScopeExit restart([&] {
            in.reset();
            removeScratch();
            ErrorStateKeeper keep;
            if (startServices() != 0)
                ORVA_SYSLOG_ERR("%s(%d): failed to start net service", "ORVASysbkpImport", __LINE__);
        });
        ok = checkBackupFile(in.get(), mask) && restoreRecords(in.get(), scratch.get(), mask, fOverConfig);
    }
    // A step that failed has stored its code, or left the one before.
    if (!ok) return storedFailure();
    (void)eventlog::logSet(kSystemLogClass, 1, fOverConfig == 0 ? kImportedEvent : kImportedOverEvent, "", "",
                           "", "");
    return Status::Ok();
}

void setServiceControl(int (*stop)(), int (*start)()) {
    stopServices = stop != nullptr ? stop : stopNetServices;
    startServices = start != nullptr ? start : startNetServices;
}

int exportBackup(const char *path, int mask) {
    const PathArgument file(path);
    return file.refused() ? -1 : exportFile(file.appliance(), mask);
}

int importBackup(const char *path, int mask, int fOverConfig) {
    const PathArgument file(path);
    return file.refused() ? -1 : zeroOrFail(importFile(file.appliance(), mask, fOverConfig));
}

} // namespace orva::sysbkp

extern "C" ORVA_API int ORVASysbkpExport(const char *path, int mask) {
    return ORVA_C_EDGE(-1, orva::sysbkp::exportBackup(path, mask));
}

extern "C" ORVA_API int ORVASysbkpImport(const char *path, int mask, int fOverConfig) {
    return ORVA_C_EDGE(-1, orva::sysbkp::importBackup(path, mask, fOverConfig));
}
