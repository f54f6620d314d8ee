// Domain membership as other modules ask about it, and the domain's user and group lists.
#include "sdk/orvawin/domain_accounts.h"

#include <orva/group.h>
#include <orva/linefield.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/user.h>
#include <orva/win.h>

#include <cstring>
#include <string>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::win {
namespace {

// Answers membership questions from the Samba configuration, fetches the domain's users and groups
// through wbinfo into files that other code reads, and rewrites the GID index line of the group
// file. The name test combines several of these parts: the configuration tells whether there is a
// domain and of which kind, and the domain's short name then comes from the workgroup file in ADS
// mode or from the configuration otherwise. Only the GID index update runs under a lock.
constexpr char kWbinfo[] = "/usr/orva/bin/wbinfo";
constexpr char kWorkgroupFile[] = "/usr/orva/etc/private/workgroup";
constexpr std::string_view kGidIndexKey = "_@GID__INDEX@_";
constexpr unsigned kGroupLock = OLIB_LOCK_GR | 0x6u;
int groupLockSeconds = 5;

} // namespace

// Gives the realm when security is "ads" and the workgroup for any other mode, with member set to
// 1 for "ads" and "domain" and to 0 otherwise. So a successful call does not by itself mean
// membership. Both outputs are written only after all checks have passed.
Status WINIQuery1(char *buffer, int size, int *member) {
    if (buffer == nullptr || size <= 0 || member == nullptr) return err::BadArgument;
    SectionPairs global;
    if (Status s = readSection(hostPath(SZF_SMB_CONF), "global", global); !s.ok()) {
        ORVA_SYSLOG_ERR("OLIBFileGetSection failed [%X]!!", s.code());
        return s;
    }
    const std::string *securityValue = sectionValue(global, "security");
    if (securityValue == nullptr) {
        ORVA_SYSLOG_ERR("key [security] not found or error!!");
        return err::NotFound;
    }
    const char *security = securityValue->c_str();
    const bool ads = std::strcmp(security, "ads") == 0;
    const char *key = ads ? "realm" : "workgroup";
    const std::string *value = sectionValue(global, key);
    if (value == nullptr) {
        ORVA_SYSLOG_ERR("key [%s] not found or error!!", key);
        return err::NotFound;
    }
    // The value is never cut short: it must fit with its terminating null, so an 8-character name
    // needs a size of at least 9.
    if (value->size() >= static_cast<size_t>(size)) return err::BufferTooSmall;
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, value->c_str(), value->size());
    *member = ads || std::strcmp(security, "domain") == 0 ? 1 : 0;
    return Status::Ok();
}

// A configuration that cannot be read, or has no security value, counts as not being a member; no
// error is passed on.
bool isDomainMember() {
    auto security = keyfile::readValue(hostPath(SZF_SMB_CONF), "security", 16);
    return security && (security->value == "domain" || security->value == "ads");
}

int WINIIsADSMode() {
    auto security = keyfile::readValue(hostPath(SZF_SMB_CONF), "security", 16);
    return security && security->value == "ads" ? 1 : 0;
}

// The first labelled line wins, and the label must stand at its very start. "Workgroup: CORP\r\n"
// gives "CORP"; an answer without such a line gives an empty string.
std::string adsWorkgroupName(std::string_view answer) {
    constexpr std::string_view kLabel = "Workgroup: ";
    for (size_t start = 0; start < answer.size();) {
        size_t end = answer.find('\n', start);
        if (end == std::string_view::npos) end = answer.size();
        std::string_view line = answer.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with(kLabel)) return std::string(line.substr(kLabel.size()));
    }
    return "";
}

