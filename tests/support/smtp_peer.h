// SMTP servers for the mail tests, on 127.0.0.1:25 inside the test's own network namespace (run
// the test body through inChild(true, ...)): the real Debian aiosmtpd with AUTH LOGIN allowed, and
// a scripted server for what a real one seldom does (error replies, "250-" runs, silence, a close
// in mid-reply, a byte at a time, overlong lines). Both stop when the object goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "sandbox.h"

namespace orva::test {

class SmtpPeer {
  public:
    // aiosmtpd accepting the login user/password. Each message it takes is stored in the sandbox:
    // "FROM <sender>", "TO <recipients>", "AUTH <login or None>", an empty line, then the data.
    static SmtpPeer real(const Sandbox &sandbox, const std::string &user, const std::string &password);
    // A server that answers each connection from the script: the greeting first, then one item per
    // command line (a whole mail after DATA's reply counts as one). An item is sent with CR LF added;
    // "\r\n" inside it is a line end. "@bytes:TEXT" sends TEXT a byte at a time, "@close:TEXT" sends
    // TEXT without a line end and closes, "@silent" answers nothing more. Every byte received is
    // kept per connection.
    static SmtpPeer scripted(const Sandbox &sandbox, const std::vector<std::string> &script);

    SmtpPeer(SmtpPeer &&other) noexcept;
    SmtpPeer(const SmtpPeer &) = delete;
    SmtpPeer &operator=(const SmtpPeer &) = delete;
    ~SmtpPeer();

    // The n-th message (real) or connection (scripted), counted from 1, once it is complete; waits
    // for it up to seconds. "" when it did not come.
    std::string received(int n, double seconds = 10) const;
    // How many are there now.
    int count() const;

  private:
    SmtpPeer(const Sandbox &sandbox, std::vector<std::string> argv);
    const Sandbox *sandbox_ = nullptr;
    pid_t pid_ = -1;
    std::string prefix_;
};

// Decodes ISO-2022-JP bytes with Python's codec into UTF-8; "<error: ...>" when they do not decode.
std::string decodeIso2022Jp(const std::string &bytes);
// The subject of an RFC 2047 header value decoded with Python's email.header, in UTF-8.
std::string decodeHeader(const std::string &value);
// The names of the header fields of a mail's data (as DATA carried it), in order, as Python's email
// parser reads them: a bare CR ends a header line for it as a CR LF does.
std::vector<std::string> headerNames(const std::string &message);

} // namespace orva::test
