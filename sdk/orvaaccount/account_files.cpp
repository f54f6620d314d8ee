// Readers of the account files: one user's passwd and shadow entries, the group scanner behind the
// group lookups, one group packed into a caller's buffer, and the strict passwd line parser of the
// account rewriters. The readers take no lock: callers hold the lock of the file they read.
#include <orva/group.h>
#include <orva/linefile.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/linematch.h"
#include "lib/orvamisc/packed_names.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/account_files.h"

namespace orva::account {

std::vector<std::string_view> splitFields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        size_t at = text.find(separator);
        fields.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return fields;
        text.remove_prefix(at + 1);
    }
}

bool isUnfitAccountText(std::string_view text, bool colonSplits) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F || (colonSplits && c == ':')) return true;
    return false;
}

bool parseId(std::string_view field, unsigned long &value) {
    if (field.empty() || field.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    value = static_cast<unsigned long>(v);
    return true;
}

Status getAccountLine(const char *appliancePath, std::string_view name, int flags, std::string &line) {
    const std::string pattern = std::string(name) + ":";
    char buffer[1024];
    int got = orva::copyDecidingLine(hostPath(appliancePath), pattern.c_str(), buffer, sizeof buffer, flags);
    if (got > 0) {
        line = buffer;
        return Status::Ok();
    }
    if (got == 0) return err::NotFound;
    return storedFailure();
}

namespace {

constexpr size_t kMaxUserChars = 64;
constexpr size_t kMaxGroupInfoChars = 15;

// The passwd record the lookups answer, with room for each field's longest text.
struct PasswdStore {
    struct passwd record;
    char name[493];
    char password[1024];
    char gecos[1024];
    char home[32];
    char shell[256];
};
PasswdStore g_passwd;

void copyCut(char *dst, size_t size, std::string_view src) {
    (void)text::copyToBuffer(src, dst, static_cast<long long>(size), text::Overflow::Cut);
}

// Checks a name that a lookup turns into a line pattern "name:": 0 when usable, else the failure.
Status checkLookupName(const char *name, size_t maxChars, bool &tooLong) {
    tooLong = false;
    if (name == nullptr || *name == '\0' || isUnfitAccountText(name, true)) return err::BadArgument;
    int chars = unicode::characterCount(name);
    if (chars < 0) return storedFailure();
    if (static_cast<size_t>(chars) > maxChars) tooLong = true;
    return Status::Ok();
}

// Finds the first line of an account file that begins with "name:", compared case-less, without
// its line end: in the file itself, or in a copy read before (LocalUserFiles).
using AccountLineFinder =
    std::function<Status(const char *appliancePath, const char *name, std::string &line)>;

Status lineInFile(const char *appliancePath, const char *name, std::string &line) {
    return getAccountLine(appliancePath, name, OLIB_LINE_BEGIN | OLIB_LINE_CASELESS, line);
}

struct passwd *localPwName(const char *name, const AccountLineFinder &find) {
    bool tooLong = false;
    if (Status s = checkLookupName(name, kMaxUserChars, tooLong); !s.ok()) {
        fail(s);
        return nullptr;
    }
    if (tooLong) return nullptr;
    std::string line;
    if (Status s = find(SZF_PASSWD, name, line); !s.ok()) {
        fail(s.code() == err::NotFound ? OLIB_ERR_NO_SUCH_USER : s.code());
        return nullptr;
    }
    std::vector<std::string_view> fields = splitFields(line, ':');
    if (fields.size() != 7) {
        fail(err::MalformedLine);
        return nullptr;
    }
    unsigned long uid = 0, gid = 0;
    if (!parseId(fields[2], uid) || !parseId(fields[3], gid)) {
        fail(err::SystemCallFailed);
        return nullptr;
    }
    g_passwd = PasswdStore{};
    copyCut(g_passwd.name, sizeof g_passwd.name, fields[0]);
    copyCut(g_passwd.password, sizeof g_passwd.password, fields[1]);
    copyCut(g_passwd.gecos, sizeof g_passwd.gecos, fields[4]);
    copyCut(g_passwd.home, sizeof g_passwd.home, fields[5]);
    copyCut(g_passwd.shell, sizeof g_passwd.shell, fields[6]);
    g_passwd.record.pw_name = g_passwd.name;
    g_passwd.record.pw_passwd = g_passwd.password;
    g_passwd.record.pw_uid = static_cast<uid_t>(uid);
    g_passwd.record.pw_gid = static_cast<gid_t>(gid);
    g_passwd.record.pw_gecos = g_passwd.gecos;
    g_passwd.record.pw_dir = g_passwd.home;
    g_passwd.record.pw_shell = g_passwd.shell;
    return &g_passwd.record;
}

struct passwd *localSpName(const char *name, const AccountLineFinder &find) {
    if (name == nullptr) {
        fail(err::BadArgument);
        return nullptr;
    }
    if (localPwName(name, find) == nullptr) {
        if (errorCode() != err::ReadFailed) setErrorCode(OLIB_ERR_NO_SUCH_USER);
        return nullptr;
    }
    std::string line;
    if (Status s = find(SZF_SHADOW, name, line); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("(%d) cant get line by %s(%X)\n", 401, name, static_cast<unsigned>(s.code()));
        return nullptr;
    }
    std::vector<std::string_view> fields = splitFields(line, ':');
    if (fields.size() != 9) {
        ORVA_SYSLOG_ERR("(%d) szLine[%s] has %d entries format error\n", 387, line.c_str(),
                        static_cast<int>(fields.size()));
        fail(err::MalformedLine);
        return nullptr;
    }
    copyCut(g_passwd.password, sizeof g_passwd.password, fields[1]);
    return &g_passwd.record;
}

// The group scanner. One record, one line and one member array serve every lookup; a scan of
// PgrpOLIBGetLocalGrEnt keeps the file open between calls.

struct GroupScan {
    ORVAGROUP record{};
    std::string line;
    std::vector<char *> members;
    io::File file;
    io::LineReader *reader = nullptr;

    void close() {
        delete reader;
        reader = nullptr;
        file = io::File();
    }
    bool open() {
        close();
        FILE *stream = io::openStream(hostPath(SZF_GROUP), "r");
        if (stream == nullptr) {
            fail(err::OpenFailed);
            return false;
        }
        file = io::File(stream);
        reader = new io::LineReader(stream);
        return true;
    }
};
GroupScan g_group;

enum class Match { Any, Name, Gid };

// Fills the record from the line in g_group.line when it is a group entry that the match selects.
bool parseGroupLine(Match match, const char *name, int gid) {
    if (!account::parseGroupLine(g_group.line, g_group.record, g_group.members)) return false;
    if (match == Match::Name && !unicode::sameCaseless(g_group.record.szName, name)) return false;
    return match != Match::Gid || g_group.record.gid == gid;
}

} // namespace

bool parseGroupLine(std::string &line, ORVAGROUP &record, std::vector<char *> &memberList) {
    char *p = line.data();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0' || *p == '\n' || *p == '#') return false;
    // Cuts the field at p up to the separator; the cursor moves past it, or to NULL at the end.
    auto cut = [](char *&cursor, const char *stops) -> char * {
        char *field = cursor;
        if (field == nullptr) return nullptr;
        char *end = field + std::strcspn(field, stops);
        if (*end == '\0') {
            cursor = nullptr;
        } else {
            *end = '\0';
            cursor = end + 1;
        }
        return field;
    };
    char *cursor = p;
    char *groupName = cut(cursor, ":\n");
    if (groupName[0] == '+') return false;
    char *password = cut(cursor, ":\n");
    char *gidField = cut(cursor, ":\n");
    unsigned long gidValue = 0;
    if (password == nullptr || gidField == nullptr || !parseId(gidField, gidValue) || gidValue > 0x7FFFFFFF)
        return false;

    memberList.clear();
    char *memberField = cut(cursor, ":\n");
    for (char *m = memberField; m != nullptr && *m != '\0';) {
        size_t len = std::strcspn(m, ",\n");
        char *next = m[len] == '\0' ? nullptr : m + len + 1;
        m[len] = '\0';
        if (len > 0) memberList.push_back(m);
        m = next;
    }
    memberList.push_back(nullptr);

    ORVAGROUP &r = record;
    r = ORVAGROUP{};
    r.szName = groupName;
    r.szPasswd = password;
    r.gid = static_cast<int>(gidValue);
    r.pszMembers = memberList.data();
    char *typeField = cut(cursor, ":\n");
    if (typeField == nullptr || (*typeField == '\0' && cursor == nullptr)) {
        const bool system = (r.gid >= 1 && r.gid <= 65534 && r.gid != ORVA_GID_USERS && r.gid != 31) ||
                            (r.gid == 0 && std::strcmp(groupName, "wheel") == 0);
        r.type = system ? 0 : ORVA_GROUP_LOCAL;
        return true;
    }
    unsigned long type = 0;
    if (!parseId(typeField, type) || (type & ~3ul) != 0) return false;
    char *ntName = cut(cursor, ":\n");
    char *ridField = cut(cursor, ":\n");
    if (ntName == nullptr || ridField == nullptr) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long rid = std::strtoul(ridField, &end, 0);
    if (*ridField == '\0' || *end != '\0' || errno == ERANGE) return false;
    r.type = static_cast<int>(type);
    r.szNTName = ntName;
    r.ulRid = rid;
    return true;
}

namespace {

// The next entry of the open scan that the match selects, NULL at the end (the scan stays open).
PORVAGROUP nextGroup(Match match, const char *name, int gid) {
    std::string_view line;
    for (;;) {
        io::LineReader::Next next = g_group.reader->next(line);
        if (next == io::LineReader::Next::Error) {
            fail(err::ReadFailed);
            return nullptr;
        }
        if (next == io::LineReader::Next::End || line.size() >= kMaxGroupLine) return nullptr;
        g_group.line.assign(line.substr(0, line.find('\0')));
        if (parseGroupLine(match, name, gid)) return &g_group.record;
    }
}

PORVAGROUP lookupGroup(Match match, const char *name, int gid) {
    if (!g_group.open()) return nullptr;
    PORVAGROUP found = nextGroup(match, name, gid);
    g_group.close();
    return found;
}

// The fixed part of the packed group entry.
struct GroupInfoRecord {
    char *szName;
    char *szPasswd;
    int gid;
    char **pszMembers;
};

int localGrInfo(const char *name, void *buffer, int size, int *needed) {
    bool tooLong = false;
    if (Status s = checkLookupName(name, kMaxGroupInfoChars, tooLong); !s.ok()) return fail(s);
    if (tooLong) return -1;
    std::string line;
    if (Status s = getAccountLine(SZF_GROUP, name, OLIB_LINE_BEGIN | OLIB_LINE_CASELESS, line); !s.ok())
        return fail(s.code() == err::NotFound ? OLIB_ERR_NO_SUCH_USER : s.code());
    std::vector<std::string_view> fields = splitFields(line, ':');
    if (fields.size() != 4) return fail(err::MalformedLine);
    unsigned long gid = 0;
    if (!parseId(fields[2], gid)) return fail(err::MalformedLine);
    std::vector<std::string_view> members = splitFields(fields[3], ',');
    const size_t m = members.size();
    const size_t total = sizeof(GroupInfoRecord) + fields[0].size() + 1 + fields[1].size() + 1 +
                         m * sizeof(char *) + fields[3].size() + m;
    if (needed != nullptr) *needed = static_cast<int>(total);
    if (buffer == nullptr && size == 0) return 0;
    if (buffer == nullptr || size < 0 || static_cast<size_t>(size) < total) return fail(err::BufferTooSmall);

    // The member array follows the record, where a pointer is aligned; the texts come after it.
    std::memset(buffer, 0, static_cast<size_t>(size));
    auto *record = static_cast<GroupInfoRecord *>(buffer);
    auto **array = reinterpret_cast<char **>(record + 1);
    char *text = reinterpret_cast<char *>(array + m);
    TextCursor cursor(text);
    record->szName = cursor.put(fields[0]);
    record->szPasswd = cursor.put(fields[1]);
    record->gid = static_cast<int>(gid);
    record->pszMembers = array;
    for (size_t i = 0; i < m; ++i)
        array[i] = cursor.put(members[i]);
    return static_cast<int>(m);
}

} // namespace

std::optional<std::string> caselessForm(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Names are nearly always ASCII, where the full case mapping is the plain one.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string upper(text);
        for (char &c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return upper;
    }
    return upperCaseCopy(text);
}

const struct passwd *LocalUserFiles::find(const char *name) {
    const struct passwd *found =
        localSpName(name, [this](const char *path, const char *user, std::string &line) {
            return lineOf(path, user, line);
        });
    // A file that could not be read fails the lookup with its code, where the lookup of one name
    // says "no such user": a passing fault must never drop a group's member.
    for (const Copy *copy : {&passwd_, &shadow_}) {
        if (copy->read && !copy->status.ok()) {
            setErrorCode(copy->status.code());
            return nullptr;
        }
    }
    return found;
}

// The line OLIBFileGetLine finds with the pattern "name:" and OLIB_LINE_BEGIN | OLIB_LINE_CASELESS:
// a line that begins with it has the name before its first ':' (upper-casing maps character by
// character), so only the lines of that upper-case name are asked.
Status LocalUserFiles::lineOf(const char *appliancePath, const char *name, std::string &line) {
    Copy &copy = std::string_view(appliancePath) == SZF_PASSWD ? passwd_ : shadow_;
    if (!copy.read) {
        copy.read = true;
        io::File in(io::openStream(hostPath(appliancePath), "r"));
        if (!in) {
            copy.status = err::OpenFailed;
        } else {
            io::LineReader reader(in.get());
            std::string_view text;
            while (reader.read(text)) {
                const std::string_view cut = text.substr(0, text.find('\0'));
                const size_t colon = cut.find(':');
                if (colon != std::string_view::npos && !cut.starts_with(';') && !cut.starts_with('#'))
                    if (std::optional<std::string> key = caselessForm(cut.substr(0, colon)))
                        copy.byName[*key].push_back(copy.lines.size());
                copy.lines.emplace_back(cut);
            }
            if (reader.failed()) copy.status = err::ReadFailed;
        }
    }
    if (!copy.status.ok()) return copy.status;
    const std::optional<std::string> key = caselessForm(name);
    const auto found = key ? copy.byName.find(*key) : copy.byName.end();
    if (found == copy.byName.end()) return err::NotFound;
    const std::string pattern = std::string(name) + ":";
    std::optional<LineMatcher> matcher;
    for (size_t index : found->second) {
        std::string_view text = copy.lines[index];
        // An ASCII line that begins with the pattern byte for byte matches it case-less too (it
        // always converts); only the others need the case-less comparison.
        const bool ascii = std::all_of(text.begin(), text.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii || !text.starts_with(pattern)) {
            if (!matcher) matcher.emplace(pattern.c_str(), OLIB_LINE_BEGIN | OLIB_LINE_CASELESS);
            if (!matcher->matches(text)) continue;
        }
        if (text.ends_with('\n')) text.remove_suffix(1);
        // The reader's line buffer holds 1024 bytes.
        if (text.size() > 1023) return err::BufferTooSmall;
        line.assign(text);
        return Status::Ok();
    }
    return err::NotFound;
}

Status SDKIGetUserPasswd(char *line, struct passwd *out) {
    if (line == nullptr || out == nullptr) return err::BadArgument;
    *out = {};
    char *fields[6];
    char *cursor = line;
    bool complete = true;
    for (char *&field : fields) {
        char *colon = std::strchr(cursor, ':');
        if (colon == nullptr) {
            complete = false;
            break;
        }
        *colon = '\0';
        field = cursor;
        cursor = colon + 1;
    }
    unsigned long uid = 0, gid = 0;
    bool corrupt = !complete || !parseId(fields[2], uid) || !parseId(fields[3], gid) ||
                   (std::strcmp(fields[0], "root") == 0 && uid != 0);
    if (corrupt) {
        ORVA_SYSLOG_ERR("orvauser: SDKIGetUserPasswd(): master.passwd corrupt; [user name] = [%s]\n",
                        complete ? fields[0] : line);
        return err::SystemCallFailed;
    }
    cursor[std::strcspn(cursor, ":\n")] = '\0';
    out->pw_name = fields[0];
    out->pw_passwd = fields[1];
    out->pw_uid = static_cast<uid_t>(uid);
    out->pw_gid = static_cast<gid_t>(gid);
    out->pw_gecos = fields[4];
    out->pw_dir = fields[5];
    out->pw_shell = cursor;
    return Status::Ok();
}

// The lookups keep a failure inside, as their exported forms always did: an exception (memory
// that ran out) is a failed lookup with its code stored, never one that escapes into the caller.
struct passwd *localPwName(const char *name) noexcept {
    return cEdgeAt("PpwdOLIBGetLocalPwName", __LINE__, static_cast<struct passwd *>(nullptr),
                   [&] { return localPwName(name, lineInFile); });
}

struct passwd *localSpName(const char *name) noexcept {
    return cEdgeAt("PpwdOLIBGetLocalSpName", __LINE__, static_cast<struct passwd *>(nullptr),
                   [&] { return localSpName(name, lineInFile); });
}

PORVAGROUP localGrName(const char *name) noexcept {
    if (name == nullptr) {
        fail(err::BadArgument);
        return nullptr;
    }
    return cEdgeAt("PgrpOLIBGetLocalGrName", __LINE__, static_cast<PORVAGROUP>(nullptr),
                   [&] { return lookupGroup(Match::Name, name, 0); });
}

PORVAGROUP localGrGid(int gid) noexcept {
    return cEdgeAt("PgrpOLIBGetLocalGrGid", __LINE__, static_cast<PORVAGROUP>(nullptr),
                   [&] { return lookupGroup(Match::Gid, nullptr, gid); });
}

PORVAGROUP localGrEnt() noexcept {
    return cEdgeAt("PgrpOLIBGetLocalGrEnt", __LINE__, static_cast<PORVAGROUP>(nullptr), [] {
        if (g_group.reader == nullptr && !g_group.open()) return static_cast<PORVAGROUP>(nullptr);
        return nextGroup(Match::Any, nullptr, 0);
    });
}

void localGrEnd() noexcept {
    g_group.close();
}

} // namespace orva::account

using namespace orva;
using namespace orva::account;

extern "C" ORVA_API struct passwd *PpwdOLIBGetLocalPwName(const char *name) {
    return localPwName(name);
}

extern "C" ORVA_API struct passwd *PpwdOLIBGetLocalSpName(const char *name) {
    return localSpName(name);
}

extern "C" ORVA_API PORVAGROUP PgrpOLIBGetLocalGrName(const char *name) {
    return localGrName(name);
}

extern "C" ORVA_API PORVAGROUP PgrpOLIBGetLocalGrGid(int gid) {
    return localGrGid(gid);
}

extern "C" ORVA_API PORVAGROUP PgrpOLIBGetLocalGrEnt(void) {
    return localGrEnt();
}

extern "C" ORVA_API void OLIBLocalGrEnd(void) {
    localGrEnd();
}

extern "C" ORVA_API int OLIBGetLocalGrInfo(const char *name, void *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, localGrInfo(name, buffer, size, needed));
}
