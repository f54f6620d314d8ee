// Whether a TCP service answers: a non-blocking connect bounded by a time-out.
#include <orva/service.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/status.h"
#include "lib/orvamisc/checks.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

// Waits until the connection attempt is decided or the time is up. poll, unlike select, has no
// limit on the descriptor's number.
bool waitDecided(int fd, int seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) left = 0;
        struct pollfd p = {fd, POLLIN | POLLOUT | POLLPRI, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// A socket becomes ready also when the peer refuses; only its pending error tells the two apart.
bool connectedWithoutError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

int canConnect(const char *address, int port, int seconds) {
    if (address == nullptr || port <= 0 || port > 65535) return 0;
    in_addr_t ip = ::inet_addr(address);
    if (ip == INADDR_NONE) return 0;
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return 0;
    int flags = ::fcntl(sock.get(), F_GETFL);
    if (flags < 0 || ::fcntl(sock.get(), F_SETFL, flags | O_NONBLOCK) < 0) return 0;

    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = ip;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0) return 1;
    if (errno != EINPROGRESS) return 0;
    // A whole day is more than any caller means; it keeps the deadline's arithmetic in range.
    const int wait = seconds < 0 ? 0 : (seconds > 86400 ? 86400 : seconds);
    return waitDecided(sock.get(), wait) && connectedWithoutError(sock.get()) ? 1 : 0;
}

} // namespace orva

extern "C" ORVA_API int BlOLIBNetCanConnect(const char *address, int port, int seconds) {
    return ORVA_C_EDGE(0, orva::canConnect(address, port, seconds));
}
