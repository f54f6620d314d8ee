// The one-time migrations of the configuration after a successful flash write. Files that a
// migration removes are moved under "<update dir>/b@ckup/removed/<appliance path>" first, so that a
// rollback of the flash can put them back (UPDTIRestoreRemovedFiles).
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <orva/eventlog.h>
#include <orva/group.h>
#include <orva/keyvalue.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvasys/crontab.h"
#include "updater/update_run.h"
#include "updater/updater.h"

namespace orva::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char *kSource = "updater";
constexpr const char *kRemovedDir = "b@ckup/removed";
constexpr unsigned kAccountLocks = OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB;

HostPath removedRoot() {
    return currentRun().updateDir + "/" + kRemovedDir;
}

// Copies a regular file or a symlink over to, through "<to>.tmp" and a rename, so that to is never
// half-written; a regular file's copy reaches the disk before the rename.
int copyOver(const HostPath &from, const HostPath &to, const struct stat &st) {
    if (S_ISLNK(st.st_mode)) {
        const HostPath temp = to + ".tmp";
        ::unlink(temp.c_str());
        std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
        ssize_t got = ::readlink(from.c_str(), target.data(), target.size());
        if (got < 0) return errno;
        if (static_cast<size_t>(got) >= target.size()) return ENAMETOOLONG;
        if (::symlink(std::string(target.data(), static_cast<size_t>(got)).c_str(), temp.c_str()) != 0)
            return errno;
        if (!io::rename(temp, to)) {
            int error = errno;
            ::unlink(temp.c_str());
            return error;
        }
        return 0;
    }
    io::File in;
    if (io::openExisting(from, "r", in) != io::Opened::Yes) return errno;
    io::SafeRewrite out;
    if (!out.open(to).ok()) return errno != 0 ? errno : EIO;
    // The copy keeps the original's mode and, where this process may give it, its owner.
    if (::fchmod(fileno(out.stream()), st.st_mode & 07777) != 0) return errno;
    if (::geteuid() == 0) (void)::fchown(fileno(out.stream()), st.st_uid, st.st_gid);
    std::vector<char> chunk(64 * 1024);
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), in.get())) > 0)
        if (!out.write(std::string_view(chunk.data(), got)).ok()) return errno != 0 ? errno : EIO;
    if (std::ferror(in.get())) return EIO;
    errno = 0;
    if (!out.commit().ok()) return errno != 0 ? errno : EIO;
    return 0;
}

// Moves a file from one place to another: a rename on one file system, otherwise a copy that is on
// the disk before the original goes. 0 or an errno; when the original could not be removed, the copy
// stays too.
int moveFile(const HostPath &from, const HostPath &to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    std::error_code ec;
    fs::create_directories(fs::path(to.str()).parent_path(), ec);
    if (ec) return ec.value();
    if (io::rename(from, to)) return 0;
    if (errno != EXDEV) return errno;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return EXDEV;
    if (int error = copyOver(from, to, st)) return error;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

// Removes an appliance file, keeping it aside. 0 when it is gone (or was never there), else the
// errno of the failure; the file is then left where it was.
int removeKeepingAside(const char *appliancePath) {
    const HostPath host = hostPath(appliancePath);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (currentRun().updateDir.empty()) return EINVAL;
    const HostPath kept = removedRoot() + appliancePath;
    int error = moveFile(host, kept);
    if (error == ENOENT) return 0;
    // A file that stays in place must not come back over itself at a rollback.
    if (error != 0 && ::lstat(host.c_str(), &st) == 0) ::unlink(kept.c_str());
    return error;
}

enum class Lookup { Found, Absent, Failed };

// Looks a name up in an appliance account file ("name:x:id:..."), as the appliance's own resolver
// would: the first line of that name decides. The host's account database is never asked.
Lookup findAccount(const char *appliancePath, const std::string &name, int64_t &id) {
    io::File file;
    switch (io::openExisting(hostPath(appliancePath), "r", file)) {
    case io::Opened::Missing:
        return Lookup::Absent;
    case io::Opened::Failed:
        return Lookup::Failed;
    case io::Opened::Yes:
        break;
    }
    io::LineReader reader(file.get());
    std::string_view line;
    for (;;) {
        switch (reader.next(line)) {
        case io::LineReader::Next::Error:
            return Lookup::Failed;
        case io::LineReader::Next::End:
            return Lookup::Absent;
        case io::LineReader::Next::Line:
            break;
        }
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != name) continue;
        size_t idStart = line.find(':', colon + 1);
        id = -1;
        if (idStart != std::string_view::npos) {
            std::string field(line.substr(idStart + 1, line.find(':', idStart + 1) - idStart - 1));
            char *end = nullptr;
            int64_t value = std::strtoll(field.c_str(), &end, 10);
            if (!field.empty() && end != nullptr && *end == '\0') id = value;
        }
        return Lookup::Found;
    }
}