Result<bool> IsDomainUG(const char *name) {
    if (name == nullptr) return Status(err::BadArgument);
    char realm[1024];
    int member = 0;
    if (Status s = WINIQuery1(realm, sizeof realm, &member); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d) WINIQuery1 fail\n", __func__, __LINE__);
        return s;
    }
    if (member == 0) return false;

    std::string domain;
    // In ADS mode the query above returned the realm, but names are compared with the short
    // workgroup name, which the configuration query does not supply in this mode. It is read from
    // the workgroup file instead.
    if (WINIIsADSMode() == 1) {
        io::File in(io::openStream(hostPath(kWorkgroupFile), "r"));
        std::string answer;
        if (in) {
            io::LineReader reader(in.get());
            std::string_view line;
            while (reader.read(line))
                answer.append(line);
        }
        domain = adsWorkgroupName(answer);
        if (domain.empty()) ORVA_SYSLOG_ERR("%s(%d) get domain name fail\n", __func__, __LINE__);
    } else {
        auto workgroup = keyfile::readValue(hostPath(SZF_SMB_CONF), "workgroup", 1024);
        if (workgroup) domain = workgroup->value;
    }
    // The backslash is part of the comparison, so with domain CORP the name "CORP\ann" matches and
    // "CORP2\ann" does not. The comparison is case-sensitive.
    const std::string prefix = domain + "\\";
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

int ORVAWinGetDomainUG(int which) {
    if (which != 0 && which != 1) {
        ORVA_SYSLOG_ERR("%s(%d) bad parameter\n", __func__, __LINE__);
        return fail(err::BadArgument);
    }
    // The list goes to a fresh copy that replaces the file only when wbinfo succeeded: a failed or
    // cut-short fetch must not leave a file that the readers take for the whole list.
    const ShellOutput run =
        captureShell(shellQuote(hostPath(kWbinfo).str()) + (which == 0 ? " -u" : " -g") + " 2>/dev/null");
    io::SafeRewrite out;
    // The order matters: the rewrite is opened only after the tool succeeded, and the commit comes
    // last, once all output is written.
    if (!run.succeeded() || !out.open(hostPath(which == 0 ? SZF_DOMAIN_USER : SZF_DOMAIN_GROUP)).ok() ||
        !out.write(run.output).ok() || !out.commit().ok()) {
        ORVA_SYSLOG_ERR("%s(%d) get domain user or group fail\n", __func__, __LINE__);
        // Tells the two causes apart: the tool itself failed, or its output could not be stored.
        return fail(run.succeeded() ? err::WriteFailed : err::CommandFailed);
    }
    return 0;
}

void setGidIndexLockSeconds(int seconds) {
    groupLockSeconds = seconds;
}

// Returns 1 when the index line was replaced, 0 when the file has none, and -1 on failure. The
// lock spans both the search and the replacement, so that another holder of it cannot change the
// line in between.
int WINISetGidIndex(int n) {
    LockGuard lock(kGroupLock, groupLockSeconds);
    if (!lock.held()) return -1;
    const HostPath path = hostPath(SZF_GROUP);
    io::File in(io::openStream(path, "r"));
    if (!in) return fail(err::OpenFailed);
    io::LineReader reader(in.get());
    std::string_view line;
    std::string found;
    while (reader.read(line)) {
        if (line.find(kGidIndexKey) != std::string_view::npos) {
            found.assign(line);
            break;
        }
    }
    // A read error ends the loop just as the end of the file does. It must be ruled out before an
    // empty result may be reported as a missing line.
    if (reader.failed()) return fail(err::ReadFailed);
    in.close();
    if (found.empty()) {
        setErrorCode(err::NotFound);
        return 0;
    }
    // For n = 1025 the new line is "#$_@GID__INDEX@_$1025$".
    std::string replacement = "#$" + std::string(kGidIndexKey) + "$" + std::to_string(n) + "$";
    // The old line is replaced together with its newline, so the newline must be put back, or the
    // following entry would be joined to this one. A last line without one stays without.
    if (found.back() == '\n') replacement.push_back('\n');
    const int result = orva::replaceSubstringsChecked(path, found.c_str(), replacement.c_str()) > 0 ? 1 : -1;
    // Released by hand so that a failed unlock can be reported; it turns even a successful
    // replacement into a failure result.
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return result;
}

} // namespace orva::win

extern "C" {

// Shifts the yes/no answer to 2 for a domain name and 1 for a local one, so callers must compare
// with 2 and not test for non-zero.
ORVA_API int IsDomainUG(const char *name) {
    return ORVA_C_EDGE(-1, [](const orva::Result<bool> &domainName) {
        return domainName ? (*domainName ? 2 : 1) : orva::fail(domainName.status());
    }(orva::win::IsDomainUG(name)));
}

} // extern "C"
