// DHCP on an interface: the running client replaced by a new one, and a trial request whose answer
// is read from the client's info file.
#include "sdk/orvanet1/net1_internal.h"

#include <orva/error.h>
#include <orva/keyvalue.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/pid_file.h"
#include "platform/process.h"
#include "platform/syslog.h"

namespace orva::net1 {

namespace {

// Starts a DHCP client on an interface in place of the old one, or makes a trial request that only
// reports what a server offers. The change runs in a fixed order: stop the clients and clear the
// address, see the old process gone, start the new client, and only then rewrite the interface's
// ifcfg file. The trial runs dhcpcd to its end and then reads four keys of the info file into the
// caller's card. Failures leave their cause in the stored error code, and the return value is
// nonzero only on failure.
constexpr int kInfoWaits = 3;
constexpr int kClientTimeout = 30;
constexpr int kAddressSize = 20;
// Room for the longest dotted IPv4 address, 15 characters, and its NUL.
constexpr int kServerSize = 16;

// The client that an earlier change started, as its pid file names it: none when the file names
// no process of ours that still runs.
std::optional<pid_t> runningClient(const std::string &pidFile) {
    std::optional<pid_t> pid = readPidFile(pidFile);
    if (!pid || !isDaemonPid(*pid) || !platform::processExists(*pid)) return std::nullopt;
    return pid;
}

// Waits for the old client to end, then removes its pid file: false when it still runs after
// kOldDhcpcdWaitSeconds.
bool retireOldClient(const std::string &name) {
    const std::string pidFile = dhcpPidFile(name);
    const HostPath hostFile = hostPath(pidFile);
    struct stat st {};
    // lstat looks at the path itself, so a link with no target still counts as a pid file and is
    // removed below. When the path cannot be looked up there is no client to wait for.
    if (::lstat(hostFile.c_str(), &st) != 0) return true;
    // The pid file is read again in each round, so the wait ends as soon as the process is gone.
    // With a limit of 10 the client is looked at eleven times, waited 0 to 10, with ten pauses
    // between.
    for (int waited = 0; auto pid = runningClient(pidFile); ++waited) {
        if (waited == kOldDhcpcdWaitSeconds) {
            ORVA_SYSLOG_ERR("%s(%d) dhcpcd pid[%d] still exists after %d seconds.", "ORVAILnxSetDHCP",
                            __LINE__, static_cast<int>(*pid), waited);
            return false;
        }
        ORVA_SYSLOG_ERR("%s(%d) dhcpcd pid[%d] still exists, wait 1 second.", "ORVAILnxSetDHCP", __LINE__,
                        static_cast<int>(*pid));
        pause(1);
    }
    // ENOENT is no error, as the file may vanish between the lstat and here. Other failures are
    // logged, yet the result stays true because the process itself is gone.
    if (::unlink(hostFile.c_str()) != 0 && errno != ENOENT)
        ORVA_SYSLOG_ERR("%s(%d) unlink %s failed.(strerror=%s)", "ORVAILnxSetDHCP", __LINE__, pidFile.c_str(),
                        std::strerror(errno));
    return true;
}

} // namespace

bool waitForDhcpInfo(const HostPath &hostFile) {
    // Looks before it checks the limit, so a file that appears during the last wait still counts:
    // four looks (waits 0 to 3) around three pauses.
    for (int waits = 0;; ++waits) {
        if (isRegularFile(hostFile)) return true;
        if (waits == kInfoWaits) return false;
        pause(1);
    }
}

int ORVAILnxSetDHCP(const char *name) {
    if (name == nullptr || !isInterfaceName(name)) return fail(err::BadArgument);
    // killall goes by program name, so clients of other interfaces are signalled too. The ';' runs
    // ifconfig even when killall found nothing, and the shell's exit status is ifconfig's alone.
    const std::string stop = tool("/usr/bin/killall") + " dhcpcd > /dev/null 2>&1;" + tool("/sbin/ifconfig") +
                             " " + shellQuote(name) + " 0.0.0.0 > /dev/null 2>&1";
    // Only logged: whether the old client is really gone is decided by retireOldClient, not by
    // this command.
    if (!runShell(stop))
        ORVA_SYSLOG_ERR("%s(%d) kill dhcpcd error %s", __func__, __LINE__, std::strerror(errno));
    if (!retireOldClient(name)) return fail(err::CommandFailed);

    const std::string start = tool("/sbin/dhcpcd") + " -n " + shellQuote(name) + " -t " +
                              std::to_string(kClientTimeout) + " > /dev/null 2>&1";
    if (!runShell(start)) {
        ORVA_SYSLOG_ERR("%s(%d) run dhcpcd error %s", __func__, __LINE__, std::strerror(errno));
        return fail(err::CommandFailed);
    }
    // The file is replaced whole, so static settings it held, such as an address or a mask, go
    // with it. A failure here returns -2 while the new client has already been started.
    if (Status s = replaceWhole(hostPath(ifcfgFile(name)), "BOOTPROTO=dhcp\nONBOOT=yes\n"); !s.ok()) {
        setErrorCode(s.code());
        ORVA_SYSLOG_ERR("%s(%d) Set %s error.", __func__, __LINE__, ifcfgFile(name).c_str());
        return -2;
    }
    return 0;
}

int ORVAIGetDHCPTestNetInfo(ORVANETCARD *card) {
    if (card == nullptr) return fail(err::BadArgument);
    // The name is bounded by the field's size, so a szName filled to its last byte without a NUL
    // is still read within the field.
    const std::string name(fieldText(card->szName, sizeof card->szName));
    if (!isInterfaceName(name)) return fail(err::BadArgument);
    const std::string command = tool("/sbin/dhcpcd") + " -T " + shellQuote(name) + " -t " +
                                std::to_string(kClientTimeout) + " > /dev/null 2>&1";
    if (!runShell(command)) {
        ORVA_SYSLOG_ERR("%s(%d) %s failed(%s).", __func__, __LINE__, command.c_str(), std::strerror(errno));
        return fail(err::CommandFailed);
    }
    const std::string info = dhcpInfoFile(name);
    const HostPath infoPath = hostPath(info);
    auto address = keyfile::readValue(infoPath, "IPADDR", kAddressSize);
    // Two cases end here: the read failed, and the code already stored stays, or the file was read
    // without the key, and NotFound is stored for it.
    if (!address || !address->found) {
        if (address) setErrorCode(err::NotFound);
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileGetKeyValue(IPADDR) failed(%X).", __func__, __LINE__, errorCode());
        return -1;
    }
    auto netmask = keyfile::readValue(infoPath, "NETMASK", kAddressSize);
    if (!netmask || !netmask->found) {
        if (netmask) setErrorCode(err::NotFound);
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileGetKeyValue(NETMASK) failed(%X).", __func__, __LINE__, errorCode());
        return -1;
    }
    // An offer may come without a router or a name server: those stay empty.
    char gateway[kAddressSize] = {};
    if (const Result<int> got = ORVAIGetKeyValueFirstItem(infoPath, "GATEWAY", ',', gateway, sizeof gateway);
        !got) {
        setErrorCode(got.status().code());
        ORVA_SYSLOG_ERR("%s(%d) Get gateway from %s fail.", __func__, __LINE__, info.c_str());
        return -1;
    }
    char server[kServerSize] = {};
    if (const Result<int> got = ORVAIGetKeyValueFirstItem(infoPath, "DNS", ',', server, sizeof server);
        !got) {
        setErrorCode(got.status().code());
        ORVA_SYSLOG_ERR("%s(%d) Get dns from %s fail.", __func__, __LINE__, info.c_str());
        return -1;
    }
    // The card is written only after all four reads have passed, so a failed trial leaves the
    // caller's fields as they were.
    setField(card->szIP, sizeof card->szIP, address->value);
    setField(card->szMask, sizeof card->szMask, netmask->value);
    setField(card->szGateway, sizeof card->szGateway, gateway);
    setField(card->szDNS[0], sizeof card->szDNS[0], server);
    return 0;
}

} // namespace orva::net1
