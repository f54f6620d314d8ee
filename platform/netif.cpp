/*
 * Passes interface requests to the kernel over a datagram socket, and holds back changing ones in
 * the sandbox unless the process has a network namespace of its own. Reads go straight to ioctl; a
 * sandboxed change first compares this process's namespace with the machine's, both looked up in
 * /proc, and traces whether it was sent or refused. A namespace that cannot be determined leads to
 * refusal.
 */
#include "platform/netif.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <linux/sockios.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/root.h"
#include "base/status.h"
#include "platform/trace.h"

namespace orva::platform {

namespace {

using NamespaceId = std::pair<dev_t, ino_t>;

std::optional<NamespaceId> networkNamespaceOf(const std::string &pid) {
    struct stat st {};
    // stat follows the link to the namespace itself, so two processes share one exactly when
    // device and inode both match.
    if (::stat(("/proc/" + pid + "/ns/net").c_str(), &st) != 0) return std::nullopt;
    return NamespaceId{st.st_dev, st.st_ino};
}

pid_t parentOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
    return -1;
}

std::optional<NamespaceId> machineNetworkNamespace() {
    if (auto first = networkNamespaceOf("1")) return first;
    std::optional<NamespaceId> outermost;
    // Each readable ancestor overwrites the one before, so the last kept is the outermost; pid 1
    // or parentOf's -1 ends the walk.
    for (pid_t pid = ::getppid(); pid > 1; pid = parentOf(pid))
        if (auto ns = networkNamespaceOf(std::to_string(pid))) outermost = ns;
    return outermost;
}

const char *requestName(unsigned long code) {
    switch (code) {
    case SIOCSIFFLAGS:
        return "SIOCSIFFLAGS";
    case SIOCSIFADDR:
        return "SIOCSIFADDR";
    case SIOCSIFNETMASK:
        return "SIOCSIFNETMASK";
    case SIOCETHTOOL:
        return "SIOCETHTOOL";
    default:
        return "request";
    }
}

} // namespace

bool inPrivateNetworkNamespace() {
    // A PPid that std::stol cannot parse throws, and that too must end as false.
    try {
        auto self = networkNamespaceOf("self");
        auto machine = machineNetworkNamespace();
        return self && machine && *self != *machine;
    } catch (...) {
        return false;
    }
}

InterfaceSocket::InterfaceSocket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

int InterfaceSocket::query(unsigned long code, ifreq &request) const {
    return ::ioctl(fd_.get(), code, &request) == 0 ? 0 : -1;
}

int InterfaceSocket::list(ifconf &conf) const {
    return ::ioctl(fd_.get(), SIOCGIFCONF, &conf) == 0 ? 0 : -1;
}

int InterfaceSocket::change(unsigned long code, ifreq &request) const {
    if (inSandbox()) {
        // A name that fills all IFNAMSIZ bytes has no NUL, so the length is bounded.
        std::string name(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
        if (!inPrivateNetworkNamespace()) {
            trace(std::string("netif ") + requestName(code) + " " + name + " refused");
            errno = EPERM;
            return -1;
        }
        trace(std::string("netif ") + requestName(code) + " " + name + " sent");
    }
    return ::ioctl(fd_.get(), code, &request) == 0 ? 0 : -1;
}

} // namespace orva::platform
