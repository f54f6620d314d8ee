// The partition plan: the records made from the FIS directory and the package, the lending of erase
// blocks with the shifting that follows it, and the checks that keep every planned window sound.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <unistd.h>

#include "update_fixture.h"

using orva::updater::currentRun;

namespace orva {
namespace {

using test::UpdaterFlashTest;

// Builds one directory entry as the updater takes it. The zeroing ends a name shorter than szName
// with a null byte, while a name of 16 bytes fills the field and has no terminator, a case the
// lookup test below relies on.
FISENTRY fisEntry(const char *name, uint32_t address, uint32_t size, uint32_t dataLength) {
    FISENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.szName, name, std::min(std::strlen(name), sizeof entry.szName));
    entry.ulFlashBase = entry.ulMemBase = address;
    entry.ulSize = size;
    entry.ulDataLength = dataLength;
    return entry;
}

// The small layout's directory, as the updater would read it.
std::vector<FISENTRY> smallDirectory() {
    // The entries keep the layout's order, so tests may drop one by position: the first is RedBoot
    // and the one at index 3 is AllLib.tgz.
    std::vector<FISENTRY> entries;
    for (const auto &p : test::smallEightLayout().partitions)
        entries.push_back(fisEntry(p.name.c_str(), p.flashAddress, p.size, p.dataLength));
    return entries;
}

// One record of a plan as the tests state it.
struct Row {
    // start and size are in bytes, balance and added in erase blocks. A negative balance is the
    // number of blocks lacking, and a negative added is the number given away.
    uint32_t start, size;
    int balance, added, update;
};

bool operator==(const Row &a, const Row &b) {
    return a.start == b.start && a.size == b.size && a.balance == b.balance && a.added == b.added &&
           a.update == b.update;
}

// gtest prints the rows of a failed comparison with this. The switch back to decimal matters for
// the signed counts, as std::hex would show a balance of -1 as ffffffff.
std::ostream &operator<<(std::ostream &out, const Row &r) {
    return out << std::hex << "{0x" << r.start << ", 0x" << r.size << std::dec << ", balance " << r.balance
               << ", added " << r.added << ", update " << r.update << "}";
}

class PlanTest : public UpdaterFlashTest {
  protected:
    // Loads rows into the patch table of the chosen layout.
    void load(int junior, const std::vector<Row> &rows) {
        // The layout has to be chosen first, because it sets patchCount and the partition names.
        // The rows carry no names, so the messages that the tests expect use those of the layout.
        currentRun().selectLayout(junior);
        // A failed ASSERT here ends load() and not the test that called it.
        ASSERT_EQ(static_cast<int>(rows.size()), currentRun().patchCount);
        for (size_t i = 0; i < rows.size(); ++i) {
            PATCHINFO &p = currentRun().patchInfo[i];
            p.ulStart = rows[i].start;
            p.ulSize = rows[i].size;
            // Row has no data length, so this value is the same for every record and rows() does
            // not compare it.
            p.ulDataLen = 0x1234;
            p.nBalance = rows[i].balance;
            p.nBlockAdded = rows[i].added;
            p.fUpdate = rows[i].update;
        }
    }
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (int i = 0; i < currentRun().patchCount; ++i) {
            const PATCHINFO &p = currentRun().patchInfo[i];
            out.push_back({p.ulStart, p.ulSize, p.nBalance, p.nBlockAdded, p.fUpdate});
        }
        return out;
    }
    // Finds a record by its exact name. An unknown name throws, which gtest reports as a failure
    // of the test, instead of handing back a record that is not there.
    const PATCHINFO &record(const char *name) const {
        for (int i = 0; i < currentRun().patchCount; ++i)
            if (std::strcmp(currentRun().patchInfo[i].szPartName, name) == 0)
                return currentRun().patchInfo[i];
        throw std::runtime_error(name);
    }
};

constexpr uint32_t kBlock = 0x10000;

