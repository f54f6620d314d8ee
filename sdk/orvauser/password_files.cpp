/*
 * Rewrites the passwd, shadow and smbpasswd files for one batch of changed and new users, one pass
 * per file, each with a temporary file that is discarded when its pass fails. The order matters:
 * SDKIModifyPasswd numbers the new users and puts their uids in the uid index, SDKIModifyShadow
 * records the hashes of changed passwords in the hash index, and SDKIModifySmbpasswd reads both.
 * Lines of other users are copied as they are, and new users are appended at the end. The uid
 * counter can be kept in memory during the batch and is then written out by stageCounter.
 */
#include "sdk/orvauser/password_files.h"

#include <orva/keyvalue.h>

#include <cerrno>
#include <cinttypes>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sys/random.h>
#include <vector>

#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/text_files.h"
#include "lib/orvastr/colon.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvauser/password_hash.h"

namespace orva::user {

// The readers, name index and rewriters of the account files come from the account module.
using namespace account;

namespace {

constexpr const char *kSource = "password_files.cpp";
constexpr const char *kNewUserShell = "/bin/csh";
// Samba's account flags, U for a normal user, padded with blanks to the fixed width of the field.
constexpr const char *kNewWindowsFlags = "[U          ]";
// Room for the colon-encoded description, its NUL included.
constexpr size_t kDescriptionRoom = 1004;

// Whole days since 1970-01-01 UTC, the unit in which the shadow file counts its dates.
long today() {
    return static_cast<long>(std::time(nullptr) / 86400);
}

// The fields joined with ':' and ended by end. Fields are bytes: whatever a line held between its
// separators is written back whole.
std::string joined(std::initializer_list<std::string_view> fields, std::string_view end = "\n") {
    // Separators stand only between fields, so an empty last field leaves a trailing ':': "a", "b"
    // and "" give "a:b:".
    std::string line;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) line.push_back(':');
        line.append(field);
        first = false;
    }
    line.append(end);
    return line;
}

// The requests of the new users, in the order in which the new index enumerates its keys.
Status newUserRequests(POLIBSZHASH created, std::vector<ORVAUSER *> &requests) {
    // The pointers added to requests still belong to the index, which must outlive their use.
    std::vector<IndexedRequest> indexed;
    if (Status s = requestsOf(created, indexed); !s.ok()) return s;
    for (const IndexedRequest &entry : indexed)
        requests.push_back(entry.request);
    return Status::Ok();
}

// The description as the gecos field stores it; nothing when it cannot be stored whole.
std::optional<std::string> encodedDescription(const char *fullName) {
    // No name is a valid, empty description; only nullopt means failure.
    if (fullName == nullptr) return std::string();
    // A ':' is let through here because the encoding below takes care of it; a line end or other
    // control character is refused.
    if (isUnfitAccountText(fullName, false)) return std::nullopt;
    std::string encoded = colon::encode(fullName);
    // The room counts the NUL, so 1003 encoded bytes still fit and 1004 do not.
    if (encoded.size() >= kDescriptionRoom) return std::nullopt;
    return encoded;
}

// The salt alphabet: 0-9, A-Z, a-z, '.', '/'.
char saltCharacter(unsigned value) {
    // A byte has 256 values, a multiple of 64, so random bytes give each character equally often.
    // For example 200 becomes 8 and gives '8', while 35 gives 'Z' and 36 gives 'a'.
    value %= 64;
    if (value < 10) return static_cast<char>('0' + value);
    if (value < 36) return static_cast<char>('A' + value - 10);
    if (value < 62) return static_cast<char>('a' + value - 36);
    return value == 62 ? '.' : '/';
}

// A crypt() setting with a new random salt: "$1$" selects the MD5 scheme, and 8 characters are the
// longest salt it takes, so no closing '$' is needed.
std::optional<std::string> freshSetting() {
    unsigned char bytes[8];
    size_t got = 0;
    while (got < sizeof bytes) {
        // The call may be interrupted or deliver fewer bytes than asked, so the loop goes on until
        // all 8 are there. Any other failure gives no setting at all rather than a salt that is
        // partly unset.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        got += static_cast<size_t>(n);
    }
    std::string setting = "$1$";
    for (unsigned char b : bytes)
        setting.push_back(saltCharacter(b));
    return setting;
}