// Inserts the system's FTP account lines that are missing, under the account locks.
int addSystemFtpAccounts() {
    LockGuard locks(kAccountLocks | 0x6u, 5);
    if (!locks.held()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to lock the account files.", kSource, __LINE__);
        return -1;
    }
    struct Line {
        const char *file;
        const char *text;
    };
    struct Account {
        const char *lookupFile;
        const char *name;
        std::vector<Line> lines;
    };
    const Account accounts[] = {
        {"/etc/group", "ftp", {{"/etc/group", "ftp:x:21:nobody,ftp,nobody"}}},
        {"/etc/passwd",
         "anonymous",
         {{"/etc/passwd", "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin"},
          {"/etc/shadow", "anonymous:*:10933:0:99999:7:::"}}},
        {"/etc/passwd",
         "ftp",
         {{"/etc/passwd", "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin"},
          {"/etc/shadow", "ftp:*:10933:0:99999:7:::"}}},
    };
    for (const auto &account : accounts) {
        int64_t id = 0;
        Lookup found = findAccount(account.lookupFile, account.name, id);
        if (found == Lookup::Failed) {
            ORVA_SYSLOG_ERR("%s (%d) Failed to read %s.", kSource, __LINE__, account.lookupFile);
            return -1;
        }
        if (found == Lookup::Found) continue;
        for (const auto &line : account.lines) {
            if (OLIBFileAddLine(hostPath(line.file).c_str(), nullptr, line.text, 0) <= 0) {
                ORVA_SYSLOG_ERR("%s (%d) Failed to OLIBFileAddLine in to %s.", kSource, __LINE__, line.file);
                return -1;
            }
        }
    }
    return 0;
}

// The daily database maintenance line, as the crontab holds it.
constexpr const char *kVacuumLine =
    "1       1       *       *       *       root    su -l admin -c "
    "\"[ -x /usr/orva/pgsql/bin/vacuumdb ] && /usr/orva/pgsql/bin/vacuumdb --full --analyze photo\"";

// Appends the maintenance line once; the appender ends an unterminated last line first. The
// crontab's writers hold its lock, so that no rewrite of theirs drops the line.
int addVacuumLine() {
    OwnLockFile lock;
    if (Status s = lock.take(sys::kCrontabLock); !s.ok()) return fail(s);
    const HostPath crontab = hostPath("/etc/crontab");
    if (OLIBFileFindLine(crontab.c_str(), kVacuumLine) > 0) return 0;
    return OLIBFileAppendLine(crontab.c_str(), kVacuumLine);
}

