// Windows domain membership inside the library: the files a join reads and writes, the parsers of
// the Samba tools' answers, and the steps that the join and the leave share.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <orva/strhash.h>

#include "base/status.h"

namespace orva::win {

// Library error codes of a domain change, from which its result word is chosen.
inline constexpr int kErrNotAdmin = 0x0300;
inline constexpr int kErrServerUnreachable = 0x1100;
inline constexpr int kErrTooManyGroups = 0x1900;
inline constexpr int kErrWrongPassword = 0x1E00;
inline constexpr int kErrTooManyUsers = 0x1F00;

// Appliance paths of the membership's files.
inline constexpr char kPrivateDir[] = "/usr/orva/etc/private";
inline constexpr char kKdcIpFile[] = "/usr/orva/etc/private/kdc_ip";
inline constexpr char kPdcIpFile[] = "/usr/orva/etc/private/pdc_ip";
inline constexpr char kWorkgroupFile[] = "/usr/orva/etc/private/workgroup";
inline constexpr char kAdsInfoFile[] = "/usr/orva/etc/private/adsinfo";
inline constexpr char kSmbAdsFile[] = "/usr/orva/etc/smb.ads";
inline constexpr char kKrb5Conf[] = "/etc/krb5.conf";
inline constexpr char kNsswitchConf[] = "/etc/nsswitch.conf";
inline constexpr char kNsswitchDomain[] = "/etc/nsswitch.conf.domain";
inline constexpr char kNsswitchWorkgroup[] = "/etc/nsswitch.conf.workgroup";
inline constexpr char kWinLockState[] = "/var/log/winlock.state";
inline constexpr char kNetTool[] = "/usr/orva/bin/net";
inline constexpr char kWbinfoTool[] = "/usr/orva/bin/wbinfo";
inline constexpr char kNmblookupTool[] = "/usr/orva/bin/nmblookup";
inline constexpr char kKinitTool[] = "/usr/orva/sbin/kinit";
inline constexpr char kWinbinddTool[] = "/usr/orva/sbin/winbindd";

// Empties winlock.state and writes the one line "key=value": 0, or -1 with 0x0900.
int WINISetWinLockState(const char *key, const char *value);

// The server addresses of a "net lookup" answer: each line cut at its first ':', the host addresses
// kept and joined with ','. Empty when none is kept.
std::string serverAddresses(std::string_view lookupOutput);
// The KDC (kdc_ip) or domain controller (pdc_ip) addresses into the buffer: 1, or -1 with 0x0900
// (no file) or 0x1100 (no address in it).
int ORVAWinIGetKDCIP(char *buffer, int size);
int ORVAWinIGetPDCIP(char *buffer, int size);

// Writes "/etc/krb5.conf" for the realm and its KDCs, through a temporary copy renamed over it: 1,
// or -1.
int ORVAWinICreateKrb5Conf(const char *realm);

// The "Server_time" of a "net ads info" answer: decimal seconds since 1970, nothing else.
std::optional<time_t> serverTime(std::string_view value);
// Sets the system clock and the real-time clock from adsinfo's "Server_time": 0, or -1.
int WinIAdjustTime();

// The workgroup of an "nmblookup -A" answer: the first line holding the domain-master group entry
// ("#1c$ - #GROUP$", or "<1c> - <GROUP>" as nmblookup prints it), from its second character up to
// the first blank. None when no line holds it.
std::optional<std::string> nmblookupWorkgroup(std::string_view output);
// Asks the first KDC for its workgroup and writes "Workgroup: NAME\n" to the workgroup file: 0 when a
// name was found and written, else -1.
int WINIWorkgroup(char *buffer, int size);
// Writes "Workgroup: NAME\n" to the workgroup file through a temporary copy.
Status writeWorkgroupFile(std::string_view name);
// The workgroup read back from the workgroup file (its first line, after the first blank): 0, or -1.
int WINIReadADSWorkgroup(char *buffer, int size);

// Copies the file at from over the one at to (appliance paths) through a temporary copy, so the
// target is never half-written: OPEN, READ or the write's code.
Status copyFile(const char *from, const char *to);

// A domain name as a join takes it: 1 to 255 letters, digits, '-' and '.', the first no '-' (net
// would take the name for an option).
bool isValidDomainName(std::string_view name);

// The temporary configuration "smb.ads" of the net and wbinfo calls, removed when the owner goes.
class SmbAds {
  public:
    SmbAds() = default;
    SmbAds(const SmbAds &) = delete;
    SmbAds &operator=(const SmbAds &) = delete;
    ~SmbAds();
    // "[global]", "security=ads", "workgroup=" when one is given, "realm=".
    Status write(std::string_view workgroup, std::string_view realm);
    // The tools' option naming it, quoted.
    std::string option() const;
};

// Asks the ADS server of the realm for its NetBIOS workgroup (into the workgroup file and the
// buffer): 0, or -1 (0x1F00 when net fails, 0x0D00 for a realm that is no domain name).
int WINIGetADSWorkgroup(const char *realm, char *buffer, int size);

// The comma list with each item that the user hash (or, for an "@" item, the group hash) holds
// replaced by its value: a new malloc'ed list, the list copied when nothing matched; NULL for a
// NULL argument or when memory ran out.
char *WINIMapUGList(const char *list, POLIBSZHASH users, POLIBSZHASH groups);

// Kerberos log-in of the join: krb5.conf, the clock, then kinit with the password on its standard
// input. 0, or non-zero (0x1E00 stored when kinit refused).
int WINIDoKrb5Login(const char *realm, const char *user, const char *password);

} // namespace orva::win
