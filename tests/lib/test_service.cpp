// Service, connection and file-system helpers: real listeners on loopback, a real tmpfs in a
// private mount namespace, fake du, net and ps tools, and settings files in the sandbox.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/service.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;
using test::SandboxTest;
using test::splitLines;
using test::takesOnlyOptions;

// Set before a call to see whether the call touches the error code: tests expect it back after
// success and another code after failure.
constexpr int kSentinelCode = 0x3300;

// Runs body in a forked child and returns the two numbers it answers: the service limit is read
// once per process, so each setting needs a process of its own.
std::pair<long long, long long> inFreshProcess(const std::function<std::pair<long long, long long>()> &body) {
    // Carries the answer from the child to the parent. A failed check inside the child would be
    // recorded only in the child's copy of the test state, so bodies return numbers and the parent
    // does the checking.
    int channel[2];
    if (::pipe(channel) != 0) std::abort();
    pid_t child = ::fork();
    // The child leaves through _exit, which runs no destructors and no exit handlers. The fixture
    // and its sandbox are copies of the parent's, and cleaning them up must stay the parent's
    // task.
    if (child == 0) {
        ::close(channel[0]);
        std::pair<long long, long long> answer = body();
        long long out[2] = {answer.first, answer.second};
        ::_exit(::write(channel[1], out, sizeof out) == sizeof out ? 0 : 1);
    }
    ::close(channel[1]);
    // The pair -99, -99 reports a child that gave no proper answer. Bodies use -2, -3 and -98 for
    // their own trouble, so the cases can be told apart.
    long long in[2] = {-99, -99};
    // The parent has closed its own write end by now. Otherwise a child that died without writing
    // would leave this read waiting for ever instead of returning 0.
    ssize_t got = ::read(channel[0], in, sizeof in);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof in || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-99, -99};
    return {in[0], in[1]};
}

// Imitates one line of ps output: process number, terminal, state, time and command.
std::string psLine(int pid, const std::string &command) {
    return "  " + std::to_string(pid) + " ?        S      0:00 " + command + "\n";
}

class ServiceTest : public SandboxTest {
  protected:
    void SetUp() override { sandbox.linkHostTools({"grep"}); }
    // Locks are held by the process, which runs several tests, so they are closed here and cannot
    // reach into the next one.
    void TearDown() override { OLIBFileLockCloseAll(); }

    std::string syslog() const { return sandbox.read("/.platform/syslog"); }

    // Fakes a ps whose listing has the given number of lines for each daemon, with process numbers
    // counted up from 1000 so that none repeats.
    void listProcesses(int smbd, int afpd, int ftpd) const {
        std::string listing;
        int pid = 1000;
        for (int i = 0; i < smbd; ++i)
            listing += psLine(pid++, "/usr/orva/sbin/smbd -D");
        for (int i = 0; i < afpd; ++i)
            listing += psLine(pid++, "/usr/orva/sbin/afpd");
        for (int i = 0; i < ftpd; ++i)
            listing += psLine(pid++, "/usr/orva/sbin/ftpd -D");
        // This line is in every listing and must never be counted: with 0, 0, 0 it is the only
        // one, and the expected count is 0.
        listing += psLine(pid++, "/usr/orva/sbin/nmbd -D");
        sandbox.fakeTool("ps", listing);
    }
};

// ---- file-system space ----

TEST_F(ServiceTest, FreeSizeReportsMoreThan4GiBInFull) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount";
    const std::string mountPoint = sandbox.path("/volume1");
    sandbox.mkdir("/volume1");
    auto answer = inFreshProcess([&]() -> std::pair<long long, long long> {
        // A mount namespace of its own: the tmpfs is seen by this child only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return {-2, errno};
        // From here on the namespace exists, so a failing mount answers -3 and fails the test;
        // only -2 from the step before leads to a skip. The 8 GiB are chosen because 8 * 2^30 cut
        // to 32 bits would be 0.
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=8g") != 0) return {-3, errno};
        return {OLIBFsGetFreeSize(mountPoint.c_str()), OLIBFsGetFreeSize((mountPoint + "/missing").c_str())};
    });
    // The second number carries the child's errno, since the parent's own errno knows nothing of
    // the failure.
    if (answer.first == -2) GTEST_SKIP() << "no private mount namespace here (errno " << answer.second << ")";
    EXPECT_EQ(answer.first, 8LL << 30);
    EXPECT_EQ(answer.second, 0);
}

