// Device names and device texts as the device functions take them.
#include <gtest/gtest.h>

#include <string>

#include "lib/orvamisc/device_name.h"

namespace orva {
namespace {

// The device functions accept a kernel name, bare or after "/dev/", and get the bare name back or
// nothing. Text that describes a device is cleaned and then cut to a limit. Both tests run plain
// values through these helpers, without files or shared state.
TEST(DeviceNameTest, OnlyLettersThenDigitsUpToFifteenCharactersNameADevice) {
    struct Case {
        const char *device;
        const char *kernelName; // nullptr: refused
    };
    // Thirteen letters and two digits make 15 characters and pass; one digit more is refused.
    const Case cases[] = {
        {"sdb", "sdb"},
        {"/dev/sdb1", "sdb1"},
        {"lp0", "lp0"},
        {"hiddev0", "hiddev0"},
        {"abcdefghijklm12", "abcdefghijklm12"},
        {"abcdefghijklm123", nullptr},
        {"", nullptr},
        {"/dev/", nullptr},
        {"1sdb", nullptr},
        {"sd1b", nullptr},
        {"../sdb", nullptr},
        {"/dev/../sdb", nullptr},
        {"/dev/usb/lp0", nullptr},
        {"sdb ", nullptr},
        {"sd\nb", nullptr},
        {"dev/sdb", nullptr},
    };
    for (const Case &c : cases) {
        const auto name = kernelDeviceName(c.device);
        if (c.kernelName == nullptr) {
            EXPECT_FALSE(name.has_value()) << c.device;
        } else {
            ASSERT_TRUE(name.has_value()) << c.device;
            EXPECT_EQ(*name, c.kernelName);
        }
    }
    // This stricter check takes the bare name alone.
    EXPECT_FALSE(isKernelDeviceName("/dev/sdb"));
}

TEST(DeviceNameTest, DeviceTextLosesControlCharactersBeforeItIsCut) {
    EXPECT_EQ(storableDeviceText("San\tDisk\r\n\x7f Cruzer", 100), "SanDisk Cruzer");
    // The two control characters do not use up the limit of 3.
    EXPECT_EQ(storableDeviceText("\x01\x02"
                                 "abcdef",
                                 3),
              "abc");
    // The limit counts bytes: 3 + 2 = 5.
    EXPECT_EQ(storableDeviceText("caf\xC3\xA9", 5), "caf\xC3\xA9");
    EXPECT_EQ(storableDeviceText("", 5), "");
}

} // namespace
} // namespace orva
