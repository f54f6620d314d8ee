// The Ethernet interfaces' settings: the card record read from the interface files and the
// interface list, and a static address applied to the ifcfg file and the interface.
#include "sdk/orvanet1/net1_internal.h"

#include <orva/check.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/process.h>
#include <orva/service.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/run_tool.h"
#include "lib/orvanetif/interfaces.h"
#include "platform/c_edge.h"
#include "platform/hostname.h"
#include "platform/syslog.h"

namespace orva::net1 {

namespace {

// Size of the record array in getCard and the bound of its card number, so 0 to 7 are accepted.
// ORVANetEnumCard passes the same limit as a literal, so change both together.
constexpr int kCards = 8;
// Room for 19 characters and a NUL. A dotted IPv4 address needs at most 15, so the limit leaves
// some slack before the text is checked.
constexpr int kAddressSize = 20;
constexpr int kOwnAddressSize = 256;
constexpr int kWinsSize = 16;
constexpr int kSwitchSize = 16;
constexpr size_t kHostNameBuffer = 64;

// One slot shared by setSleeper, which fills it, and pause, which reads it. Being local to the
// function, it is built on first use and does not depend on the order in which static objects are
// initialised.
std::function<void(int)> &sleeper() {
    static std::function<void(int)> slot;
    return slot;
}

// The ranges are spelled out, so the locale cannot add letters as it can with isalnum. The extra
// characters are what separates interface names from host names.
bool isNameByte(char c, std::string_view extra) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
}

bool allNameBytes(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return isNameByte(c, extra); });
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
// isDhcp relies on this to avoid writing a default where something is already in place.
bool exists(const HostPath &hostFile) {
    struct stat st {};
    return ::lstat(hostFile.c_str(), &st) == 0;
}

// A copy of an address text of at most 19 characters, checked (and made canonical) by check.
std::optional<std::string> checkedAddress(std::string_view text, int (*check)(char *)) {
    char copy[kAddressSize] = {};
    // The text must be shorter than the buffer: 19 characters pass and keep a NUL after them, 20
    // are refused before the copy.
    if (text.size() >= sizeof copy) {
        setErrorCode(err::BadAddress);
        return std::nullopt;
    }
    std::memcpy(copy, text.data(), text.size());
    if (check(copy) != 1) return std::nullopt;
    return std::string(copy);
}

// A file's bytes as they were before a rewrite, to put back when a later step fails.
struct SavedFile {
    bool known = false;   // false: it could not be read, so nothing is put back
    bool existed = false; // false: putting back removes the new file
    std::string content;
};

// Has three outcomes: a missing file is known and did not exist, a file read to its end is known
// with its content, and an open or read error leaves known false. Restoring treats each of them
// differently.
SavedFile saveFile(const HostPath &hostFile) {
    SavedFile saved;
    io::File in;
    switch (io::openExisting(hostFile, "r", in)) {
    case io::Opened::Missing:
        saved.known = true;
        return saved;
    case io::Opened::Failed:
        return saved;
    case io::Opened::Yes:
        break;
    }
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line))
        saved.content.append(line);
    // A read error also ends the loop above. Without this test a partly read file would count as a
    // full copy, and restoring it would cut the real one short.
    saved.known = !reader.failed();
    saved.existed = true;
    return saved;
}

// Runs after another step has failed, so its own trouble is logged and not returned.
void restoreFile(const HostPath &hostFile, const SavedFile &saved) {
    if (!saved.known) return;
    ErrorStateKeeper keep;
    // A file that existed is rewritten with its old bytes, and one that did not is removed. ENOENT
    // is accepted on removal, because a file that is already gone is the wanted state.
    if (saved.existed ? !replaceWhole(hostFile, saved.content).ok()
                      : ::unlink(hostFile.c_str()) != 0 && errno != ENOENT)
        ORVA_SYSLOG_ERR("%s(%d): rename fail.", "ORVAILnxSetIPNetmask", __LINE__);
}

} // namespace