// Eight partitions from 0xFF000000: RedBoot, zImage (13 blocks), rd.gz, AllLib.tgz, then the fixed ones.
std::vector<Row> eightRows(int zImage, int rdgz, int allLib) {
    // The partitions lie end to end, so a change of one size must show in its neighbours: zImage's
    // 13 blocks run from 0xFF040000 to 0xFF110000, where rd.gz starts. zImage alone is marked for
    // update at first.
    return {{0xFF000000, 0x40000, 0, 0, 0},     {0xFF040000, 13 * kBlock, zImage, 0, 1},
            {0xFF110000, 0x100000, rdgz, 0, 0}, {0xFF210000, 0x300000, allLib, 0, 0},
            {0xFF510000, 0x20000, 0, 0, 0},     {0xFF530000, 0x10000, 0, 0, 0},
            {0xFF540000, 0x10000, 0, 0, 0},     {0xFF550000, 0x10000, 0, 0, 0}};
}

TEST_F(PlanTest, LendingAndShiftingFollowTheTableOrder) {
    struct Case {
        const char *what;
        std::vector<Row> before, after;
    };
    // Completes an expected table with the four fixed records as eightRows() makes them, so every
    // case also checks that lending leaves them untouched. The zero balances passed here go to
    // records that are not copied.
    auto fixedTail = [](std::vector<Row> rows) {
        rows.resize(4);
        auto tail = eightRows(0, 0, 0);
        rows.insert(rows.end(), tail.begin() + 4, tail.end());
        return rows;
    };
    // In the first case zImage lacks one block and AllLib.tgz, with 3 to spare, gives it. zImage
    // grows to 14 blocks and ends at 0xFF120000, rd.gz keeps its size but starts one block higher,
    // and AllLib.tgz loses its first block, so its end stays at 0xFF510000. Moved partitions get
    // update set although the package has no image for them, since their data must be written at
    // the new place. A partition that neither moves nor changes size keeps 0, as AllLib.tgz does
    // in the second case.
    const Case cases[] = {
        {"one block from the partition with the most spare blocks", eightRows(-1, 1, 3),
         fixedTail({{0xFF000000, 0x40000, 0, 0, 0},
                    {0xFF040000, 14 * kBlock, 0, 1, 1},
                    {0xFF120000, 0x100000, 1, 0, 1},
                    {0xFF220000, 0x2F0000, 2, -1, 1}})},
        {"equal balances: the earlier record gives", eightRows(-1, 3, 3),
         fixedTail({{0xFF000000, 0x40000, 0, 0, 0},
                    {0xFF040000, 14 * kBlock, 0, 1, 1},
                    {0xFF120000, 0xF0000, 2, -1, 1},
                    {0xFF210000, 0x300000, 3, 0, 0}})},
        {"two blocks from two donors", eightRows(-2, 1, 1),
         fixedTail({{0xFF000000, 0x40000, 0, 0, 0},
                    {0xFF040000, 15 * kBlock, 0, 2, 1},
                    {0xFF130000, 0xF0000, 0, -1, 1},
                    {0xFF220000, 0x2F0000, 0, -1, 1}})},
        {"a donor before the receiver moves it down", eightRows(2, -1, 1),
         fixedTail({{0xFF000000, 0x40000, 0, 0, 0},
                    {0xFF040000, 12 * kBlock, 1, -1, 1},
                    {0xFF100000, 0x110000, 0, 1, 1},
                    {0xFF210000, 0x300000, 1, 0, 0}})},
    };
    // The tables are written by hand and UPDTInitPatchInfo does not run here, so the block size
    // must be set to the one the rows are built on.
    currentRun().eraseBlockSize = kBlock;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        load(0, c.before);
        ASSERT_EQ(ErrUPDTAdjustPartitionSize(currentRun().patchInfo, currentRun().patchCount), 0) << syslog();
        EXPECT_EQ(rows(), c.after);
        // With the blocks lent no balance is negative any more, so a second look at the table must
        // ask for no further resize.
        EXPECT_EQ(BlUPDTNeedResize(currentRun().patchInfo, currentRun().patchCount), 0);
    }
}