TEST_F(ServiceTest, FreeSizeAsksTheDoorForTheFileSystemHoldingThePath) {
    // The simulated appliance answers for /volume1 from its platform file, past 4 GiB.
    sandbox.write("/.platform/free/volume1", "5000000000\n");
    // There is no figure for the share itself, so the answer has to come from the entry for
    // /volume1 that holds it. The host path and the plain appliance path must give the same.
    sandbox.mkdir("/volume1/share");
    EXPECT_EQ(OLIBFsGetFreeSize(sandbox.path("/volume1/share").c_str()), 5000000000LL);
    EXPECT_EQ(OLIBFsGetFreeSize("/volume1"), 5000000000LL);
    // This is 2^64 - 1, which a signed 64-bit result cannot hold; it is capped at the largest
    // value and does not turn into -1.
    sandbox.write("/.platform/free/volume1", "18446744073709551615\n");
    EXPECT_EQ(OLIBFsGetFreeSize("/volume1"), LLONG_MAX);
    // Outside the root nothing is asked of the host's file systems.
    EXPECT_EQ(OLIBFsGetFreeSize("/"), 0);
    const std::string trace = sandbox.read("/.platform/trace");
    EXPECT_NE(trace.find("statfs " + sandbox.path("/volume1/share") + " = 5000000000"), std::string::npos);
}

TEST_F(ServiceTest, SizeQueriesOnANullPathLogAndAnswerZero) {
    EXPECT_EQ(OLIBFsGetFreeSize(nullptr), 0);
    EXPECT_EQ(OLIBFsGetDirSize(nullptr), 0);
    std::vector<std::string> lines = splitLines(syslog());
    // One line for each of the two calls. Each line names the source file, then a position in
    // brackets, then the message, and the two loops check the parts around the position.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &line : lines)
        EXPECT_NE(line.find("lib/orvamisc/fs_size.cpp("), std::string::npos);
    for (const std::string &line : lines)
        EXPECT_NE(line.find(")bad parameter"), std::string::npos);
}

TEST_F(ServiceTest, DirSizeIsDusFirstNumberInKiBAndThePathStaysOneArgument) {
    struct Case {
        const char *output;
        long long bytes;
    };
    // The figure is in KiB: 4194305 * 1024 is 4294968320, which needs more than 32 bits. The last
    // row is 2^53 + 1, and times 1024 that is 2^63 + 1024, just past the largest signed 64-bit
    // value, so the multiplication needs a check of its own besides the one for digits. Text
    // without a number and negative numbers give 0 too.
    const std::vector<Case> cases = {
        {"2048\t/volume1/x\n", 2048LL * 1024},
        {"4194305\t/volume1/x\n", 4194305LL * 1024}, // past 4 GiB
        {"", 0},
        {"du: cannot access\n", 0},
        {"-5\t/x\n", 0},
        {"99999999999999999999\t/x\n", 0},
        {"9007199254740993\t/x\n", 0}, // KiB that no 64-bit byte count holds
    };
    // Holds both kinds of quote, a semicolon, a blank and two forms of command substitution, each
    // of which a shell would act on if the path reached it unquoted.
    const std::string path = "/volume1/it's a \"share\"; $(touch pwned) `id`";
    for (const Case &c : cases) {
        sandbox.install(FakeTool("du")
                            .at("/usr/bin/du")
                            .expects("no operand taken for an option", takesOnlyOptions("-sk"))
                            .prints(c.output));
        EXPECT_EQ(OLIBFsGetDirSize(path.c_str()), c.bytes) << c.output;
        // du must get the path mapped into the root, as a single operand behind the -- that ends
        // the options.
        EXPECT_EQ(sandbox.toolCalls().back(), commandLine({"du", "-sk", "--", sandbox.path(path)}));
    }
    EXPECT_FALSE(sandbox.exists("/pwned"));
    // A relative path may begin with '-': it is still a path, taken from a working directory that
    // lies inside the root.
    sandbox.install(FakeTool("du")
                        .at("/usr/bin/du")
                        .expects("no operand taken for an option", takesOnlyOptions("-sk"))
                        .prints("8\t-x\n"));
    // The working directory belongs to the whole process, so it is saved here and put back right
    // after the call. The result is 8 KiB * 1024 = 8192.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(sandbox.root());
    EXPECT_EQ(OLIBFsGetDirSize("-x"), 8192);
    std::filesystem::current_path(before);
    // The relative name reaches du as an absolute path, so its leading dash is no longer at the
    // front.
    EXPECT_EQ(sandbox.toolCalls().back(), commandLine({"du", "-sk", "--", sandbox.path("/-x")}));
}