// crypt() reports a failure as NULL or as a text beginning with '*'; a hash that could not stand in
// the shadow file counts as a failure too.
std::optional<std::string> cryptWith(const char *plain, const std::string &setting) {
    const char *hash = ::crypt(plain, setting.c_str());
    if (hash == nullptr || *hash == '*' || *hash == '\0' || isUnfitAccountText(hash, true))
        return std::nullopt;
    // Copied at once, since crypt() returns a static buffer that its next call overwrites.
    return std::string(hash);
}

Status writeLine(FilePass &pass, const std::string &line, const char *message) {
    Status s = pass.write(line);
    if (!s.ok()) ORVA_SYSLOG_ERR("%s(%d): %s", kSource, __LINE__, message);
    return s;
}

// The line must not be empty, as front() needs a character. Lines still carry their line end here,
// so a blank one begins with '\n'.
bool copiedAsIs(std::string_view line) {
    return line.front() == '\n' || line.front() == '#';
}

// A line of a user this change creates: the change has checked that no passwd line stands behind
// the name, so it is what a creation that did not end left. It gives way to the new user's line,
// so that the file never holds two lines of one name (the first of which login would read).
bool isStaleLineOfNewUser(POLIBSZHASH created, std::string_view line, AccountFile file) {
    // Blank and comment lines have no name to look up, and without new users no line can be stale.
    if (created->nItem == 0 || copiedAsIs(line)) return false;
    const std::string_view name = line.substr(0, line.find(':'));
    if (requestOf(created, name) == nullptr) return false;
    syslogf(LOG_NOTICE, "orvauser: the line of [%s] in %s that a creation which did not end left is replaced",
            std::string(name).c_str(), accountFilePath(file));
    return true;
}

// The Windows hashes of a password as the smbpasswd file stores them; 32 'X' where one cannot be made.
void windowsHashes(const char *plain, char (&lm)[33], char (&nt)[33]) {
    std::memset(lm, 'X', 32);
    std::memset(nt, 'X', 32);
    lm[32] = nt[32] = '\0';
    SDKIAPPLEPwdEncrypt(plain, lm);
    SDKINTPwdEncrypt(plain, nt);
}

std::string cut(std::string_view text, size_t length) {
    return std::string(text.substr(0, length));
}

} // namespace

// Collects the uids already given out from the values of the name-to-uid index. Buckets without a
// key are unused; values that are no number or lie above ORVA_UID_LAST are passed over, as
// USERGetUid never offers such a uid. A null index gives an empty set.
UsedUids::UsedUids(POLIBSZHASH uidIndex) {
    if (uidIndex == nullptr) return;
    for (int i = 0; i < uidIndex->nBucket; ++i) {
        const OLIBSZBUCKET &bucket = uidIndex->rgBucket[i];
        unsigned long uid = 0;
        if (bucket.szKey != nullptr && parseId(bucket.szValue, uid) &&
            uid <= static_cast<unsigned long>(ORVA_UID_LAST))
            take(static_cast<int>(uid));
    }
}

