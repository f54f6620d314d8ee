// The user category of the configuration backup: local users with their password hashes. The
// import applies every user of a file in one user change when it can, so that restoring a few
// thousand users rewrites the account files a few times rather than a few times per user; when that
// change is refused it goes back to one change per user, which tells the users apart.
#include <orva/eventlog.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/user.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaaccount/rewriters.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvasysbackup/accounts.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvauser/user_query.h"
#include "sdk/orvauser/user_set.h"

namespace orva::sysbkp {
namespace {

constexpr long kUserId = 0x100;
constexpr unsigned kUserExportFailed = ORVA_EVENT_SYSBKP_USER_EXPORT_FAILED;
constexpr unsigned kUserImportFailed = ORVA_EVENT_SYSBKP_USER_IMPORT_FAILED;
constexpr unsigned kUserNoRoom = ORVA_EVENT_SYSBKP_USER_NO_ROOM;
constexpr unsigned kAccountLocks = OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB | 0x6;
constexpr unsigned kAccountLocksShared = OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB | 0x5;
// The account files are read a line of 1024 bytes at a time: a hash that long could be written
// once and never read again. Real hashes are far shorter; the Windows ones are 32 characters.
constexpr size_t kMaxHash = 256;
constexpr size_t kMaxWindowsHash = 32;

bool isAdministrator(const std::string &name) {
    const std::optional<std::string> key = account::indexKey(name);
    return key && *key == "ADMIN";
}

// The local users as they stand: the name as "/etc/passwd" writes it and the hash of the shadow
// line, keyed by the upper-case name.
struct LocalUser {
    std::string name;
    std::optional<std::string> hash;
};
using LocalUsers = std::unordered_map<std::string, LocalUser>;

bool readLocalUsers(LocalUsers &users) {
    LockGuard lock(kAccountLocksShared, user::lockSeconds());
    if (!lock.held()) return false;
    account::OwnedHash uids;
    std::unordered_map<std::string, std::string> written;
    if (!uids.allocate()) return false;
    if (Status s = user::SDKIGetPwdInfo(uids.address(), &written).status(); !s.ok()) {
        setErrorCode(s.code());
        return false;
    }
    for (auto &[key, name] : written)
        users[key] = LocalUser{name, std::nullopt};
    io::File in;
    if (io::openExisting(hostPath(SZF_SHADOW), "r", in) != io::Opened::Yes) return false;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        line.remove_suffix(account::lineEnd(line).size());
        const std::vector<std::string_view> fields = account::splitFields(line, ':');
        if (fields.size() != 9) continue;
        const std::optional<std::string> key = account::indexKey(fields[0]);
        if (!key) continue;
        auto found = users.find(*key);
        if (found != users.end() && found->second.name == fields[0] && !found->second.hash)
            found->second.hash = std::string(fields[1]);
    }
    return !reader.failed();
}

// The backed-up hashes of one user, to be put in place of what the user change wrote.
struct HashReset {
    const char *name;
    const char *hash;
    const char *lmHash;
    const char *ntHash;
};

// One pass over the smbpasswd file or "/etc/shadow": the line of each user (the first that begins
// with "name:") gets the backed-up hashes when it has the file's number of fields; done[i] stays
// false for a user whose line is missing or malformed. Every other line is copied as it is.
Status rewriteHashes(account::AccountFile file, const std::vector<HashReset> &users, std::vector<bool> &done,
                     account::TempFiles &files) {
    const bool samba = file == account::AccountFile::Smbpasswd;
    std::unordered_map<std::string_view, size_t> byName;
    for (size_t i = 0; i < users.size(); ++i)
        byName.emplace(users[i].name, i);
    std::vector<bool> seen(users.size(), false);
    account::FilePass pass(file, files);
    if (Status s = pass.open(); !s.ok()) return s;
    std::string_view line;
    std::string rebuilt;
    while (pass.next(line)) {
        const std::string_view end = account::lineEnd(line);
        const std::string_view body = line.substr(0, line.size() - end.size());
        const size_t colon = body.find(':');
        auto found = colon == std::string_view::npos ? byName.end() : byName.find(body.substr(0, colon));
        if (found == byName.end() || seen[found->second]) {
            if (Status s = pass.write(line); !s.ok()) return s;
            continue;
        }
        const size_t i = found->second;
        seen[i] = true;
        const std::vector<std::string_view> fields = account::splitFields(body, ':');
        if (fields.size() != (samba ? 7u : 9u)) {
            ORVA_SYSLOG_ERR("%s(%d): malformed line of [%s] in %s", "ORVAImportUserResetPasswd", __LINE__,
                            users[i].name, account::accountFilePath(file));
            if (Status s = pass.write(line); !s.ok()) return s;
            continue;
        }
        rebuilt.clear();
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0) rebuilt.push_back(':');
            if (samba && f == 2)
                rebuilt += users[i].lmHash;
            else if (samba && f == 3)
                rebuilt += users[i].ntHash;
            else if (!samba && f == 1)
                rebuilt += users[i].hash;
            else
                rebuilt += fields[f];
        }
        rebuilt += end;
        if (Status s = pass.write(rebuilt); !s.ok()) return s;
        done[i] = true;
    }
    for (size_t i = 0; i < users.size(); ++i)
        if (!seen[i])
            ORVA_SYSLOG_ERR("%s(%d), file get line with key [%s:] error", "ORVAImportUserResetPasswd",
                            __LINE__, users[i].name);
    return pass.finish();
}

