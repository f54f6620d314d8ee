/*
 * Gives a sandbox its network tools and the calling process its interfaces. The constructor
 * installs the tools, one of the three eth0 builders then makes the interface, and takeProcFiles()
 * copies the kernel's tables into the root, so it belongs after the last address or route change.
 * The builders and the readers of routes, addresses and MTU act on whatever namespace the process
 * is in, so they need to run in the same one. offer() reaches the dhcpcd script only through
 * files, which the script reads each time it runs.
 */
#include "lan.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/shell.h"
#include "netns.h"
#include "platform/netif.h"

namespace orva::test {

namespace {

// The state a real network tool may be run in: a network namespace other than the machine's.
constexpr const char *kPrivateNamespace =
    "[ \"$(readlink /proc/self/ns/net)\" != \"$(readlink /proc/1/ns/net)\" ]";

// Without an info file from offer() the script copies nothing and leaves any earlier info file as
// it is. A missing status file counts as exit status 0. The pid file is copied for -n alone, so
// other modes never make a client look started.
constexpr const char *kDhcpcdBody = R"SH(mode=$1
ifname=$2
mkdir -p "$ORVA_ROOT/etc/dhcpc"
if [ -f "$dir/dhcpcd.info" ]; then cp "$dir/dhcpcd.info" "$ORVA_ROOT/etc/dhcpc/dhcpcd-$ifname.info"; fi
if [ "$mode" = -n ] && [ -f "$dir/dhcpcd.pid" ]; then cp "$dir/dhcpcd.pid" "$ORVA_ROOT/etc/dhcpc/dhcpcd-$ifname.pid"; fi
exit "$(cat "$dir/dhcpcd.status" 2>/dev/null || echo 0)"
)SH";

// Reads to the end of the stream and not by file size, because files under /proc report a size of
// 0. A path that cannot be opened gives an empty string.
std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string output(const std::string &command) {
    // Error output is merged in, so a failed command shows its own message in the test's failure.
    // The expectation does not stop the caller: the text comes back either way.
    const ShellOutput out = captureShell(command + " 2>&1");
    EXPECT_TRUE(out.succeeded()) << command << ": " << out.output;
    return out.output;
}

// A netmask in network order: ones from the top bit down, then zeros.
bool isPrefixMask(uint32_t networkOrder) {
    const uint32_t mask = ntohl(networkOrder);
    // The result is non-zero when some one bit sits directly below a zero bit. 0xFFFFFF00 gives
    // 0xFFFFFF00 & 0x0000007F = 0 and passes; 0x00FFFFFF gives 0x00800000 and does not.
    return (mask & (~mask >> 1)) == 0;
}

// The kernel writes the route table's addresses as numbers in its own byte order. Under user-mode
// emulation of the other byte order (the s390x tests on this machine) that is not this process's
// order: the copy is turned into the table a kernel of this process's byte order writes, judged by
// the netmasks, which read as masks only in the kernel's order.
std::string routeTableInOwnOrder(const std::string &table) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(table);
    std::string header, line;
    std::getline(in, header);
    bool swap = false;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            fields.push_back(word);
        if (fields.size() >= 8) {
            const uint32_t mask = static_cast<uint32_t>(std::stoul(fields[7], nullptr, 16));
            if (!isPrefixMask(mask) && isPrefixMask(__builtin_bswap32(mask))) swap = true;
        }
        rows.push_back(fields);
    }
    // In the common case the kernel's text is handed on byte for byte; only a swapped table is
    // rebuilt, with single tabs between its fields.
    if (!swap) return table;
    std::string out = header + "\n";
    for (auto &fields : rows) {
        // Destination, gateway and mask, counted from 0. The other columns are plain numbers or
        // names and must not be swapped.
        for (size_t i : {1u, 2u, 7u}) {
            if (i >= fields.size()) continue;
            char text[9];
            std::snprintf(text, sizeof text, "%08X",
                          __builtin_bswap32(static_cast<uint32_t>(std::stoul(fields[i], nullptr, 16))));
            fields[i] = text;
        }
        for (size_t i = 0; i < fields.size(); ++i)
            out += (i == 0 ? "" : "\t") + fields[i];
        out += "\n";
    }
    return out;
}

} // namespace

Lan::Lan(const Sandbox &sandbox) : sandbox_(sandbox) {
    // Each real tool, with the options the appliance passes it.
    struct RealTool {
        const char *at;
        const char *host;
        const char *options;
    };
    const RealTool realTools[] = {{"/sbin/ifconfig", "/usr/sbin/ifconfig", ""},
                                  {"/sbin/route", "/usr/sbin/route", ""},
                                  {"/bin/ping", "/usr/bin/ping", "-c|-w"}};
    for (const RealTool &tool : realTools) {
        const std::string path(tool.at);
        // The tool's name is the last part of its path: "/sbin/ifconfig" gives "ifconfig".
        sandbox.install(FakeTool(path.substr(path.rfind('/') + 1))
                            .at(path)
                            .expects("a network namespace of the test's own", kPrivateNamespace)
                            .expects("no operand taken for an option", takesOnlyOptions(tool.options))
                            .execs(tool.host));
    }
    sandbox.install(FakeTool("dhcpcd")
                        .at("/sbin/dhcpcd")
                        .expects("no operand taken for an option", takesOnlyOptions("-n|-T|-t"))
                        .expects("no pid file of an earlier client",
                                 "[ \"$1\" != -n ] || [ ! -e \"$ORVA_ROOT/etc/dhcpc/dhcpcd-$2.pid\" ]")
                        .runs(kDhcpcdBody));
    sandbox.install(FakeTool("killall").at("/usr/bin/killall"));
    sandbox.install(FakeTool("ps").at("/bin/ps").prints("  PID TTY      STAT   TIME COMMAND\n"));
    sandbox.linkHostTools({"sh", "grep", "touch"});
    sandbox.linkGuardedTools({"mv"});
}