// Gives the next free uid after the last one handed out, going round from ORVA_UID_LAST to
// ORVA_UID_FIRST, and marks it as used. Fails with -1 and an error code when the range is full or
// the counter cannot be written; *uid is then untouched.
int USERGetUid(UsedUids &used, int *uid) {
    if (uid == nullptr) return fail(err::BadArgument);
    const HostPath counter = hostPath(SZF_CURUID);
    unsigned long last = ORVA_UID_FIRST;
    // A counter that is missing, empty or not a uid of the range starts again at the range's start.
    if (used.keptCounter()) {
        // The kept counter goes before the file, which does not yet know the uids given out
        // earlier in this batch.
        last = static_cast<unsigned long>(*used.keptCounter());
    } else if (const auto text = keyfile::readValue(counter, "UID", 64);
               text && !text->value.empty() && parseId(text->value.c_str(), last) &&
               (last < ORVA_UID_FIRST || last > ORVA_UID_LAST)) {
        last = ORVA_UID_FIRST;
    }
    int candidate = static_cast<int>(last);
    int count = 0;
    for (;;) {
        // The search starts one past the counter, so with a fresh counter ORVA_UID_FIRST itself is
        // offered only after a full round.
        candidate = candidate >= ORVA_UID_LAST ? ORVA_UID_FIRST : candidate + 1;
        if (!used.used(candidate)) break;
        // Once as many candidates were in use as the range has uids, each has been tried once. In
        // a range of three uids the third hit ends the search.
        if (++count == ORVA_UID_LAST - ORVA_UID_FIRST + 1) {
            ORVA_SYSLOG_ERR("(%d) Out of UID, counts=%d\n", 1251, count);
            return fail(OLIB_ERR_NO_ROOM_FOR_USERS);
        }
    }
    const std::string value = std::to_string(candidate);
    // Either the new value stays in memory for stageCounter, or the file is updated now, before
    // the uid is handed out, so that a failed write gives out nothing.
    if (used.keepsCounter()) {
        used.setKeptCounter(candidate);
    } else if (orva::setKeyValueChecked(counter, "UID", value.c_str(), "%s=%s\n") != 1) {
        ORVA_SYSLOG_ERR("%s(%d): writing %s failed", kSource, __LINE__, SZF_CURUID);
        return fail(err::WriteFailed);
    }
    used.take(candidate);
    *uid = candidate;
    return 0;
}

// Writes the counter file's text with the kept value into out, leaving it to the caller to put it
// in place. When no counter was kept it returns Ok with out not opened, so Ok alone does not mean
// there is something to put in place.
Status stageCounter(const UsedUids &used, io::SafeRewrite &out) {
    if (!used.keptCounter()) return Status::Ok();
    const HostPath path = hostPath(SZF_CURUID);
    std::string text;
    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes: {
        io::LineReader reader(in.get());
        std::string_view line;
        while (reader.read(line))
            text += line;
        // Without this test a read error halfway would stage a shortened file and lose its
        // remaining lines.
        if (reader.failed()) return err::ReadFailed;
        break;
    }
    // A missing file is no error: the text starts empty and gets the UID line alone.
    case io::Opened::Missing:
        break;
    }
    const std::string value = std::to_string(*used.keptCounter());
    if (Status s = textfile::setKeyValue(text, "UID", value.c_str(), "%s=%s\n"); !s.ok()) return s;
    if (Status s = out.open(path); !s.ok()) return s;
    return out.write(text);
}

// Hashes plain with the salt of oldHash when that is a "$1$" hash, so the same password gives the
// same hash again; crypt() takes the scheme and salt from the front of the old hash and ignores
// the rest. With another scheme, an empty oldHash or a failed first try, a fresh salt is used. A
// null password gives nothing.
std::optional<std::string> hashPassword(const char *plain, std::string_view oldHash) {
    if (plain == nullptr) return std::nullopt;
    if (oldHash.starts_with("$1$")) {
        if (std::optional<std::string> hash = cryptWith(plain, std::string(oldHash))) return hash;
    }
    const std::optional<std::string> setting = freshSetting();
    if (!setting) return std::nullopt;
    return cryptWith(plain, *setting);
}