// An empty function brings back the real sleep, since pause tests the slot before calling it.
void setSleeper(std::function<void(int seconds)> hook) {
    sleeper() = std::move(hook);
}

void pause(int seconds) {
    if (sleeper())
        sleeper()(seconds);
    else
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// The limit of 15 leaves room for the NUL in the kernel's 16-byte interface name. A leading dash
// is refused because a tool would take it for an option, and without a slash the name cannot add a
// directory to the paths built from it. "eth0:1" passes, "-a" and "eth/0" do not.
bool isInterfaceName(std::string_view name) {
    return !name.empty() && name.size() <= 15 && name.front() != '-' && allNameBytes(name, "._-:");
}

// At most 63 characters, which with a NUL fill the 64 bytes of kHostNameBuffer.
bool isHostName(std::string_view name) {
    return !name.empty() && name.size() <= 63 && allNameBytes(name, "-_.");
}

// An empty domain passes, so unused slots of a card need no special case. Blanks and control
// characters are refused, as a newline would start a line of its own in a text file. The cast
// keeps bytes from 0x80 up from comparing as negative.
bool isSearchDomain(std::string_view domain) {
    return std::none_of(domain.begin(), domain.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; });
}

// Gives the appliance's own path. Callers pass it through hostPath before opening the file, and
// use it unmapped in log lines.
std::string ifcfgFile(std::string_view name) {
    return SZF_IFCFG_PREFIX + std::string(name);
}

std::string dhcpInfoFile(std::string_view name) {
    return SZF_DHCPC_PREFIX + std::string(name) + ".info";
}

std::string dhcpPidFile(std::string_view name) {
    return SZF_DHCPC_PREFIX + std::string(name) + ".pid";
}

// The result is already mapped to the host and quoted for the shell, so it goes straight into a
// command line. Quoting it again would break the command.
std::string tool(const char *appliancePath) {
    return shellQuote(hostPath(appliancePath).str());
}