// True when a directory has an entry that "dir/*" would match; a missing directory has none.
bool globMatches(const HostPath &dir) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) return errno != ENOENT;
    bool found = false;
    while (struct dirent *entry = ::readdir(d)) {
        if (entry->d_name[0] != '.') {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

int runLogged(const std::string &command, const char *self) {
    if (runShell(command)) return 0;
    int error = errno;
    ORVA_SYSLOG_ERR("%s:%d(%s) Failed to execute szCmd=[%s], errno=(%d)[%s]", kSource, __LINE__, self,
                    command.c_str(), error, std::strerror(error));
    return -1;
}

// Saves the old configuration and logs on the volume. An empty (or missing) source directory has
// nothing to save and is no failure: its glob is left out of the command.
int saveOldConfiguration(const char *self) {
    int result = 0;
    const HostPath saved = hostPath(currentRun().volumePath) + "/s@vedconfig";
    if (runLogged(shellQuote(hostPath("/bin/mkdir").str()) + " -p " + shellQuote(saved.str()), self) != 0)
        result = -1;
    std::string sources;
    for (const char *dir : {"/writeable/configs", "/writeable/logs"}) {
        const HostPath host = hostPath(dir);
        if (globMatches(host)) sources += " " + shellQuote(host.str()) + "/*";
    }
    if (!sources.empty() &&
        runLogged(shellQuote(hostPath("/bin/cp").str()) + " -a" + sources + " " + shellQuote(saved.str()),
                  self) != 0)
        result = -1;
    return result;
}

// The first name "<base><n>", n from 1 to last, that names no local account (compared as the
// account modules compare names, case-less); "" when every one is taken.
std::string firstFreeName(const char *base, int last, bool group) {
    for (int n = 1; n <= last; ++n) {
        std::string name = base + std::to_string(n);
        if (name.size() > 63) break;
        // A file that cannot be read names nothing free.
        OLIBErrSet(0);
        if (group ? PgrpOLIBGetLocalGrName(name.c_str()) == nullptr && OLIBErrGet() == 0
                  : PpwdOLIBGetLocalPwName(name.c_str()) == nullptr && OLIBErrGet() == OLIB_ERR_NO_SUCH_USER)
            return name;
    }
    return "";
}

// A local group "ftp" above gid 1024 gets the first free name "ftp<n>", its members kept, to make
// room for the system's group. A rename that the group module refuses is not an error.
int renameFtpGroup() {
    int64_t gid = 0;
    switch (findAccount("/etc/group", "ftp", gid)) {
    case Lookup::Absent:
        return 0;
    case Lookup::Failed:
        ORVA_SYSLOG_ERR("%s (%d) Failed to read %s.", kSource, __LINE__, "/etc/group");
        return -1;
    case Lookup::Found:
        break;
    }
    if (gid <= 1024) return 0;
    const std::string newName = firstFreeName("ftp", 63, true);
    if (newName.empty()) return -1;
    int needed = 0;
    if (ORVAGroupGet(ORVA_GROUP_ENUM_LOCAL, 1, "ftp", nullptr, 0, &needed) < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to ORVAGroupGet() group [ftp].", kSource, __LINE__);
        return -1;
    }
    std::vector<char *> members(static_cast<size_t>(needed) / sizeof(char *) + 1);
    if (ORVAGroupGet(ORVA_GROUP_ENUM_LOCAL, 1, "ftp", members.data(), needed, &needed) <= 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to ORVAGroupGet() group [ftp].", kSource, __LINE__);
        return -1;
    }
    std::string slot = newName;
    members[0] = slot.data();
    if (ORVAGroupSet(ORVA_GROUP_ENUM_LOCAL, 1, "ftp", members.data()) > 0)
        ORVALogSet(2, 1, ORVA_EVENT_GROUP_RENAMED, "ftp", newName.c_str(), "", "");
    return 0;
}

} // namespace

int renameFtpUser(const char *name) {
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s (%d) parameter error", kSource, __LINE__);
        return -1;
    }
    int64_t uid = -1;
    switch (findAccount("/etc/passwd", name, uid)) {
    case Lookup::Absent:
        return 0;
    case Lookup::Failed:
        ORVA_SYSLOG_ERR("%s (%d) Failed to read %s.", kSource, __LINE__, "/etc/passwd");
        return -1;
    case Lookup::Found:
        break;
    }
    if (uid <= 1024) return 0;
    const std::string newName = firstFreeName(name, 127, false);
    if (newName.empty()) return -1;
    int needed = 0;
    if (ORVAUserGet(1, 1, name, nullptr, 0, &needed) < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to run ORVAUserGet() for user %s", kSource, __LINE__, name);
        return -1;
    }
    std::vector<char *> storage(static_cast<size_t>(needed) / sizeof(char *) + 1);
    auto *info = reinterpret_cast<PORVAUSERINFO>(storage.data());
    if (ORVAUserGet(1, 1, name, info, needed, &needed) <= 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to ORVAUserGet() user [%s].", kSource, __LINE__, name);
        return -1;
    }
    // The current hash as the password keeps the password as it is.
    std::string oldName = name;
    std::string renamed = newName;
    ORVAUSER request{};
    request.type = 1;
    request.szOldName = oldName.data();
    request.szNewName = renamed.data();
    request.szPasswd = info->szPasswd;
    request.szFullName = info->szDesc;
    request.expireDay = info->expireDay;
    if (ORVAUserSet(1, &request, 1) > 0)
        ORVALogSet(2, 1, ORVA_EVENT_USER_RENAMED, name, newName.c_str(), "", "");
    return 0;
}

