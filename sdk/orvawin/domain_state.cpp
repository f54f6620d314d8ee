// What the domain membership keeps in files: the state line of a change, the mode in smb.conf, the
// server lists of "net lookup", krb5.conf and the workgroup file.
#include <orva/check.h>
#include <orva/user.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/checks.h"
#include "platform/syslog.h"
#include "sdk/orvawin/domain.h"

namespace orva::win {
namespace {

// Reads and rewrites the small files that hold the domain state, so that the join steps can hand
// results to each other through them. A server list is read back as comma-joined addresses, and
// the Kerberos configuration is built from the KDC list, which must therefore be filled first. The
// workgroup goes through one file with one line shape: a lookup writes it and the reader takes the
// name back out. Writers replace a file whole by way of replaceFile. Success is 1 for the server
// lists and krb5.conf but 0 for the workgroup and the state line.
constexpr int kLookupLineSize = 256;
// Holds sixteen of the longest dotted addresses: 16 * 15 bytes and 15 commas make 255, with one
// byte left for the end.
constexpr int kKdcListSize = 256;
constexpr size_t kDomainNameMax = 255;

// Replaces a whole file with text through a temporary copy: 0, or the code of the failed step.
Status replaceFile(const char *appliancePath, std::string_view text) {
    // The steps must run in this order, and the text counts as stored only once commit succeeds.
    io::SafeRewrite out;
    if (Status s = out.open(hostPath(appliancePath)); !s.ok()) return s;
    if (Status s = out.write(text); !s.ok()) return s;
    return out.commit();
}

// Gathers the file's lines, lets serverAddresses pick the addresses and copies them out. It gives
// 1, or -1 with a code; a file without one usable address counts as an unreachable server, so a
// caller that gets 1 has at least one address. A list too long for the buffer is cut and still
// gives 1.
int serverList(const char *appliancePath, const char *function, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    io::File in;
    if (io::openExisting(hostPath(appliancePath), "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    std::string content;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line))
        content.append(line.substr(0, kLookupLineSize));
    // The loop ends alike at the end of the file and on a read error, so only this check keeps
    // half a list from passing as the whole.
    if (reader.failed()) {
        ORVA_SYSLOG_ERR("%s(%d) read failed", function, __LINE__);
        return fail(err::ReadFailed);
    }
    const std::string list = serverAddresses(content);
    if (list.empty()) return fail(kErrServerUnreachable);
    (void)text::copyToBuffer(list, buffer, size, text::Overflow::Cut);
    return 1;
}

} // namespace

// The file holds just this one line, as each call replaces what was there. Whichever step fails,
// the stored code is OpenFailed. key and value must not be null, since both go into a string
// unchecked.
int WINISetWinLockState(const char *key, const char *value) {
    const std::string line = std::string(key) + "=" + value + "\n";
    if (Status s = replaceFile(kWinLockState, line); !s.ok()) return fail(err::OpenFailed);
    return 0;
}

std::string serverAddresses(std::string_view lookupOutput) {
    std::string list;
    while (!lookupOutput.empty()) {
        const size_t end = lookupOutput.find('\n');
        std::string_view line = lookupOutput.substr(0, end);
        // A last line without '\n' leaves an empty rest, which ends the loop.
        lookupOutput = end == std::string_view::npos ? std::string_view() : lookupOutput.substr(end + 1);
        line = line.substr(0, line.find(':'));
        // Matters for a line without a port, where the '\r' of a "\r\n" end or trailing blanks
        // would otherwise stay on the address and fail the check.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        std::string address(line);
        if (address.empty() || orva::isHostAddressText(address.data()) != 1) continue;
        if (!list.empty()) list += ',';
        list += address;
    }
    return list;
}

// Callers must compare with 1, as 0 is not the success value here.
int ORVAWinIGetKDCIP(char *buffer, int size) {
    return serverList(kKdcIpFile, "ORVAWinIGetKDCIP", buffer, size);
}

int ORVAWinIGetPDCIP(char *buffer, int size) {
    return serverList(kPdcIpFile, "ORVAWinIGetPDCIP", buffer, size);
}

// Writes the realm as the default one, with one "kdc" line for each listed server. The KDC list is
// read before anything is written, so without it the old krb5.conf stays.
int ORVAWinICreateKrb5Conf(const char *realm) {
    if (realm == nullptr || *realm == '\0') return fail(err::BadArgument);
    char kdcs[kKdcListSize] = {};
    if (ORVAWinIGetKDCIP(kdcs, sizeof kdcs) != 1) {
        ORVA_SYSLOG_ERR("%s(%d) can't get kdc ip %s\n", "ORVAWinICreateKrb5Conf", __LINE__, realm);
        return -1;
    }
    std::string text =
        std::string("[libdefaults]\n\tdefault_realm = ") + realm + "\n\n[realms]\n\t" + realm + " = {\n";
    std::string_view rest(kdcs);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        text += "\tkdc = " + std::string(rest.substr(0, comma)) + "\n";
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    text += "\t}\n";
    if (Status s = replaceFile(kKrb5Conf, text); !s.ok()) return fail(s);
    return 1;
}

// Takes the name from the first line only: all that follows its first blank, so "Workgroup:
// OFFICE" gives "OFFICE". Past the argument check, each failure stores ConversionFailed.
int WINIReadADSWorkgroup(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    io::File in;
    if (io::openExisting(hostPath(kWorkgroupFile), "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("can't open workgroup file (2)\n");
        return fail(err::ConversionFailed);
    }
    io::LineReader reader(in.get());
    std::string_view line;
    if (!reader.read(line)) {
        ORVA_SYSLOG_ERR("%s(%d) can't get workgroup information\n", "WINIReadADSWorkgroup", __LINE__);
        return fail(err::ConversionFailed);
    }
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        ORVA_SYSLOG_ERR("%s(%d) get workgroup fail\n", "WINIReadADSWorkgroup", __LINE__);
        return fail(err::ConversionFailed);
    }
    std::string_view name = line.substr(blank + 1);
    // '\n' has to go first: in a "\r\n" end the '\r' is the last byte only after that.
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    // The line writeWorkgroupFile makes for an empty name, "Workgroup: ", ends here, so a lookup
    // that found nothing reads as a failure and not as an empty workgroup.
    if (name.empty()) {
        ORVA_SYSLOG_ERR("can't get workgroup name from file (1)\n");
        return fail(err::ConversionFailed);
    }
    (void)text::copyToBuffer(name, buffer, size, text::Overflow::Cut);
    return 0;
}

// Takes 1 to 255 letters, digits, '-' and '.', not beginning with '-'. As line ends, '=' and
// brackets are refused, a realm that passes stays on its own line in the file SmbAds::write makes.
// The cast is needed because isalnum is undefined for negative char values.
bool isValidDomainName(std::string_view name) {
    if (name.empty() || name.size() > kDomainNameMax || name.front() == '-') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

// The file lives only as long as the object, so the object must outlast every command that was
// given option().
SmbAds::~SmbAds() {
    std::remove(hostPath(kSmbAdsFile).c_str());
}

// An empty workgroup leaves its line out, which is what WINIGetADSWorkgroup needs: the workgroup
// is the very thing it asks for.
Status SmbAds::write(std::string_view workgroup, std::string_view realm) {
    std::string text = "[global]\nsecurity=ads\n";
    if (!workgroup.empty()) text += "workgroup=" + std::string(workgroup) + "\n";
    text += "realm=" + std::string(realm) + "\n";
    return replaceFile(kSmbAdsFile, text);
}

// Begins with a blank so that it can be put straight behind a command; it names the file whether
// or not write has run.
std::string SmbAds::option() const {
    return " -s " + shellQuote(hostPath(kSmbAdsFile).str());
}

// Asks "net ads workgroup" with a temporary configuration that holds little more than the realm,
// has the shell put the answer into the workgroup file and reads the name back from there.
int WINIGetADSWorkgroup(const char *realm, char *buffer, int size) {
    if (realm == nullptr || !isValidDomainName(realm) || buffer == nullptr || size <= 0)
        return fail(err::BadArgument);
    SmbAds conf;
    if (Status s = conf.write("", realm); !s.ok()) return fail(s);
    // Removed before the command, so that a name from an earlier lookup is not left for later
    // readers when this one fails.
    std::remove(hostPath(kWorkgroupFile).c_str());
    const std::string command = shellQuote(hostPath(kNetTool).str()) + " ads workgroup" + conf.option() +
                                " > " + shellQuote(hostPath(kWorkgroupFile).str()) + " 2>/dev/null";
    if (!runShell(command)) {
        ORVA_SYSLOG_ERR("net ads workgroup error\n");
        return fail(kErrTooManyUsers);
    }
    return WINIReadADSWorkgroup(buffer, size);
}

// Replaces each comma-separated item that has an entry: one beginning with '@' is looked up in
// groups, the '@' being part of the key, and others in users. With "tom" mapped to "anna",
// "tom,,@staff" gives "anna,,@staff"; unknown and empty items stay as they are. The result is a
// malloc'ed copy for the caller to free. A null argument gives null without storing a code.
char *WINIMapUGList(const char *list, POLIBSZHASH users, POLIBSZHASH groups) {
    if (list == nullptr || users == nullptr || groups == nullptr) return nullptr;
    std::string mapped;
    bool replaced = false;
    const std::string_view all(list);
    size_t begin = 0;
    while (true) {
        const size_t comma = all.find(',', begin);
        // For the last item comma is npos, and the huge length is cut by substr to what is left.
        const std::string item(all.substr(begin, comma - begin));
        const char *value =
            item.empty() ? nullptr : strhash::valueOf(item.front() == '@' ? groups : users, item.c_str());
        mapped += value != nullptr ? value : item;
        replaced = replaced || value != nullptr;
        if (comma == std::string_view::npos) break;
        mapped += ',';
        begin = comma + 1;
    }
    const std::string &result = replaced ? mapped : std::string(list);
    char *copy = static_cast<char *>(std::malloc(result.size() + 1));
    if (copy == nullptr) {
        setErrorCode(err::NoMemory);
        return nullptr;
    }
    std::memcpy(copy, result.c_str(), result.size() + 1);
    return copy;
}

// Keeps the shape WINIReadADSWorkgroup expects, a word, one blank and the name, so the two must
// change together.
Status writeWorkgroupFile(std::string_view name) {
    return replaceFile(kWorkgroupFile, "Workgroup: " + std::string(name) + "\n");
}

} // namespace orva::win