// First of the three passes. Returns 1 when changes or new users were asked for, 0 when there were
// none and -1 on failure. Changed users are found by their present name and written under
// szNewName; new ones get a uid, which is also stored in uidIndex for the smbpasswd pass.
int SDKIModifyPasswd(POLIBSZHASH modify, POLIBSZHASH created, POLIBSZHASH *uidIndex, UsedUids &used,
                     TempFiles &files) {
    if (modify == nullptr || created == nullptr || uidIndex == nullptr || *uidIndex == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    // Every return before the dismiss at the end drops the temporary file.
    ScopeExit discard([&] { files.discard(AccountFile::Passwd); });
    FilePass pass(AccountFile::Passwd, files);
    if (Status s = pass.open(); !s.ok()) return fail(s);

    const bool rewriting = modify->nItem > 0;
    std::string_view line;
    while (pass.next(line)) {
        ORVAUSER *request = nullptr;
        std::string copy;
        struct passwd entry {};
        // Lines are parsed only when users are to be changed. A corrupt line then fails the whole
        // pass, while a batch of new users alone copies it through.
        if (rewriting && !copiedAsIs(line)) {
            // The parser cuts its text in place and entry points into it, so it works on a copy
            // that lives as long as entry; line stays whole for writing back.
            copy = text::trimSpace(line);
            if (!SDKIGetUserPasswd(copy.data(), &entry).ok()) {
                ORVA_SYSLOG_ERR("orvauser: SDKIModifyPasswd(): SDKIGetUserPasswd() failed; [szBuf] == [%s]\n",
                                std::string(line).c_str());
                return fail(err::NotFound);
            }
            request = requestOf(modify, entry.pw_name);
        }
        if (request == nullptr) {
            if (Status s = pass.write(line); !s.ok()) {
                ORVA_SYSLOG_ERR(
                    "orvauser: SDKIModifyPasswd(): fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]\n",
                    std::string(line).c_str());
                return fail(s);
            }
            continue;
        }
        const std::optional<std::string> description = encodedDescription(request->szFullName);
        if (!description) {
            ORVA_SYSLOG_ERR("%s(%d): OLIBStrEncodeColon() failed", kSource, __LINE__);
            return fail(err::BadArgument);
        }
        // The users' group is for local users; system accounts keep their own.
        const unsigned gid = entry.pw_uid >= ORVA_UID_FIRST ? ORVA_GID_USERS : entry.pw_gid;
        // The "x" says that the password is in the shadow file. The uid, home and shell are
        // carried over from the old line.
        const std::string rewritten =
            joined({request->szNewName, "x", std::to_string(entry.pw_uid), std::to_string(gid), *description,
                    entry.pw_dir, entry.pw_shell});
        if (Status s = writeLine(pass, rewritten, "writing SZF_PASSWD failed"); !s.ok()) return fail(s);
    }

    std::vector<ORVAUSER *> newUsers;
    if (Status s = newUserRequests(created, newUsers); !s.ok()) return fail(s);
    // A last line without a line end would run into the first appended one. With no new users the
    // end of the file is left alone.
    if (!newUsers.empty()) {
        if (Status s = pass.endOpenLine(); !s.ok()) return fail(s);
    }
    for (ORVAUSER *request : newUsers) {
        int uid = 0;
        // USERGetUid has already stored its error code, so -1 is returned without setting another.
        if (USERGetUid(used, &uid) < 0) {
            ORVA_SYSLOG_ERR("%s(%d): USERGetUid() failed", kSource, __LINE__);
            return -1;
        }
        // SDKIModifySmbpasswd looks the uid up under this same name and fails when it is not
        // there.
        if (Status s = SDKIUserHashSet(uidIndex, request->szNewName, std::to_string(uid).c_str()); !s.ok())
            return fail(s);
        const std::optional<std::string> description = encodedDescription(request->szFullName);
        if (!description) {
            ORVA_SYSLOG_ERR("%s(%d): OLIBStrEncodeColon() failed", kSource, __LINE__);
            return fail(err::BadArgument);
        }
        const std::string added = joined({request->szNewName, "x", std::to_string(uid),
                                          std::to_string(ORVA_GID_USERS), *description, "/", kNewUserShell});
        if (Status s = writeLine(pass, added, "writing SZF_PASSWD failed"); !s.ok()) return fail(s);
    }
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("orvauser: SDKISetReWriteMstPasswd(): finishing %s failed!\n",
                        accountTempPath(AccountFile::Passwd));
        return fail(s);
    }
    discard.dismiss();
    return rewriting || !newUsers.empty() ? 1 : 0;
}

