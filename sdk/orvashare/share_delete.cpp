// Deleting shares: their sections leave smb.conf in one rewrite under lock_smb, then their folders
// go, and the network-backup tasks, the USB-backup share list and the USB-copy destination follow.
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/service.h>
#include <orva/share.h>
#include <orva/usbbkp.h>
#include <orva/usbcopy.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvauser/name_index.h"

namespace orva::share {
namespace {

constexpr const char *kSource = "sdk/orvashare";
constexpr std::string_view kBlank = " \t\r\n\v\f";
constexpr int kFolderNameSize = 492;

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// A model default of "/etc.defaults/orvainfo.conf" ("" when it cannot be read).
std::string modelDefault(const char *key) {
    char value[16] = "";
    ErrorStateKeeper keep;
    if (OLIBFileGetKeyValue(hostPath(SZF_ORVAINFO_DEFAULTS).c_str(), key, value, sizeof value, 0) <= 0)
        return "";
    return value;
}

int deleteShares(char **names, int count, int type) {
    if (count < 0 || type < 0 || names == nullptr) {
        ORVA_SYSLOG_ERR(
            "orvashare: ORVAIShareDelete(): Bad arguments; type = [%d], nItem = [%d], pszList = [%p]\n", type,
            count, static_cast<void *>(names));
        return fail(err::BadArgument);
    }
    for (int i = 0; i < count; ++i)
        if (names[i] == nullptr) return fail(err::BadArgument);

    char destination[kFolderNameSize] = "";
    if (modelDefault("usbcopy") != "no" && USBCopyGetDestFolder(destination, sizeof destination) < 0) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDelete(): get USBCopy destination folder fail");
        return -1;
    }

    LockGuard lock(kSmbExclusive, lockSeconds());
    if (!lock.held()) return -1;
    user::OwnedHash deleted;
    if (!deleted.allocate()) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDelete(): [pshHashDel] PshOLIBSzHashAlloc() failed\n");
        return fail(err::NoMemory);
    }
    BackupShares backups;
    backups.read("ORVAIShareDelete");

    bool destinationDeleted = false;
    for (int i = 0; i < count; ++i) {
        if (isReservedName(names[i])) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): can not delete private groups! pszList[%d] = [%s]\n", i,
                names[i]);
            continue;
        }
        const std::optional<std::string> upper = user::indexKey(names[i]);
        if (!upper) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): OLIBUnicodeUTF8StrUpper() failed; [pszList[%d]] = [%s]\n", i,
                names[i]);
            return fail(err::BadArgument);
        }
        if (SzOLIBSzHashGetValue(deleted.get(), upper->c_str()) != nullptr) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): SzOLIBSzHashGetValue(*pshHashDel, szNameUpper); \t\t\t\t   "
                "Duplicate share name; szNameUpper = [%s]\n",
                upper->c_str());
            continue;
        }
        if (OLIBSzHashSetValue(deleted.address(), upper->c_str(), "") < 0) {
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): OLIBSzHashSetValue(pshHashDel, pszList[i], NULL) failed; "
                "\t\t\t\t   [i] == [%d], [pszList[i]] == [%s]\n",
                i, names[i]);
            return -1;
        }
        if (backups.count > 0 && ::USBBKPDeleteBackupShare(backups.slots.data(), names[i], backups.count) < 0)
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): USBBKPDeleteBackupShare(pszBackupShares, pszList[i]) "
                "failed; \t\t\t\t   [i] == [%d], [pszList[i]] == [%s]\n",
                i, names[i]);
        if (destination[0] != '\0' && std::strcmp(destination, names[i]) == 0) destinationDeleted = true;
    }

    if (SHAREIDelNetBkpSetting(names, count) < 0) {
        ORVA_SYSLOG_ERR(
            "orvashare: ORVAIDeleteShare(): SHAREIDelNetBkpSetting(pszList, nItem=[%d], type=[%d]) failed",
            count, type);
        return -1;
    }

    io::SafeRewrite rewrite;
    const int dropped = SDKIModifySmbConf(deleted.address(), rewrite);
    if (dropped < 0) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIDeleteShare(): SDKIModifySmbConf(&pshHashDel) failed");
        return -1;
    }
    if (dropped > 0 && !rewrite.commit().ok()) {
        ORVA_SYSLOG_ERR("orvashare: ORVADeleteShare(): rename failed\n");
        return fail(err::SystemCallFailed);
    }

    // Only now that no section names them any more do the folders go.
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> upper = user::indexKey(names[i]);
        const char *path = upper ? SzOLIBSzHashGetValue(deleted.get(), upper->c_str()) : nullptr;
        if (path == nullptr || *path == '\0') continue;
        const std::string folder(path);
        if (SHAREIRemoveDir(folder.c_str(), type) < 0)
            ORVA_SYSLOG_ERR(
                "orvashare: ORVAIShareDelete(): SHAREIRemoveDir() failed; \t\t\t\t   szPath == [%s], "
                "type == [%d]\n",
                folder.c_str(), type);
        // A name given twice in other letters has the same folder, which is gone.
        (void)OLIBSzHashSetValue(deleted.address(), upper->c_str(), "");
    }

    if (destinationDeleted && USBCopyResetShareFolder(destination, destination) <= 0)
        ORVA_SYSLOG_ERR("orvashare: RmUSBCopyShareFolder failed");

    if (!lock.release()) return fail(err::UnlockFailed);
    return dropped;
}

int deleteOne(const char *name) {
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: ORVAIShareDeleteOne(): Bad arguments; szName is NULL\n");
        return fail(err::BadArgument);
    }
    char *names[] = {const_cast<char *>(name)};
    return deleteShares(names, 1, 0);
}

} // namespace

