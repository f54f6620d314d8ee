// The sandbox's /bin/dd, run through the shell the way the updater runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "base/shell.h"
#include "flash_fixture.h"

namespace orva {
namespace {

using platform::Device;
using test::erase;
using test::FlashTest;

// Adds a way to run the sandbox's dd on top of the flash fixture, so that a test can prepare a
// chip, run the command and inspect the chip afterwards.
class SimDdTest : public FlashTest {
  protected:
    // Runs "<root>/bin/dd <operands>" through the shell; returns the wait status, standard error in err.
    int dd(const std::string &operands, std::string *err = nullptr) {
        std::string errFile = sandbox.path("/.dd-stderr");
        int status = runShellStatus(sandbox.path("/bin/dd") + " " + operands + " 2>" + shellQuote(errFile));
        if (err != nullptr) *err = sandbox.read("/.dd-stderr");
        return status;
    }
    // runShellStatus returns a raw wait status, which has to be decoded. A run killed by a signal
    // satisfies neither this helper nor the next.
    static bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
    static bool failedWithOne(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; }
};

TEST_F(SimDdTest, SavesAndRestoresPartitionsThroughQuotedPaths) {
    create(test::tinyLayout());
    sandbox.mkdir("/volume1/upd@te/b@ckup");
    // "FIS Directory" puts a space into the output file name, so the operands work only if the
    // quotes survive the shell.
    const char *devices[][2] = {{"/dev/mtd7", "FIS Directory"}, {"/dev/mtd1", "zImage"}};
    for (const auto &device : devices) {
        std::string saved = "/volume1/upd@te/b@ckup/mtd_" + std::string(device[1]);
        ASSERT_TRUE(
            succeeded(dd("if=\"" + host(device[0]) + "\" of=\"" + sandbox.path(saved) + "\" bs=16384")));
        // The whole window, however much of it the data fills.
        EXPECT_EQ(sandbox.read(saved), partition(device[0])) << device[1];
        // The trace names appliance paths, although dd was given host paths under the sandbox
        // root.
        EXPECT_TRUE(traced("dd if=" + std::string(device[0]) + " of=" + saved + " bs=16384 = 0"));
    }

    std::string original = partition("/dev/mtd1");
    {
        Device zImage("/dev/mtd1", O_RDWR);
        // Without this erase the restore would be ANDed into what is there. The handle is closed
        // at the end of the scope, before dd opens the device.
        ASSERT_EQ(erase(zImage, 0, 0x4000), 0);
    }
    ASSERT_TRUE(succeeded(dd("if=\"" + sandbox.path("/volume1/upd@te/b@ckup/mtd_zImage") + "\" of=\"" +
                             host("/dev/mtd1") + "\" bs=16384")));
    EXPECT_EQ(partition("/dev/mtd1"), original);
    // The device keeps its size: dd never truncates or grows a flash device.
    EXPECT_EQ(sim::flashState(root()).windows[1].size, 0x4000u);
}

TEST_F(SimDdTest, ImageWrittenWithoutEraseComesOutCorrupted) {
    create(test::tinyLayout());
    // 0x3800 bytes in a window of 0x4000, which leaves the last 0x800 bytes to show what happens
    // behind the image.
    std::string image = sim::sampleImage("new zImage", 0x3800);
    sandbox.write("/image", image);
    std::string old = partition("/dev/mtd1");
    ASSERT_TRUE(succeeded(dd("if=" + sandbox.path("/image") + " of=" + host("/dev/mtd1"))));
    std::string written = partition("/dev/mtd1");
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(written[i], static_cast<char>(old[i] & image[i])) << "byte " << i;
    // Makes sure the old contents really damaged the image; had they been all 0xFF, the loop above
    // would pass without any corruption.
    EXPECT_NE(written.substr(0, image.size()), image);

    {
        Device zImage("/dev/mtd1", O_RDWR);
        ASSERT_EQ(erase(zImage, 0, 0x4000), 0);
    }
    ASSERT_TRUE(succeeded(dd("if=" + sandbox.path("/image") + " of=" + host("/dev/mtd1"))));
    EXPECT_EQ(partition("/dev/mtd1"), image + std::string(0x4000 - image.size(), '\xFF'));
}

TEST_F(SimDdTest, RefusalsExitWithStatusOneAndSayWhy) {
    auto layout = test::tinyLayout();
    // The lock is part of the layout, so it has to be set before create() builds the chip.
    // Partition 2 is /dev/mtd2.
    layout.partitions[2].locked = true; // rd.gz
    create(layout);
    sandbox.write("/small", "abc");
    sandbox.write("/large", std::string(0x2800, '\0'));
    struct Case {
        std::string operands;
        std::string message;
    };
    // A locked output, a missing input, an operand dd does not know and a block size of zero. The
    // last two name /out as the output, and its absence afterwards shows that operands are checked
    // before the output is created.
    const Case cases[] = {
        {"if=" + sandbox.path("/small") + " of=" + host("/dev/mtd2"), "Permission denied"},
        {"if=" + sandbox.path("/missing") + " of=" + host("/dev/mtd1"), "No such file or directory"},
        {"if=" + host("/dev/mtd1") + " of=" + sandbox.path("/out") + " conv=notrunc",
         "unrecognized operand 'conv=notrunc'"},
        {"if=" + host("/dev/mtd1") + " of=" + sandbox.path("/out") + " bs=0", "invalid number: '0'"},
    };
    for (const auto &c : cases) {
        uint64_t before = checksum();
        std::string err;
        EXPECT_TRUE(failedWithOne(dd(c.operands, &err))) << c.operands;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(checksum(), before) << c.operands;
        EXPECT_FALSE(sandbox.exists("/out"));
    }

    // Too large for its window: what fits is written, and the run fails.
    std::string err;
    // /large is 0x2800 bytes and the window 0x2000. The data is all zeros, so it reads back
    // exactly even without an erase, because ANDing with 0 gives 0.
    EXPECT_TRUE(failedWithOne(dd("if=" + sandbox.path("/large") + " of=" + host("/dev/mtd3"), &err)));
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(partition("/dev/mtd3"), std::string(0x2000, '\0'));
    // The 0x800 bytes that did not fit must not have run on into the next device.
    EXPECT_EQ(partition("/dev/mtd4").substr(0, 0x0E), sim::sampleImage("vendor", 0x0E));
}

TEST_F(SimDdTest, OrdinaryFilesAreCreatedOrTruncatedLikeDd) {
    create(test::tinyLayout());
    sandbox.write("/in", "new content");
    // Longer than the new content, so that a missing truncation would leave a visible tail.
    sandbox.write("/out", "a much longer old content");
    ASSERT_TRUE(succeeded(dd("if=" + sandbox.path("/in") + " of=" + sandbox.path("/out") + " bs=16384")));
    EXPECT_EQ(sandbox.read("/out"), "new content");
    // Without if= the data comes from standard input, and without of= it goes to standard output,
    // as the next run shows.
    ASSERT_TRUE(succeeded(dd("of=" + sandbox.path("/piped") + " < " + sandbox.path("/in"))));
    EXPECT_EQ(sandbox.read("/piped"), "new content");
    ASSERT_TRUE(succeeded(dd("if=" + host("/dev/mtd_orvacfg") + " > " + sandbox.path("/cfg"))));
    EXPECT_EQ(sandbox.read("/cfg"), partition("/dev/mtd5"));
    // The null device, in either view, reads as an empty input.
    for (const std::string &null : {std::string("/dev/null"), host("/dev/null")}) {
        // Filled again in every round; otherwise the second pass would find the file already
        // emptied by the first.
        sandbox.write("/out", "old content");
        ASSERT_TRUE(succeeded(dd("if=" + null + " of=" + sandbox.path("/out")))) << null;
        EXPECT_EQ(sandbox.read("/out"), "") << null;
    }
}

TEST_F(SimDdTest, RefusesToRunOutsideASimulatedAppliance) {
    create(test::tinyLayout());
    sandbox.write("/in", "x");
    // dd learns its root from ORVA_ROOT. With the variable removed it must refuse before it
    // creates the output, even though both paths are valid.
    int status = runShellStatus("env -u ORVA_ROOT " + sandbox.path("/bin/dd") + " if=" + sandbox.path("/in") +
                                " of=" + sandbox.path("/out") + " 2>/dev/null");
    EXPECT_TRUE(failedWithOne(status));
    EXPECT_FALSE(sandbox.exists("/out"));
}

TEST_F(SimDdTest, DiskOnChipWritesOverwriteAndSetTheDataLength) {
    createMsys();
    // 0x12345 is 74565 bytes, four blocks of 16384 and 9029 more, so the recorded data length must
    // be exact to the byte and not rounded up to a block.
    std::string image = sim::sampleImage("new rd.gz", 0x12345);
    sandbox.write("/rd.gz", image);
    std::string next = partition("/dev/mtd3");
    ASSERT_TRUE(succeeded(dd("if=" + sandbox.path("/rd.gz") + " of=" + host("/dev/mtd2") + " bs=16384")));
    // No erase came first: unlike a NOR window, a DiskOnChip partition takes the new bytes as they
    // are.
    EXPECT_EQ(partition("/dev/mtd2").substr(0, image.size()), image);
    EXPECT_EQ(sim::partitionTable(root())[2].dataLength, image.size());

    // Never past the partition's end: the next partition stays as it was.
    uint32_t size = sim::defaultMsysLayout().units[6] * 16384;
    // One byte more than the partition holds: the run must fail, yet every byte that fits is
    // written.
    sandbox.write("/big", std::string(size + 1, 'x'));
    EXPECT_TRUE(failedWithOne(dd("if=" + sandbox.path("/big") + " of=" + host("/dev/mtd6") + " bs=16384")));
    EXPECT_EQ(partition("/dev/mtd6"), std::string(size, 'x'));
    EXPECT_EQ(partition("/dev/mtd7").substr(0, 0x800), sim::defaultMsysLayout().contents[7]);
    EXPECT_EQ(partition("/dev/mtd3"), next);
}

// A run armed with "SIGKILL@N" copies its first N blocks, by the rules of what it writes, and is then
// killed with the shell that ran it: a NOR window ANDs them into what was there, a DiskOnChip
// partition takes them over and records their length, an ordinary file is cut to them.
TEST_F(SimDdTest, APartialWriteFaultCopiesTheFirstBlocksThenKills) {
    const std::string image = sim::sampleImage("new image", 0x9000);
    struct Case {
        const char *what;
        bool msys;
        bool erased;
        std::string output; // appliance path
        std::string blockSize;
        size_t imageSize;
        std::string fault;
        size_t copied; // bytes
        const char *blocks;
    };
    // An empty block size means dd's default of 512 bytes, so three blocks are 1536 bytes. In the
    // last case 700 bytes make one full block and one of 188: the input ends before the five
    // blocks asked for, the run is killed all the same, and the trace reports the 2 blocks really
    // copied.
    const Case cases[] = {
        {"NOR window, not erased", false, false, "/dev/mtd1", "", 0x3800, "SIGKILL@3", 3 * 512, "3 blocks"},
        {"NOR window, erased", false, true, "/dev/mtd1", "", 0x3800, "SIGKILL@3", 3 * 512, "3 blocks"},
        {"DiskOnChip partition", true, false, "/dev/mtd2", "16384", 0x9000, "SIGKILL@2", 2 * 16384,
         "2 blocks"},
        {"ordinary file", false, false, "/out", "1000", 0x3800, "SIGKILL@2", 2000, "2 blocks"},
        {"input shorter than the blocks", false, true, "/dev/mtd1", "", 700, "SIGKILL@5", 700, "2 blocks"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.msys)
            createMsys();
        else
            create(test::tinyLayout());
        if (c.erased) {
            // The temporary handle is closed at the end of this statement, before dd opens the
            // device.
            ASSERT_EQ(erase(Device(c.output, O_RDWR), 0, 0x4000), 0);
        }
        sandbox.write("/image", image.substr(0, c.imageSize));
        // Longer than anything copied, so that being cut to 2000 bytes can be told from being
        // overwritten in place.
        sandbox.write("/out", std::string(0x5000, 'o'));
        const bool device = c.output.rfind("/dev/", 0) == 0;
        const std::string before = device ? partition(c.output) : "";
        sim::armFault(root(), "dd", 1, c.fault);
        const std::string bs = c.blockSize.empty() ? "" : " bs=" + c.blockSize;

        const int status = dd("if=" + sandbox.path("/image") + " of=" + sandbox.path(c.output) + bs);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_TRUE(
            traced("dd if=/image of=" + c.output + bs + " killed by SIGKILL injected after " + c.blocks));
        if (!device) {
            EXPECT_EQ(sandbox.read(c.output), image.substr(0, c.copied));
            continue;
        }
        std::string expected = before;
        // Only the copied bytes are changed in the expectation; the rest must equal the snapshot.
        // On an erased window the snapshot is 0xFF, so the AND yields the image itself.
        for (size_t i = 0; i < c.copied; ++i)
            expected[i] = c.msys ? image[i] : static_cast<char>(before[i] & image[i]);
        // Compared as a plain condition so that a failure does not print two whole partitions of
        // binary data.
        EXPECT_TRUE(partition(c.output) == expected);
        if (c.msys) {
            // The length records what was copied before the kill, 2 * 16384 = 32768, and not the
            // 0x9000 bytes of the input.
            EXPECT_EQ(sim::partitionTable(root())[2].dataLength, c.copied);
        }
    }
}

} // namespace
} // namespace orva