// The hashes of every user of the list put in place in one rewrite of each file, under the account
// locks. ok[i] tells whether user i got them; a user whose line is missing or malformed in either
// file keeps both lines as they were. False, with ok all false, when the rewrite or its commit
// failed.
bool resetHashes(const std::vector<HashReset> &users, std::vector<bool> &ok) {
    ok.assign(users.size(), false);
    if (users.empty()) return true;
    LockGuard lock(kAccountLocks, user::lockSeconds());
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): lock file failed", "ORVAImportUserResetPasswd", __LINE__);
        return false;
    }
    // What a change killed before its record left at the temporary files' fixed names.
    if (zeroOrFail(account::SDKIRemoveTmpFiles()) < 0) return false;
    std::vector<HashReset> todo = users;
    std::vector<size_t> index(users.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = i;
    // A second pass leaves out the users the first found unfit in one of the files.
    for (int pass = 0; pass < 2 && !todo.empty(); ++pass) {
        std::vector<bool> samba(todo.size(), false), shadow(todo.size(), false);
        account::TempFiles files;
        if (!rewriteHashes(account::AccountFile::Smbpasswd, todo, samba, files).ok() ||
            !rewriteHashes(account::AccountFile::Shadow, todo, shadow, files).ok()) {
            ORVA_SYSLOG_ERR("%s(%d): rewriting the password files failed", "ORVAImportUserResetPasswd",
                            __LINE__);
            return false;
        }
        std::vector<HashReset> fit;
        std::vector<size_t> fitIndex;
        for (size_t i = 0; i < todo.size(); ++i)
            if (samba[i] && shadow[i]) {
                fit.push_back(todo[i]);
                fitIndex.push_back(index[i]);
            }
        if (fit.size() == todo.size()) {
            if (zeroOrFail(account::SDKIRenameTmpFiles(files)) < 0) {
                ORVA_SYSLOG_ERR("%s(%d): committing the password files failed", "ORVAImportUserResetPasswd",
                                __LINE__);
                return false;
            }
            for (size_t i : index)
                ok[i] = true;
            break;
        }
        todo = std::move(fit);
        index = std::move(fitIndex);
    }
    return lock.release().ok();
}

ORVAUSER requestOf(const UserRecord &record, const char *oldName, const char *password) {
    return ORVAUSER{1,
                    const_cast<char *>(oldName),
                    const_cast<char *>(record.name.c_str()),
                    const_cast<char *>(password),
                    const_cast<char *>(record.fullName.c_str()),
                    record.expireDay};
}