void BackupShares::read(const char *caller) {
    int needed = 0;
    int found = ::USBBKPGetBackupShares(nullptr, 0, &needed);
    if (found > 0 && needed > 0) {
        slots.assign(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
        found =
            ::USBBKPGetBackupShares(slots.data(), static_cast<int>(slots.size() * sizeof(char *)), &needed);
    }
    if (found < 0) {
        ORVA_SYSLOG_ERR("orvashare: %s(): USBBKPGetBackupShares() failed\n", caller);
        found = 0;
    }
    count = found;
}

int SHAREIDelNetBkpSetting(char **names, int count) {
    if (modelDefault("netbkp") != "yes") return 0;
    if (ORVANetBackupDelete(names, count) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetBackupDelete(pszList, nItem=[%d]) fail", kSource, __LINE__, count);
        return -1;
    }
    return 0;
}

int SDKIModifySmbConf(POLIBSZHASH *hash, io::SafeRewrite &out) {
    if (hash == nullptr || *hash == nullptr) {
        ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): Bad arguments: [ppshHashDel] == [NULL]\n");
        return fail(err::BadArgument);
    }
    const std::string path = hostPath(SZF_SMB_CONF);
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): fopen(SZF_SMBCONF, \"r\") failed\n");
        return fail(err::OpenFailed);
    }
    if (!out.open(path).ok()) {
        ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): fopen(SZF_SMBCONF_TMP, \"w\") failed\n");
        return fail(err::OpenFailed);
    }

    int dropped = 0;
    std::optional<std::string> dropping;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        const std::string_view text = trimmed(line);
        const size_t close = text.find(']');
        if (text.starts_with('[') && close != std::string_view::npos) {
            // A name that has no upper-case form is no name a caller can delete.
            dropping = user::indexKey(trimmed(text.substr(1, close - 1)));
            if (dropping && SzOLIBSzHashGetValue(*hash, dropping->c_str()) != nullptr) {
                ++dropped;
                ORVA_SYSLOG_ERR("orvashare: delete share %s ......\n", dropping->c_str());
                continue;
            }
            dropping.reset();
        }
        if (dropping) {
            const size_t equals = text.find('=');
            if (equals != std::string_view::npos && trimmed(text.substr(0, equals)) == "path" &&
                OLIBSzHashSetValue(hash, dropping->c_str(),
                                   std::string(trimmed(text.substr(equals + 1))).c_str()) < 0) {
                ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): path format error");
                return -1;
            }
            continue;
        }
        if (!out.write(line).ok()) {
            ORVA_SYSLOG_ERR(
                "orvashare: SDKIModifySmbConf(): fputs(szBuf, pfStreamOut) failed; [szBuf] == [%.*s]\n",
                static_cast<int>(line.size()), line.data());
            return fail(err::WriteFailed);
        }
    }
    if (reader.failed()) {
        ORVA_SYSLOG_ERR(
            "orvashare: SDKIModifySmbConf(): [lineLen] set by fgetln(pfStreamIn, &lineLen) <= 0;\n");
        return fail(err::ReadFailed);
    }
    if (dropped < 1) {
        out.discard();
        return 0;
    }
    if (Status s = out.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("orvashare: SDKIModifySmbConf(): replace failed");
        return fail(s);
    }
    return dropped;
}

int SHAREIRemoveDir(const char *path, int type) {
    if (path == nullptr || type < 0) {
        ORVA_SYSLOG_ERR("orvashare: SHAREIRemoveDir(): Bad arguments; type = [%d], szPath = [%s]\n", type,
                        path != nullptr ? path : "(null)");
        return fail(err::BadArgument);
    }
    const std::string_view folder(path);
    if ((type & 1) != 0 || !folder.starts_with("/volume")) return 1;
    // "rm -Rf" runs on this path: it must name a folder on a data volume, itself and not through a
    // link, and never a volume's root or a removable disk's folder.
    if (!liesBelowVolume(folder, VolumeKind::Data) || passesThroughLink(folder)) {
        ORVA_SYSLOG_ERR("%s(%d)refusing to remove %s", kSource, __LINE__, path);
        return fail(err::BadArgument);
    }
    SmbConf conf;
    if (Status s = conf.read(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to remove %s", kSource, __LINE__, path);
        return fail(s);
    }
    for (const SmbConf::Section &section : conf.sections()) {
        std::string_view other = section.value("path").value_or("");
        while (other.size() > 1 && other.ends_with('/'))
            other.remove_suffix(1);
        if (other == folder || (other.starts_with(folder) && other[folder.size()] == '/')) {
            ORVA_SYSLOG_ERR("%s(%d)%s kept: share [%.*s] lies there", kSource, __LINE__, path,
                            static_cast<int>(section.name.size()), section.name.data());
            return 1;
        }
    }
    if (ORVAIsDir(path) != 1) return 1;
    if (!runTool("/bin/rm", {"-Rf"}, {folder.data()})) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to remove %s", kSource, __LINE__, path);
        return fail(err::WriteFailed);
    }
    return 1;
}

} // namespace orva::share

using namespace orva::share;

extern "C" {

ORVA_API int ORVAShareDelete(char **names, int count) {
    return ORVA_C_EDGE(-1, deleteShares(names, count, 0));
}

ORVA_API int ORVAIShareDelete(char **names, int count, int type) {
    return ORVA_C_EDGE(-1, deleteShares(names, count, type));
}

ORVA_API int ORVAIShareDeleteOne(const char *name) {
    return ORVA_C_EDGE(-1, deleteOne(name));
}

} // extern "C"
