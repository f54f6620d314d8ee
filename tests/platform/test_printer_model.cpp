// The printer behind the door: "/dev/usb/<name>" is served by the model, never by a host device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/sim/faults.h"
#include "platform/sim/printer_model.h"
#include "printer.h"
#include "sandbox.h"

namespace orva {
namespace {

// Each test plugs its printers into the inherited sandbox and then talks to them through the
// device door, by path.
class PrinterModelTest : public test::SandboxTest {};

TEST_F(PrinterModelTest, IdRequestCopiesTheBlobCutToTheLengthAsked) {
    test::plugPrinter(sandbox, "lp0", "MFG:ACME;CMD:PCL;", 5000);
    // The length asked for is part of the request number: 4095 is 0xFFF, placed in the bits above
    // the low half, next to the read direction bit at the top.
    EXPECT_EQ(sim::lpGetDeviceIdRequest(4095), 0x8FFF5001UL);
    platform::Device printer("/dev/usb/lp0", O_RDONLY);
    ASSERT_TRUE(printer.ok());
    // Four bytes longer than the length requested, so that a write past the requested 8 bytes
    // would overwrite a '#'.
    std::string buffer(12, '#');
    ASSERT_EQ(printer.request(sim::lpGetDeviceIdRequest(8), buffer.data()), 0);
    // The blob starts with the number given at plugging, high byte first: 5000 is 0x1388. Those
    // two bytes count towards the length, so asking for 8 leaves room for six characters of the
    // ID.
    EXPECT_EQ(buffer, std::string("\x13\x88", 2) + "MFG:AC####");
    std::string whole(40, '\0');
    ASSERT_EQ(printer.request(sim::lpGetDeviceIdRequest(40), whole.data()), 0);
    EXPECT_EQ(whole, std::string("\x13\x88", 2) + "MFG:ACME;CMD:PCL;" + std::string(21, '\0'));
    EXPECT_EQ(printer.request(0x5009UL, static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(printer.request(0x40005007UL, static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(printer.request(0x40005008UL, static_cast<char *>(nullptr)), 0);
    // Cleared so that the EINVAL checked next can only come from this request.
    errno = 0;
    EXPECT_EQ(printer.request(0x5004UL, static_cast<char *>(nullptr)), -1);
    EXPECT_EQ(errno, EINVAL);
    // Each request served leaves one line, in order. The refused 0x5004 leaves none.
    EXPECT_EQ(test::printerLog(sandbox, "lp0"),
              (std::vector<std::string>{"device_id 8 = 0", "device_id 40 = 0", "soft_reset = 0",
                                        "vendor 0x40005007 = 0", "vendor 0x40005008 = 0"}));
    const std::vector<std::string> trace = sim::readTrace(sandbox.root());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "ioctl /dev/usb/lp0 LPIOC_GET_DEVICE_ID 8 = 0"),
              trace.end());
}

// Scripted failures are counters: two opens fail with EBUSY, the third succeeds, and on that
// handle the first ID request fails with EIO before the second works.
TEST_F(PrinterModelTest, ScriptedBusyOpensAndIdFailuresAreUsedUp) {
    test::plugPrinter(sandbox, "lp0", "MFG:ACME;");
    test::scriptBusyOpens(sandbox, "lp0", 2);
    test::scriptIdFailures(sandbox, "lp0", 1);
    std::vector<int> errors;
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        // The plain call is used so that errno can be recorded for each attempt; a handle obtained
        // this way must be closed by hand.
        const int handle = platform::deviceOpen("/dev/usb/lp0", O_RDONLY);
        errors.push_back(handle < 0 ? errno : 0);
        if (handle >= 0) {
            char id[32];
            EXPECT_EQ(platform::deviceIoctl(handle, sim::lpGetDeviceIdRequest(sizeof id),
                                            reinterpret_cast<uintptr_t>(id)),
                      -1);
            EXPECT_EQ(errno, EIO);
            EXPECT_EQ(platform::deviceIoctl(handle, sim::lpGetDeviceIdRequest(sizeof id),
                                            reinterpret_cast<uintptr_t>(id)),
                      0);
            platform::deviceClose(handle);
        }
    }
    // The ID checks run only when an open succeeds, so this comparison also catches a run in which
    // they were skipped.
    EXPECT_EQ(errors, (std::vector<int>{EBUSY, EBUSY, 0}));
}

TEST_F(PrinterModelTest, AbsentPrinterAndOtherNamesNeverReachAHostDevice) {
    errno = 0;
    EXPECT_EQ(platform::deviceOpen("/dev/usb/lp0", O_RDONLY), -1);
    // The name is a valid printer node with nothing plugged in, hence ENODEV and not ENOENT.
    EXPECT_EQ(errno, ENODEV);
    // Not a printer node: the file under the root, on which no request is ever served.
    sandbox.write("/dev/usb/lp.0", "");
    platform::Device other("/dev/usb/lp.0", O_RDONLY);
    ASSERT_TRUE(other.ok());
    // A plugged printer accepts this same request, so ENOTTY shows that the model is not behind
    // this path.
    EXPECT_EQ(other.request(0x5009UL, static_cast<char *>(nullptr)), -1);
    EXPECT_EQ(errno, ENOTTY);
    // printerNode judges the path alone: the first two are accepted although no printer is plugged
    // in, while the bare directory has no name to serve.
    for (const char *path : {"/dev/usb/lp0", "/dev/usb/usblp12", "/dev/usb/"})
        EXPECT_EQ(sim::printerNode(path).has_value(), std::string(path) != "/dev/usb/") << path;
    // Rejected in turn for a parent step, a further path component, the wrong directory and a name
    // beginning with a digit.
    for (const char *path : {"/dev/usb/../lp0", "/dev/usb/lp0/x", "/dev/lp0", "/dev/usb/0lp"})
        EXPECT_FALSE(sim::printerNode(path).has_value()) << path;
}

} // namespace
} // namespace orva
