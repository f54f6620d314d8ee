// The SMTP reply reader over a socket pair: whatever a server sends, the reader ends (the stream
// ends after the input), keeps its line inside the reply buffer and answers 0, -4, -1 or a code.
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "sdk/orvasmtp/smtp_internal.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)scratchDir();
    if (size < 1 || size > 60000) return 0;
    static const int kExpected[] = {0, 220, 250, 334, 235, 354};
    const int expected = kExpected[data[0] % 6];
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    int sndbuf = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    check(::write(fds[1], data + 1, size - 1) == static_cast<ssize_t>(size - 1));
    ::close(fds[1]);
    for (int reply = 0; reply != -4;) {
        reply = orva::smtp::SMTPIReadReply(expected, fds[0]);
        check(reply == 0 || reply == -4 || reply == -1 || reply > 0);
        if (reply != 0 && reply != -4) break;
    }
    ::close(fds[0]);
    return 0;
}
