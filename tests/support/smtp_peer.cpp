/*
 * Runs Python SMTP servers as child processes and reads back what they received, with numbered
 * sandbox files as the only channel between them. The factories real and scripted each hand an
 * argv to the private constructor, which adds the file paths, forks and waits for the server's
 * ready file. The servers write under a ".part" name and rename afterwards, so received() and
 * count() find only finished files. The decoding functions need no server: they pass bytes to
 * short Python programs through a temporary file.
 */
#include "smtp_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/shell.h"

namespace orva::test {
namespace {

// Messages are numbered across all connections. authenticate stores the login in the session and
// handle_DATA reads it from there, with "None" for a client that did not log in. The ready file is
// created only after controller.start() has returned, so its presence means that port 25 accepts
// connections. The main thread then sleeps until a signal ends the server.
constexpr char kRealServer[] = R"PY(
import os, signal, sys, warnings
warnings.simplefilter("ignore")
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword
prefix, ready, user, password = sys.argv[1:5]
count = 0
class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        count += 1
        head = "FROM %s\nTO %s\nAUTH %s\n\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos),
                                              getattr(session, "orva_login", b"None").decode())
        with open("%s.%d.part" % (prefix, count), "wb") as f:
            f.write(head.encode() + envelope.original_content)
        os.rename("%s.%d.part" % (prefix, count), "%s.%d" % (prefix, count))
        return "250 OK"
def authenticate(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == user.encode() and data.password == password.encode()
    if ok:
        session.orva_login = data.login
    return AuthResult(success=ok, handled=False)
controller = Controller(Handler(), hostname="127.0.0.1", port=25, authenticator=authenticate,
                        auth_require_tls=False)
controller.start()
open(ready, "w").close()
signal.sigwait([signal.SIGTERM, signal.SIGINT])
controller.stop()
)PY";

// Connections are served one at a time, each with a fresh copy of the script. answer() uses up one
// item and says whether to go on. For "220 a", "250 b", "354 c", "250 d" the greeting is "220 a",
// HELO gets "250 b", DATA gets "354 c", and everything up to the lone dot gets "250 d". After any
// other reply to DATA, the lines that follow count as commands. Once the items run out the server
// only reads until the client closes, and the file appears after that.
constexpr char kScriptedServer[] = R"PY(
import os, socket, sys
prefix, ready = sys.argv[1:3]
script = [s.encode("latin-1").decode("unicode_escape").encode("latin-1") for s in sys.argv[3:]]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 25))
server.listen(8)
open(ready, "w").close()
count = 0
while True:
    conn, _ = server.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    count += 1
    got = bytearray()
    items = list(script)
    def answer():
        if not items:
            return True
        item = items.pop(0)
        if item.startswith(b"@silent"):
            items.clear()
            return True
        if item.startswith(b"@close:"):
            conn.sendall(item[7:])
            return False
        if item.startswith(b"@bytes:"):
            for b in item[7:] + b"\r\n":
                conn.send(bytes([b]))
            return True
        conn.sendall(item + b"\r\n")
        return True
    # A client that closes after its last command resets the connection: what came is kept.
    try:
        alive = answer()
        pending = bytearray()
        in_data = False
        while alive:
            chunk = conn.recv(4096)
            if not chunk:
                break
            got += chunk
            pending += chunk
            while alive:
                if in_data:
                    end = pending.find(b"\r\n.\r\n")
                    if end < 0:
                        break
                    pending = pending[end + 5:]
                    in_data = False
                else:
                    end = pending.find(b"\n")
                    if end < 0:
                        break
                    line = bytes(pending[:end + 1])
                    pending = pending[end + 1:]
                    in_data = line.upper().startswith(b"DATA") and items and items[0].startswith(b"354")
                alive = answer()
        if alive:
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                got += chunk
    except OSError:
        pass
    conn.close()
    with open("%s.%d.part" % (prefix, count), "wb") as f:
        f.write(got)
    os.rename("%s.%d.part" % (prefix, count), "%s.%d" % (prefix, count))
)PY";

// Binary mode keeps the CR LF pairs as they came. A file that cannot be opened gives "".
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The input travels in a file because a command-line argument cannot hold a NUL byte. The program
// finds the file's path in sys.argv[1], and its exit status is not looked at here.
std::string python(const std::string &program, const std::string &input) {
    const char *root = std::getenv("ORVA_ROOT");
    // mkstemp overwrites the six X in place, so the name has to live in a mutable string.
    std::string pattern = std::string(root != nullptr ? root : ".") + "/smtp-decode-XXXXXX";
    char *path = pattern.data();
    int fd = ::mkstemp(path);
    if (fd < 0) return "<error: mkstemp>";
    (void)!::write(fd, input.data(), input.size());
    ::close(fd);
    ShellOutput out = captureShell("/usr/bin/python3 -c " + shellQuote(program) + " " + shellQuote(path));
    ::unlink(path);
    return out.output;
}

} // namespace