int fixFtpAccounts() {
    if (renameFtpGroup() < 0) return -1;
    if (renameFtpUser("ftp") < 0 || renameFtpUser("anonymous") < 0) return -1;
    return addSystemFtpAccounts();
}

int updateConfig() {
    const char *self = "UPDTUpdateConfig";
    const UpdateRun &run = currentRun();
    int result = 0;
    auto removeLogged = [&](const char *path, bool counts, const char *what) {
        int error = removeKeepingAside(path);
        if (error == 0) return;
        if (what == nullptr)
            ORVA_SYSLOG_ERR("%s:%d(%s) Failed to update [%s], errno=(%d)[%s]", kSource, __LINE__, self, path,
                            error, std::strerror(error));
        else
            ORVA_SYSLOG_ERR("%s:%d(%s) Failed to remove %s, errno=(%d)[%s]", kSource, __LINE__, self, what,
                            error, std::strerror(error));
        if (counts) result = -1;
    };

    if (run.fRemoveRcAtalk) removeLogged("/usr/orva/etc/rc.atalk", true, nullptr);
    if (run.fRemovePapdConf) removeLogged("/usr/orva/etc/papd.conf", true, nullptr);
    if (run.fFixFtpAccounts && fixFtpAccounts() < 0) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to add ftp user/group.", kSource, __LINE__);
        result = -1;
    }
    if (run.fRemoveProfile) removeLogged("/etc/profile", true, "/etc/profile");
    if (run.fRemoveJumboFrame)
        removeLogged("/usr/orva/etc/rc.d/S78JumboFrame.sh", true, "/usr/orva/etc/rc.d");
    removeLogged("/usr/orva/etc/manutil.conf", true, nullptr);
    if (run.fMigrateDefaultFs) {
        removeLogged("/etc/rc", true, "/etc/rc");
        removeLogged("/etc/fstab", true, "/etc/fstab");
        if (saveOldConfiguration(self) != 0) result = -1;
    }
    removeLogged("/usr/orva/etc/php.ini", false, "/usr/orva/etc/php.ini");
    if (run.fAddVacuumDb && addVacuumLine() == -1)
        ORVA_SYSLOG_ERR("%s(%d) Failed to append vacuumdb into crontab.", self, __LINE__);
    if (run.fFixMtuValue) {
        const auto mtu = orva::keyfile::readValue(hostPath(SZF_ORVAINFO), "MTUValue", 32);
        if (mtu && mtu->found) {
            const char *fixed = mtu->value == "4074" ? "4000" : mtu->value == "9000" ? "8000" : nullptr;
            if (fixed != nullptr && ORVAInfoSetKeyValue("MTUValue", fixed) < 0)
                ORVA_SYSLOG_ERR("%s(%d) Failed to update MTUValue in /etc/orvainfo.conf.", self, __LINE__);
        }
    }
    return result;
}

int restoreRemovedFiles() {
    if (currentRun().updateDir.empty()) return 0;
    const HostPath kept = removedRoot();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(kept.str(), ec))) return 0;
    int result = 0;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(kept.str(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_symlink(kind) || !it->is_directory(kind)) files.push_back(it->path());
    }
    if (ec) {
        ORVA_SYSLOG_ERR("%s(%d): cannot list %s, errno = %d", "UPDTIRestoreRemovedFiles", __LINE__,
                        kept.c_str(), ec.value());
        result = -1;
    }
    for (const auto &file : files) {
        const std::string appliancePath = "/" + file.lexically_relative(kept.str()).string();
        if (int error = moveFile(kept + appliancePath, hostPath(appliancePath))) {
            ORVA_SYSLOG_ERR("%s(%d): fail to put back %s, errno=(%d)[%s]", "UPDTIRestoreRemovedFiles",
                            __LINE__, appliancePath.c_str(), error, std::strerror(error));
            result = -1;
        }
    }
    return result;
}

} // namespace orva::updater

using namespace orva::updater;

extern "C" {

int UPDTRenameFtpUser(const char *name) {
    return ORVA_C_EDGE(-1, renameFtpUser(name));
}

int UPDTFixFtpAccounts(void) {
    return ORVA_C_EDGE(-1, fixFtpAccounts());
}

int UPDTUpdateConfig(void) {
    return ORVA_C_EDGE(-1, updateConfig());
}

int UPDTIRestoreRemovedFiles(void) {
    return ORVA_C_EDGE(-1, restoreRemovedFiles());
}

} // extern "C"
