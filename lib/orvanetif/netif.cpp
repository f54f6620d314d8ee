// The network interfaces through the kernel's socket requests: the list of those that are up, the
// first hardware address, and the requests that set addresses and flags.
#include <orva/netif.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <vector>

#include <orva/error.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvanetif/interfaces.h"
#include "platform/c_edge.h"
#include "platform/netif.h"
#include "platform/syslog.h"

namespace orva {
namespace {

using platform::InterfaceSocket;

// Reading stops at eight names, and that count includes loopback and interfaces that are down,
// since enumerate filters them out only later.
constexpr size_t kCachedNamesMax = 8;
constexpr int kListEntries = 32;

// The names of "/proc/net/dev", read once per process: interfaces that appear later are not
// listed by a process that already asked.
struct NameCache {
    // Guards names during both the first read and the copy that enumerate takes of it.
    std::mutex lock;
    std::vector<std::string> names;
};

// The static local is built on the first call, and the language makes that safe when several
// threads arrive at once.
NameCache &nameCache() {
    static NameCache cache;
    return cache;
}

// Each line after the two headers is "<blanks>name: counters...". A line without ':' or with a
// name the kernel could not have is skipped: a damaged file is no reason to end the caller.
Status readInterfaceNames(std::vector<std::string> &names) {
    io::File file;
    if (io::openExisting(hostPath("/proc/net/dev"), "r", file) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(file.get());
    std::string_view line;
    int lineNumber = 0;
    // The count is tested before the read, so no further line is consumed once the list is full.
    while (names.size() < kCachedNamesMax && reader.read(line)) {
        if (++lineNumber <= 2) continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            ORVA_SYSLOG_ERR("%s(%d) assert %s", "lib/orvanetif", lineNumber, "NULL != pch");
            continue;
        }
        std::string_view name = line.substr(0, colon);
        // For "  eth0: 12 0" the colon is at 6, the part before it is "  eth0" and two blanks are
        // dropped. When there is nothing but blanks, find_first_not_of gives npos; min turns that
        // into the whole length, leaving an empty name that the next line skips.
        name.remove_prefix(std::min(name.find_first_not_of(" \t"), name.size()));
        if (name.empty() || name.size() >= IFNAMSIZ) continue;
        names.emplace_back(name);
    }
    // A list cut short by a read error must not stay behind: enumerate takes any non-empty cache
    // as complete and would never read the file again.
    if (reader.failed()) {
        names.clear();
        return err::ReadFailed;
    }
    return Status::Ok();
}

// A request record for a name; false for a name that does not fit the kernel's 16 bytes.
bool requestFor(const char *name, ifreq &request) {
    // Clearing the whole record also removes the answer of an earlier request, because the
    // kernel's address, flags and hardware address share one union. It also supplies the NUL after
    // the copied name.
    request = ifreq{};
    if (name == nullptr) return false;
    // strnlen stops after 16 bytes, so an overlong name is not scanned to its end. A name of 15
    // bytes passes and one of 16 is refused, as no room for the NUL would remain.
    size_t length = strnlen(name, IFNAMSIZ);
    if (length == 0 || length >= IFNAMSIZ) return false;
    std::memcpy(request.ifr_name, name, length);
    return true;
}

// ifr_flags is a signed short. Going through unsigned short keeps bit 15 from spreading: 0x8000
// stays 0x8000 instead of becoming 0xFFFF8000 as an int.
int flagsOf(const ifreq &request) {
    return static_cast<unsigned short>(request.ifr_flags);
}

// Fills one record from flags the caller has already read, asking the kernel for the hardware
// address and the IPv4 address. Each of these is optional: when its request fails, that field
// keeps what the caller's record held before. The name must come from the name cache, whose
// entries are 1 to 15 bytes long.
void fillRecord(const InterfaceSocket &socket, const std::string &name, int flags, OLIBNETIF &record) {
    std::memset(record.szName, 0, sizeof record.szName);
    std::memcpy(record.szName, name.data(), name.size());
    record.dwFlags = flags;
    record.nLink = (flags & IFF_RUNNING) != 0 ? OLIB_NETIF_LINK_UP : OLIB_NETIF_LINK_DOWN;
    ifreq request{};
    requestFor(name.c_str(), request);
    if (socket.query(SIOCGIFHWADDR, request) == 0)
        std::memcpy(record.rgbMac, request.ifr_hwaddr.sa_data, sizeof record.rgbMac);
    // The hardware address just received lies in the same union as the next answer, so the record
    // is built anew.
    requestFor(name.c_str(), request);
    if (socket.query(SIOCGIFADDR, request) == 0) {
        sockaddr_in address{};
        std::memcpy(&address, &request.ifr_addr, sizeof address);
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
            std::memset(record.szAddr, 0, sizeof record.szAddr);
            std::memcpy(record.szAddr, text, std::strlen(text));
        }
    }
}

} // namespace