// Runs of separators count as one, so no empty words come out, and a blank line gives an empty
// list. The words are views into line, so the caller must keep that text alive while using them.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    constexpr std::string_view kSeparators = " \t\r\n";
    size_t at = 0;
    while ((at = line.find_first_not_of(kSeparators, at)) != std::string_view::npos) {
        // The last word may have no separator after it; the search then gives npos, which min cuts
        // to the length. For " ab c" the words end at 3 and at 5, and the next search from 5 finds
        // nothing and ends the loop.
        size_t end = std::min(line.find_first_of(kSeparators, at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// stat follows links, unlike the lstat in exists, so a link to a regular file counts as one.
bool isRegularFile(const HostPath &hostFile) {
    struct stat st {};
    return ::stat(hostFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// commit is reached only after open and write have both succeeded, so content that was not fully
// written is never committed.
Status replaceWhole(const HostPath &hostFile, std::string_view content) {
    io::SafeRewrite out;
    if (Status s = out.open(hostFile); !s.ok()) return s;
    if (Status s = out.write(content); !s.ok()) return s;
    return out.commit();
}

// For fixed-size fields that may be full and so lack a NUL: the length stops at size. A result as
// long as the field tells the caller that no NUL was there, which checkStatic uses.
std::string_view fieldText(const char *field, size_t size) {
    return std::string_view(field, strnlen(field, size));
}

// The size must be at least 1, because size - 1 would wrap at 0. Longer text is cut without an
// error: 20 characters into a field of 16 leave 15 and a NUL. The text must not lie in the field
// itself, which is cleared first.
void setField(char *field, size_t size, std::string_view text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

int ORVAIRecoverIPSetting() {
    return 0;
}

// Stores the text up to the first separator but returns the length of the whole value plus one.
// For "one,two" the buffer gets "one" and the result is 8. A key with an empty value returns 1,
// which keeps it apart from 0 for a missing key.
Result<int> ORVAIGetKeyValueFirstItem(const HostPath &file, const char *key, char separator, char *buffer,
                                      int size) {
    if (key == nullptr || buffer == nullptr || size < 1) return Status(err::BadArgument);
    const auto value = keyfile::readValue(file, key);
    if (!value) return storedFailure();
    // A missing key is not a failure, and the buffer is left as it was, so callers should clear it
    // first. ORVAINetFillCard passes a field of a zeroed card.
    if (!value->found) return 0;
    std::string_view item(value->value);
    item = item.substr(0, item.find(separator));
    setField(buffer, static_cast<size_t>(size), item);
    return static_cast<int>(value->value.size()) + 1;
}

int ORVAILnxGetIP(const char *name, char *buffer, int size) {
    if (name == nullptr || !isInterfaceName(name) || buffer == nullptr || size < 1)
        return fail(err::BadArgument);
    // A DHCP interface has its address in the lease file, any other in its ifcfg file.
    // BlORVALnxIsDHCP also answers 0 when it fails, so in that case the ifcfg file is read.
    const std::string source = BlORVALnxIsDHCP(name) == 1 ? dhcpInfoFile(name) : ifcfgFile(name);
    auto address = keyfile::readValue(hostPath(source), "IPADDR", size);
    if (!address || !address->found) {
        // A failed read leaves its own code. A read that worked but found no key has none, so
        // NotFound is set for that case alone.
        if (address) setErrorCode(err::NotFound);
        buffer[0] = '\0';
        ORVA_SYSLOG_ERR("%s(%d): Can not get IPADDR.(%X)", __func__, __LINE__, errorCode());
        return -1;
    }
    setField(buffer, static_cast<size_t>(size), address->value);
    return 0;
}

// Sets every host bit of the address. For a last byte of 10, a mask byte of 0 gives 10 | 255 =
// 255, and a mask byte of 240 gives 10 | 15 = 15. The operation is bitwise, so both values can
// stay in network byte order.
int ORVAILnxGetBCast(const char *address, const char *netmask, char *buffer, int size) {
    // At least 2 is needed because setField is called with size - 1, which must not become 0.
    if (address == nullptr || netmask == nullptr || buffer == nullptr || size < 2)
        return fail(err::BadArgument);
    in_addr host{}, mask{};
    if (::inet_pton(AF_INET, address, &host) != 1 || ::inet_pton(AF_INET, netmask, &mask) != 1)
        return fail(err::BadAddress);
    in_addr broadcast{};
    broadcast.s_addr = host.s_addr | ~mask.s_addr;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &broadcast, text, sizeof text);
    setField(buffer, static_cast<size_t>(size) - 1, text);
    return 0;
}

// Checks everything first, then rewrites the file, stops the DHCP client, configures the interface
// and refreshes the host name. From the broadcast step on, each failure leaves through undo, so
// the file does not keep an address that could not be fully applied.
int ORVAILnxSetIPNetmask(const char *name, const char *address, const char *netmask) {
    if (name == nullptr || *name == '\0' || address == nullptr || *address == '\0' || netmask == nullptr ||
        *netmask == '\0' || !isInterfaceName(name))
        return fail(err::BadArgument);
    const auto host = checkedAddress(address, orva::isHostAddressText);
    const auto mask = checkedAddress(netmask, orva::isNetmaskText);
    if (!host || !mask) return -1;

    // The file is replaced whole, so a crash leaves the old or the new one; the old bytes are
    // kept to be put back when the interface cannot take the address.
    const HostPath file = hostPath(ifcfgFile(name));
    const SavedFile saved = saveFile(file);
    if (!saved.known)
        ORVA_SYSLOG_ERR("%s(%d): cannot keep a copy of %s, going on without one.", __func__, __LINE__,
                        ifcfgFile(name).c_str());
    const std::string content = "IPADDR=" + *host + "\nNETMASK=" + *mask + "\nBOOTPROTO=static\nONBOOT=yes\n";
    if (Status s = replaceWhole(file, content); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): rewrite of %s failed.(%X)", __func__, __LINE__, ifcfgFile(name).c_str(),
                        s.code());
        return fail(s);
    }
    // Covers the file alone and returns -1, so each failing step must set or leave its error code
    // before calling it. It refers to file and saved by reference.
    auto undo = [&]() {
        restoreFile(file, saved);
        return -1;
    };

    {
        // A client still running for this interface could put its leased address back over the
        // static one. The result is ignored because having no client to stop is normal.
        ErrorStateKeeper keep;
        (void)orva::killByName(("/sbin/dhcpcd -n " + std::string(name)).c_str(), 1);
    }
    char broadcast[kAddressSize];
    if (ORVAILnxGetBCast(host->c_str(), mask->c_str(), broadcast, sizeof broadcast) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAILnxGetBCast failed.(strerror=%s)", __func__, __LINE__,
                        std::strerror(errno));
        return undo();
    }
    // Every value is quoted, and the addresses are the checked forms rather than the caller's
    // text, so nothing in them can end or extend the command.
    const std::string command = tool("/sbin/ifconfig") + " " + shellQuote(name) + " " + shellQuote(*host) +
                                " netmask " + shellQuote(*mask) + " broadcast " + shellQuote(broadcast) +
                                " > /dev/null 2>&1";
    if (!runShell(command)) {
        ORVA_SYSLOG_ERR("%s(%d): system(%s) failed.(strerror=%s)", __func__, __LINE__, command.c_str(),
                        std::strerror(errno));
        setErrorCode(err::CommandFailed);
        return undo();
    }
    // "/etc/hosts" names the host at the new address.
    std::string hostName;
    if (!platform::getHostName(hostName, kHostNameBuffer)) {
        ORVA_SYSLOG_ERR("%s(%d): gethostname failed.(errno_str=%s)", __func__, __LINE__,
                        std::strerror(errno));
        setErrorCode(err::SystemCallFailed);
        return undo();
    }
    if (ORVALnxSetHostname(hostName.c_str()) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVALnxSetHostname failed.(%X)", __func__, __LINE__, errorCode());
        return undo();
    }
    return 0;
}

// Answers 1 when another host replies at the address, 0 when none does or when the address is this
// interface's own, and -1 on failure.
int ORVAIIpConflict(const char *name, const char *address) {
    if (name == nullptr || *name == '\0' || address == nullptr || *address == '\0' || !isInterfaceName(name))
        return fail(err::BadArgument);
    const auto target = checkedAddress(address, orva::isHostAddressText);
    if (!target) return -1;
    char own[kOwnAddressSize];
    if (ORVAILnxGetIP(name, own, sizeof own) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) ORVAILnxGetIP failed.(%X)", __func__, __LINE__, errorCode());
        return -1;
    }
    auto ownCanonical = checkedAddress(own, orva::isHostAddressText);
    // The host would answer a ping to its own address and look like a conflict, so this case ends
    // early. Both sides went through the same check, so spelling differences it evens out do not
    // matter. An own address that fails the check is unequal, and the ping goes ahead.
    if (ownCanonical == target) return 0;
    const std::string command = tool("/bin/ping") + " -c 1 -w 2 " + shellQuote(*target) + " > /dev/null 2>&1";
    const int status = runShellStatus(command);
    // -1 means no shell could be run, and 127 is the shell's status for a command it cannot find.
    // Without this test both would read as no reply, and so as a free address.
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) {
        ORVA_SYSLOG_ERR("%s(%d): system(%s) failed.(strerror=%s)", __func__, __LINE__, command.c_str(),
                        std::strerror(errno));
        return fail(err::CommandFailed);
    }
    return exitedWithZero(status) ? 1 : 0;
}

