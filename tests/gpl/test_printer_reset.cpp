// The printer reset: the driver's soft reset on "/dev/usb/<name>", with the busy retries.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/misc.h>

#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "printer.h"
#include "sandbox.h"

namespace orva {
namespace {

class PrinterResetTest : public test::SandboxTest {
  protected:
    // An absent log reads as empty, so a search for a message then fails as an ordinary
    // expectation.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

TEST_F(PrinterResetTest, SoftResetReachesTheNamedPrinter) {
    test::plugPrinter(sandbox, "lp1", "MFG:ACME;");
    EXPECT_EQ(ORVAResetPrinter("lp1"), 0);
    EXPECT_EQ(test::printerLog(sandbox, "lp1"), std::vector<std::string>{"soft_reset = 0"});
    EXPECT_EQ(ORVAResetPrinter("lp0"), -1) << "no printer there";
    EXPECT_NE(syslog().find("gpl/orvamisc:"), std::string::npos);
    EXPECT_NE(syslog().find("(ORVAResetPrinter) open device [/dev/usb/lp0] error:(19)"), std::string::npos);

    // The printer is present this time and the reset itself fails: error 5 is EIO, where the
    // absent printer above gave 19, ENODEV, at the open.
    sim::armFault(sandbox.root(), "ioctl:LPIOC_SOFT_RESET", 1, "EIO");
    EXPECT_EQ(ORVAResetPrinter("lp1"), -1);
    EXPECT_NE(syslog().find("(ORVAResetPrinter) ioctl LPIOC_SOFT_RESET error:(5)"), std::string::npos);
}

TEST_F(PrinterResetTest, BusyPrinterIsTriedNineTimes) {
    // Nine opens are tried in all. With 8 busy answers the ninth succeeds and the result is 0;
    // with 9 the tries run out and it is -1, so the last entry in the printer's log is a refused
    // open with no reset after it.
    for (int busy : {8, 9}) {
        test::plugPrinter(sandbox, "lp0", "MFG:ACME;");
        test::scriptBusyOpens(sandbox, "lp0", busy);
        EXPECT_EQ(ORVAResetPrinter("lp0"), busy < 9 ? 0 : -1) << busy;
    }
    EXPECT_NE(syslog().find("/dev/usb/lp0 device busy, retring..."), std::string::npos);
    EXPECT_NE(syslog().find("/dev/usb/lp0 open retry excessed."), std::string::npos);
    EXPECT_EQ(test::printerLog(sandbox, "lp0").back(), "open = -1 EBUSY");
}

TEST_F(PrinterResetTest, NameThatIsNoKernelNameOpensNothing) {
    test::plugPrinter(sandbox, "lp0", "MFG:ACME;");
    // Seen from "/dev/usb", "../sda" names this file, so a name joined on unchecked would find
    // something to open.
    sandbox.write("/dev/sda", std::string(512, '\0'));
    for (const char *name :
         {static_cast<const char *>(nullptr), "", "../sda", "lp0/", "/dev/usb/lp0", "lp 0"}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAResetPrinter(name), -1) << (name ? name : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // Trace and printer log both stay empty, so a bad name is refused before the device is
    // touched, not after a failed open.
    EXPECT_EQ(sim::readTrace(sandbox.root()), std::vector<std::string>{});
    EXPECT_EQ(test::printerLog(sandbox, "lp0"), std::vector<std::string>{});
}

} // namespace
} // namespace orva
