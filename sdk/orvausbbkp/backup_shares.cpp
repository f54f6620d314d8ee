// The shares the USB backup copies, kept under "usbbkpshares" of the appliance's settings; the share
// writers rename and drop names here when shares are renamed or deleted.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/unicode.h>
#include <orva/usbbkp.h>

#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvafile/text_files.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvausbbkp/backup_share_list.h"

namespace orva::usbbkp {

namespace {

constexpr char kSharesKey[] = "usbbkpshares";
constexpr unsigned kInfoShared = OLIB_LOCK_ORVAINFO | 0x5;
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
constexpr int kLockSeconds = 5;

// The stored value whole, however long: "" when the key is absent.
int readStored(std::string &value) {
    value.clear();
    const HostPath path = hostPath(SZF_ORVAINFO);
    // A missing settings file is an empty list, not a failure, and needs no lock.
    if (::access(path.c_str(), F_OK) != 0) return 0;
    LockGuard lock(kInfoShared, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    const auto read = keyfile::readValue(path, kSharesKey);
    if (!read) {
        ORVA_SYSLOG_ERR("%s: Key %s doesn't be defined or no value is assigned to key",
                        "USBBKPGetBackupShares", kSharesKey);
        return -1;
    }
    value = read->value;
    return 0;
}

int getShares(char **buffer, int size, int *needed) {
    // A call passes either no buffer and size 0, to learn the count and the bytes needed, or a
    // buffer with a positive size; mixed forms are refused.
    if (needed == nullptr || (buffer == nullptr && size != 0) || (buffer != nullptr && size <= 0))
        return fail(err::BadArgument);
    std::string stored;
    if (readStored(stored) != 0) return -1;
    return packShareList(splitShareList(stored), buffer, size, needed);
}

int setShares(char **names, int count) {
    static constexpr char kFunction[] = "USBBKPSetBackupShares";
    if (names == nullptr) {
        ORVA_SYSLOG_ERR("%s: pszList shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (count < 0) return fail(err::BadArgument);
    std::string joined;
    // The join runs before the lock, so a name it refuses leaves the settings untouched. A count
    // of 0, or nothing but empty names, joins to "" and stores an empty list.
    if (!joinShareList(names, count, joined)) return fail(err::BadArgument);
    LockGuard lock(kInfoExclusive, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    if (orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), kSharesKey, joined.c_str(), "%s=\"%s\"\n") < 0) {
        ORVA_SYSLOG_ERR("%s: OLIBFileSetKeyValue() failed", kFunction);
        return -1;
    }
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return 0;
}

// Null and emptied entries are passed over, so a found index can be dereferenced. The first match
// without case wins.
int findShare(char **names, const char *name, int count) {
    for (int i = 0; i < count; ++i)
        if (names[i] != nullptr && names[i][0] != '\0' && unicode::caseCompare(names[i], name) == 0) return i;
    return -1;
}

// Works on the caller's array, not on the stored list: the array, less the share, replaces the
// whole stored value, so it must hold the complete list. A name not in it returns 0 and writes
// nothing.
int deleteShare(char **names, const char *name, int count) {
    static constexpr char kFunction[] = "USBBKPDeleteBackupShare";
    if (names == nullptr) {
        ORVA_SYSLOG_ERR("%s: pszList shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (name == nullptr) {
        ORVA_SYSLOG_ERR("%s: szDeleteShare shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (count < 1) {
        ORVA_SYSLOG_ERR("%s: cbElements should be greater than 0", kFunction);
        return fail(err::BadArgument);
    }
    const int found = findShare(names, name, count);
    if (found < 0) return 0;
    // Blanks the caller's own string, which must be writable. joinShareList leaves out empty
    // names, so count stays as it is and the array need not be closed up.
    for (char *c = names[found]; *c != '\0'; ++c)
        *c = '\0';
    if (setShares(names, count) != 0) {
        ORVA_SYSLOG_ERR("USBBKPSetBackupShares() failed cbElement = %d", count);
        return -1;
    }
    return 0;
}

int renameShare(char **names, const char *oldName, const char *newName, int count) {
    static constexpr char kFunction[] = "USBBKPRenameBackupShare";
    if (names == nullptr) {
        ORVA_SYSLOG_ERR("%s: pszList shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (oldName == nullptr || newName == nullptr) {
        ORVA_SYSLOG_ERR("%s: szOldShare shouldn't be NULL", kFunction);
        return fail(err::BadArgument);
    }
    if (count < 0) {
        ORVA_SYSLOG_ERR("%s: cbElements should be grater than 0", kFunction);
        return fail(err::BadArgument);
    }
    const int found = findShare(names, oldName, count);
    if (found < 0) return 0;
    char *kept = names[found];
    // The pointer is swapped for the length of the write and put back whatever the result, so the
    // caller's array keeps the old name. The cast drops const only to fit the array's type;
    // setShares does not write through it.
    names[found] = const_cast<char *>(newName);
    const int result = setShares(names, count);
    names[found] = kept;
    return result;
}

// The stored names in the settings file's draft: none when the file or the key is not there.
Status draftNames(change::Drafts &drafts, change::Drafts::Draft *&info, std::vector<std::string> &names) {
    if (Status s = drafts.get(hostPath(SZF_ORVAINFO), info); !s.ok()) return s;
    // A file that is absent on disk may already have text in this change's draft, so only a draft
    // that neither existed nor was changed is taken to have no names.
    if (!info->existed && !info->changed) return Status::Ok();
    const std::string stored = textfile::keyValue(info->text, kSharesKey).value_or("");
    for (const std::string_view name : splitShareList(stored))
        names.emplace_back(name);
    return Status::Ok();
}

// Alters only the draft's text and marks it changed. The join comes first, so a refused name
// leaves the draft as it was.
Status storeNames(change::Drafts::Draft &info, std::vector<std::string> &names) {
    std::vector<char *> slots;
    for (std::string &name : names)
        slots.push_back(name.data());
    std::string joined;
    if (!joinShareList(slots.data(), static_cast<int>(slots.size()), joined)) return err::BadArgument;
    if (Status s = textfile::setKeyValue(info.text, kSharesKey, joined.c_str(), "%s=\"%s\"\n"); !s.ok())
        return s;
    info.changed = true;
    return Status::Ok();
}

int listed(const std::vector<std::string> &names, const char *name) {
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty() && unicode::caseCompare(names[i].c_str(), name) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Keeps the share's place in the list: Photos,music with MUSIC renamed to Media becomes
// Photos,Media. An empty newName takes the share out instead and still returns true.
Result<bool> renameBackupShareIn(change::Drafts &drafts, const char *oldName, const char *newName) {
    if (oldName == nullptr || newName == nullptr) return Status(err::BadArgument);
    change::Drafts::Draft *info = nullptr;
    std::vector<std::string> names;
    if (Status s = draftNames(drafts, info, names); !s.ok()) return s;
    const int found = listed(names, oldName);
    if (found < 0) return false;
    names[static_cast<size_t>(found)] = newName;
    if (Status s = storeNames(*info, names); !s.ok()) return s;
    return true;
}

Result<bool> deleteBackupSharesIn(change::Drafts &drafts, const std::vector<std::string> &names) {
    change::Drafts::Draft *info = nullptr;
    std::vector<std::string> stored;
    if (Status s = draftNames(drafts, info, stored); !s.ok()) return s;
    bool removed = false;
    for (const std::string &name : names) {
        const int found = listed(stored, name.c_str());
        if (found < 0) continue;
        // Clearing instead of erasing leaves the removal to the join, and listed skips the blank
        // on later rounds. From a,B,c with b and x to delete, a,c remains: b matches without case
        // and x is passed over.
        stored[static_cast<size_t>(found)].clear();
        removed = true;
    }
    if (!removed) return false;
    if (Status s = storeNames(*info, stored); !s.ok()) return s;
    return true;
}

} // namespace orva::usbbkp

using namespace orva::usbbkp;

extern "C" {

// A caller can ask for the size first and then pass a buffer, but the lock is not held between the
// two calls. If the list has outgrown the buffer meanwhile, the second call fails with needed
// already set to the new size.
ORVA_API int USBBKPGetBackupShares(char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, getShares(buffer, size, needed));
}

ORVA_API int USBBKPSetBackupShares(char **names, int count) {
    return ORVA_C_EDGE(-1, setShares(names, count));
}

// 0 also answers a name that is not in names, so it does not prove a removal.
ORVA_API int USBBKPDeleteBackupShare(char **names, const char *name, int count) {
    return ORVA_C_EDGE(-1, deleteShare(names, name, count));
}

ORVA_API int USBBKPRenameBackupShare(char **names, const char *oldName, const char *newName, int count) {
    return ORVA_C_EDGE(-1, renameShare(names, oldName, newName, count));
}

} // extern "C"
