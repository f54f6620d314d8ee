// The LAN settings inside the library: the helpers of the interface, gateway, DHCP, host-name,
// resolver and MTU code, the readers of outside data (route table, resolver file) on their own for
// the fuzz targets, and the test hook that shortens the waits.
#pragma once

#include <orva/lock.h>
#include <orva/net.h>
#include <orva/netif.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/status.h"

namespace orva::net1 {

// lock_host shared and exclusive, without blocking, tried for 5 seconds.
inline constexpr unsigned kHostShared = OLIB_LOCK_HOST | 0x5;
inline constexpr unsigned kHostExclusive = OLIB_LOCK_HOST | 0x6;
inline constexpr int kLockSeconds = 5;

// How long an interface change waits for the dhcpcd it stopped to end. Past it the change fails
// rather than start a second client beside one that will not go.
inline constexpr int kOldDhcpcdWaitSeconds = 10;

// Every wait of this module (for dhcpcd's files, for an old dhcpcd, for the link after an MTU
// change) goes through pause(). Tests replace the sleep; an empty function restores it.
void setSleeper(std::function<void(int seconds)> sleeper);
void pause(int seconds);

// Names that may reach a command line, a path or a pattern: 1 to 15 letters, digits, '.', '-',
// '_' or ':', the first no '-' (a tool would take the name for an option).
bool isInterfaceName(std::string_view name);
// A host name as a file sourced at boot may hold it: 1 to 63 letters, digits, '-', '_' or '.'.
bool isHostName(std::string_view name);
// A search domain for the resolver's "search" line: no blank and no control character.
bool isSearchDomain(std::string_view domain);

// Appliance paths of an interface's files.
std::string ifcfgFile(std::string_view name);
std::string dhcpInfoFile(std::string_view name);
std::string dhcpPidFile(std::string_view name);

// A tool at its appliance path, as a command line names it.
std::string tool(const char *appliancePath);

// The words of a line: runs of blanks, tabs and line ends separate as one.
std::vector<std::string_view> splitWords(std::string_view line);

// Replaces a file by content through a synced temporary copy renamed over it.
Status replaceWhole(const HostPath &hostFile, std::string_view content);
// A regular file at the host path (a link to one counts).
bool isRegularFile(const HostPath &hostFile);

// The text of a fixed-size field of a C record, up to its NUL or the field's end.
std::string_view fieldText(const char *field, size_t size);
// Copies text into a field, cut to size - 1 bytes, NUL-terminated.
void setField(char *field, size_t size, std::string_view text);

// ---- host name (hostname.cpp) ----
// The host name as ORVALnxGetHostname gives it (its first label, "" for none) and ORVALnxSetHostname
// sets it, or the code they store on failure.
Result<std::string> getHostname();
Status setHostname(const char *name);

// The MTU as ORVANetGetMTU reads it (0 when it cannot be read; no code), and ORVANetSetMTUValue's
// work: a failure reports the first step's code, also when the value was stored after it.
int getMtu();
Status setMtuValue(const char *mtu);

// ---- interfaces (card.cpp) ----
int ORVAINetFillCard(ORVANETCARD *card, const OLIBNETIF *record);
int ORVAILnxGetIP(const char *name, char *buffer, int size);
int ORVAILnxSetIPNetmask(const char *name, const char *address, const char *netmask);
int ORVAILnxGetBCast(const char *address, const char *netmask, char *buffer, int size);
int ORVAIIpConflict(const char *name, const char *address);
int ORVAIRecoverIPSetting();
// The first item (text before separator) of the key's value into buffer, cut to fit: the value's
// length + 1, 0 when the key is not there; BAD_ARGUMENT, or the reader's code.
Result<int> ORVAIGetKeyValueFirstItem(const HostPath &file, const char *key, char separator, char *buffer,
                                      int size);

// ---- DHCP (dhcp.cpp) ----
int ORVAILnxSetDHCP(const char *name);
int ORVAIGetDHCPTestNetInfo(ORVANETCARD *card);
// Waits for the DHCP info file to be a regular file, at most three one-second waits.
bool waitForDhcpInfo(const HostPath &hostFile);

// ---- default gateway (gateway.cpp) ----
int ORVAILnxSetGateway(const char *gateway);
int ORVAILnxRemoveGateway();
int ORVAILnxGetDefaultGateway(char *buffer, int size);

// One route of "/proc/net/route": the fields that say whether it is the default gateway.
struct Route {
    uint32_t destination = 0;
    uint32_t gateway = 0;
    unsigned flags = 0;
    uint32_t mask = 0;
};
// A line after the header: the interface name, then ten numbers (destination, gateway, flags,
// reference count, use, metric, mask, MTU, window, IRTT; the four addresses and the flags in
// hexadecimal). None when fewer than ten numbers follow.
std::optional<Route> parseRouteLine(std::string_view line);
// Up, through a gateway, to destination 0 with mask 0.
bool isDefaultRoute(const Route &route);
// The default gateway of a whole table (header line first), as it stands in memory; the first
// default route decides and the lines after it are not read.
struct GatewayLookup {
    bool malformed = false; // a line before the answer had fewer than ten numbers
    std::optional<uint32_t> gateway;
};
GatewayLookup findDefaultGateway(std::string_view table);

// ---- resolver (resolver.cpp) ----
int ORVAILnxRenewResolvConf();

// What the resolver file says, within the card's room: at most three name servers of 15
// characters, at most six search domains of 95.
struct ResolverSettings {
    std::vector<std::string> servers;
    std::vector<std::string> domains;
};
// Reads one line (at most 255 characters are looked at) into the settings: "nameserver" adds the
// next server, "search" or "domain" replaces the domains. Blanks and tabs in a row separate as one.
void readResolverLine(std::string_view line, ResolverSettings &settings);

// ---- MTU (mtu.cpp) ----
// A stored or applied MTU: 1 to 5 decimal digits.
bool isMtuText(const char *text);

// What ORVANetGetCard1 does, for the modules above: 1 when the card was found, 0 when there is no
// such card (ORVANetGetCard1 then stores NOT_FOUND), or the code it stores on failure.
Result<int> getCard(int number, const char *address, PORVANETCARD card);

} // namespace orva::net1