SmtpPeer::SmtpPeer(const Sandbox &sandbox, std::vector<std::string> argv) : sandbox_(&sandbox) {
    prefix_ = sandbox.path("/smtp-peer/message");
    sandbox.mkdir("/smtp-peer");
    const std::string ready = sandbox.path("/smtp-peer/ready");
    // What an earlier server of the same sandbox left must not pass for this one's.
    ::unlink(ready.c_str());
    // Numbering starts at 1 without gaps, so the first missing number ends the cleanup.
    for (int n = 1; ::unlink((prefix_ + "." + std::to_string(n)).c_str()) == 0; ++n) {
    }
    // Index 3 is just behind the program text. Python makes "-c" its sys.argv[0], so prefix and
    // ready become sys.argv[1] and [2], with the login or the script items after them.
    argv.insert(argv.begin() + 3, {prefix_, ready});
    // These pointers refer to the strings in argv, which must not change before the fork. execv
    // needs the closing null.
    std::vector<char *> args;
    for (std::string &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    // Polls every 10 ms for up to 20 seconds. The waitpid inside notices a server that died early,
    // for example when execv failed and the child exited with 127, so the loop need not run out
    // the time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(ready.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process is already reaped, so the destructor must not signal its number.
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(::access(ready.c_str(), F_OK), 0) << "the SMTP server did not start";
}

SmtpPeer SmtpPeer::real(const Sandbox &sandbox, const std::string &user, const std::string &password) {
    return SmtpPeer(sandbox, {"/usr/bin/python3", "-c", kRealServer, user, password});
}

SmtpPeer SmtpPeer::scripted(const Sandbox &sandbox, const std::vector<std::string> &script) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kScriptedServer};
    argv.insert(argv.end(), script.begin(), script.end());
    return SmtpPeer(sandbox, argv);
}

// The source gives up the process id, so that its destructor does not stop the server the new
// object now owns.
SmtpPeer::SmtpPeer(SmtpPeer &&other) noexcept
    : sandbox_(other.sandbox_), pid_(std::exchange(other.pid_, -1)), prefix_(std::move(other.prefix_)) {}

SmtpPeer::~SmtpPeer() {
    // Also covers a failed fork: kill with -1 would signal every process the test is allowed to
    // reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
}

std::string SmtpPeer::received(int n, double seconds) const {
    const std::string path = prefix_ + "." + std::to_string(n);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The file is looked for before the clock, so even a wait of 0 seconds returns a message that
    // is already there.
    while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return std::string();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return slurp(path);
}

int SmtpPeer::count() const {
    int n = 0;
    // Counts up to the first missing number, which relies on the servers numbering without gaps.
    while (::access((prefix_ + "." + std::to_string(n + 1)).c_str(), F_OK) == 0)
        ++n;
    return n;
}

std::string decodeIso2022Jp(const std::string &bytes) {
    // A decoding error is caught and printed as text, so the caller can compare it like any other
    // result.
    return python("import sys\n"
                  "data = open(sys.argv[1], 'rb').read()\n"
                  "try:\n"
                  "    sys.stdout.buffer.write(data.decode('iso2022_jp').encode())\n"
                  "except Exception as e:\n"
                  "    print('<error: %s>' % e, end='')\n",
                  bytes);
}

// The value must be pure ASCII: a raw byte above 127 raises an exception before anything is
// written.
std::string decodeHeader(const std::string &value) {
    return python("import sys\n"
                  "from email.header import decode_header, make_header\n"
                  "text = open(sys.argv[1], 'rb').read().decode('ascii')\n"
                  "sys.stdout.buffer.write(str(make_header(decode_header(text))).encode())\n",
                  value);
}

std::vector<std::string> headerNames(const std::string &message) {
    const std::string names =
        python("import sys, email, email.policy\n"
               "data = open(sys.argv[1], 'rb').read()\n"
               "message = email.message_from_bytes(data, policy=email.policy.compat32)\n"
               "sys.stdout.write(''.join(name + '\\n' for name in message.keys()))\n",
               message);
    std::vector<std::string> out;
    // Each name ends with a line feed. "From\nTo\n" gives "From" from 0 to 4 and "To" from 5 to 7,
    // then start is 8, the size, and the loop ends.
    for (size_t start = 0, end; start < names.size(); start = end + 1) {
        end = names.find('\n', start);
        if (end == std::string::npos) end = names.size();
        out.push_back(names.substr(start, end - start));
    }
    return out;
}

} // namespace orva::test
