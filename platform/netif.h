// The kernel's network-interface requests. On the appliance (ORVA_ROOT unset) each is the real
// socket request. In a simulated appliance the reading requests are real too, while a request that
// changes an interface is only made when this process runs in a network namespace of its own (a
// test's veth pairs); in the machine's own namespace it is refused and recorded in the trace.
#pragma once

#include <net/if.h>

#include "base/fd.h"

namespace orva::platform {

// A datagram socket for interface requests, closed when the owner goes.
class InterfaceSocket {
  public:
    InterfaceSocket();
    InterfaceSocket(const InterfaceSocket &) = delete;
    InterfaceSocket &operator=(const InterfaceSocket &) = delete;

    bool ok() const { return fd_.ok(); }
    // A reading request (SIOCGIFFLAGS, SIOCGIFADDR, ...): 0, or -1 with errno.
    int query(unsigned long code, ifreq &request) const;
    // SIOCGIFCONF: 0, or -1 with errno.
    int list(ifconf &conf) const;
    // A changing request (SIOCSIFFLAGS, SIOCSIFADDR, SIOCSIFNETMASK): 0, or -1 with errno (EPERM
    // when refused in a simulated appliance).
    int change(unsigned long code, ifreq &request) const;

  private:
    UniqueFd fd_;
};

// True when this process's network namespace differs from the machine's: that of pid 1, or where
// pid 1 cannot be inspected, that of the outermost ancestor that can. Unknown counts as false.
bool inPrivateNetworkNamespace();

} // namespace orva::platform
