// The read side of the local user database: one user's record, his expiry, the list and number of
// users, the room left for new ones and the model switches for the anonymous and guest accounts.
#include <orva/keyvalue.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/strutil.h>
#include <orva/user.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "lib/orvastr/colon.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/model_defaults.h"
#include "sdk/orvauser/user_query.h"
#include "sdk/orvawin/domain_lists.h"

namespace orva::user {

// The readers, name index and rewriters of the account files come from the account module.
using namespace account;
namespace {

constexpr unsigned kPasswdShared = OLIB_LOCK_PW | 0x5; // shared, without blocking
constexpr int kLockSeconds = 5;

} // namespace

// Joins the user's passwd entry with his shadow line into one packed record. A null buffer with
// size 0 only asks for the room: the result is 0 and `needed` is set. A filled buffer gives 1.
// Both forms read the files in full, so a missing user or a malformed shadow line fails the size
// query too.
Result<int> userGet(int kind, const char *name, PORVAUSERINFO buffer, int size, int *needed) {
    if (kind != 1 || name == nullptr || (buffer != nullptr && size <= 0) ||
        (buffer == nullptr && size != 0) || needed == nullptr)
        return Status(err::BadArgument);
    // Held until return, so the passwd entry and the shadow line come from the same state: the
    // user change and the deletion commit both files under lock_pw held exclusively.
    LockGuard lock(kPasswdShared, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);

    struct passwd *pw = localPwName(name);
    if (pw == nullptr) {
        // Codes that tell of a failed read or a bad argument go through unchanged; whatever else
        // the lookup left stored is reported as a missing user.
        int code = errorCode();
        return Status(code == err::ReadFailed || code == err::MalformedLine ||
                              code == err::SystemCallFailed || code == err::BadArgument
                          ? code
                          : OLIB_ERR_NO_SUCH_USER);
    }
    // Copied at once, so that nothing below depends on the record behind `pw` while the shadow
    // file is read.
    const std::string userName = pw->pw_name;
    const std::string gecos = pw->pw_gecos;
    std::string line;
    if (Status s = getAccountLine(SZF_SHADOW, userName, OLIB_LINE_BEGIN, line); !s.ok()) {
        ORVA_SYSLOG_ERR("(%d) cant get line by %s(%X)\n", 137, userName.c_str(),
                        static_cast<unsigned>(s.code()));
        return s;
    }
    std::vector<std::string_view> fields = splitFields(line, ':');
    // A shadow line has nine fields, the empty ones counted; the fixed indexes 1 (hash) and 7
    // (expiry day) below rely on this test.
    if (fields.size() != 9) {
        ORVA_SYSLOG_ERR("(%d) szLine[%s] has %d entries format error\n", 123, line.c_str(),
                        static_cast<int>(fields.size()));
        return Status(err::MalformedLine);
    }
    const std::string_view hash = fields[1];
    // The 4 covers the terminators of the three texts with one byte over: a name of 4, a hash of
    // 34 and a description of 10 bytes need 52 bytes after the record. The description counts in
    // its encoded form; the decoded one is held to that length by its own buffer below.
    const size_t total = sizeof(ORVAUSERINFO) + userName.size() + hash.size() + gecos.size() + 4;
    *needed = static_cast<int>(total);
    if (buffer == nullptr) return 0;
    // `needed` is already set here, so a caller whose buffer was too small can retry with the
    // right size.
    if (static_cast<size_t>(size) < total) return Status(err::BufferTooSmall);

    std::string description(gecos.size() + 1, '\0');
    // A description that cannot be decoded does not fail the query; the caller gets the text as
    // passwd holds it.
    if (colon::decodeColon(gecos.c_str(), description.data(), static_cast<int>(description.size())) < 0) {
        ORVA_SYSLOG_ERR("%d: OLIBStrDecodeColon failed.(%X)", 180, static_cast<unsigned>(errorCode()));
        description = gecos;
    }
    // Cuts the string at its first NUL, as the decoded text may be shorter than the room made for
    // it.
    description.resize(std::strlen(description.c_str()));

    std::memset(buffer, 0, static_cast<size_t>(size));
    // The texts lie right behind the record in the caller's buffer and the record's pointers lead
    // into it, so a bytewise copy of the record still points into the first buffer.
    char *text = reinterpret_cast<char *>(buffer + 1);
    TextCursor cursor(text);
    buffer->szName = cursor.put(userName);
    buffer->szPasswd = cursor.put(hash);
    buffer->szDesc = cursor.put(description);
    // An empty field becomes 0, which checkExpired() takes as no expiry. The field is copied into
    // a string because strtol needs a terminated text.
    buffer->expireDay =
        fields[7].empty() ? 0 : static_cast<int>(std::strtol(std::string(fields[7]).c_str(), nullptr, 10));
    return 1;
}

namespace {

// Gives 1 for expired, 0 for valid and -1 on failure. The size query and the read each take the
// lock on their own, so a record that grows between them ends in -1.
int checkExpired(const char *name) {
    if (name == nullptr) return -1;
    int size = 0;
    if (ORVAUserGet(0, 1, name, nullptr, 0, &size) < 0) {
        ORVA_SYSLOG_ERR("(%d) ORVAUserCheckExpired: %s ask size error.(%X)", 232, name,
                        static_cast<unsigned>(errorCode()));
        return -1;
    }
    // Units of max_align_t give the record its alignment. The division rounds down and the 1 makes
    // up for it: with units of 16 bytes, a size of 100 gives 7 units, 112 bytes.
    std::vector<std::max_align_t> storage(static_cast<size_t>(size) / sizeof(std::max_align_t) + 1);
    auto *info = reinterpret_cast<PORVAUSERINFO>(storage.data());
    if (ORVAUserGet(0, 1, name, info, size, &size) < 0) {
        ORVA_SYSLOG_ERR("(%d):ORVAMAlloc %d failed.", 246, size);
        return -1;
    }
    if (info->expireDay <= 0) return 0;
    // The account stays valid through its whole expiry day and expires at the next local midnight.
    const time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    const long long westOfUtc = -static_cast<long long>(local.tm_gmtoff);
    // Day 20000 at UTC+8 gives 1728000000 + 86400 - 28800 = 1728057600, the local midnight that
    // ends that day. The product is taken in long long because it outgrows a 32-bit int from day
    // 24856 on.
    const long long expiresAt = static_cast<long long>(info->expireDay) * 86400 + 86400 + westOfUtc;
    return static_cast<long long>(now) >= expiresAt ? 1 : 0;
}

// The users the flags select, appended to names when given: their number, or -1.
int enumerateUsers(int flags, std::vector<std::string> *names) {
    if (flags == 0) flags = ORVA_USER_LOCAL | ORVA_USER_DOMAIN;
    const bool local = flags & ORVA_USER_LOCAL;
    // The full domain list wins when both domain flags are set, so a user on both lists is not
    // counted twice.
    const int domain = (flags & ORVA_USER_DOMAIN) ? ORVA_USER_DOMAIN : (flags & ORVA_USER_DOMAIN_USED);
    int count = 0;
    int entries = 0;
    const bool guest = guestSupport() != 0;
    if (local) {
        io::File in;
        if (io::openExisting(hostPath(SZF_PASSWD), "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
        for (;;) {
            errno = 0;
            struct passwd *pw = fgetpwent(in.get());
            if (pw == nullptr) {
                if (std::ferror(in.get())) return fail(err::ReadFailed);
                break;
            }
            // Counts the system accounts too, before the filter below; the plausibility test at
            // the end needs the raw number.
            ++entries;
            if (pw->pw_uid < ORVA_UID_FIRST || (pw->pw_uid == ORVA_UID_GUEST && !guest)) continue;
            if (names != nullptr) names->emplace_back(pw->pw_name);
            ++count;
        }
    }
    if (domain != 0) {
        win::NewNames found(nullptr);
        win::NewNames *into = names != nullptr ? &found : nullptr;
        const Result<int> got =
            domain == ORVA_USER_DOMAIN ? win::pushDUser(into) : Result<int>(pushDUserUsed(into));
        if (!got) return fail(got.status());
        // pushDUserUsed() reports failure as a negative number with its code already stored, so no
        // code is set here.
        if (*got < 0) return -1;
        if (names != nullptr) names->insert(names->end(), found.added().begin(), found.added().end());
        count += *got;
    }
    // A passwd file with at most one entry, or just two while guest support is on, is taken as
    // damaged and not as a short list. With guest support off, two entries pass.
    if (local && (entries <= 1 || (entries == 2 && guest))) return fail(err::SystemCallFailed);
    return count;
}

} // namespace

// Collects the names under the lock, then packs them. The result is the number of names, or 0 when
// a null buffer only asks for the size; `needed` is set in both cases, and also when the buffer
// proves too small.
Result<int> userEnum(int flags, char **buffer, int size, int *needed) {
    if ((flags != 0 && (flags & 0x31) == 0) ||
        (buffer != nullptr && size < static_cast<int>(sizeof(char *))) || (buffer == nullptr && size != 0) ||
        needed == nullptr)
        return Status(err::BadArgument);
    LockGuard lock(kPasswdShared, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);
    std::vector<std::string> names;
    if (enumerateUsers(flags, &names) < 0) return storedFailure();
    NameListPacker packer(buffer, static_cast<size_t>(size));
    for (const std::string &name : names)
        packer.add(name);
    *needed = static_cast<int>(packer.needed());
    if (buffer == nullptr) return 0;
    if (!packer.fits()) return Status(err::BufferTooSmall);
    return static_cast<int>(packer.count());
}

namespace {

int userTotalNum(int flags) {
    if (flags != 0 && (flags & 0x7) == 0) return fail(err::BadArgument);
    LockGuard lock(kPasswdShared, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    return enumerateUsers(flags, nullptr);
}

} // namespace

// With "maxaccounts" at 512, 500 users leave 12. The user change calls this while it holds lock_pw
// exclusively, and ORVAUserTotalNum() asks for the same lock shared, so the lock must stay
// grantable to its holder.
Result<int> SDKIGetUserLimit() {
    int users = ORVAUserTotalNum(0x7);
    if (users < 0) return storedFailure();
    std::string max;
    if (!modelDefault("maxaccounts", 33, max)) return storedFailure();
    // An empty setting leaves no room at all: the user change then refuses every new user.
    if (max.empty()) return 0;
    return static_cast<int>(std::strtol(max.c_str(), nullptr, 10)) - users;
}

} // namespace orva::user

using namespace orva;
using namespace orva::user;

extern "C" ORVA_API int ORVAUserGet(int, int kind, const char *name, PORVAUSERINFO buffer, int size,
                                    int *needed) {
    return ORVA_C_EDGE(-1, valueOrFail(userGet(kind, name, buffer, size, needed)));
}

extern "C" ORVA_API int ORVAUserCheckExpired(const char *name) {
    return ORVA_C_EDGE(-1, checkExpired(name));
}

extern "C" ORVA_API int ORVAUserEnum(int flags, char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, valueOrFail(userEnum(flags, buffer, size, needed)));
}

extern "C" ORVA_API int ORVAUserTotalNum(int flags) {
    return ORVA_C_EDGE(-1, userTotalNum(flags));
}

// Only the exact text "yes" allows anonymous access; "YES" or a setting that cannot be read gives
// 0. The keeper leaves the caller's stored error code as it was, so a failed read shows only as 0.
extern "C" ORVA_API int BlORVAAllowAnonymous(void) {
    return ORVA_C_EDGE(0, [] {
        ErrorStateKeeper keep;
        std::string value;
        return modelDefault("allowanonymous", 32, value) && value == "yes" ? 1 : 0;
    }());
}

extern "C" ORVA_API int BlORVAGuestSupport(void) {
    return guestSupport();
}