// Interfaces that are up and not loopback are counted in the order of the cached names. With null
// records nothing is filled in, but the count still stops at capacity, so a capacity of 0 gives 0.
int enumerate(OLIBNETIF *records, int capacity) {
    if (capacity < 0) return fail(err::BadArgument);
    std::vector<std::string> names;
    {
        NameCache &cache = nameCache();
        std::lock_guard<std::mutex> guard(cache.lock);
        // An empty cache means "not read yet", so a read that failed or found no names is tried
        // again on the next call.
        if (cache.names.empty())
            if (Status s = readInterfaceNames(cache.names); !s.ok()) return fail(s);
        // Working on a copy lets the lock go before the socket requests begin.
        names = cache.names;
    }
    InterfaceSocket socket;
    if (!socket.ok()) return fail(err::SystemCallFailed);
    int found = 0;
    for (const std::string &name : names) {
        if (found >= capacity) break;
        ifreq request{};
        requestFor(name.c_str(), request);
        // The names may be older than the interfaces: one that has since gone fails this request
        // and is passed over without failing the whole call.
        if (socket.query(SIOCGIFFLAGS, request) != 0) continue;
        int flags = flagsOf(request);
        if ((flags & IFF_LOOPBACK) != 0 || (flags & IFF_UP) == 0) continue;
        if (records != nullptr) fillRecord(socket, name, flags, records[found]);
        ++found;
    }
    return found;
}