TEST_F(PlanTest, UnsoundPlansAreRefusedAndLeaveTheTableAsItWas) {
    struct Case {
        const char *what;
        int junior;
        std::vector<Row> before;
        const char *message;
    };
    // The six-partition table of a board whose flash does not lie in table order: zImage is lowest,
    // "vendor" and "RedBoot Config" follow it, RedBoot and rd.gz lie above them.
    auto template6 = [](int redboot, int zImage, int rdgz) {
        // zImage ends at 0xFFED0000, exactly where vendor starts, although the next record in the
        // table is rd.gz. A plan that looked at table neighbours alone would miss that collision.
        return std::vector<Row>{{0xFFF00000, 0x40000, redboot, 0, 0}, {0xFFE00000, 0xD0000, zImage, 0, 1},
                                {0xFFF40000, 0xB0000, rdgz, 0, 0},    {0xFFED0000, 0x10000, 0, 0, 0},
                                {0xFFEE0000, 0x10000, 0, 0, 0},       {0xFFFF0000, 0x10000, 0, 0, 0}};
    };
    auto vendorTooBig = eightRows(0, 2, 2);
    // Record 4 is vendor. rd.gz and AllLib.tgz have two spare blocks each, so the refusal comes
    // from vendor being fixed and not from a shortage.
    vendorTooBig[4].balance = -1;
    // The second case needs 4 blocks and finds 1 + 2 = 3. In the last one RedBoot, earlier in the
    // table, gives a block, so zImage's start drops from 0xFFE00000 to 0xFFDF0000, below the
    // lowest partition. The flash's end there is 0x100000000, one more than 32 bits can hold.
    const Case cases[] = {
        {"no donor with a spare block", 0, eightRows(-1, 0, 0),
         "ErrUPDTAdjustPartitionSize(%d): negative balance"},
        {"more blocks needed than spare", 0, eightRows(-4, 1, 2),
         "ErrUPDTAdjustPartitionSize(%d): negative balance"},
        {"a fixed partition whose image does not fit", 0, vendorTooBig,
         "ErrUPDTAdjustPartitionSize(%d): the image of the fixed partition [vendor] does not fit"},
        {"growing into vendor", 1, template6(0, -1, 2),
         "ErrUPDTAdjustPartitionSize(%d): planned partitions [zImage] and [vendor] overlap"},
        {"moved below the flash's start", 1, template6(2, -1, 0),
         "ErrUPDTAdjustPartitionSize(%d): planned partition [zImage] 0xFFDF0000-0xFFED0000 lies outside the "
         "flash "
         "0xFFE00000-0x100000000"},
    };
    currentRun().eraseBlockSize = kBlock;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Two cases expect the same message, so a line left from the case before would satisfy the
        // check.
        clearLogs();
        load(c.junior, c.before);
        EXPECT_EQ(ErrUPDTAdjustPartitionSize(currentRun().patchInfo, currentRun().patchCount), -1);
        // A refusal may come after blocks were lent in the plan, as in the overlap case, and still
        // no record may show it.
        EXPECT_EQ(rows(), c.before);
        EXPECT_TRUE(loggedWithLine(c.message)) << syslog();
    }
}

