// The flash update of a DiskOnChip board, against the simulated chip: the partition list from the
// driver's table, the plan in 16 KiB units, formatting and partitioning, writing, rolling back and
// the whole path with its exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace orva {
namespace {

constexpr uint32_t kUnit = 16384;
const std::string kUpdateDir = "/volume1/upd@te";
// The default layout adds up to 916 of the chip's 967 units. The indexes match before_, list_ and
// patchInfo, so 1 is zImage, 3 is AllLib.tgz and 5 is the partition that holds the install
// options.
const uint32_t kDefaultUnits[8] = {16, 128, 256, 500, 8, 4, 2, 2};

class MsysTest : public test::SandboxTest {
  protected:
    // The run state is renewed before updateDir is set on it, and before_ and checksum_ are taken
    // only once the chip exists. Every later comparison is made against this snapshot, so a test
    // that changes the chip in its own setup must not rely on it.
    void SetUp() override {
        startRun();
        sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH);
        sandbox.mkdir(kUpdateDir);
        currentRun().updateDir = hostPath(kUpdateDir);
        for (int i = 0; i < 8; ++i)
            before_.push_back(partition(i));
        checksum_ = sim::chipChecksum(root());
    }
    // Tests set switches such as groupUpdate on the run that currentRun() returns and do not put
    // them back. Starting a new run here keeps them from reaching the next test in the same
    // process.
    void TearDown() override { startRun(); }

    const std::string &root() const { return sandbox.root(); }
    std::string partition(int i) const { return sim::readPartition(root(), "/dev/mtd" + std::to_string(i)); }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    bool logged(const std::string &text) const { return syslog().find(text) != std::string::npos; }
    // The progress record as a reader takes it: the text up to the second colon.
    std::string progress() const {
        std::string record = sandbox.read("/tmp/update.progress");
        // Searching from one past the first colon finds the second, so a record that begins
        // "P:70:" gives "P:70". With fewer than two colons the search ends in npos and the whole
        // text is returned.
        return record.substr(0, record.find(':', record.find(':') + 1));
    }
    std::vector<std::string> trace() const { return sim::readTrace(root()); }
    size_t traced(const std::string &prefix) const {
        auto lines = trace();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
    }
    // A package image: new bytes of the given length.
    std::string image(const std::string &file, size_t length) const {
        std::string bytes = sim::sampleImage(file + " new", length);
        sandbox.write(kUpdateDir + "/" + file, bytes);
        return bytes;
    }
    std::vector<uint32_t> units() const {
        std::vector<uint32_t> counts;
        for (const auto &w : sim::flashState(root()).windows)
            counts.push_back(static_cast<uint32_t>(w.size / kUnit));
        return counts;
    }
    // A failed ASSERT leaves only this helper, not the test that called it. count_ then keeps its
    // earlier value, which is 0 on the first call, and the plan refuses a count of 0.
    void readList() {
        ASSERT_EQ(UPDTMSysGetPartitionInfo(list_), 8);
        count_ = 8;
    }
    // The chip as before, apart from the reinstall flag that both branches set in the install
    // options at the start of "orvacfg".
    void expectChipAsBefore(bool reinstallFlag) const {
        for (int i = 0; i < 8; ++i) {
            std::string now = partition(i);
            std::string expected = before_[static_cast<size_t>(i)];
            // The flag is expected to outlive a rollback: byte 0x70 becomes 2 and bit 0 of byte
            // 0x72 is set. The other bits of 0x72 must keep their old values, hence the OR instead
            // of an assignment.
            if (i == 5 && reinstallFlag) {
                expected[0x70] = 2;
                expected[0x72] = static_cast<char>(expected[0x72] | 1);
            }
            // Comparing inside EXPECT_TRUE keeps a failure short. EXPECT_EQ would print both
            // strings, and AllLib.tgz alone is 500 units, or 8192000 bytes.
            EXPECT_TRUE(now == expected) << "partition " << i;
        }
        // The checksum was taken before any flag was written, so it can match only when partition
        // 5 is unchanged as well.
        if (!reinstallFlag) {
            EXPECT_EQ(sim::chipChecksum(root()), checksum_);
        }
        EXPECT_EQ(units(), std::vector<uint32_t>(kDefaultUnits, kDefaultUnits + 8));
    }

    std::vector<std::string> before_;
    uint64_t checksum_ = 0;
    FISENTRY list_[8] = {};
    int count_ = 0;
};