TEST_F(ServiceTest, DirSizeWithTheRealDuCountsWhatIsThere) {
    sandbox.mkdir("/usr/bin");
    // A link to the host's du at the place where the library looks for it, so this test runs the
    // real program.
    ASSERT_EQ(::symlink("/usr/bin/du", sandbox.path("/usr/bin/du").c_str()), 0);
    // Bytes that no file-system compression shrinks.
    std::string noise(1 << 20, '\0');
    unsigned state = 12345;
    for (char &byte : noise) {
        // A linear congruential generator that wraps at 32 bits, with a fixed start so that every
        // run writes the same bytes. The top 8 bits are taken because the low bits of such a
        // generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    sandbox.write("/volume1/share/big", noise);
    const long long size = OLIBFsGetDirSize(sandbox.path("/volume1/share").c_str());
    // Only a lower bound, since du also counts the directory and whole blocks. The remainder check
    // below holds because the result is made from KiB.
    EXPECT_GE(size, 1LL << 20);
    EXPECT_EQ(size % 1024, 0);
    EXPECT_EQ(OLIBFsGetDirSize(sandbox.path("/volume1/none").c_str()), 0);
}

// ---- connections on loopback ----

class Listener {
  public:
    // backlog < 0: bound but not listening, so connections are refused.
    explicit Listener(int backlog) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one and parallel runs do not collide;
        // getsockname then tells which one it was.
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        // gtest's fatal assertions return from the function and cannot be used in a constructor,
        // so a failed set-up ends the program.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        if (backlog >= 0 && ::listen(fd_, backlog) != 0) std::abort();
    }
    ~Listener() {
        for (int c : clients_)
            ::close(c);
        ::close(fd_);
    }
    // A copy would close the same descriptors a second time, perhaps after the numbers have been
    // given to other files.
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int port() const { return port_; }

    // Connects clients that are never accepted until one stays unanswered: the queue is full.
    bool fillQueue() {
        // The kernel may queue a few more connections than the backlog says, so clients are added
        // until one gets no answer. Sixteen is the upper bound; if all of them are answered, the
        // result is false and the caller's assertion stops the test.
        for (int i = 0; i < 16; ++i) {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            // Stored at once, so the destructor closes the socket whichever way the loop goes on.
            // The clients must stay open, as they are what keeps the queue full.
            clients_.push_back(c);
            struct sockaddr_in addr = {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port_));
            if (::connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) continue;
            struct pollfd p = {c, POLLOUT, 0};
            // A non-blocking connect normally reports EINPROGRESS. If poll then sees nothing for
            // 300 ms, the handshake is stuck; if it returns earlier, the connection was decided
            // and the next client is tried.
            if (errno == EINPROGRESS && ::poll(&p, 1, 300) == 0) return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

TEST_F(ServiceTest, CanConnectOnlyWhenTheServiceAcceptsInTime) {
    // Nobody calls accept on this socket. The kernel completes the handshake for a listening
    // socket with room in its queue, and that is enough for connect to succeed.
    Listener accepting(16);
    Listener refusing(-1);
    Listener silent(0);
    ASSERT_TRUE(silent.fillQueue());

    EXPECT_EQ(BlOLIBNetCanConnect("127.0.0.1", accepting.port(), 2), 1);
    EXPECT_EQ(BlOLIBNetCanConnect("127.0.0.1", refusing.port(), 2), 0);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(BlOLIBNetCanConnect("127.0.0.1", silent.port(), 1), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The timeout is 1 second. The lower bound shows that the call really waited and did not take
    // silence for a refusal, the upper one that it did not fall back on the system's much longer
    // connect timeout; both leave slack for timers and a busy machine.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 3.0);
}

TEST_F(ServiceTest, CanConnectRefusesBadAddressesAndPorts) {
    Listener accepting(16);
    struct Case {
        const char *address;
        int port;
    };
    // Nearly all rows use the port of a live listener, so a value that was wrongly accepted could
    // connect and answer 1. Adding 65536 gives the same port once cut to 16 bits: 40000 would
    // become 105536 and wrap back to 40000. localhost shows that names are not looked up.
    for (const Case &c :
         {Case{nullptr, accepting.port()}, Case{"", accepting.port()}, Case{"localhost", accepting.port()},
          Case{"127.0.0.256", accepting.port()}, Case{"255.255.255.255", accepting.port()},
          Case{"127.0.0.1", 0}, Case{"127.0.0.1", -1}, Case{"127.0.0.1", accepting.port() + 65536}}) {
        EXPECT_EQ(BlOLIBNetCanConnect(c.address, c.port, 1), 0)
            << (c.address ? c.address : "NULL") << ":" << c.port;
    }
}

// ---- file-sharing settings ----

TEST_F(ServiceTest, DoubleByteCodePageIsOneOfFourExactValues) {
    struct Case {
        const char *value; // NULL: no such key
        int dbcs;
    };
    // The whole value has to match: 9360 merely begins with a listed number, and 936 x has text
    // behind it. An empty value, a missing key and, after the loop, a missing file all count as
    // no.
    const std::vector<Case> cases = {
        {"932", 1},   {"936", 1}, {"949", 1}, {"950", 1},   {"9360", 0},
        {"936 x", 0}, {"437", 0}, {"", 0},    {nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string conf = "[global]\n\tworkgroup = WORKGROUP\n";
        if (c.value != nullptr) conf += std::string("\tclient code page = ") + c.value + "\n";
        sandbox.write(SZF_SMB_CONF, conf);
        EXPECT_EQ(BlOLIBIsDBCSCodePage(), c.dbcs) << (c.value ? c.value : "absent");
    }
    ::unlink(sandbox.path(SZF_SMB_CONF).c_str());
    EXPECT_EQ(BlOLIBIsDBCSCodePage(), 0);
}

TEST_F(ServiceTest, PdcAddressIsTheFirstLineUpToAColon) {
    struct Case {
        const char *content; // NULL: no file
        int result;
        int code;
        const char *address;
    };
    const std::vector<Case> cases = {
        {"192.168.1.5\n", 1, kSentinelCode, "192.168.1.5"},
        {"10.0.0.1:389 more text\nsecond\n", 1, kSentinelCode, "10.0.0.1"},
        {"123.123.123.123", 1, kSentinelCode, "123.123.123.123"},
        {"1234567890123456\n", -1, 0x1100, nullptr},
        {"", -1, 0x0A00, nullptr},
        {nullptr, -1, 0x0900, nullptr},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path(SZF_PDC_IP).c_str());
        if (c.content != nullptr) sandbox.write(SZF_PDC_IP, c.content);
        // Exactly the 16 bytes promised, on the heap so any byte past them is caught.
        auto buffer = std::make_unique<char[]>(16);
        // The filling shows what the call wrote: after a failure all 16 bytes must still be K, so
        // a caller never sees half an address.
        std::memset(buffer.get(), 'K', 16);
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(OLIBGetPdcAddr(buffer.get()), c.result) << (c.content ? c.content : "no file");
        EXPECT_EQ(OLIBErrGet(), c.code);
        if (c.address != nullptr)
            EXPECT_STREQ(buffer.get(), c.address);
        else
            EXPECT_EQ(std::string(buffer.get(), 16), std::string(16, 'K'));
    }
    EXPECT_EQ(OLIBGetPdcAddr(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(ServiceTest, DomainPasswordCheckPassesEveryTextWholeAndQuoted) {
    // The part from the colon on must not reach the tool, which is expected to get -I192.168.1.5.
    sandbox.write(SZF_PDC_IP, "192.168.1.5:x\n");
    // The fake net accepts the password "right".
    sandbox.install(FakeTool("net")
                        .at("/usr/local/bin/net")
                        .expects("no operand taken for an option", takesOnlyOptions("-U*|-I*"))
                        .runs("case \"$5\" in *%right) exit 0 ;; esac\nexit 1"));
    // Long enough to show a command line built in a fixed buffer: the log must contain all 500
    // characters.
    const std::string longPassword(500, 'p');
    struct Case {
        std::string user;
        std::string password;
        int result;
        int code;
    };
    // The fake looks at its fifth argument, which is -U, the user, a percent sign and the
    // password. The third row is accepted because its password itself ends in %right, and it only
    // gets there if all its quotes and semicolons arrive unchanged in that one argument. An empty
    // password is still put to the tool and refused by it.
    const std::vector<Case> cases = {
        {"alice", "right", 1, kSentinelCode},
        {"alice", "wrong", 0, 0x1D00},
        {"a\"b $(touch pwned) `id`'", "x\" ; touch pwned; \"%right", 1, kSentinelCode},
        {"alice", longPassword, 0, 0x1D00},
        {"alice", "", 0, 0x1D00},
    };
    for (const Case &c : cases) {
        OLIBErrSet(kSentinelCode);
        EXPECT_EQ(BlOLIBCheckDomainPasswd(c.user.c_str(), c.password.c_str()), c.result) << c.password;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.password;
        EXPECT_EQ(sandbox.toolCalls().back(),
                  commandLine({"net", "rpc", "user", "info", c.user, "-U" + c.user + "%" + c.password,
                               "-I192.168.1.5"}));
    }
    EXPECT_FALSE(sandbox.exists("/pwned"));
}

TEST_F(ServiceTest, DomainPasswordCheckRefusesBadArgumentsAndAMissingController) {
    // The tool is there and would be logged, so the empty log at the end proves that every row is
    // turned down before anything is started. The last row has good arguments but no address file,
    // which gives a code of its own.
    sandbox.install(FakeTool("net").at("/usr/local/bin/net"));
    struct Case {
        const char *user;
        const char *password;
        int code;
    };
    // No user name begins with '-': net would take it for an option.
    for (const Case &c : {Case{nullptr, "pw", 0x0D00}, Case{"", "pw", 0x0D00}, Case{"alice", nullptr, 0x0D00},
                          Case{"-alice", "pw", 0x0D00}, Case{"alice", "pw", 0x2000}}) {
        OLIBErrSet(0);
        EXPECT_EQ(BlOLIBCheckDomainPasswd(c.user, c.password), 0);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

// ---- connection counts and the service limit ----

TEST_F(ServiceTest, ConnectionCountLeavesOutTheDaemons) {
    // Two smbd, one afpd and one ftpd are the daemons themselves and are left out: 5, 3, 2 gives 3
    // + 2 + 1 = 6, and 2, 0, 4 gives 0 + 0 + 3 = 3. Fewer processes than daemons count as 0 and
    // not as a negative number, as with the single smbd.
    struct Case {
        int smbd, afpd, ftpd;
        int count;
    };
    for (const Case &c :
         {Case{0, 0, 0, 0}, Case{2, 1, 1, 0}, Case{1, 0, 0, 0}, Case{5, 3, 2, 6}, Case{2, 0, 4, 3}}) {
        listProcesses(c.smbd, c.afpd, c.ftpd);
        int count = -7;
        EXPECT_EQ(OLIBGetServiceConnCount(&count), 0);
        EXPECT_EQ(count, c.count) << c.smbd << "/" << c.afpd << "/" << c.ftpd;
    }
    EXPECT_EQ(OLIBGetServiceConnCount(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);

    // A directory now stands at the name, made from the process number, that the count needs in
    // /tmp. The call has to fail and leave the caller's number at -7.
    sandbox.mkdir("/tmp/tempOLIBPs" + std::to_string(::getpid()));
    int count = -7;
    EXPECT_EQ(OLIBGetServiceConnCount(&count), -1);
    EXPECT_EQ(count, -7);
}

TEST_F(ServiceTest, CheckMaxServicesHoldsTheCountToTheLimit) {
    struct Case {
        const char *maxservices; // NULL: no key
        int connections;
        int newConnection;
        int result;
        int code;
    };
    // The limit is 32 when the key is absent, negative or no number, but 0 is a real limit. The
    // connections plus the new one may reach the limit and not pass it: 31 + 1 is allowed, 32 + 1
    // is refused. The result is the count without the new connection, hence 31 and not 32.
    const std::vector<Case> cases = {
        {nullptr, 32, 0, 32, kSentinelCode},
        {nullptr, 32, 1, -1, 0x2A00},
        {nullptr, 31, 1, 31, kSentinelCode},
        {"5", 5, 0, 5, kSentinelCode},
        {"5", 6, 0, -1, 0x2A00},
        {"5", 5, 1, -1, 0x2A00},
        {"5", 4, 1, 4, kSentinelCode},
        {"-3", 32, 0, 32, kSentinelCode},
        {"-3", 33, 0, -1, 0x2A00},
        {"lots", 32, 0, 32, kSentinelCode},
        {"0", 0, 1, -1, 0x2A00},
    };
    for (const Case &c : cases) {
        std::string defaults = "unique=\"orva_x86\"\n";
        if (c.maxservices != nullptr) defaults += std::string("maxservices=\"") + c.maxservices + "\"\n";
        // Needed in every round, because the child below overwrites this file in the sandbox it
        // shares with the parent.
        sandbox.write(SZF_ORVAINFO_DEFAULTS, defaults);
        // The two extra smbd are the daemons that the count leaves out.
        listProcesses(c.connections + 2, 0, 0);
        auto answer = inFreshProcess([&]() -> std::pair<long long, long long> {
            OLIBErrSet(kSentinelCode);
            int result = OLIBCheckMaxServices(1, c.newConnection);
            // Read before the file is rewritten and the check repeated, since the second call may
            // set the code again.
            int code = OLIBErrGet();
            // The limit is read once: a later change of the file does not move it.
            sandbox.write(SZF_ORVAINFO_DEFAULTS, "maxservices=1000\n");
            // The second call would see a limit of 1000 if it read the file again, and rows that
            // were refused would then be allowed; -98 reports such a change.
            if (OLIBCheckMaxServices(1, c.newConnection) != result) return {-98, -98};
            return {result, code};
        });
        EXPECT_EQ(answer.first, c.result)
            << (c.maxservices ? c.maxservices : "absent") << " " << c.connections;
        EXPECT_EQ(answer.second, c.code)
            << (c.maxservices ? c.maxservices : "absent") << " " << c.connections;
    }
}

TEST_F(ServiceTest, CheckMaxServicesCountsUnderLockConnectAndReleasesIt) {
    // Three smbd less the two daemons leave one connection, which is the result expected in the
    // counted case.
    listProcesses(3, 0, 0);
    sandbox.mkdir("/tmp/lock");
    sandbox.write("/tmp/lock/lock_connect", "");
    const std::string lockFile = sandbox.path("/tmp/lock/lock_connect");
    // Whether another holder could take the lock now (a description of its own).
    auto lockIsFree = [&] {
        // flock locks belong to the open file description, so opening the file anew competes with
        // a lock held elsewhere in the same process. Closing the descriptor drops the trial lock
        // at once.
        int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0) ::close(fd);
        return free;
    };
    struct Case {
        const char *what;
        bool heldElsewhere;
        bool lookupFails;
        int result;
        int code;
    };
    for (const Case &c :
         {Case{"held by another process", true, false, -1, 0x0400},
          Case{"counted", false, false, 1, kSentinelCode}, Case{"lookup fails", false, true, -1, 0x0A00}}) {
        // Opened in every case but locked only in the first, so that the set-up is otherwise the
        // same.
        int held = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (c.heldElsewhere) {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        // A process of its own, so that the service limit is read fresh and the lock's state after
        // the call is seen before the process ends.
        auto answer = inFreshProcess([&]() -> std::pair<long long, long long> {
            // Must happen in the child: the name contains the process number, and the parent's
            // number would block nothing here.
            if (c.lookupFails) sandbox.mkdir("/tmp/tempOLIBPs" + std::to_string(::getpid()));
            OLIBErrSet(kSentinelCode);
            int result = OLIBCheckMaxServices(0, 1);
            // Taken straight after the call, before lockIsFree makes system calls of its own.
            int code = OLIBErrGet();
            // Left out when the parent holds the lock, since it cannot be free then. In the other
            // two cases it must be, also after the failed count, or one error would block every
            // later caller.
            if (!c.heldElsewhere && !lockIsFree()) return {-98, -98};
            return {result, code};
        });
        ::close(held);
        EXPECT_EQ(answer.first, c.result) << c.what;
        EXPECT_EQ(answer.second, c.code) << c.what;
    }
}

// No listing and no file is prepared, because these answers depend on neither.
TEST_F(ServiceTest, UnkeptCountersAnswerTheirFixedValues) {
    EXPECT_EQ(OLIBServiceGetLoginCount(), 0);
    EXPECT_EQ(OLIBServiceGetRejectCount(), 0);
    EXPECT_EQ(OLIBServiceGetConnRate(), -1);
    EXPECT_EQ(BlOLIBServiceIsThrottled(), 0);
}

// ---- model and files ----

TEST_F(ServiceTest, PowerPcModelIsNamedByTheUniqueKey) {
    struct Case {
        const char *content; // NULL: no file
        int powerpc;
    };
    // The value has 5 + 60 + 7 = 72 characters and ends in _junior, which makes the short value in
    // the third row a match; at this length it must answer 0. The string is a variable of its own
    // because the table keeps only a pointer into it.
    const std::string tooLong = "unique=orva_" + std::string(60, 'x') + "_junior\n";
    const std::vector<Case> cases = {
        {"unique=\"orva_powerpc_ds106\"\n", 1},
        {"unique=orva_ppc824x_ds101\n", 1},
        {"unique=orva_junior\n", 1},
        {"unique=orva_x86_64_ds407\n", 0},
        {"model=junior\n", 0},
        {tooLong.c_str(), 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path(SZF_ORVAINFO_DEFAULTS).c_str());
        if (c.content != nullptr) sandbox.write(SZF_ORVAINFO_DEFAULTS, c.content);
        EXPECT_EQ(BlOLIBIsPowerPCModel(), c.powerpc) << (c.content ? c.content : "no file");
    }
}

TEST_F(ServiceTest, FileIsRegularFollowsLinksAndRefusesEverythingElse) {
    sandbox.write("/var/run/smbd.pid", "1\n");
    sandbox.mkdir("/var/run/dir");
    ASSERT_EQ(::symlink(sandbox.path("/var/run/smbd.pid").c_str(), sandbox.path("/var/run/link").c_str()), 0);
    ASSERT_EQ(::symlink(sandbox.path("/var/run/none").c_str(), sandbox.path("/var/run/dangling").c_str()), 0);
    // Opening a FIFO for reading waits until a writer comes, so a check that opened the file would
    // hang here.
    ASSERT_EQ(::mkfifo(sandbox.path("/var/run/fifo").c_str(), 0600), 0);
    struct Case {
        const char *path;
        int regular;
    };
    // A link is judged by its target, so the one to the pid file is regular and the dangling one
    // is not.
    for (const Case &c : {Case{"/var/run/smbd.pid", 1}, Case{"/var/run/link", 1}, Case{"/var/run/dir", 0},
                          Case{"/var/run/dangling", 0}, Case{"/var/run/fifo", 0}, Case{"/var/run/none", 0}}) {
        EXPECT_EQ(BlOLIBFileIsRegular(sandbox.path(c.path).c_str()), c.regular) << c.path;
    }
    EXPECT_EQ(BlOLIBFileIsRegular(nullptr), 0);
}

TEST_F(ServiceTest, FileGetNumberReadsThePidFilesNumber) {
    struct Case {
        const char *content; // NULL: no file
        int number;
    };
    // The number may follow blanks and empty lines and ends at the first other character, so the
    // sixth text gives 42. 2147483647 is the largest int; one more gives 0 and does not wrap to a
    // negative number. A negative number in the file gives 0 as well, which keeps -1 for a file
    // that cannot be read and for a null path.
    const std::vector<Case> cases = {
        {"123\n", 123},      {"123", 123},         {"", 0},
        {"abc\n", 0},        {"\n\n  42 x\n", 42}, {"2147483647\n", 2147483647},
        {"2147483648\n", 0}, {"-5\n", 0},          {"99999999999999999999\n", 0},
        {nullptr, -1},
    };
    for (const Case &c : cases) {
        ::unlink(sandbox.path("/var/run/x.pid").c_str());
        if (c.content != nullptr) sandbox.write("/var/run/x.pid", c.content);
        EXPECT_EQ(OLIBFileGetNumber(sandbox.path("/var/run/x.pid").c_str()), c.number)
            << (c.content ? c.content : "no file");
    }
    EXPECT_EQ(OLIBFileGetNumber(nullptr), -1);
}

} // namespace
} // namespace orva
