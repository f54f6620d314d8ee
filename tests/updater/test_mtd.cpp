// Flash device access against the simulated chip: the FIS directory reader, geometry, erase and
// lock, the two vendor requests, and the flash-kind probe.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "platform/device.h"
#include "platform/sim/flash_model.h"
#include "update_fixture.h"

namespace orva {
namespace {

using test::UpdaterFlashTest;

// The chip is not created in a setup step: each test calls create() itself, and the test of
// missing devices depends on not doing so.
class MtdTest : public UpdaterFlashTest {
  protected:
    // Replaces the directory held by the "FIS Directory" window, straight in the chip image.
    void writeDirectory(const std::string &bytes) {
        sim::FlashState state = sim::flashState(root());
        const sim::Window *fis = sim::findWindow(state, "/dev/mtd7");
        ASSERT_NE(fis, nullptr);
        std::string image = bytes;
        // The padding does two jobs: it fills the window, so nothing of the old directory remains,
        // and its first 0xFF bytes act as the end marker. An empty string therefore gives a
        // directory without entries.
        image.resize(fis->size, '\xFF');
        // Opening for both reading and writing keeps the rest of the chip image; opening for
        // output alone would cut the file to nothing.
        std::fstream chip(sim::chipPath(root()), std::ios::in | std::ios::out | std::ios::binary);
        // The image file starts at the chip's base address, so that base is subtracted. With a
        // base of 0x20000000, a window at 0x2001E000 begins at offset 0x1E000.
        chip.seekp(static_cast<std::streamoff>(fis->address - state.base));
        chip.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    // The same address serves as flash and memory address, and the data length doubles as a tag by
    // which the tests recognise an entry.
    static std::string entry(const std::string &name, uint32_t address, uint32_t size, uint32_t length) {
        return sim::encodeFisEntry({name, address, address, size, 0, length});
    }
    // The state is read again on each call, so the answer is current. The device must be one of
    // the chip's windows.
    bool windowLocked(const std::string &device) const {
        sim::FlashState state = sim::flashState(root());
        return sim::findWindow(state, device)->locked;
    }
};

TEST_F(MtdTest, PartitionInfoCountsThenDecodesEachEntryInHostOrder) {
    create(test::smallEightLayout());
    int needed = -1;
    // A null buffer with size 0 asks only for the count. The call returns the number of entries
    // and stores the bytes they need, 8 * 256 = 2048, which the second call passes as its buffer
    // size.
    ASSERT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &needed), 8);
    EXPECT_EQ(needed, 8 * 256);