TEST_F(MsysTest, ThePartitionListComesFromTheDriversTable) {
    readList();
    // Partitions follow each other without gaps from address 0. RedBoot takes 16 units, so zImage
    // has to start at 16 * 16384 = 0x40000.
    uint32_t address = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(list_[i].szName, sim::kEightPartitionNames[static_cast<size_t>(i)]);
        EXPECT_EQ(list_[i].ulFlashBase, address);
        EXPECT_EQ(list_[i].ulSize, kDefaultUnits[i] * kUnit);
        // The data length is that of the stored contents, not of the partition. The plan depends
        // on the difference to find spare units.
        EXPECT_EQ(list_[i].ulDataLength, sim::defaultMsysLayout().contents[static_cast<size_t>(i)].size());
        address += list_[i].ulSize;
    }
}

TEST_F(MsysTest, APartitionListThatCannotBeReadFails) {
    struct Case {
        const char *point, *message;
    };
    for (const Case c : {Case{"open:/dev/mtd0", "fail to open /dev/mtd0, errno = 5"},
                         Case{"ioctl:MSYSTABLE", "fail to get partition information, errno = 5"}}) {
        // The fault hits the first matching operation and makes it fail with EIO, which is the
        // errno 5 in the expected messages.
        sim::armFault(root(), c.point, 1, "EIO");
        FISENTRY list[8];
        EXPECT_EQ(UPDTMSysGetPartitionInfo(list), -1) << c.point;
        EXPECT_TRUE(logged(c.message)) << c.point;
    }
    EXPECT_EQ(UPDTMSysGetPartitionInfo(nullptr), -1);
}

// The plan counts 16 KiB units: 746 units are in use on the default chip, AllLib.tgz 381 of them.
TEST_F(MsysTest, ThePlanAcceptsExactlyTheChipsUnits) {
    struct Case {
        const char *name;
        uint64_t allLibBytes;
        int result;
    };
    // Without AllLib.tgz the chip uses 746 - 381 = 365 units. An image of 602 units gives 967,
    // which just fits, and one more byte rounds up to 603 units and a total of 968. The last size
    // cut to 32 bits would be 16384 bytes, a single unit that would pass, so it shows that the
    // length is kept in 64 bits.
    const Case cases[] = {
        {"967 units", uint64_t{602} * kUnit, 0},
        {"968 units", uint64_t{602} * kUnit + 1, -1},
        {"over 4 GiB", (uint64_t{1} << 32) + kUnit, -1},
    };
    for (const auto &c : cases) {
        readList();
        std::string path = sandbox.path(kUpdateDir + "/AllLib.tgz");
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Setting the length without writing data is enough, because the plan goes by the file's
        // size. It also keeps the case above 4 GiB quick.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.allLibBytes)), 0);
        ::close(fd);
        EXPECT_EQ(UPDTMSysInitPatchInfo(list_, count_), c.result) << c.name;
        // The unit size is expected for the refused plans too, not just for the accepted one.
        EXPECT_EQ(currentRun().eraseBlockSize, kUnit);
    }
    EXPECT_TRUE(logged("Available flash units = 967 blocks, eraseblock = 16384 bytes"));
    EXPECT_TRUE(logged("the binary size exceeds flash size limit(total = 968 blocks)"));
    EXPECT_EQ(UPDTMSysInitPatchInfo(nullptr, 8), -1);
    EXPECT_EQ(UPDTMSysInitPatchInfo(list_, 0), -1);
}

TEST_F(MsysTest, ThePlanRecordsEachPartitionFromImageOrTable) {
    readList();
    // One byte more than the partition's 128 units makes the image need 129, the smallest overflow
    // that forces a resize.
    image("zImage", 128 * kUnit + 1);
    ASSERT_EQ(UPDTMSysInitPatchInfo(list_, count_), 0);
    const PATCHINFO &zImage = currentRun().patchInfo[1];
    EXPECT_EQ(zImage.ulStart, 16 * kUnit);
    EXPECT_EQ(zImage.ulSize, 128 * kUnit);
    EXPECT_EQ(zImage.ulDataLen, 128 * kUnit + 1);
    // The balance is the partition's units minus the units its data needs: 128 - 129 = -1. A
    // positive value, such as the 119 of AllLib.tgz below, is room that can be given away.
    EXPECT_EQ(zImage.nBalance, -1);
    EXPECT_EQ(zImage.fUpdate, 1);
    const PATCHINFO &allLib = currentRun().patchInfo[3];
    // With no image in the package, the length comes from the driver's table and fUpdate stays 0,
    // so the old data still counts towards the space needed.
    EXPECT_EQ(allLib.ulDataLen, list_[3].ulDataLength);
    EXPECT_EQ(allLib.nBalance, 500 - 381);
    EXPECT_EQ(allLib.fUpdate, 0);
    EXPECT_TRUE(logged("file [AllLib.tgz] not included in the patch package"));
    EXPECT_TRUE(BlUPDTNeedResize(currentRun().patchInfo, currentRun().patchCount));
}