TEST_F(PlanTest, InitMakesOneRecordPerPartitionFromTheDirectoryAndThePackage) {
    create(test::smallEightLayout());
    package("zImage", std::string(0x4001, 'z')); // one byte more than its four blocks
    package("RedBoot.msys", std::string(0x1000, 'r'));
    auto entries = readDirectory();
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size())), 0) << syslog();
    EXPECT_EQ(currentRun().eraseBlockSize, 0x1000u);
    // The size runs from RedBoot at 0x20000000 to the end of the FIS Directory, 0x2001E000 +
    // 0x2000 = 0x20020000.
    EXPECT_TRUE(logged("flashsize = 0x00020000, eraseblock = 0x00001000"));

    struct Expected {
        const char *name;
        uint32_t start, size, dataLength;
        int balance, update;
    };
    // The balance is the partition's blocks less the data's blocks, rounded up. zImage's 0x4001
    // bytes need 5 blocks of 0x1000 and it has 4, which gives -1; rd.gz's 0x2800 bytes need 3 of
    // 4, which gives 1. Partitions with an image in the package take its length, the others the
    // length in the directory.
    const Expected expected[] = {
        {"RedBoot", 0x20000000, 0x2000, 0x1000, 1, 1},
        {"zImage", 0x20002000, 0x4000, 0x4001, -1, 1},
        {"rd.gz", 0x20006000, 0x4000, 0x2800, 1, 0},
        {"AllLib.tgz", 0x2000A000, 0x10000, 0x9000, 7, 0},
        {"vendor", 0x2001A000, 0x2000, 0x1200, 0, 0},
        {"orvacfg", 0x2001C000, 0x1000, 0x4AC, 0, 0},
        {"RedBoot Config", 0x2001D000, 0x1000, 0x100, 0, 0},
        {"FIS Directory", 0x2001E000, 0x2000, 0x800, 1, 0},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        const PATCHINFO &p = record(e.name);
        EXPECT_EQ(p.ulStart, e.start);
        EXPECT_EQ(p.ulSize, e.size);
        EXPECT_EQ(p.ulDataLen, e.dataLength);
        EXPECT_EQ(p.nBalance, e.balance);
        EXPECT_EQ(p.nBlockAdded, 0);
        EXPECT_EQ(p.fUpdate, e.update);
        // The message must appear for exactly those records that have no image in the package. It
        // names the file, which for RedBoot differs from the partition's name.
        EXPECT_EQ(logged(std::string("file [") + p.szFileName + "] not included in the patch package "),
                  !e.update);
    }
    EXPECT_TRUE(
        logged("PATCHINFO: name=[zImage] file=[zImage] start=0x20002000 size=0x00004000 datalen=0x00004001 "
               "blocks=5 balance=-1 update=1"));
    EXPECT_EQ(BlUPDTNeedResize(currentRun().patchInfo, currentRun().patchCount), 1);
}