// Works on a zeroed local card and copies it out at the very end, so a failure leaves the caller's
// card unchanged. Address and netmask are required, while a gateway that cannot be read is only
// logged.
int ORVAINetFillCard(ORVANETCARD *card, const OLIBNETIF *record) {
    if (card == nullptr || record == nullptr) return fail(err::BadArgument);
    const std::string name(fieldText(record->szName, sizeof record->szName));
    if (!isInterfaceName(name)) return fail(err::BadArgument);
    ORVANETCARD filled{};
    setField(filled.szName, sizeof filled.szName, name);
    std::memcpy(filled.rgbMac, record->rgbMac, sizeof filled.rgbMac);
    // Link up becomes 1 and every other state 0.
    filled.link = record->nLink == OLIB_NETIF_LINK_UP ? 1 : 0;

    std::string source;
    // The lease file may not be complete yet, so it is waited for. The result of the wait is
    // ignored, because the reads of IPADDR and NETMASK below decide whether the data is there.
    if (BlORVALnxIsDHCP(name.c_str()) == 1) {
        filled.mode = ORVA_NETCARD_DHCP;
        source = dhcpInfoFile(name);
        (void)waitForDhcpInfo(hostPath(source));
    } else {
        filled.mode = ORVA_NETCARD_STATIC;
        source = ifcfgFile(name);
    }
    const HostPath sourcePath = hostPath(source);
    auto address = keyfile::readValue(sourcePath, "IPADDR", kAddressSize);
    if (!address || !address->found) {
        if (address) setErrorCode(err::NotFound);
        ORVA_SYSLOG_ERR("%s(%d) Get IP from %s fail", "sdk/orvanet1", __LINE__, source.c_str());
        return -1;
    }
    auto netmask = keyfile::readValue(sourcePath, "NETMASK", kAddressSize);
    if (!netmask || !netmask->found) {
        if (netmask) setErrorCode(err::NotFound);
        ORVA_SYSLOG_ERR("%s(%d) Get netmask from %s fail", "sdk/orvanet1", __LINE__, source.c_str());
        return -1;
    }
    setField(filled.szIP, sizeof filled.szIP, address->value);
    setField(filled.szMask, sizeof filled.szMask, netmask->value);

    if (ORVAILnxGetDefaultGateway(filled.szGateway, sizeof filled.szGateway) != 0)
        ORVA_SYSLOG_ERR("%s(%d) Failed to get gateway", "sdk/orvanet1", __LINE__);
    // Without a regular resolv.conf the domain fields stay zero and the card is still valid. If
    // the file is there, failing to read it fails the whole call.
    if (isRegularFile(hostPath(SZF_RESOLV_CONF)) && ORVANetGetDNSDomain(&filled) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) Get domain fail", "sdk/orvanet1", __LINE__);
        return -1;
    }
    // Takes the first server of a comma-separated list, at most 15 characters. The test is for a
    // failed Result, not for the value 0, so a missing key passes and leaves the field empty.
    if (const Result<int> wins =
            ORVAIGetKeyValueFirstItem(hostPath(SZF_SMB_CONF), "wins server", ',', filled.szWins, kWinsSize);
        !wins) {
        setErrorCode(wins.status().code());
        ORVA_SYSLOG_ERR("%s(%d) Get wins server fail", "sdk/orvanet1", __LINE__);
        return -1;
    }
    *card = filled;
    return 0;
}

