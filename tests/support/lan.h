// The LAN around a test: tools and neighbours for the interface, gateway, DHCP, host-name and MTU
// code. The tools at their rooted paths:
// - "/sbin/ifconfig", "/sbin/route" and "/bin/ping" log their command lines and run Debian's
//   net-tools and iputils, but only inside a network namespace of the test's own; in the machine's
//   namespace they refuse (a state failure, exit status 97) and change nothing;
// - "/sbin/dhcpcd" is a stand-in (no Debian client writes the key=value info file the system
//   reads): it writes "/etc/dhcpc/dhcpcd-<interface>.info" with what offer() gave and, when started
//   with -n, a pid file naming the process the test chose; started with -n it checks that no pid
//   file of an earlier client is left;
// - "/usr/bin/killall" only logs (by name it would reach the machine's processes), "/bin/ps" lists
//   no process; grep, sh, touch and a guarded mv are linked into the root.
// The interfaces (call these inside inChild(true, ...)): "eth0" as one end of a veth pair whose
// other end is another host in a second namespace, as a tap device with a link speed set, or as an
// ifb device, whose driver has no link settings.
#pragma once

#include <string>
#include <sys/types.h>

#include "sandbox.h"

namespace orva::test {

class Lan {
  public:
    explicit Lan(const Sandbox &sandbox);
    ~Lan();
    Lan(const Lan &) = delete;
    Lan &operator=(const Lan &) = delete;

    // eth0 up at address (with prefix) and, in a namespace of its own, the other host at
    // peerAddress on the far end; lo up.
    void eth0WithPeer(const std::string &address = "192.0.2.1/24",
                      const std::string &peerAddress = "192.0.2.2/24");
    // eth0 as a tap device whose link reports speed (Mbit/s) and full duplex; speed 0 makes no
    // link-settings request and leaves the link as the driver brings it up.
    void tapEth0(int speed);
    // eth0 as an ifb device.
    void ifbEth0();
    // Whether link-settings requests reach the kernel: a user-mode emulator of another architecture
    // (the cross builds' tests) answers them with ENOSYS.
    static bool linkSettingsReachKernel();
    // The root's "/proc/net/dev" and "/proc/net/route" as this namespace has them now.
    void takeProcFiles() const;

    // What the dhcpcd stand-in answers: the info file's content, the pid its pid file names (0:
    // none written) and its exit status.
    void offer(const std::string &info, pid_t pid = 0, int status = 0) const;

    // "ip -4 route" and "ip -4 -o addr show dev eth0" of this namespace.
    static std::string routes();
    static std::string eth0Addresses();
    // SIOCGIFMTU of an interface; -1 when it cannot be read.
    static int mtu(const std::string &name);

  private:
    const Sandbox &sandbox_;
    pid_t peer_ = -1;
    int peerHold_ = -1;
};

} // namespace orva::test