TEST_F(PlanTest, InitRefusesDirectoriesAndPackagesItCannotPlan) {
    create(test::smallEightLayout());
    struct Case {
        const char *what;
        std::function<void(std::vector<FISENTRY> &)> change;
        int result;
        const char *message;
    };
    // The reference return type must be spelled out: a deduced type would return a copy, and the
    // changes below would be lost.
    auto find = [](std::vector<FISENTRY> &entries, const char *name) -> FISENTRY & {
        for (auto &e : entries)
            if (std::strcmp(e.szName, name) == 0) return e;
        throw std::runtime_error(name);
    };
    const Case cases[] = {
        {"FIS Directory of size 0", [&](auto &e) { find(e, "FIS Directory").ulSize = 0; }, -1,
         "UPDTInitPatchInfo(%d): flashsize == 0"},
        {"FIS Directory below RedBoot", [&](auto &e) { find(e, "FIS Directory").ulFlashBase = 0x1FFF0000; },
         -1, "UPDTInitPatchInfo(%d): ulAddrMtd7 = 1fff0000, ulAddrMtd0 = 20000000, ulSizeMtd7 = 2000"},
        {"FIS Directory at RedBoot's address",
         [&](auto &e) { find(e, "FIS Directory").ulFlashBase = 0x20000000; }, -1,
         "UPDTInitPatchInfo(%d): flashsize == 0"},
        // Its address counts as 0 for the flash size; then its record finds no entry.
        {"no RedBoot entry", [&](auto &e) { e.erase(e.begin()); }, -1,
         "UPDTInitPatchInfo(%d): get idx of partition 0 [RedBoot] fail"},
        {"a partition missing", [&](auto &e) { e.erase(e.begin() + 3); }, -1,
         "UPDTInitPatchInfo(%d): get idx of partition 3 [AllLib.tgz] fail"},
        // 2 + 4 + 3 + 18 + 2 + 1 + 1 + 1 = 32 blocks of the flash's 32.
        {"exactly the flash's blocks", [&](auto &e) { find(e, "AllLib.tgz").ulDataLength = 0x12000; }, 0,
         nullptr},
        {"one block more", [&](auto &e) { find(e, "AllLib.tgz").ulDataLength = 0x12001; }, -1,
         "UPDTInitPatchInfo(%d): the binary size exceeds flash size limit(total = 33)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clearLogs();
        // The layout is chosen before the snapshot is taken, so that the comparison sees just what
        // UPDTInitPatchInfo did to the table.
        currentRun().selectLayout(0);
        auto entries = smallDirectory();
        c.change(entries);
        // The memcmp below reads sizeof patchInfo bytes from this copy, so its UPDT_MAX_PATCH + 1
        // records must span the whole array.
        const std::vector<PATCHINFO> before(currentRun().patchInfo,
                                            currentRun().patchInfo + UPDT_MAX_PATCH + 1);
        EXPECT_EQ(UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size())), c.result);
        // A null message marks the case that must succeed.
        if (c.message != nullptr) {
            EXPECT_TRUE(loggedWithLine(c.message)) << syslog();
        }
        // The byte comparison also covers names and data lengths. A successful run is left out
        // because it fills the table.
        if (c.result != 0) {
            EXPECT_EQ(std::memcmp(before.data(), currentRun().patchInfo, sizeof currentRun().patchInfo), 0)
                << "table changed";
        }
    }
    FISENTRY one = fisEntry("FIS Directory", 0, 0, 0);
    // A null table with a plausible count and a real table with a count of 0 are both refused.
    EXPECT_EQ(UPDTInitPatchInfo(nullptr, 8), -1);
    EXPECT_EQ(UPDTInitPatchInfo(&one, 0), -1);
    EXPECT_TRUE(loggedWithLine("UPDTInitPatchInfo(%d): parameter error "));
}

TEST_F(PlanTest, FlashSizeRunsFromTheLowestToTheHighestPartitionEnd) {
    create(test::smallEightLayout());
    // The entries below are made by hand for the six-partition layout; the directory of the board
    // created above is not passed in.
    currentRun().selectLayout(1);
    // A directory whose RedBoot does not lie lowest: zImage starts 1 MiB below it.
    std::vector<FISENTRY> entries = {fisEntry("RedBoot", 0xFFF00000, 0x40000, 0x3A448),
                                     fisEntry("zImage", 0xFFE00000, 0xD0000, 0xC5EDA),
                                     fisEntry("rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C),
                                     fisEntry("vendor", 0xFFED0000, 0x10000, 0x10000),
                                     fisEntry("RedBoot Config", 0xFFEE0000, 0x10000, 0x10000),
                                     fisEntry("FIS Directory", 0xFFFF0000, 0x10000, 0x600)};
    // The data need 465 blocks of 0x1000: more than the 1 MiB from RedBoot up, less than the 2 MiB
    // from zImage up.
    ASSERT_EQ(UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size())), 0) << syslog();
    // From zImage at 0xFFE00000 to the FIS Directory's end at 0x100000000 is 0x200000 bytes, or
    // 512 blocks, enough for the 465. Measured from RedBoot there would be 256.
    EXPECT_TRUE(logged("flashsize = 0x00200000, eraseblock = 0x00001000")) << syslog();
}