// A given address takes precedence and the number is then not checked; otherwise the number picks
// "eth" plus the number. The value is 1 when the card was filled and 0 when nothing matched.
Result<int> getCard(int number, const char *address, ORVANETCARD *card) {
    if (card == nullptr || (address == nullptr && (number < 0 || number >= kCards)))
        return Status(err::BadArgument);
    // Held over the whole search so that setCard, which takes the exclusive lock, cannot change
    // settings between reads. isDhcp asks for the same shared lock again further down this call
    // path, so the lock must allow nesting.
    LockGuard lock(kHostShared, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);
    std::vector<OLIBNETIF> records(kCards);
    const int count = orva::enumerate(records.data(), kCards);
    if (count < 1) {
        ORVA_SYSLOG_ERR("%s(%d): %s", "ORVANetGetCard1", __LINE__,
                        count == 0 ? "No interface." : "Get interface info fail.");
        if (count == 0) return 0;
        return storedFailure();
    }
    const std::string wanted = "eth" + std::to_string(number);
    for (int i = 0; i < count; ++i) {
        const std::string name(fieldText(records[i].szName, sizeof records[i].szName));
        if (address != nullptr) {
            char stored[kAddressSize];
            // An interface whose address cannot be read is passed over and does not end the
            // search. The comparison is on the exact text, so the caller must spell the address as
            // the settings file does.
            if (ORVAILnxGetIP(name.c_str(), stored, sizeof stored) != 0 || std::strcmp(stored, address) != 0)
                continue;
        } else if (name != wanted) {
            continue;
        }
        if (ORVAINetFillCard(card, &records[i]) != 0) return storedFailure();
        // Released by hand so that a failed release can be reported. In that case the call fails
        // although the card has already been filled.
        if (Status released = lock.release(); !released.ok()) return released;
        return 1;
    }
    if (Status released = lock.release(); !released.ok()) return released;
    return 0;
}