// Closing the write end comes first: it ends the read the other host is blocked in, and the child
// exits. Waiting before closing would never return. Without a peer, peer_ is not positive and
// there is nothing to end.
Lan::~Lan() {
    if (peer_ > 0) {
        ::close(peerHold_);
        int status = 0;
        ::waitpid(peer_, &status, 0);
    }
}

void Lan::eth0WithPeer(const std::string &address, const std::string &peerAddress) {
    // The other host: a child in a network namespace of its own that lives until the pipe closes.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    std::fflush(nullptr);
    peer_ = ::fork();
    ASSERT_GE(peer_, 0);
    if (peer_ == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // The byte is sent only after unshare() has returned. Until then /proc/<pid>/ns/net still
        // names the parent's namespace, and the commands below would configure the wrong side.
        char byte = ::unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // Stored ahead of the remaining assertions, which return from this function on failure: the
    // destructor needs it to end the child.
    peerHold_ = hold[1];
    char byte = 0;
    // If the child dies before it reports, this read sees the end of the pipe and returns 0, since
    // the parent has closed its own write end.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y') << "the other host got no namespace";
    const std::string peer = std::to_string(peer_);
    const std::string inPeer = "nsenter --net=/proc/" + peer + "/ns/net ";
    runOrFail("ip link set lo up");
    // The far end is created directly inside the other namespace, so peer0 never appears in this
    // one.
    runOrFail("ip link add eth0 type veth peer name peer0 netns " + peer);
    runOrFail(inPeer + "ip link set lo up");
    runOrFail(inPeer + "ip addr add " + peerAddress + " dev peer0");
    runOrFail(inPeer + "ip link set peer0 up");
    runOrFail("ip addr add " + address + " dev eth0");
    runOrFail("ip link set eth0 up");
}

void Lan::tapEth0(int speed) {
    runOrFail("ip link set lo up");
    runOrFail("ip tuntap add dev eth0 mode tap");
    runOrFail("ip link set eth0 up");
    if (speed == 0) return;
    ethtool_cmd command{};
    command.cmd = ETHTOOL_SSET;
    // The structure keeps the speed as two 16-bit halves, which this helper fills; writing the
    // speed field alone would cut values above 65535.
    ethtool_cmd_speed_set(&command, static_cast<unsigned>(speed));
    command.duplex = DUPLEX_FULL;
    ifreq request{};
    std::strcpy(request.ifr_name, "eth0");
    // The request carries only a pointer, so command has to outlive the change() call below.
    request.ifr_data = reinterpret_cast<char *>(&command);
    platform::InterfaceSocket socket;
    ASSERT_EQ(socket.change(SIOCETHTOOL, request), 0) << "ETHTOOL_SSET: " << std::strerror(errno);
}

bool Lan::linkSettingsReachKernel() {
    ethtool_cmd command{};
    command.cmd = ETHTOOL_GSET;
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    request.ifr_data = reinterpret_cast<char *>(&command);
    platform::InterfaceSocket socket;
    // Any answer but ENOSYS proves that the request arrived, even a refusal by the loopback
    // driver.
    return socket.query(SIOCETHTOOL, request) == 0 || errno != ENOSYS;
}

void Lan::ifbEth0() {
    runOrFail("ip link set lo up");
    runOrFail("ip link add eth0 type ifb");
    runOrFail("ip link set eth0 up");
}

void Lan::takeProcFiles() const {
    // Through /proc/self the tables are those of this process's own namespace. The copies are
    // snapshots and do not follow later changes.
    sandbox_.write("/proc/net/dev", readWhole("/proc/self/net/dev"));
    sandbox_.write("/proc/net/route", routeTableInOwnOrder(readWhole("/proc/self/net/route")));
}

void Lan::offer(const std::string &info, pid_t pid, int status) const {
    sandbox_.write("/.fakebin/dhcpcd.info", info);
    if (pid > 0) sandbox_.write("/.fakebin/dhcpcd.pid", std::to_string(pid) + "\n");
    sandbox_.write("/.fakebin/dhcpcd.status", std::to_string(status) + "\n");
}

std::string Lan::routes() {
    return output("ip -4 route");
}

std::string Lan::eth0Addresses() {
    return output("ip -4 -o addr show dev eth0");
}

int Lan::mtu(const std::string &name) {
    platform::InterfaceSocket socket;
    ifreq request{};
    // Names are cut to 15 characters; the zeroed request supplies the terminating null.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (!socket.ok() || socket.query(SIOCGIFMTU, request) != 0) return -1;
    return request.ifr_mtu;
}

} // namespace orva::test