// Empties hashIndex, then stores in it the new hash of each changed user whose password changes,
// under the new name; the smbpasswd pass takes an entry there as the sign of a new password.
// *lastChangedPassword is set to the request's own text, not a copy, for the last such user in
// file order, and is untouched when there is none. New users enter neither.
int SDKIModifyShadow(POLIBSZHASH modify, POLIBSZHASH created, POLIBSZHASH *hashIndex, TempFiles &files,
                     const char **lastChangedPassword) {
    if (modify == nullptr || created == nullptr || hashIndex == nullptr || *hashIndex == nullptr ||
        lastChangedPassword == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    strhash::removeAll(*hashIndex);
    ScopeExit discard([&] { files.discard(AccountFile::Shadow); });
    FilePass pass(AccountFile::Shadow, files);
    if (Status s = pass.open(); !s.ok()) return fail(s);

    const long day = today();
    const bool rewriting = modify->nItem > 0;
    std::string_view line;
    while (pass.next(line)) {
        ORVAUSER *request = nullptr;
        std::vector<std::string_view> fields;
        // Kept apart so that the rewritten line ends just as the old one did, also when the last
        // line has no line end.
        const std::string_view end = lineEnd(line);
        if (rewriting && !copiedAsIs(line)) {
            fields = splitFields(line.substr(0, line.size() - end.size()), ':');
            if (fields.size() != 9) {
                ORVA_SYSLOG_ERR("%s(%d): shadow file corrupted", kSource, __LINE__);
                return fail(err::MalformedLine);
            }
            request = requestOf(modify, fields[0]);
        }
        if (request == nullptr) {
            // Dropped here because the new user's own line is appended further down.
            if (isStaleLineOfNewUser(created, line, AccountFile::Shadow)) continue;
            if (Status s = writeLine(pass, std::string(line), "writing shadow failed"); !s.ok())
                return fail(s);
            continue;
        }
        std::string hash(fields[1]);
        // A NULL password, or the user's own hash, keeps the password.
        if (request->szPasswd != nullptr && hash != request->szPasswd) {
            // The old hash goes in for its salt. Typing the present password again thus gives the
            // same hash, yet it still counts as changed and is recorded below.
            std::optional<std::string> made = hashPassword(request->szPasswd, hash);
            if (!made) {
                ORVA_SYSLOG_ERR("%s(%d): crypt() failed for [%s]", kSource, __LINE__, request->szNewName);
                return fail(err::ConversionFailed);
            }
            hash = std::move(*made);
            if (Status s = SDKIUserHashSet(hashIndex, request->szNewName, hash.c_str()); !s.ok())
                return fail(s);
            *lastChangedPassword = request->szPasswd;
        }
        // An empty field means that the account does not expire, so 0 and negative days are
        // written as nothing.
        const std::string expiry =
            request->expireDay > 0 ? std::to_string(request->expireDay) : std::string();
        // The day of the last change becomes today and the expiry comes from the request; the
        // other ageing fields are kept.
        const std::string rewritten = joined({request->szNewName, hash, std::to_string(day), fields[3],
                                              fields[4], fields[5], fields[6], expiry, fields[8]},
                                             end);
        if (Status s = writeLine(pass, rewritten, "writing shadow failed"); !s.ok()) return fail(s);
    }

    std::vector<ORVAUSER *> newUsers;
    if (Status s = newUserRequests(created, newUsers); !s.ok()) return fail(s);
    if (!newUsers.empty()) {
        if (Status s = pass.endOpenLine(); !s.ok()) return fail(s);
    }
    for (ORVAUSER *request : newUsers) {
        // With no old hash a fresh salt is made. A new user without a password fails here, as a
        // null text cannot be hashed.
        const std::optional<std::string> hash = hashPassword(request->szPasswd, "");
        if (!hash) {
            ORVA_SYSLOG_ERR("%s(%d): crypt() failed for [%s]", kSource, __LINE__, request->szNewName);
            return fail(err::ConversionFailed);
        }
        const std::string expiry =
            request->expireDay > 0 ? std::to_string(request->expireDay) : std::string();
        // No minimum age, a maximum of 99999 days and a warning 7 days ahead. Without an expiry
        // the line ends in "0:99999:7:::", nine fields in all.
        const std::string added =
            joined({request->szNewName, *hash, std::to_string(day), "0", "99999", "7", "", expiry, ""});
        if (Status s = writeLine(pass, added, "writing shadow failed"); !s.ok()) return fail(s);
    }
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): finishing %s failed", kSource, __LINE__,
                        accountTempPath(AccountFile::Shadow));
        return fail(s);
    }
    discard.dismiss();
    return rewriting || !newUsers.empty() ? 1 : 0;
}