TEST_F(MsysTest, FormatLaysOutEightPartitionsOrReportsTheFailingRequest) {
    // These counts add up to 113 units, so a layout does not have to fill the chip.
    const uint32_t counts[8] = {10, 20, 30, 40, 5, 4, 2, 2};
    ASSERT_EQ(UPDTMSysFormat(counts, 8), 0);
    EXPECT_EQ(units(), std::vector<uint32_t>(counts, counts + 8));
    // A new partition reads as 0xFF throughout, since formatting erases the chip and writes no
    // data back.
    EXPECT_EQ(partition(1), std::string(20 * kUnit, '\xFF'));

    EXPECT_EQ(UPDTMSysFormat(counts, 7), -1);
    EXPECT_EQ(UPDTMSysFormat(nullptr, 8), -1);
    struct Case {
        const char *point, *message;
    };
    // The cases follow the order of the work: open, format, partition. Each step has its own
    // message, which tells a maintainer how far a failed format got.
    for (const Case c : {Case{"open:/dev/mtd0", "failed to open /dev/mtd0, errno = 5"},
                         Case{"ioctl:MSYSFORMAT", "failed to format, errno = 5"},
                         Case{"ioctl:MSYSPARTITION", "failed to partition, errno = 5"}}) {
        sim::armFault(root(), c.point, 1, "EIO");
        EXPECT_EQ(UPDTMSysFormat(counts, 8), -1) << c.point;
        EXPECT_TRUE(logged(c.message)) << c.point;
    }
}

TEST_F(MsysTest, WithoutResizeOnlyThePackagesImagesAreWritten) {
    readList();
    // The save has to come before anything is written, since it copies the partitions as they are
    // on the chip at that moment.
    ASSERT_EQ(UPDTBackupOldPartition(list_, count_), 0) << syslog();
    // 100000 bytes round up to 7 units, well inside zImage's 128, so the layout can stay as it is.
    std::string zImage = image("zImage", 100000);
    ASSERT_EQ(UPDTMSysInitPatchInfo(list_, count_), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(list_, count_, &repartitioned), 0) << syslog();
    EXPECT_EQ(repartitioned, 0);
    // Only the image's own length is compared; what follows it in the partition is not checked
    // here.
    EXPECT_EQ(partition(1).substr(0, zImage.size()), zImage);
    for (int i : {0, 2, 3, 4, 5, 6, 7})
        EXPECT_TRUE(partition(i) == before_[static_cast<size_t>(i)]) << i;
    EXPECT_TRUE(logged("UPDTMSysDoPatch: skip updating [RedBoot]"));
    EXPECT_TRUE(logged("UPDTMSysDoPatch: Finish updating [zImage]"));
    EXPECT_EQ(progress(), "P:70");
    EXPECT_EQ(traced("ioctl /dev/mtd0 MSYSFORMAT"), 0u);
}

