// The default gateway: stored as GATEWAY of the network file, set as the kernel's default route,
// and read back from the kernel's route table.
#include "sdk/orvanet1/net1_internal.h"

#include <orva/check.h>
#include <orva/error.h>
#include <orva/keyvalue.h>

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <net/route.h>
#include <sys/wait.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvamisc/checks.h"
#include "platform/syslog.h"

namespace orva::net1 {

namespace {

// Handles the default gateway in two places, the network file and the kernel's route table.
// Setting writes the key first and then deletes and adds the route, so a route command that fails
// leaves the new address stored. Reading asks the kernel alone: the table is loaded into memory,
// findDefaultGateway walks its lines through parseRouteLine and isDefaultRoute, and the address
// found is turned into text.
constexpr int kAddressSize = 20;
constexpr size_t kRouteNumbers = 10;
// The fields that "/proc/net/route" prints in hexadecimal: destination, gateway, flags, mask.
constexpr bool kHexField[kRouteNumbers] = {true, true, true, false, false, false, true, false, false, false};

// The whole word must be a number that fits T: an empty word, "12x" or an overflow is refused.
// from_chars takes no "0x" prefix, which suits the bare hexadecimal of the route table.
template <class T> bool parseNumber(std::string_view text, int base, T &value) {
    const char *end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, base);
    return error == std::errc() && stop == end;
}

std::string deleteDefaultRoute() {
    return tool("/sbin/route") + " delete default > /dev/null 2>&1";
}

} // namespace

std::optional<Route> parseRouteLine(std::string_view line) {
    const std::vector<std::string_view> words = splitWords(line);
    // Word 0 is the interface name, so number i stands in word i + 1 and a line needs at least 11
    // words. Words after those are ignored.
    if (words.size() < kRouteNumbers + 1) return std::nullopt;
    uint32_t hex[kRouteNumbers] = {};
    for (size_t i = 0; i < kRouteNumbers; ++i) {
        const std::string_view word = words[i + 1];
        int decimal = 0;
        // Decimal fields are parsed only to prove the line's format; their values are dropped.
        // "eth0 00000000 0100A8C0 0003 0 0 0 00000000 0 0 0" gives destination 0, gateway
        // 0x0100A8C0, flags 3 and mask 0.
        if (kHexField[i] ? !parseNumber(word, 16, hex[i]) : !parseNumber(word, 10, decimal))
            return std::nullopt;
    }
    return Route{hex[0], hex[1], hex[2], hex[6]};
}

bool isDefaultRoute(const Route &route) {
    // Flags 3 (RTF_UP 1 and RTF_GATEWAY 2) pass; flags 1, a route straight onto the link, do not.
    return (route.flags & RTF_UP) != 0 && (route.flags & RTF_GATEWAY) != 0 && route.destination == 0 &&
           route.mask == 0;
}

GatewayLookup findDefaultGateway(std::string_view table) {
    GatewayLookup lookup;
    // The first line end closes the header. A table without one has no routes and gives an empty
    // lookup, not a malformed one.
    size_t at = table.find('\n');
    // The size check stops at the table's final line end, which would otherwise yield an empty
    // line and count as malformed.
    while (at != std::string_view::npos && at + 1 < table.size()) {
        const size_t start = at + 1;
        at = table.find('\n', start);
        const std::string_view line = table.substr(start, at == std::string_view::npos ? at : at - start);
        const std::optional<Route> route = parseRouteLine(line);
        if (!route) {
            lookup.malformed = true;
            return lookup;
        }
        if (isDefaultRoute(*route)) {
            lookup.gateway = route->gateway;
            return lookup;
        }
    }
    return lookup;
}

int ORVAILnxGetDefaultGateway(char *buffer, int size) {
    if (buffer == nullptr || size < 1) return fail(err::BadArgument);
    // Emptied before any later step can fail. A return of 0 with an empty buffer means that the
    // kernel has no default gateway.
    buffer[0] = '\0';
    io::File in;
    if (io::openExisting(hostPath("/proc/net/route"), "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to open /proc/net/route", "sdk/orvanet1", __LINE__);
        return fail(err::OpenFailed);
    }
    std::string table;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line))
        table.append(line);
    // A table that was read only in part is refused, since a default route could stand in the
    // rest.
    if (reader.failed()) return fail(err::ReadFailed);
    const GatewayLookup lookup = findDefaultGateway(table);
    if (lookup.malformed) {
        ORVA_SYSLOG_ERR("%s (%d) Unknow kernel routing table format", "sdk/orvanet1", __LINE__);
        return fail(err::MalformedLine);
    }
    if (lookup.gateway) {
        in_addr address{};
        // The kernel prints the address's 32 bits as a host number, so the parsed value already
        // has the network byte order in memory and needs no htonl. On a little-endian machine
        // 0x0100A8C0 is 192.168.0.1.
        address.s_addr = *lookup.gateway;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address, text, sizeof text);
        if (std::strlen(text) >= static_cast<size_t>(size)) return fail(err::BufferTooSmall);
        setField(buffer, static_cast<size_t>(size), text);
    }
    return 0;
}

int ORVAILnxRemoveGateway() {
    const int removed = orva::removeKey(hostPath(SZF_NETWORK), "GATEWAY");
    // The route goes only when the file could be changed. The command's status is dropped, as it
    // also fails when there is no default route, and the caller gets removeKey's result.
    if (removed != -1) {
        ErrorStateKeeper keep;
        (void)runShellStatus(deleteDefaultRoute());
    }
    return removed;
}

int ORVAILnxSetGateway(const char *gateway) {
    // No address means no gateway: null and "" remove the key and the route.
    if (gateway == nullptr || *gateway == '\0') return ORVAILnxRemoveGateway();
    char address[kAddressSize] = {};
    if (std::strlen(gateway) >= sizeof address) return fail(err::BadAddress);
    std::strcpy(address, gateway);
    if (orva::isHostAddressText(address) != 1) return -1;
    if (orva::setKeyValueChecked(hostPath(SZF_NETWORK), "GATEWAY", address, "%s=%s\n") < 0) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBFileSetKeyValue(%s, GATEWAY, %s) failed.(%X)", __func__, __LINE__,
                        SZF_NETWORK, address, errorCode());
        return -1;
    }
    (void)runShellStatus(deleteDefaultRoute());
    const std::string command =
        tool("/sbin/route") + " add default gw " + shellQuote(address) + " > /dev/null 2>&1";
    const int status = runShellStatus(command);
    if (exitedWithZero(status)) return 0;
    ORVA_SYSLOG_ERR("%s(%d): system(%s) failed.(strerror=%s)", __func__, __LINE__, command.c_str(),
                    std::strerror(errno));
    setErrorCode(err::CommandFailed);
    // A status of -1 is no wait status and must not reach the WIFEXITED macros. An exit code of 7
    // is returned as 7, a death by signal as -1, so callers have to test for nonzero, not for a
    // negative value.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace orva::net1
