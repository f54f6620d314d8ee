// The board controller: control records through the driver stand-in, command bytes on a real pty
// for junior models, and hardware events with real readiness.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/sys.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bios_support.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

// "/dev/ttyS1" of the appliance: a pty whose far end the test holds and reads.
class SerialPort {
  public:
    // The pair stays open for the object's life. The link puts the slave's real name, which
    // openpty picks, at the sandbox path of the port, so the library opens this pty without
    // knowing it. The directory has to exist before the link is made.
    explicit SerialPort(const test::Sandbox &sandbox) {
        char name[128] = "";
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
        sandbox.mkdir("/dev");
        fs::create_symlink(name, sandbox.path("/dev/ttyS1"));
        // The port starts in a state the library must change: 115200, parity, echo, canonical.
        termios t{};
        ::tcgetattr(slave_, &t);
        t.c_cflag |= PARENB | CSTOPB;
        t.c_lflag |= ECHO | ICANON;
        ::cfsetspeed(&t, B115200);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    ~SerialPort() {
        ::close(master_);
        ::close(slave_);
    }
    // Every byte written to the port so far.
    std::string received() const {
        // The master is switched to non-blocking for the loop, because the slave is still open and
        // a blocking read would hang once the buffer is empty. Now that read fails with EAGAIN and
        // ends the loop. Reading drains the pty, so a second call returns just what came after the
        // first.
        std::string bytes;
        const int flags = ::fcntl(master_, F_GETFL);
        ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
        char buffer[64];
        ssize_t got;
        while ((got = ::read(master_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        ::fcntl(master_, F_SETFL, flags);
        return bytes;
    }
    // Line settings belong to the terminal and not to a descriptor, so asking through the slave
    // held here shows what the library set through its own open of the port.
    termios settings() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
};

class HardwareTest : public test::SandboxTest {
  protected:
    // Has to run before the first control call of a test. With this key the codes go out as bytes
    // on the serial port instead of records to the driver.
    void junior() const { sandbox.write("/etc.defaults/orvainfo.conf", "unique=\"orva_x86_junior\"\n"); }
    // A log that was never written reads as empty text, so a search in it simply finds nothing.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

TEST_F(HardwareTest, ControlRecordCarriesCodeArgumentAndCutText) {
    test::BiosStandIn bios(sandbox);
    const std::string longText(200, 'x');
    EXPECT_EQ(ORVAHWExternalControl(0x5500, 0, nullptr), 0);
    // The argument doubles as the number of text bytes to send: 5 takes "fan s" out of "fan
    // speed".
    EXPECT_EQ(ORVAHWExternalControl(0x0901, 5, "fan speed"), 0);
    EXPECT_EQ(ORVAHWExternalControl(0x1234, 200, longText.c_str()), 0);
    EXPECT_EQ(ORVAHWExternalControl(0x1235, 0, "not sent"), 0);
    // A negative argument sends nothing.
    EXPECT_EQ(ORVAHWExternalControl(0x4003, -1, "x"), 0);
    // No text for a non-zero argument is refused before the driver.
    OLIBErrSet(0);
    EXPECT_EQ(ORVAHWExternalControl(0x4003, 3, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    // Six calls leave four records: the negative argument succeeds without one and the null text
    // fails without one.
    const auto records = bios.controls();
    ASSERT_EQ(records.size(), 4u);
    const char zeros[128] = {};
    EXPECT_EQ(records[0].code, 0x5500);
    EXPECT_EQ(records[0].argument, 0);
    EXPECT_EQ(std::memcmp(records[0].text, zeros, sizeof zeros), 0);
    EXPECT_EQ(records[1].code, 0x0901);
    EXPECT_EQ(records[1].argument, 5);
    // 5 text bytes and 123 zeros fill the 128-byte field, so no stale memory may follow the text.
    EXPECT_EQ(std::string(records[1].text, sizeof records[1].text), "fan s" + std::string(123, '\0'));
    EXPECT_EQ(records[2].argument, 200);
    // The text is cut to 127 bytes to keep a final zero, while the argument still carries the
    // uncut 200.
    EXPECT_EQ(std::string(records[2].text, sizeof records[2].text), std::string(127, 'x') + '\0');
    EXPECT_EQ(std::memcmp(records[3].text, zeros, sizeof zeros), 0);
}

TEST_F(HardwareTest, ControlFailsWithoutOrWithARefusingDriver) {
    OLIBErrSet(0);
    EXPECT_EQ(ORVAHWExternalControl(0x5500, 0, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    test::BiosStandIn bios(sandbox);
    // The fault hits one request: the 0x5500 call fails, the 0x5600 call after it goes through,
    // and the refused one leaves no record.
    sim::armFault(sandbox.root(), "ioctl:BIOSCONTROL", 1, "EIO");
    OLIBErrSet(0);
    EXPECT_EQ(ORVAHWExternalControl(0x5500, 0, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_SYSTEM_CALL);
    EXPECT_EQ(ORVAHWExternalControl(0x5600, 0, nullptr), 0);
    ASSERT_EQ(bios.controls().size(), 1u);
    EXPECT_EQ(bios.controls()[0].code, 0x5600);
}

TEST_F(HardwareTest, JuniorModelSendsOneCommandBytePerCode) {
    junior();
    test::BiosStandIn bios(sandbox);
    SerialPort port(sandbox);
    struct Case {
        int code;
        unsigned char byte;
    };
    // Codes may share a byte, such as 0x5200, 0x0801 and 0x1005 with 0x38. Codes without a byte of
    // their own, 0x1234 and 0x5203, still send 0x00 and succeed.
    const std::vector<Case> cases = {
        {0x4002, 0x34}, {0x4003, 0x35}, {0x5100, 0x42}, {0x5101, 0x40}, {0x5102, 0x41},
        {0x5200, 0x38}, {0x5201, 0x3A}, {0x5202, 0x3B}, {0x5301, 0x33}, {0x5302, 0x32},
        {0x5400, 0x31}, {0x5500, 0x71}, {0x5600, 0x70}, {0x0801, 0x38}, {0x1005, 0x38},
        {0x0901, 0x3B}, {0x1100, 0x3B}, {0x1234, 0x00}, {0x5203, 0x00},
    };
    std::string expected;
    for (const Case &c : cases) {
        EXPECT_EQ(ORVAHWExternalControl(c.code, 4, "text"), 0) << std::hex << c.code;
        // Appending a char keeps zero bytes, so the two 0x00 commands count in the comparison: 19
        // cases give 19 bytes, and neither argument nor text may add to them.
        expected += static_cast<char>(c.byte);
    }
    EXPECT_EQ(ORVAHWExternalControl(0x4003, -1, "x"), 0);
    EXPECT_EQ(port.received(), expected);
    EXPECT_TRUE(bios.controls().empty()) << "a junior model has no driver requests";

    const termios t = port.settings();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
    // CSIZE is a mask over several bits, so the field is compared as a whole; testing for CS8 bits
    // alone would not be exact.
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
}

TEST_F(HardwareTest, JuniorModelWithoutPortLogsAndFails) {
    junior();
    OLIBErrSet(0);
    EXPECT_EQ(ORVAHWExternalControl(0x4003, 0, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    // 2 is ENOENT: no SerialPort was created, so the device name does not exist in the sandbox.
    EXPECT_NE(syslog().find("open uart2 error, error=(2)"), std::string::npos) << syslog();
}

TEST_F(HardwareTest, EventsAreWaitedForWithRealReadiness) {
    int code = 0;
    OLIBErrSet(0);
    EXPECT_EQ(ORVAHWGetEvent(&code, 0), -1) << "no driver";
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);

    test::BiosStandIn bios(sandbox);
    // The results differ from the control call's: 0 is an event, 1 is none delivered, -1 is an
    // error with its code set.
    EXPECT_EQ(ORVAHWGetEvent(&code, 0), 1) << "0 seconds looks once";
    EXPECT_EQ(code, 0);

    // Two events are queued before the first read to show that they come out one per call and in
    // the order posted. The second is fetched with -1 seconds, which returns since an event is
    // already waiting.
    bios.post(0x0901);
    bios.post(0x1100);
    EXPECT_EQ(ORVAHWGetEvent(&code, 0), 0);
    EXPECT_EQ(code, 0x0901);
    EXPECT_EQ(ORVAHWGetEvent(&code, -1), 0);
    EXPECT_EQ(code, 0x1100);

    // An event that comes during the wait ends it at once, long before the limit.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        bios.post(0x4002);
    });
    const auto start = std::chrono::steady_clock::now();
    // The event is posted after about 50 ms and the limit is 30 s. The bound of 10 s below tells
    // waking on the event from sleeping out the limit, with room for a slow machine.
    EXPECT_EQ(ORVAHWGetEvent(&code, 30), 0);
    later.join();
    EXPECT_EQ(code, 0x4002);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // The event is posted first so that the wait succeeds and the failure comes from the ioctl
    // that fetches it. The result is 1, the same as for no event, so the printed message is what
    // tells them apart. The code is cleared because it still holds 0x4002.
    bios.post(0x5000);
    sim::armFault(sandbox.root(), "ioctl:BIOSEVENT", 1, "EIO");
    code = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ORVAHWGetEvent(&code, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ORVAHWGetEvent: (ERROR) ioctl error\n");
    EXPECT_EQ(code, 0);

    OLIBErrSet(0);
    EXPECT_EQ(ORVAHWGetEvent(nullptr, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

} // namespace
} // namespace orva