// zImage needs 129 units: AllLib.tgz, with the most spare units, gives one. After formatting every
// partition is written, the others from their saved images; AllLib.tgz's saved image is one unit
// larger than its new partition and is written as far as it fits, which holds all of its data.
TEST_F(MsysTest, AResizeRepartitionsTheChipAndWritesEveryPartition) {
    readList();
    ASSERT_EQ(UPDTBackupOldPartition(list_, count_), 0) << syslog();
    std::string zImage = image("zImage", 128 * kUnit + 1);
    ASSERT_EQ(UPDTMSysInitPatchInfo(list_, count_), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(list_, count_, &repartitioned), 0) << syslog();
    EXPECT_EQ(repartitioned, 1);
    EXPECT_TRUE(logged("NEED RE-PARTITION!!"));
    // zImage grows from 128 to 129 units and AllLib.tgz shrinks from 500 to 499, so the total
    // stays 916 and the other partitions keep their sizes.
    EXPECT_EQ(units(), (std::vector<uint32_t>{16, 129, 256, 499, 8, 4, 2, 2}));
    EXPECT_EQ(partition(1).substr(0, zImage.size()), zImage);
    for (int i : {0, 2, 4, 5, 6, 7})
        EXPECT_TRUE(partition(i) == before_[static_cast<size_t>(i)]) << i;
    // The old partition was 500 units long, so only its first 499 can be compared. Its data takes
    // 381 units and lies wholly inside them.
    EXPECT_TRUE(partition(3) == before_[3].substr(0, 499 * kUnit));
    EXPECT_EQ(progress(), "P:100");
}

TEST_F(MsysTest, AGroupUpdateNeedsEveryImageBeforeItFormats) {
    currentRun().groupUpdate = 1;
    readList();
    // RedBoot is the one image left out. The file names are already in patchInfo before the plan
    // is made, and zImage is oversized so that a format would be due if the missing image did not
    // stop the patch first.
    for (int i = 0; i < 8; ++i)
        if (i != 0) image(currentRun().patchInfo[i].szFileName, i == 1 ? 128 * kUnit + 1 : 1000);
    ASSERT_EQ(UPDTMSysInitPatchInfo(list_, count_), 0);
    int repartitioned = 0;
    EXPECT_EQ(UPDTMSysDoPatch(list_, count_, &repartitioned), -1);
    EXPECT_EQ(repartitioned, 0);
    // The message has a number between the parentheses that the test does not fix, so the text on
    // each side of it is looked up separately.
    EXPECT_TRUE(logged("UPDTMSysDoPatch(") && logged("): failed to update. [RedBoot.msys] does not exist"));
    EXPECT_EQ(traced("ioctl /dev/mtd0 MSYSFORMAT"), 0u);
    EXPECT_EQ(sim::chipChecksum(root()), checksum_);
}

TEST_F(MsysTest, RollbackAfterARepartitionRestoresTheOldLayoutAndBytes) {
    readList();
    ASSERT_EQ(UPDTBackupOldPartition(list_, count_), 0);
    image("zImage", 128 * kUnit + 1);
    ASSERT_EQ(UPDTMSysInitPatchInfo(list_, count_), 0);
    int repartitioned = 0;
    ASSERT_EQ(UPDTMSysDoPatch(list_, count_, &repartitioned), 0);
    // The third argument carries what the patch reported. Here it is 1, so the old layout has to
    // be formatted again before the saved images can go back.
    ASSERT_EQ(UPDTMSysRollBack(list_, count_, repartitioned), 0) << syslog();
    // The patch functions were called directly and not through UPDTMSysUpdate, so no reinstall
    // flag was set and even the checksum must match.
    expectChipAsBefore(false);
    // One format belongs to the patch and the other to the rollback.
    EXPECT_EQ(traced("ioctl /dev/mtd0 MSYSFORMAT"), 2u);
    EXPECT_EQ(progress(), "P:100");
    EXPECT_EQ(UPDTMSysRollBack(nullptr, 8, 0), -1);
}

// ---- The whole DiskOnChip path ----

class MsysUpdateTest : public MsysTest {
  protected:
    // The base setup runs first because it creates the update directory and the new run. The
    // zImage written here is one byte too large for its partition, so each update in this fixture
    // that gets as far as writing must re-partition first.
    void SetUp() override {
        MsysTest::SetUp();
        sandbox.write(kUpdateDir + "/hda1.tgz", "user space");
        sandbox.mkdir("/volume1");
        sandbox.mkdir("/var/log");
        sandbox.write("/etc/rc", "old rc\n");
        zImage_ = image("zImage", 128 * kUnit + 1);
    }
    // The stage is set back to 'A' so that a test that runs several updates sees the stage reached
    // by the latest one, not one left from before.
    int run() {
        stage_ = 'A';
        return UPDTMSysUpdate(&stage_);
    }
    bool archiveMoved() const { return sandbox.exists("/volume1/OrvaUpgrade.tar.gz"); }

    char stage_ = 'A';
    std::string zImage_;
};