namespace {

// Everything a static card asks for, checked before anything changes.
struct StaticSettings {
    std::string address;
    std::string netmask;
    // Empty means the card has no gateway, which makes setCard remove the present one.
    std::string gateway;
};

std::optional<StaticSettings> checkStatic(const ORVANETCARD &card) {
    StaticSettings settings;
    auto address = checkedAddress(fieldText(card.szIP, sizeof card.szIP), orva::isHostAddressText);
    auto netmask = checkedAddress(fieldText(card.szMask, sizeof card.szMask), orva::isNetmaskText);
    if (!address || !netmask) return std::nullopt;
    settings.address = *address;
    settings.netmask = *netmask;
    std::string_view gateway = fieldText(card.szGateway, sizeof card.szGateway);
    if (!gateway.empty()) {
        auto checked = checkedAddress(gateway, orva::isHostAddressText);
        if (!checked) return std::nullopt;
        settings.gateway = *checked;
    }
    for (const auto &domain : card.szDomain) {
        std::string_view text = fieldText(domain, sizeof domain);
        // Text as long as its field has no NUL, so it is refused here before the card goes on to
        // ORVANetSetDNSDomain.
        if (text.size() == sizeof domain || !isSearchDomain(text)) {
            setErrorCode(err::BadArgument);
            return std::nullopt;
        }
    }
    return settings;
}

// Returns 0, -1, or the -2 of ORVAILnxSetDHCP. The card is checked before the lock is taken, so a
// bad one is refused without waiting or changing anything.
int setCard(ORVANETCARD *card) {
    if (card == nullptr || (card->mode != ORVA_NETCARD_DHCP && card->mode != ORVA_NETCARD_STATIC))
        return fail(err::BadArgument);
    const std::string name(fieldText(card->szName, sizeof card->szName));
    if (!isInterfaceName(name)) return fail(err::BadArgument);
    std::optional<StaticSettings> settings;
    // The assignment runs only in static mode. In DHCP mode settings stays empty, which is
    // harmless because that branch returns before settings is used.
    if (card->mode == ORVA_NETCARD_STATIC && !(settings = checkStatic(*card))) return -1;

    LockGuard lock(kHostExclusive, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    if (card->mode == ORVA_NETCARD_DHCP) {
        const int result = ORVAILnxSetDHCP(name.c_str());
        if (result >= 0) return lock.release().ok() ? 0 : -1;
        // -2 is handed on as it is and skips the recovery call, which is made for the other
        // negative results.
        if (result == -2) return -2;
        ErrorStateKeeper keep;
        if (ORVAIRecoverIPSetting() != 0)
            ORVA_SYSLOG_ERR("%s(%d): ORVAIRecoverIPSetting failed.(%X)", "ORVANetSetCard1", __LINE__,
                            errorCode());
        return -1;
    }

    // The address comes before the gateway because the kernel accepts a route only through a
    // gateway it can already reach, and that depends on the interface's address and netmask.
    if (ORVAILnxSetIPNetmask(name.c_str(), settings->address.c_str(), settings->netmask.c_str()) != 0)
        return -1;
    // Stays false when the setting cannot be read, so the gateway and name servers are then set as
    // on a system without PPPoE. The comparison ignores case, so "YES" also turns it on.
    bool pppoe = false;
    {
        ErrorStateKeeper keep;
        auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), "pppoe_enable", kSwitchSize);
        if (!value)
            ORVA_SYSLOG_ERR("%s(%d): Error occurs when read orvainfo.conf", "ORVANetSetCard1", __LINE__);
        else
            pppoe = ::strcasecmp(value->value.c_str(), "yes") == 0;
        ::unlink(hostPath("/etc/ppp/old_gateway.bak").c_str());
        ::unlink(hostPath("/etc/resolv.conf.bak").c_str());
    }
    // With PPPoE on, the dial-up connection owns the default route and the name servers.
    if (!pppoe) {
        // Removing a gateway answers the number of lines removed; only -1 is a failure there.
        const bool gatewaySet = settings->gateway.empty()
                                    ? ORVAILnxRemoveGateway() >= 0
                                    : ORVAILnxSetGateway(settings->gateway.c_str()) == 0;
        // Runs even when the gateway step failed, because the two results are tested together
        // afterwards. One bad part does not keep the other from being applied.
        const bool dnsSet = ORVANetSetDNSDomain(card) == 0;
        if (!gatewaySet || !dnsSet) return -1;
    }
    return lock.release().ok() ? 0 : -1;
}