TEST_F(PlanTest, ImageSizesAreSixtyFourBit) {
    create(test::smallEightLayout());
    // A sparse image one byte over 4 GiB: its low 32 bits alone would say one byte.
    int fd = ::open((updateDir + "/zImage").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The braces refuse a narrowing conversion, so a build whose off_t has 32 bits fails to
    // compile instead of making a file of one byte.
    ASSERT_EQ(::ftruncate(fd, off_t{INT64_C(0x100000001)}), 0);
    ::close(fd);
    auto entries = smallDirectory();
    EXPECT_EQ(UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size())), -1);
    EXPECT_TRUE(logged("file [zImage] of 4294967297 bytes exceeds flash size limit")) << syslog();
    // Record 1 is zImage. A length cut to 32 bits would show here as 1.
    EXPECT_EQ(currentRun().patchInfo[1].ulDataLen, 0u);
}

TEST_F(PlanTest, NamesAreLookedUpCaselessAndBounded) {
    currentRun().selectLayout(0);
    struct Device {
        const char *name, *device;
    };
    // Case is ignored but length is not: the trailing space makes "zImage " an unknown name.
    const Device devices[] = {{"zimage", "/dev/mtd1"}, {"FIS DIRECTORY", "/dev/mtd7"},
                              {"vendor", "/dev/mtd4"}, {"zImage ", nullptr},
                              {"", nullptr},           {nullptr, nullptr}};
    for (const auto &d : devices) {
        const char *found = SzUPDTGetDeviceByName(d.name);
        // EXPECT_STREQ takes a null pointer as equal to another null pointer and to no string, so
        // an empty result would fail too.
        EXPECT_STREQ(found, d.device) << (d.name ? d.name : "NULL");
    }
    EXPECT_TRUE(loggedWithLine("SzUPDTGetDeviceByName(%d): unknown partition name [zImage ]"));
    EXPECT_TRUE(loggedWithLine("SzUPDTGetDeviceByName(%d): parameter error"));
    currentRun().selectLayout(1);
    // The device number follows the partition's place in the chosen table: vendor is at index 4 of
    // the eight-partition layout and at index 3 of this one, which has no AllLib.tgz.
    EXPECT_STREQ(SzUPDTGetDeviceByName("vendor"), "/dev/mtd3");
    EXPECT_EQ(SzUPDTGetDeviceByName("AllLib.tgz"), nullptr);

    // The first entry of a name wins; a name filling all 16 bytes matches nothing shorter.
    std::vector<FISENTRY> entries = {fisEntry("RedBoot", 1, 1, 1), fisEntry("ZIMAGE", 2, 2, 2),
                                     fisEntry("zImage", 3, 3, 3), fisEntry("zImage0123456789", 4, 4, 4)};
    // ZIMAGE at index 1 wins over the exact spelling at index 2.
    EXPECT_EQ(GetIdxByName("zimage", entries.data(), 4), 1);
    // This entry's szName has no terminator, so the comparison must stop at the field's end. The
    // 15-character name that follows differs from it just by the missing last byte.
    EXPECT_EQ(GetIdxByName("zImage0123456789", entries.data(), 4), 3);
    EXPECT_EQ(GetIdxByName("zImage012345678", entries.data(), 4), -1);
    // With a count of 1 the search must stop before the matching entries further on.
    EXPECT_EQ(GetIdxByName("zImage", entries.data(), 1), -1);
    EXPECT_EQ(GetIdxByName(nullptr, entries.data(), 4), -1);
    EXPECT_EQ(GetIdxByName("zImage", nullptr, 4), -1);
    EXPECT_TRUE(loggedWithLine("GetIdxByName(%d): unknown partition name [zImage012345678]"));
    EXPECT_TRUE(loggedWithLine("GetIdxByName(%d): parameter error"));

    for (const char *name : {"orvacfg", "VENDOR", "RedBoot Config", "fis directory"})
        EXPECT_EQ(BlUPDTIsFixedPartition(name), 1) << name;
    // vendor2 shows that a fixed name as a mere prefix does not count. The cast gives the null
    // element the type of the others, without which the list's type could not be deduced.
    for (const char *name :
         {"RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor2", "", static_cast<const char *>(nullptr)})
        EXPECT_EQ(BlUPDTIsFixedPartition(name), 0) << (name ? name : "NULL");
}

} // namespace
} // namespace orva