    std::vector<FISENTRY> entries(8);
    // Filling the buffer with 0xAB first proves that the names' closing NULs and the zero entry
    // points come from the decoder and not from memory that happened to be clear.
    std::memset(entries.data(), 0xAB, entries.size() * sizeof(FISENTRY));
    ASSERT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd7", entries.data(), needed, &needed), 8);
    auto expected = sim::partitionTable(root());
    ASSERT_EQ(expected.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(std::string(entries[i].szName), expected[i].name);
        EXPECT_EQ(entries[i].ulFlashBase, expected[i].flashAddress);
        EXPECT_EQ(entries[i].ulMemBase, expected[i].memAddress);
        EXPECT_EQ(entries[i].ulSize, expected[i].size);
        EXPECT_EQ(entries[i].ulDataLength, expected[i].dataLength);
        EXPECT_EQ(entries[i].ulEntryPoint, 0u);
    }
    // These fixed numbers do not depend on the simulator's own table. Read in the wrong byte
    // order, 0x2000A000 would come out as 0x00A00020.
    EXPECT_EQ(entries[3].ulFlashBase, 0x2000A000u);
    EXPECT_EQ(entries[3].ulDataLength, 0x9000u);
}

TEST_F(MtdTest, PartitionInfoOnOddDirectories) {
    create(test::smallEightLayout());
    const std::string three = entry("RedBoot", 0x20000000, 0x2000, 1) +
                              entry("zImage", 0x20002000, 0x4000, 2) +
                              entry("FIS Directory", 0x2001E000, 0x2000, 3);
    // A name filling all 16 bytes: kept whole, never read past.
    std::string longName = entry("x", 0x20000000, 0x1000, 7);
    // The name is the first field of an entry, so this overwrites all 16 bytes of it and leaves no
    // room for a NUL.
    std::memcpy(longName.data(), "ABCDEFGHIJKLMNOP", 16);
    struct Case {
        const char *what;
        std::string directory;
        int size;
        int result, needed;
        std::vector<uint32_t> copied; // data lengths of the entries that reach the buffer
        const char *message;
    };
    // An entry takes 256 bytes, so 512 holds two and the third ends the call with -1, after two
    // were copied and with needed left alone. Without an end marker the 0x2000-byte window holds
    // 32 entries; the read after them returns no data, which is not a system error, hence errno 0.
    const Case cases[] = {
        {"end marker first", "", 8 * 256, 0, 0, {}, nullptr},
        {"three entries, room for two", three, 512, -1, -1, {1, 2}, "not enough memory"},
        {"three entries, room for three", three, 768, 3, 768, {1, 2, 3}, nullptr},
        {"sixteen-byte name", longName, 256, 1, 256, {7}, nullptr},
        // Every entry in use up to the window's end: the read past it comes back short.
        {"no end marker", std::string(0x2000, '\0'), 0x2000, -1, -1, std::vector<uint32_t>(32, 0),
         "failed to read from /dev/mtd7(errno = 0)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        writeDirectory(c.directory);
        clearLogs();
        // One entry more than the size passed to the call is allocated, so that a copy past the
        // limit lands in memory the test owns and can check.
        std::vector<FISENTRY> buffer(static_cast<size_t>(c.size) / sizeof(FISENTRY) + 1);
        std::memset(buffer.data(), 0xEE, buffer.size() * sizeof(FISENTRY));
        int needed = -1;
        EXPECT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd7", buffer.data(), c.size, &needed), c.result);
        EXPECT_EQ(needed, c.needed);
        for (size_t i = 0; i < c.copied.size(); ++i)
            EXPECT_EQ(buffer[i].ulDataLength, c.copied[i]) << "entry " << i;
        // The entry after the last expected one must still hold the filler, for failed calls as
        // well as for good ones.
        EXPECT_EQ(static_cast<unsigned char>(buffer[c.copied.size()].szName[0]), 0xEE)
            << "copied one too many";
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << syslog();
        }
    }
    // The loop's last case left a directory with no end marker, so the one with the long name is
    // written again.
    writeDirectory(longName);
    FISENTRY one;
    int needed;
    ASSERT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd7", &one, sizeof one, &needed), 1);
    // The length is given explicitly because a full name has no NUL to stop at.
    EXPECT_EQ(std::string(one.szName, sizeof one.szName), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(one.ulFlashBase, 0x20000000u);
}

TEST_F(MtdTest, BadArgumentsAndMissingDevicesFailWithTheirMessages) {
    FISENTRY entries[2];
    int needed = 0;
    // 32 bytes is the smallest buffer the info call accepts; the case with 31 is refused.
    unsigned char info[32];
    struct Case {
        const char *what;
        std::function<int()> call;
        const char *message;
    };
    // No chip exists in this test, so a call that opened the device before checking its arguments
    // would log errno 2 instead of the parameter error. In the expected texts %d stands for the
    // line number that loggedWithLine allows for.
    const Case cases[] = {
        {"no device", [&] { return ORVAMTDGetPartitionInfo(nullptr, entries, sizeof entries, &needed); },
         "ORVAMTDGetPartitionInfo(%d): parameter error"},
        {"no needed", [&] { return ORVAMTDGetPartitionInfo("/dev/mtd7", entries, sizeof entries, nullptr); },
         "ORVAMTDGetPartitionInfo(%d): parameter error"},
        {"size 0", [&] { return ORVAMTDGetPartitionInfo("/dev/mtd7", entries, 0, &needed); },
         "ORVAMTDGetPartitionInfo(%d): parameter error"},
        {"info size 31", [&] { return ORVAMTDGetDeviceInfo("/dev/mtd7", info, 31); },
         "ORVAMTDGetDeviceInfo(%d): parameter error"},
        {"info no buffer", [&] { return ORVAMTDGetDeviceInfo("/dev/mtd7", nullptr, 32); },
         "ORVAMTDGetDeviceInfo(%d): parameter error"},
        {"erase no device", [&] { return ORVAMTDErasePartition(nullptr); },
         "ORVAMTDErasePartition(%d): parameter error"},
        {"lock no device", [&] { return ORVAMTDLockPartition(nullptr); },
         "ORVAMTDILock(%d): parameter error"},
        {"geometry no device", [&] { return ORVAMTDModifyPartitionSize(nullptr, 0, 0); },
         "ORVAMTDModifyPartitionSize(%d): parameter error"},
        {"fis no record", [&] { return ORVAMTDModifyFISEntry("/dev/mtd7", nullptr); },
         "ORVAMTDModifyFISEntry(%d): parameter error"},
        // No flash files under the root: the devices do not exist.
        {"no flash: directory", [&] { return ORVAMTDGetPartitionInfo("/dev/mtd7", nullptr, 0, &needed); },
         "ORVAMTDGetPartitionInfo(%d): fail to open mtd device, errno = 2"},
        {"no flash: info", [&] { return ORVAMTDGetDeviceInfo("/dev/mtd7", info, 32); },
         "ORVAMTDGetDeviceInfo(%d): fail to open mtd device, errno = 2"},
        {"no flash: erase", [&] { return ORVAMTDErasePartition("/dev/mtd1"); },
         "ORVAMTDErasePartition(%d): fail to open mtd device /dev/mtd1, errno = 2"},
        {"no flash: fis entry",
         [&] {
             // The record itself is acceptable, with a name that ends in a NUL, so the missing
             // device is the only reason left to fail.
             MTDFISUPDATE update{"zImage", 0, 0, 0};
             return ORVAMTDModifyFISEntry("/dev/mtd7", &update);
         },
         "ORVAMTDModifyFISEntry(%d): fail to open mtd device /dev/mtd7, errno = 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearLogs();
        // An arbitrary value, set again before each call, shows that a failing call does not touch
        // the caller's count.
        needed = 12345;
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(needed, 12345);
        EXPECT_TRUE(loggedWithLine(c.message)) << syslog();
        // Each of these failures must come before any request is sent to a device.
        EXPECT_FALSE(traceHas("ioctl"));
    }
}

TEST_F(MtdTest, DeviceInfoReportsTheWindowAndClearsTheWholeBuffer) {
    create(test::smallEightLayout());
    // The structure takes 32 bytes, and the 8 extra ones show whether the call clears the full
    // size it was given or only the part it fills.
    unsigned char buffer[40];
    std::memset(buffer, 0x5A, sizeof buffer);
    ASSERT_EQ(ORVAMTDGetDeviceInfo("/dev/mtd3", buffer, sizeof buffer), 0);
    platform::MtdInfoUser info;
    // Copying the bytes out avoids reading the structure through a pointer into a char array,
    // which need not be aligned for it.
    std::memcpy(&info, buffer, sizeof info);
    EXPECT_EQ(info.size, 0x10000u);
    EXPECT_EQ(info.erasesize, 0x1000u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer) + 32, 8), std::string(8, '\0'));

    sim::armFault(root(), "ioctl:MEMGETINFO", 1, "EIO");
    EXPECT_EQ(ORVAMTDGetDeviceInfo("/dev/mtd3", buffer, sizeof buffer), -1);
    EXPECT_TRUE(logged("fail to get mtd size, errno = 5"));
    // The device is closed after a failed request.
    EXPECT_EQ(trace().back(), "close /dev/mtd3 = 0");
}

TEST_F(MtdTest, LockOneLocksAnyOtherValueUnlocks) {
    create(test::smallEightLayout());
    // The value 1 comes back before -1 so that the window is locked again, and the unlock by -1 is
    // a visible change and not a leftover state.
    const struct {
        int lock;
        bool locked;
    } cases[] = {{0, false}, {1, true}, {2, false}, {1, true}, {-1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lock);
        ASSERT_EQ(ORVAMTDILock("/dev/mtd2", c.lock), 0);
        EXPECT_EQ(windowLocked("/dev/mtd2"), c.locked);
        // The range is relative to the window, not to the chip: it starts at 0 and covers all
        // 0x4000 bytes of mtd2.
        EXPECT_TRUE(
            traceHas(std::string("ioctl /dev/mtd2 ") + (c.locked ? "MEMLOCK" : "MEMUNLOCK") + " 0x0 0x4000"));
    }
    ASSERT_EQ(ORVAMTDLockPartition("/dev/mtd1"), 0);
    EXPECT_TRUE(windowLocked("/dev/mtd1"));
    ASSERT_EQ(ORVAMTDUnlockPartition("/dev/mtd1"), 0);
    EXPECT_FALSE(windowLocked("/dev/mtd1"));

    // EPERM is errno 1. Lock and unlock share one message, so the text does not tell which of them
    // failed.
    sim::armFault(root(), "ioctl:MEMUNLOCK", 1, "EPERM");
    EXPECT_EQ(ORVAMTDUnlockPartition("/dev/mtd1"), -1);
    EXPECT_TRUE(logged("Could not lock/unlock MTD device: /dev/mtd1, errno = 1"));
}

TEST_F(MtdTest, EraseClearsTheWholeWindowOnlyWhenUnlocked) {
    create(test::smallEightLayout());
    // The partitions on both sides are saved so that an erase reaching beyond its own window would
    // show up.
    const std::string neighbours = partition("/dev/mtd1") + partition("/dev/mtd3");
    const std::string before = partition("/dev/mtd2");

    // The window starts out locked, so the erase is refused with errno 13 and the contents stay.
    // Callers have to unlock a partition before they erase it.
    EXPECT_EQ(ORVAMTDErasePartition("/dev/mtd2"), -1);
    EXPECT_TRUE(logged("Could not erase MTD device: /dev/mtd2, errno = 13"));
    EXPECT_EQ(partition("/dev/mtd2"), before);

    ASSERT_EQ(ORVAMTDUnlockPartition("/dev/mtd2"), 0);
    ASSERT_EQ(ORVAMTDErasePartition("/dev/mtd2"), 0);
    EXPECT_EQ(partition("/dev/mtd2"), std::string(0x4000, '\xFF'));
    EXPECT_EQ(partition("/dev/mtd1") + partition("/dev/mtd3"), neighbours);

    // The erase asks for the window's size first, and when that request fails it gives up with a
    // message of its own.
    sim::armFault(root(), "ioctl:MEMGETINFO", 1, "EIO");
    EXPECT_EQ(ORVAMTDErasePartition("/dev/mtd2"), -1);
    EXPECT_TRUE(logged("Could not get MTD device info for /dev/mtd2, errno = 5"));
}

TEST_F(MtdTest, VendorRequestsMoveTheWindowAndRewriteTheEntry) {
    create(test::smallEightLayout());
    // mtd2 ran from 0x20006000 for 0x4000 bytes. Moving its start up by one 0x1000 erase block and
    // taking the same off its size keeps its end at 0x2000A000, where mtd3 begins.
    ASSERT_EQ(ORVAMTDModifyPartitionSize("/dev/mtd2", 0x20007000, 0x3000), 0);
    sim::FlashState state = sim::flashState(root());
    EXPECT_EQ(sim::findWindow(state, "/dev/mtd2")->address, 0x20007000u);
    EXPECT_EQ(sim::findWindow(state, "/dev/mtd2")->size, 0x3000u);

    MTDFISUPDATE update{};
    std::strcpy(update.szName, "RD.GZ");
    // Bytes after the name's NUL are not the driver's business: they are sent as NULs.
    update.szName[10] = 'x';
    update.ulFlashBase = 0x20007000;
    update.ulSize = 0x3000;
    update.ulDataLength = 0x2801;
    // Moving the window does not rewrite the directory, so the entry needs this second request
    // with the same address and size.
    ASSERT_EQ(ORVAMTDModifyFISEntry("/dev/mtd7", &update), 0);
    EXPECT_TRUE(traceHas("ioctl /dev/mtd7 SETFISENTRY \"RD.GZ\" 0x20007000 0x3000 0x2801 = 0"));
    auto table = sim::partitionTable(root());
    // The request named "RD.GZ" and still found this entry, so names are matched without regard to
    // case, and the stored spelling is kept.
    EXPECT_EQ(table[2].name, "rd.gz");
    EXPECT_EQ(table[2].flashAddress, 0x20007000u);
    EXPECT_EQ(table[2].size, 0x3000u);
    EXPECT_EQ(table[2].dataLength, 0x2801u);

    struct Case {
        const char *what;
        const char *name;
        const char *message;
    };
    const Case refused[] = {
        {"unknown name", "nothing",
         "ORVAMTDModifyFISEntry: Failed to set the mtd info of /dev/mtd7 by ioctl, errno = 22"},
        {"name without NUL", "ABCDEFGHIJKLMNOP", "ORVAMTDModifyFISEntry("},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        // Clearing here in each pass is what gives the check after the loop its meaning: only the
        // last case's trace is left by then.
        clearLogs();
        // At most 16 bytes are copied. "nothing" takes 8 with its NUL, while the sixteen-letter
        // name would need 17 and so fills the field without one.
        std::memcpy(update.szName, c.name, std::min<size_t>(std::strlen(c.name) + 1, sizeof update.szName));
        EXPECT_EQ(ORVAMTDModifyFISEntry("/dev/mtd7", &update), -1);
        EXPECT_TRUE(logged(c.message)) << syslog();
    }
    // The sixteen-byte name was refused before the device was even opened.
    EXPECT_FALSE(traceHas("open"));

    sim::armFault(root(), "ioctl:SETGEOMETRY", 1, "EINVAL");
    EXPECT_EQ(ORVAMTDModifyPartitionSize("/dev/mtd2", 0x20006000, 0x4000), -1);
    EXPECT_TRUE(logged("Failed to set the mtd info of /dev/mtd2 by ioctl, errno = 22"));
    EXPECT_EQ(trace().back(), "close /dev/mtd2 = 0");
}

TEST_F(MtdTest, FlashKindProbeAsksTheOlderCallOnlyWhenTheNewOneIsMissing) {
    struct Case {
        const char *option;    // nullptr: the kernel lacks the call
        const char *optionOld; // nullptr: the kernel lacks the call
        int answer;
    };
    // Only bit 0 of the answer counts: 0x1 and 0x3 give 1, 0x2 gives 0. An error other than a
    // missing call also gives 0, and with "errno 5" from the newer call the older one is not
    // asked, although it would have said 0x1.
    const Case cases[] = {
        {"0x1", nullptr, 1},   {"0x0", "0x1", 0},     {"0x3", nullptr, 1},
        {"0x2", nullptr, 0},   {nullptr, "0x1", 1},   {nullptr, "0x2", 0},
        {nullptr, nullptr, 0}, {"errno 5", "0x1", 0}, {nullptr, "errno 5", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option ? c.option : "-") + " / " + (c.optionOld ? c.optionOld : "-"));
        ::unlink(sandbox.path("/.platform/syscall/hw_option").c_str());
        ::unlink(sandbox.path("/.platform/syscall/hw_option_old").c_str());
        // A file is written only for a call the kernel is meant to have. Both were removed just
        // before, so an answer from the previous case cannot remain.
        if (c.option) sandbox.write("/.platform/syscall/hw_option", c.option);
        if (c.optionOld) sandbox.write("/.platform/syscall/hw_option_old", c.optionOld);
        clearLogs();
        EXPECT_EQ(BlORVAMTDIsMSys(), c.answer);
        bool askedOld = traceHas("syscall 0x900107");
        // The older call may be made only when the newer one is missing, not when it answers 0 or
        // fails in another way.
        EXPECT_EQ(askedOld, c.option == nullptr);
    }
}

} // namespace
} // namespace orva