HashReset resetOf(const UserRecord &record) {
    return HashReset{record.name.c_str(), record.hash.c_str(), record.lmHash.c_str(), record.ntHash.c_str()};
}

void refuseForRoom(const UserRecord &record) {
    ORVA_SYSLOG_ERR("%s(%d): encounter the condition that user capacity limit = 0", "ORVASysbkpUserImport",
                    __LINE__);
    logCategoryEvent(kUserNoRoom, record.name.c_str());
}

// One user change and one hash reset per user, the room counted down by each user created.
bool applyOneByOne(const std::vector<UserRecord> &records, int fOverConfig, int room) {
    bool ok = true;
    for (const UserRecord &record : records) {
        if (isAdministrator(record.name)) continue;
        const struct passwd *existing = account::localSpName(record.name.c_str());
        std::string currentHash;
        bool exists = existing != nullptr;
        if (exists) {
            currentHash = existing->pw_passwd;
        } else if (account::localPwName(record.name.c_str()) != nullptr) {
            // A user without a readable shadow line: his hash cannot be kept, nor replaced.
            exists = true;
            if (fOverConfig == 1) {
                ORVA_SYSLOG_ERR("%s(%d): no shadow line for user [%s]", "ORVASysbkpUserImport", __LINE__,
                                record.name.c_str());
                ok = false;
            }
            continue;
        }
        if (exists && fOverConfig != 1) continue;
        if (!exists && room < 1) {
            refuseForRoom(record);
            ok = false;
            continue;
        }
        ORVAUSER request = requestOf(record, exists ? record.name.c_str() : nullptr,
                                     exists ? currentHash.c_str() : record.hash.c_str());
        if (Status s = user::userSet(1, &request, 1, netbkp::setServerPassword).status(); !s.ok()) {
            // The import ends with the code of the last step that failed.
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): ORVAUserSet() failed", "ORVASysbkpUserImport", __LINE__);
            ok = false;
            continue;
        }
        if (ORVAImportUserResetPasswd(record.name.c_str(), record.hash.c_str(), record.lmHash.c_str(),
                                      record.ntHash.c_str()) < 0) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAImportUserResetPasswd for user [%s] failed", "ORVASysbkpUserImport",
                            __LINE__, record.name.c_str());
            ok = false;
            continue;
        }
        if (!exists) --room;
    }
    return ok;
}

// Every user of the file in one user change and one hash reset. What it does when it succeeds is
// what one change per user would have done, the users having distinct names; nothing when it is
// refused (answer: nothing). False when the change was refused or could not be prepared.
std::optional<bool> applyTogether(const std::vector<UserRecord> &records, int fOverConfig, int room) {
    LocalUsers local;
    if (!readLocalUsers(local)) return std::nullopt;
    std::vector<ORVAUSER> requests;
    std::vector<HashReset> resets;
    std::vector<const UserRecord *> refused;
    for (const UserRecord &record : records) {
        if (isAdministrator(record.name)) continue;
        const std::optional<std::string> key = account::indexKey(record.name);
        if (!key) return std::nullopt;
        auto found = local.find(*key);
        if (found != local.end()) {
            if (fOverConfig != 1) continue;
            if (!found->second.hash) return std::nullopt;
            requests.push_back(requestOf(record, record.name.c_str(), found->second.hash->c_str()));
        } else if (room < 1) {
            refused.push_back(&record);
            continue;
        } else {
            requests.push_back(requestOf(record, nullptr, record.hash.c_str()));
            --room;
        }
        resets.push_back(resetOf(record));
    }
    if (!requests.empty()) {
        const Result<int> applied =
            user::userSet(1, requests.data(), static_cast<int>(requests.size()), netbkp::setServerPassword);
        if (!applied) setErrorCode(applied.status().code());
        if (!applied || *applied != static_cast<int>(requests.size())) return std::nullopt;
    }
    bool ok = refused.empty();
    for (const UserRecord *record : refused)
        refuseForRoom(*record);
    std::vector<bool> reset;
    const bool rewritten = resetHashes(resets, reset);
    for (size_t i = 0; i < resets.size(); ++i)
        if (!rewritten || !reset[i]) {
            ORVA_SYSLOG_ERR("%s(%d): ORVAImportUserResetPasswd for user [%s] failed", "ORVASysbkpUserImport",
                            __LINE__, resets[i].name);
            ok = false;
        }
    return ok;
}