TEST_F(MsysUpdateTest, ASuccessfulUpdateMigratesMovesTheArchiveAndRemovesTheBackup) {
    currentRun().fMigrateDefaultFs = 1;
    ASSERT_EQ(run(), 0) << syslog();
    EXPECT_EQ(stage_, 'R');
    EXPECT_EQ(progress(), "R:0");
    EXPECT_EQ(partition(1).substr(0, zImage_.size()), zImage_);
    EXPECT_EQ(units(), (std::vector<uint32_t>{16, 129, 256, 499, 8, 4, 2, 2}));
    EXPECT_EQ(partition(5)[0x70], 2);
    EXPECT_EQ(partition(5)[0x72] & 1, 1);
    EXPECT_FALSE(sandbox.exists("/etc/rc"));
    // The text is that of hda1.tgz from the setup, which shows that the archive was moved under
    // its new name and not created afresh.
    EXPECT_EQ(sandbox.read("/volume1/OrvaUpgrade.tar.gz"), "user space");
    EXPECT_FALSE(sandbox.exists(kUpdateDir + "/hda1.tgz"));
    EXPECT_FALSE(sandbox.exists(kUpdateDir + "/b@ckup"));
    EXPECT_TRUE(logged("number of partitions = [8]"));
    // The log lists the layout from before the update: start 16 units, size 128 units (0x00200000)
    // and the old data length. After the resize the size would read 0x00204000.
    EXPECT_TRUE(logged("[zImage]  0x00040000  0x00200000  0x001A5EDA"));
    EXPECT_TRUE(
        sandbox.read("/var/log/orvaupdate.log").find("Congratulation!! The update has been completed!!") !=
        std::string::npos);
}

// A failed migration after a re-partition: the chip is formatted with the old sizes, every saved
// image goes back, the removed files come back, and the new archive stays where it was.
TEST_F(MsysUpdateTest, AFailedMigrationRollsTheChipAndTheFilesBack) {
    currentRun().fMigrateDefaultFs = 1;
    // Writing a file below manutil.conf turns that path into a directory, which makes the
    // migration fail after the chip has already been written.
    sandbox.write("/usr/orva/etc/manutil.conf/blocked", "a directory where a file was");
    EXPECT_EQ(run(), UPDT_ERR_CONFIG) << syslog();
    EXPECT_EQ(stage_, 'C');
    expectChipAsBefore(true);
    EXPECT_EQ(sandbox.read("/etc/rc"), "old rc\n");
    EXPECT_FALSE(archiveMoved());
    EXPECT_TRUE(sandbox.exists(kUpdateDir + "/hda1.tgz"));
    EXPECT_FALSE(sandbox.exists(kUpdateDir + "/b@ckup"));
    std::vector<std::string> partitions;
    for (const auto &line : trace())
        if (line.rfind("ioctl /dev/mtd0 MSYSPARTITION", 0) == 0) partitions.push_back(line);
    // The first request sets up the enlarged zImage and the second, from the rollback, asks for
    // the old sizes again.
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_NE(partitions[0].find(" 16 129 256 499 8 4 2 2"), std::string::npos) << partitions[0];
    EXPECT_NE(partitions[1].find(" 16 128 256 500 8 4 2 2"), std::string::npos) << partitions[1];
}

// dd runs 1 to 8 save the partitions; the patch's writes follow. A write that fails, or is killed,
// at any partition is rolled back to the same chip. One case per write, so that they run side by side.
class MsysFailedWriteTest : public MsysUpdateTest, public ::testing::WithParamInterface<int> {};

TEST_P(MsysFailedWriteTest, AFailedWriteAtAnyPartitionIsRolledBack) {
    const int nth = GetParam();
    for (const char *how : {"EIO", "SIGKILL"}) {
        // The first pass leaves the reinstall flag in partition 5, so the chip is built anew for
        // the second. It gets the same layout and contents, which keeps before_ valid.
        sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH);
        sim::clearFaults(root());
        sim::armFault(root(), "dd", nth, how);
        EXPECT_EQ(run(), UPDT_ERR_WRITE) << nth << how;
        EXPECT_EQ(stage_, 'P');
        expectChipAsBefore(true);
        EXPECT_FALSE(archiveMoved());
        EXPECT_FALSE(sandbox.exists(kUpdateDir + "/b@ckup"));
    }
}
// With eight saves first and eight writes after the re-partition, runs 9 to 16 are the patch's.
// The values pick the first, second, fifth and last of them.
INSTANTIATE_TEST_SUITE_P(DdRuns, MsysFailedWriteTest, ::testing::Values(9, 10, 13, 16),
                         [](const auto &info) { return "dd" + std::to_string(info.param); });