// Answers 0 for static and for every failure, so the error code is what tells them apart. It is
// not purely a query: a missing file or key gets a static entry written.
int isDhcp(const char *name) {
    if (name == nullptr || !isInterfaceName(name)) {
        setErrorCode(err::BadArgument);
        return 0;
    }
    LockGuard lock(kHostShared, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d) ErrOLIBFileLock failed.", "BlORVALnxIsDHCP", __LINE__);
        return 0;
    }
    const HostPath file = hostPath(ifcfgFile(name));
    auto proto = keyfile::readValue(file, "BOOTPROTO", kSwitchSize);
    // The match is exact and case-sensitive: "dhcp" gives 1, and any other value that is present
    // gives 0 without being rewritten.
    if (proto && proto->found) return proto->value == "dhcp" ? 1 : 0;
    ORVA_SYSLOG_ERR("%s(%d) Get BOOTPROTO failed.(%X)", "BlORVALnxIsDHCP", __LINE__, errorCode());
    // Only a file or key that is missing gets the static default; a value that cannot be read stays.
    if ((proto || !exists(file)) && orva::setKeyValueChecked(file, "BOOTPROTO", "static", nullptr) < 0)
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileSetKeyValue(%s, BOOTPROTO, static) failed.(%X)", "BlORVALnxIsDHCP",
                        __LINE__, ifcfgFile(name).c_str(), errorCode());
    return 0;
}

} // namespace
} // namespace orva::net1

extern "C" {

// Answers 1 for a filled card, 0 when none matched and -1 on failure.
ORVA_API int ORVANetGetCard1(int number, const char *address, PORVANETCARD card) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::Result<int> found = orva::net1::getCard(number, address, card);
        if (!found) return orva::fail(found.status());
        // No such card is no failure, but leaves its code.
        if (found.value() == 0) orva::setErrorCode(orva::err::NotFound);
        return found.value();
    }());
}

// Besides 0 and -1 this can return -2 from the DHCP path, so callers should test for 0 rather than
// for -1.
ORVA_API int ORVANetSetCard1(PORVANETCARD card) {
    return ORVA_C_EDGE(-1, orva::net1::setCard(card));
}

// Passes no array, so the caller gets the number alone, and a negative result is handed on
// unchanged.
ORVA_API int ORVANetEnumCard(void) {
    return orva::enumerate(nullptr, 8);
}

// Callers in this file compare the result with 1, since 0 covers both a static interface and a
// failed query.
ORVA_API int BlORVALnxIsDHCP(const char *name) {
    return ORVA_C_EDGE(0, orva::net1::isDhcp(name));
}

} // extern "C"