int applyUsers(const std::vector<UserRecord> &records, int fOverConfig) {
    const int room = IMCIUserGetLimit();
    if (room == -1) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get capacity limit for user", "ORVASysbkpUserImport", __LINE__);
        logCategoryEvent(kUserImportFailed);
        return -1;
    }
    if (records.empty()) return 0;
    std::optional<bool> ok = applyTogether(records, fOverConfig, room);
    if (!ok) ok = applyOneByOne(records, fOverConfig, room);
    if (*ok) return 0;
    logCategoryEvent(kUserImportFailed);
    return -1;
}

// What ORVAUserSet and the hash reset would refuse, or could write once and not read back.
bool userRecordFits(const UserRecord &record) {
    // An empty name is a request the user change ignores, never a user.
    const ORVAUSER request = requestOf(record, nullptr, record.hash.c_str());
    if (record.name.empty() || !user::requestIsAcceptable(request)) return false;
    for (const std::string *hash : {&record.hash, &record.lmHash, &record.ntHash})
        if (account::isUnfitAccountText(*hash, true)) return false;
    return record.hash.size() <= kMaxHash && record.lmHash.size() <= kMaxWindowsHash &&
           record.ntHash.size() <= kMaxWindowsHash && record.expireDay >= -1;
}

} // namespace

std::optional<std::vector<std::string>> localUserNames() {
    int needed = 0;
    if (valueOrFail(user::userEnum(ORVA_USER_LOCAL, nullptr, 0, &needed)) < 0 || needed <= 0)
        return std::nullopt;
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    if (valueOrFail(user::userEnum(ORVA_USER_LOCAL, buffer.data(), size, &needed)) < 0) return std::nullopt;
    std::vector<std::string> names;
    for (char **name = buffer.data(); *name != nullptr; ++name)
        names.emplace_back(*name);
    return names;
}

int ORVASysbkpIWriteUserData(const char *name, int fd) {
    int needed = 0;
    if (valueOrFail(user::userGet(1, name, nullptr, 0, &needed)) < 0 || needed <= 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAUserGet [%s] failed", __func__, __LINE__, name);
        return -1;
    }
    std::vector<uint64_t> buffer(static_cast<size_t>(needed) / sizeof(uint64_t) + 1);
    auto *info = reinterpret_cast<ORVAUSERINFO *>(buffer.data());
    if (valueOrFail(
            user::userGet(1, name, info, static_cast<int>(buffer.size() * sizeof(uint64_t)), &needed)) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAUserGet [%s] failed", __func__, __LINE__, name);
        return -1;
    }
    std::string line;
    if (!account::getAccountLine(SZF_SMBPASSWD, name, OLIB_LINE_BEGIN, line).ok()) {
        ORVA_SYSLOG_ERR("%s(%d), file get line with key [%s:] error no [%d]", __func__, __LINE__, name,
                        errno);
        return -1;
    }
    const std::vector<std::string_view> fields = account::splitFields(line, ':');
    if (fields.size() != 7) {
        ORVA_SYSLOG_ERR("%s(%d), OLIBStrSep failed", __func__, __LINE__);
        return -1;
    }
    const std::string lm(fields[2]), nt(fields[3]);
    if (ORVASysbkpIWriteString(fd, info->szName) != 0 || ORVASysbkpIWriteString(fd, info->szPasswd) != 0 ||
        ORVASysbkpIWriteString(fd, info->szDesc) != 0 || ORVASysbkpIWriteString(fd, lm.c_str()) != 0 ||
        ORVASysbkpIWriteString(fd, nt.c_str()) != 0 || ORVASysbkpIWriteLong(fd, info->expireDay) != 0)
        return -1;
    return 0;
}