// Last of the three passes, as it needs the uids of the passwd pass and the hash index of the
// shadow pass. Returns 1 only when a password or name changed or a user was added; otherwise 0,
// even though the temporary file was completed.
int SDKIModifySmbpasswd(POLIBSZHASH modify, POLIBSZHASH created, POLIBSZHASH hashIndex, POLIBSZHASH uidIndex,
                        TempFiles &files) {
    if (modify == nullptr || created == nullptr || hashIndex == nullptr || uidIndex == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): parameter error", kSource, __LINE__);
        return fail(err::BadArgument);
    }
    char lastChange[16];
    // Seconds since 1970 as eight hexadecimal digits: 1700000000 gives "LCT-6553F100".
    std::snprintf(lastChange, sizeof lastChange, "LCT-%08X", static_cast<unsigned>(std::time(nullptr)));
    ScopeExit discard([&] { files.discard(AccountFile::Smbpasswd); });
    FilePass pass(AccountFile::Smbpasswd, files);
    if (Status s = pass.open(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): open files failed", kSource, __LINE__);
        return fail(s);
    }

    const bool rewriting = modify->nItem > 0;
    bool changed = false;
    char lm[33];
    char nt[33];
    std::string_view line;
    while (pass.next(line)) {
        ORVAUSER *request = nullptr;
        std::vector<std::string_view> fields;
        if (rewriting && !copiedAsIs(line)) {
            fields = splitFields(line.substr(0, line.size() - lineEnd(line).size()), ':');
            // Six values and the empty field behind the closing ':' make seven, so a line without
            // that ':' is taken as malformed.
            if (fields.size() != 7) {
                ORVA_SYSLOG_ERR("%s(%d): smbpasswd format error", kSource, __LINE__);
                return fail(err::MalformedLine);
            }
            request = requestOf(modify, fields[0]);
        }
        if (request == nullptr) {
            if (isStaleLineOfNewUser(created, line, AccountFile::Smbpasswd)) continue;
            if (Status s = writeLine(pass, std::string(line), "write file failed"); !s.ok()) return fail(s);
            continue;
        }
        // The shadow pass filed the hash under the new name, so the lookup uses it too. The hash
        // itself is not needed: the Windows hashes are made from the plain password.
        const bool newPassword = SDKIUserHashGet(hashIndex, request->szNewName) != nullptr;
        std::string lmText = cut(fields[2], 32), ntText = cut(fields[3], 32), flags = cut(fields[4], 31);
        if (newPassword) {
            windowsHashes(request->szPasswd, lm, nt);
            lmText = lm;
            ntText = nt;
            flags = kNewWindowsFlags;
        }
        std::string stamp = cut(fields[5], 31);
        // A rename alone also renews the stamp and counts as a change; otherwise the old stamp is
        // written back.
        if (newPassword || fields[0] != request->szNewName) {
            stamp = lastChange;
            changed = true;
        }
        const std::string rewritten =
            joined({request->szNewName, fields[1], lmText, ntText, flags, stamp, ""});
        if (Status s = writeLine(pass, rewritten, "write smbpasswd failed"); !s.ok()) return fail(s);
    }

    std::vector<ORVAUSER *> newUsers;
    if (Status s = newUserRequests(created, newUsers); !s.ok()) return fail(s);
    if (!newUsers.empty()) {
        if (Status s = pass.endOpenLine(); !s.ok()) return fail(s);
    }
    for (ORVAUSER *request : newUsers) {
        const char *uid = SDKIUserHashGet(uidIndex, request->szNewName);
        // The passwd pass must have run with the same new users; without its uid no valid line can
        // be written.
        if (uid == nullptr) {
            ORVA_SYSLOG_ERR("%s(%d): internal error: mismatch in smbpasswd uid", kSource, __LINE__);
            return fail(err::ConversionFailed);
        }
        // New users are not in hashIndex, so their hashes are made straight from the request.
        windowsHashes(request->szPasswd, lm, nt);
        const std::string added = joined({request->szNewName, uid, lm, nt, kNewWindowsFlags, lastChange, ""});
        if (Status s = writeLine(pass, added, "write smbpasswd failed"); !s.ok()) return fail(s);
    }
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): finishing %s failed", kSource, __LINE__,
                        accountTempPath(AccountFile::Smbpasswd));
        return fail(s);
    }
    discard.dismiss();
    return changed || !newUsers.empty() ? 1 : 0;
}

} // namespace orva::user