// The format erases the chip before the partition request fails: the rollback formats it again with
// the old layout.
TEST_F(MsysUpdateTest, AFailedPartitionRequestIsRolledBack) {
    sim::armFault(root(), "ioctl:MSYSPARTITION", 1, "EIO");
    EXPECT_EQ(run(), UPDT_ERR_WRITE) << syslog();
    EXPECT_TRUE(logged("failed to partition, errno = 5"));
    expectChipAsBefore(true);
    EXPECT_FALSE(archiveMoved());
}

TEST_F(MsysUpdateTest, AFailedRollbackKeepsTheSavedImages) {
    sim::armFault(root(), "dd", 9, "EIO");  // the first write of the patch
    // The failed run 9 ends the patch, so the rollback's writes start at run 10 and its second is
    // run 11.
    sim::armFault(root(), "dd", 11, "EIO"); // the second write of the rollback
    // The code is the same as after a rollback that worked. Only the log and the remaining backup
    // directory tell the two apart.
    EXPECT_EQ(run(), UPDT_ERR_WRITE);
    EXPECT_TRUE(logged("UPDTMSysUpdate: UPDTRollBack() fail"));
    // The saved image has to stay, because the chip may no longer hold the old contents.
    EXPECT_TRUE(sandbox.exists(kUpdateDir + "/b@ckup/mtd_zImage"));
    EXPECT_FALSE(archiveMoved());
}

TEST_F(MsysUpdateTest, EarlyFailuresReturnAtOnce) {
    struct Case {
        const char *name;
        std::function<void()> arrange;
        int code;
        bool backupLeft;
    };
    // An AllLib.tgz of 602 units fits when it is the only image, but here zImage needs 129 units
    // where its old data needed 106, so the total is 990 of 967. In the last case the third save
    // fails, and the images saved before it are left in place.
    const Case cases[] = {
        {"no flash", [&] { std::filesystem::remove_all(sandbox.path("/.platform/flash")); },
         UPDT_ERR_READ_PARTS, false},
        {"too large for the chip", [&] { image("AllLib.tgz", size_t{602} * kUnit); }, UPDT_ERR_PLAN, false},
        {"backup", [&] { sim::armFault(root(), "dd", 3, "EIO"); }, UPDT_ERR_BACKUP, true},
    };
    for (const auto &c : cases) {
        // The chip is rebuilt before each case arranges its failure, since the first case deletes
        // the flash files altogether.
        sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH);
        // The oversized image must not reach the next case, which would then fail at the plan
        // instead of at the backup. Removing a file that does not exist is not an error.
        std::filesystem::remove(sandbox.path(kUpdateDir + "/AllLib.tgz"));
        c.arrange();
        EXPECT_EQ(run(), c.code) << c.name;
        EXPECT_EQ(stage_, 'P') << c.name;
        EXPECT_EQ(sandbox.exists(kUpdateDir + "/b@ckup"), c.backupLeft) << c.name;
        EXPECT_FALSE(archiveMoved()) << c.name;
        EXPECT_TRUE(sandbox.exists(kUpdateDir + "/hda1.tgz")) << c.name;
        // Without flash files there is no chip to take a checksum of. For the other cases a match
        // also means that the reinstall flag was not yet written.
        if (c.code != UPDT_ERR_READ_PARTS) {
            EXPECT_EQ(sim::chipChecksum(root()), checksum_) << c.name;
        }
        std::filesystem::remove_all(sandbox.path(kUpdateDir + "/b@ckup"));
    }
}

TEST_F(MsysUpdateTest, AGroupUpdateWithAMissingImageWritesNothingAndRollsNothingBack) {
    currentRun().groupUpdate = 1;
    // Only zImage is in the package, so the update stops at the missing images. It returns the
    // same code as a failed write, but with nothing written there is nothing to roll back.
    EXPECT_EQ(run(), UPDT_ERR_WRITE);
    EXPECT_EQ(sim::chipChecksum(root()), checksum_);
    EXPECT_FALSE(logged("UPDTMSysRollBack"));
    EXPECT_FALSE(archiveMoved());
}

} // namespace
} // namespace orva