int ORVASysbkpIGetUserSetting(int fd, UserRecord &record) {
    std::optional<std::string> name = readStringValue(fd), hash, fullName, lm, nt;
    if (name) hash = readStringValue(fd);
    if (hash) fullName = readStringValue(fd);
    if (fullName) lm = readStringValue(fd);
    if (lm) nt = readStringValue(fd);
    const std::optional<long> expireDay = nt ? readLongValue(fd) : std::nullopt;
    if (!expireDay) return -1;
    record = UserRecord{std::move(*name), std::move(*hash), std::move(*fullName),
                        std::move(*lm),   std::move(*nt),   static_cast<int>(*expireDay)};
    if (!userRecordFits(record)) {
        ORVA_SYSLOG_ERR("%s(%d): user [%s] cannot be restored as it stands", __func__, __LINE__,
                        record.name.c_str());
        return -1;
    }
    return 0;
}

int IMCIUserGetLimit() {
    return valueOrFail(user::SDKIGetUserLimit());
}

int ORVAImportUserResetPasswd(const char *name, const char *hash, const char *lmHash, const char *ntHash) {
    if (name == nullptr || hash == nullptr || lmHash == nullptr || ntHash == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter failed", __func__, __LINE__);
        return -1;
    }
    std::vector<bool> ok;
    return resetHashes({HashReset{name, hash, lmHash, ntHash}}, ok) && ok[0] ? 0 : -1;
}

int ORVASysbkpUserExport(int fd) {
    if (fd < 0) return -1;
    const std::optional<std::vector<std::string>> names = localUserNames();
    if (!names) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get user enum size", __func__, __LINE__);
        return -1;
    }
    const bool written = writeRecord(fd, kUserId, [&] {
        if (ORVASysbkpIWriteLong(fd, static_cast<long>(names->size())) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to write total number of user[%ld]", "ORVASysbkpUserExport",
                            __LINE__, static_cast<long>(names->size()));
            return false;
        }
        for (const std::string &name : *names)
            if (ORVASysbkpIWriteUserData(name.c_str(), fd) != 0) {
                ORVA_SYSLOG_ERR("%s(%d): fail to write user data", "ORVASysbkpUserExport", __LINE__);
                return false;
            }
        return true;
    });
    if (written) return 0;
    logCategoryEvent(kUserExportFailed);
    return -1;
}

ApplyStep parseUserBody(int fd, int) {
    auto malformed = [] {
        ORVA_SYSLOG_ERR("%s(%d): fail to get user setting", "ORVASysbkpUserImport", __LINE__);
        logCategoryEvent(kUserImportFailed);
        return ApplyStep{};
    };
    const std::optional<long> count = readLongValue(fd);
    if (!count) return malformed();
    std::vector<UserRecord> records;
    std::unordered_set<std::string> keys;
    for (long i = 0; i < *count; ++i) {
        UserRecord record;
        if (ORVASysbkpIGetUserSetting(fd, record) != 0) return malformed();
        // One user twice (in any letter case) is no file an appliance writes, and which of the two
        // records should win cannot be told.
        const std::optional<std::string> key = account::indexKey(record.name);
        if (!key || !keys.insert(*key).second) return malformed();
        records.push_back(std::move(record));
    }
    if (!atBodyEnd(fd)) return malformed();
    return [records = std::move(records)](int fOverConfig) { return applyUsers(records, fOverConfig); };
}

int ORVASysbkpUserImport(int fd, int version, int fOverConfig) {
    return importWith(parseUserBody, fd, version, fOverConfig);
}

} // namespace orva::sysbkp