namespace {

// Asks the kernel for its interface list and walks it from the last entry to the first, taking the
// first one that is not loopback and yields a hardware address. Unlike enumerate it bypasses the
// name cache and accepts interfaces that are down. The record is written only on success, and then
// only its rgbMac.
int firstMac(OLIBNETIF *record) {
    if (record == nullptr) return fail(err::BadArgument);
    InterfaceSocket socket;
    if (!socket.ok()) return fail(err::SystemCallFailed);
    // Room for 32 entries of the kernel's own record size, walked with that size.
    std::vector<ifreq> entries(kListEntries);
    ifconf conf{};
    conf.ifc_len = static_cast<int>(entries.size() * sizeof(ifreq));
    conf.ifc_req = entries.data();
    if (socket.list(conf) != 0) return fail(err::SystemCallFailed);
    // The kernel replaces ifc_len with the number of bytes it filled, so three records' worth of
    // bytes gives a count of 3. The min keeps the walk inside the vector.
    size_t count = std::min(entries.size(), static_cast<size_t>(conf.ifc_len) / sizeof(ifreq));
    // The test compares i before lowering it, so the body sees count - 1 down to 0, and a count of
    // 0 skips the loop without wrapping.
    for (size_t i = count; i-- > 0;) {
        ifreq request{};
        // Copying one byte less than the field leaves the last byte of the zeroed record as the
        // NUL.
        std::memcpy(request.ifr_name, entries[i].ifr_name, IFNAMSIZ - 1);
        if (socket.query(SIOCGIFFLAGS, request) != 0 || (flagsOf(request) & IFF_LOOPBACK) != 0) continue;
        if (socket.query(SIOCGIFHWADDR, request) != 0) continue;
        std::memcpy(record->rgbMac, request.ifr_hwaddr.sa_data, sizeof record->rgbMac);
        return 0;
    }
    return fail(err::NotFound);
}

// Makes a record with the fixed name "eth0", an empty address and the link reported as up,
// whatever the interfaces really do; only the hardware address comes from the kernel. The result 1
// is the number of records made, as with enumerate.
int pseudoInterface(OLIBNETIF *record) {
    if (record == nullptr) return fail(err::BadArgument);
    {
        // A missing MAC is only logged: the record is still made, and the caller's codes stay.
        ErrorStateKeeper keep;
        if (OLIBNetGetFirstMac(record) != 0) ORVA_SYSLOG_ERR("%s: get mac addr error\n", "OLIBNetGetPsIf");
    }
    std::memset(record->szName, 0, sizeof record->szName);
    std::memcpy(record->szName, "eth0", 4);
    std::memset(record->szAddr, 0, sizeof record->szAddr);
    record->dwReserved = 0;
    record->nLink = OLIB_NETIF_LINK_UP;
    record->dwFlags = 0;
    std::memset(record->rgdwReserved, 0, sizeof record->rgdwReserved);
    return 1;
}

// The 0-or-1 requests report a failure through the error code as well.
int refuse(int code) {
    OLIBErrSet(code);
    return 0;
}

// The request must already carry the interface name; only the flags part of the union is replaced,
// and the kernel takes them as the full new set.
int writeFlags(const InterfaceSocket &socket, ifreq &request, int flags) {
    request.ifr_flags = static_cast<short>(flags);
    return socket.change(SIOCSIFFLAGS, request);
}

// A change of zero or more names the bits to set, a negative one the bits to clear. The current
// flags are read first so that the other bits survive the write.
int setFlags(const char *name, int change) {
    ifreq request{};
    if (!requestFor(name, request)) return refuse(err::BadArgument);
    InterfaceSocket socket;
    if (!socket.ok() || socket.query(SIOCGIFFLAGS, request) != 0) return refuse(err::SystemCallFailed);
    int flags = flagsOf(request);
    // With change -1 the unsigned subtraction gives 1, and flags 0x1043 become 0x1042. Subtracting
    // as unsigned also keeps the most negative int from overflowing, which a plain negation would
    // do.
    if (change >= 0)
        flags |= change;
    else
        flags &= ~static_cast<int>(0u - static_cast<unsigned>(change));
    return writeFlags(socket, request, flags) == 0 ? 1 : refuse(err::SystemCallFailed);
}

int restart(const char *name) {
    ifreq request{};
    if (!requestFor(name, request)) return refuse(err::BadArgument);
    InterfaceSocket socket;
    if (!socket.ok() || socket.query(SIOCGIFFLAGS, request) != 0) return refuse(err::SystemCallFailed);
    int flags = flagsOf(request);
    // An interface that is already down skips this step and is just brought up. Both writes start
    // from the flags read at the beginning, so the other bits return unchanged.
    if ((flags & IFF_UP) != 0 && writeFlags(socket, request, flags & ~IFF_UP) != 0)
        return refuse(err::SystemCallFailed);
    return writeFlags(socket, request, flags | IFF_UP) == 0 ? 1 : refuse(err::SystemCallFailed);
}

// The address is stored as it comes, so it must already be in network byte order; takeAddress
// hands it back in the same order.
void putAddress(ifreq &request, uint32_t address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = address;
    std::memcpy(&request.ifr_addr, &in, sizeof in);
}

uint32_t takeAddress(const ifreq &request) {
    sockaddr_in in{};
    std::memcpy(&in, &request.ifr_addr, sizeof in);
    return in.sin_addr.s_addr;
}

int getAddress(const char *name, uint32_t *address, uint32_t *netmask) {
    ifreq request{};
    if (address == nullptr || netmask == nullptr || !requestFor(name, request))
        return refuse(err::BadArgument);
    InterfaceSocket socket;
    if (!socket.ok() || socket.query(SIOCGIFADDR, request) != 0) return refuse(err::SystemCallFailed);
    uint32_t gotAddress = takeAddress(request);
    // Both results are written only after the second request succeeds, so a failure leaves the
    // caller's variables untouched.
    requestFor(name, request);
    if (socket.query(SIOCGIFNETMASK, request) != 0) return refuse(err::SystemCallFailed);
    *address = gotAddress;
    *netmask = takeAddress(request);
    return 1;
}

// The address goes first because Linux picks a default netmask whenever it sets a new address,
// which would overwrite one set earlier. If the netmask request fails, the result is 0 although
// the new address is already in place.
int setAddress(const char *name, uint32_t address, uint32_t netmask) {
    ifreq request{};
    if (!requestFor(name, request)) return refuse(err::BadArgument);
    InterfaceSocket socket;
    if (!socket.ok()) return refuse(err::SystemCallFailed);
    putAddress(request, address);
    // An address the interface already has still gets the netmask.
    if (socket.change(SIOCSIFADDR, request) != 0 && errno != EEXIST) return refuse(err::SystemCallFailed);
    requestFor(name, request);
    putAddress(request, netmask);
    return socket.change(SIOCSIFNETMASK, request) == 0 ? 1 : refuse(err::SystemCallFailed);
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API int OLIBNetEnumIf(POLIBNETIF records, int capacity) {
    return ORVA_C_EDGE(-1, orva::enumerate(records, capacity));
}

ORVA_API int OLIBNetGetPsIf(POLIBNETIF record) {
    return ORVA_C_EDGE(-1, orva::pseudoInterface(record));
}

ORVA_API int OLIBNetGetPseudoIf(POLIBNETIF record) {
    return ORVA_C_EDGE(-1, orva::pseudoInterface(record));
}

ORVA_API int OLIBNetGetFirstMac(POLIBNETIF record) {
    return ORVA_C_EDGE(-1, orva::firstMac(record));
}

ORVA_API int OLIBNetGetIfAddr(const char *name, uint32_t *address, uint32_t *netmask) {
    return ORVA_C_EDGE(0, orva::getAddress(name, address, netmask));
}

ORVA_API int OLIBNetSetIfAddr(const char *name, uint32_t address, uint32_t netmask) {
    return ORVA_C_EDGE(0, orva::setAddress(name, address, netmask));
}

ORVA_API int OLIBNetSetIfFlags(const char *name, int change) {
    return ORVA_C_EDGE(0, orva::setFlags(name, change));
}

ORVA_API int OLIBNetIfUp(const char *name) {
    return ORVA_C_EDGE(0, orva::setFlags(name, IFF_UP));
}

// The minus sign selects the clearing branch of setFlags, so only IFF_UP is removed.
ORVA_API int OLIBNetIfDown(const char *name) {
    return ORVA_C_EDGE(0, orva::setFlags(name, -IFF_UP));
}

ORVA_API int OLIBNetRestartIf(const char *name) {
    return ORVA_C_EDGE(0, orva::restart(name));
}

ORVA_API int OLIBNetIfAvailable(void) {
    return 1;
}

} // extern "C"
