// Backup, patch and rollback against the simulated flash: what is saved, what the patch writes where,
// that any failure of the patch rolls back to the same bytes, and the lock and template helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/shell.h"
#include "platform/sim/flash_model.h"
#include "update_fixture.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace orva {
namespace {

using test::UpdaterFlashTest;

// The small layouts start here, so the trace's 0x20007000 is kBase + 0x7000. Table rows use the
// sum, trace lines the literal, and both must change together.
constexpr uint32_t kBase = 0x20000000;

// Fixture for the backup, patch and rollback tests. prepare() brings the flash, package and run to
// a known start, a test then calls the updater steps in their order, and the other helpers read
// back progress records, flash state, locks and the order of device operations.
class PatchTest : public UpdaterFlashTest {
  protected:
    // A fresh appliance and package, the directory read and the plan made: where a run stands
    // before its backup.
    std::vector<FISENTRY> prepare(const std::map<std::string, std::string> &images,
                                  const sim::RedBootLayout &layout = test::smallEightLayout(),
                                  int junior = 0) {
        // The loops below call prepare() once per case in one sandbox, so whatever the last case
        // left has to go first: its package and backup, its run, its armed faults and its progress
        // record.
        std::filesystem::remove_all(updateDir);
        startRun();
        currentRun().selectLayout(junior);
        useUpdateDirectory("/volume1/upd@te");
        // Both fault lists are cleared, since a case arms either a simulated device or the file
        // seam. One left armed would strike in a later case.
        sim::clearFaults(root());
        io::clearFaults();
        create(layout);
        ::unlink(sandbox.path("/tmp/update.progress").c_str());
        for (const auto &[file, content] : images)
            package(file, content);
        // The directory is read from the flash just created and the plan is made from the images
        // just packaged, so this comes after both. An empty image map still gives a valid plan.
        auto entries = readDirectory();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. A failed plan is reported here and the test runs on.
        EXPECT_EQ(UPDTInitPatchInfo(entries.data(), static_cast<int>(entries.size())), 0) << syslog();
        return entries;
    }

    // The dd of the appliance notes the progress record it finds before each copy, so that the
    // whole sequence of records can be read back.
    void recordProgressAtEachCopy() const {
        // The script appends the record, or "none" when there is no file, and echo ends the line
        // because the record itself has no newline. exec then hands over to the simulated dd with
        // the same arguments, so its exit status or death by a signal still reaches the caller.
        sandbox.install(test::FakeTool("dd").at("/bin/dd").runs(
            "{ cat \"$ORVA_ROOT/tmp/update.progress\" 2>/dev/null || printf none; echo; } >> "
            "\"$ORVA_ROOT/.progress-seen\"\n"
            "exec '" ORVA_SIM_DD_PATH "' \"$@\""));
    }
    // No copy follows the last record, so the script never notes it. It is read from the progress
    // file and added, giving one element more than there were copies.
    std::vector<std::string> progressSeen() const {
        auto seen = test::splitLines(sandbox.read("/.progress-seen"));
        seen.push_back(sandbox.read("/tmp/update.progress"));
        return seen;
    }

    // What a rollback or a refused patch must leave the same: the flash checksum, the directory
    // text, and the address and size of each device window. Lock state is not part of it, so tests
    // that care about locks check them separately.
    struct Snapshot {
        uint64_t chip;
        std::string directory;
        std::vector<std::pair<uint64_t, uint64_t>> windows;
        bool operator==(const Snapshot &) const = default;
    };
    // Windows are compared as well as bytes because a partition can be moved or resized without a
    // byte of the flash changing.
    Snapshot snapshot() const {
        Snapshot s{checksum(), fisText(), {}};
        for (const auto &w : sim::flashState(root()).windows)
            s.windows.emplace_back(w.address, w.size);
        return s;
    }
    // The device must exist in the current layout, because the window found is dereferenced
    // unchecked.
    bool locked(const std::string &device) const {
        sim::FlashState state = sim::flashState(root());
        return sim::findWindow(state, device)->locked;
    }
    // True when every armed fault, of the simulated devices and of the file seam, has struck.
    bool faultsFired() const {
        // A line reads point, nth, how, seen. A fault armed for the 3rd call with 2 calls seen
        // gives 2 < 3, so it has not struck. With nothing armed the answer is true.
        for (const auto &line : sim::listFaults(root())) {
            std::istringstream fields(line);
            std::string point, how;
            int64_t nth = 0, seen = 0;
            fields >> point >> nth >> how >> seen;
            if (seen < nth) return false;
        }
        return !io::faultPending();
    }
    // Index of the first trace line that starts with prefix, or -1.
    int64_t traceIndex(const std::string &prefix) const {
        // rfind with position 0 matches only at the start of a line, so a prefix without
        // arguments, such as "ioctl /dev/mtd3", finds whichever ioctl on that device came first.
        // Only the first match counts, so clear the logs before the step whose order is examined.
        auto lines = trace();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<int64_t>(i);
        return -1;
    }
};

TEST_F(PatchTest, ExecuteIsSuccessOnlyForACleanExit) {
    struct Case {
        const char *command;
        int result;
        const char *message;
    };
    // An exit code of 3 arrives as status 768, and 768 / 256 is 3. The signal case arrives as
    // plain 9, so a test of the quotient alone would take it for success.
    const Case cases[] = {
        {"exit 0", 0, nullptr},
        {"exit 3", -1, "UPDTExecute(%d): failed to execute cmd=[exit 3], ret = 3"},
        // Killed by a signal: its status divided by 256 is 0, yet it failed.
        {"kill -KILL $$", -1, "UPDTExecute(%d): failed to execute cmd=[kill -KILL $$], ret = 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        clearLogs();
        EXPECT_EQ(UPDTExecute(c.command), c.result);
        if (c.message) {
            EXPECT_TRUE(loggedWithLine(c.message)) << syslog();
        } else {
            // A command that succeeds must log nothing at all.
            EXPECT_EQ(syslog(), "");
        }
    }
    // A null command is an error, not an empty command that succeeds.
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

TEST_F(PatchTest, BackupSavesEveryPartitionWholeUnderAnyDirectoryName) {
    // Blanks, quotes, a command substitution and a backquote in the update directory stay text.
    useUpdateDirectory(
        "/volume1/upd 'q' \"d\" $(touch \"$ORVA_ROOT/pwned\") `touch \"$ORVA_ROOT/pwned2\"` @te");
    create(test::smallEightLayout());
    recordProgressAtEachCopy();
    auto entries = readDirectory();
    // Fatal, because the call below is told there are 8 entries and the loop indexes that many.
    ASSERT_EQ(entries.size(), 8u);
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0) << syslog();

    // Either file would exist if a shell had expanded the directory name instead of taking it as
    // text.
    EXPECT_FALSE(sandbox.exists("/pwned"));
    EXPECT_FALSE(sandbox.exists("/pwned2"));
    for (int i = 0; i < 8; ++i) {
        std::string name = entries[static_cast<size_t>(i)].szName;
        SCOPED_TRACE(name);
        // The comparison is with the whole partition, spare bytes included, not just the data
        // length in the entry. The entry's position in the table is also its mtd number.
        EXPECT_EQ(readHostFile(backupFile("mtd_" + name)), partition("/dev/mtd" + std::to_string(i)));
    }
    // A record is written after each copy, 30 after the first and 5 more each time. The first copy
    // therefore finds none, the eighth finds 60, and 65 is left at the end.
    EXPECT_EQ(progressSeen(),
              (std::vector<std::string>{"none", "P:30:      ", "P:35:      ", "P:40:      ", "P:45:      ",
                                        "P:50:      ", "P:55:      ", "P:60:      ", "P:65:      "}));
    // The last partition is checked because its name holds a blank: each path must be quoted on
    // its own to stay one argument.
    EXPECT_TRUE(loggedWithLine("UPDTBackupOldPartition(%d): command=[" + shellQuote(root() + "/bin/dd") +
                               " if=" + shellQuote(root() + "/dev/mtd7") +
                               " of=" + shellQuote(updateDir + "/b@ckup/mtd_FIS Directory") + " bs=16384]"))
        << syslog();
}

TEST_F(PatchTest, BackupStopsAtTheFirstFailure) {
    // arrange runs after prepare(), so it can change the entries handed to the backup or arm a
    // fault that only the backup will meet.
    struct Case {
        const char *what;
        std::function<void(const std::string &root, std::vector<FISENTRY> &)> arrange;
        const char *message;
        const char *progress; // the last record: where the backup stopped
        // False where the message is only the start of the log line, because the command that
        // failed follows it.
        bool wholeLine = true;
    };
    // The progress value tells how many partitions were saved before the stop: 30 means one, 35
    // two, 60 seven. A failure on the n-th partition must leave the record of the one before it.
    const Case cases[] = {
        {"an entry without a device",
         [](const std::string &, std::vector<FISENTRY> &e) {
             // A copy of the zImage entry under a name no device has. Inserted at index 2 it is
             // met after two good copies, hence 35.
             FISENTRY extra = e[1];
             // Six bytes include the terminator. With five, the last letter of "zImage" would
             // remain and the name would read "Extrae".
             std::memcpy(extra.szName, "Extra", 6);
             e.insert(e.begin() + 2, extra);
         },
         "UPDTBackupOldPartition(%d): fail to get device path", "P:35:      "},
        {"a saved image smaller than its entry says",
         [](const std::string &, std::vector<FISENTRY> &e) { e[3].ulSize += 0x1000; },
         "UPDTBackupOldPartition(%d): [%s/b@ckup/mtd_AllLib.tgz] holds 65536 bytes, the partition 69632",
         "P:40:      "},
        {"a copy killed by a signal",
         [](const std::string &root, std::vector<FISENTRY> &) { sim::armFault(root, "dd", 2, "SIGKILL"); },
         "UPDTExecute(%d): failed to execute cmd=[", "P:30:      ", false},
        {"a copy that fails",
         [](const std::string &root, std::vector<FISENTRY> &) { sim::armFault(root, "dd", 8, "EIO"); },
         "UPDTExecute(%d): failed to execute cmd=[", "P:60:      ", false},
        {"a saved image that cannot be synced",
         [](const std::string &, std::vector<FISENTRY> &) { io::failNth(io::Op::Sync, 3); },
         "UPDTBackupOldPartition(%d): fail to sync [%s/b@ckup/mtd_rd.gz], errno = 5", "P:35:      "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = prepare({});
        clearLogs();
        c.arrange(root(), entries);
        // The count comes from the vector because the first case has 9 entries, not 8.
        EXPECT_EQ(UPDTBackupOldPartition(entries.data(), static_cast<int>(entries.size())), -1);
        std::string message = c.message;
        // The update directory is known only at run time, so it is filled in here. The %d is left
        // for loggedWithLine.
        if (size_t at = message.find("%s"); at != std::string::npos) message.replace(at, 2, updateDir);
        EXPECT_TRUE(loggedWithLine(message, c.wholeLine)) << syslog();
        EXPECT_EQ(sandbox.read("/tmp/update.progress"), c.progress);
    }
    // A null table must be refused even with a plausible count.
    EXPECT_EQ(UPDTBackupOldPartition(nullptr, 8), -1);
    EXPECT_TRUE(loggedWithLine("UPDTBackupOldPartition(%d): parameter error "));
}

// A "b@ckup" without a run record is left by a run that ended, or that never touched the flash: it
// holds nothing needed and the new backup replaces it whole.
TEST_F(PatchTest, ABackupWithoutARecordIsReplaced) {
    create(test::smallEightLayout());
    auto entries = readDirectory();
    sandbox.write("/volume1/upd@te/b@ckup/mtd_zImage", "old zImage");
    // A file no partition would overwrite. It disappears only if the old directory is replaced as
    // a whole, not written into.
    sandbox.write("/volume1/upd@te/b@ckup/stale", "x");
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0) << syslog();
    EXPECT_EQ(readHostFile(backupFile("mtd_zImage")), partition("/dev/mtd1"));
    EXPECT_FALSE(std::filesystem::exists(backupFile("stale")));
    // The old backup must not be kept aside under a numbered name either.
    EXPECT_FALSE(std::filesystem::exists(updateDir + "/b@ckup.1"));
}

// An image swapped for a FIFO after the plan was made would block dd with the partition erased: the
// patch looks again as it settles its sources, before anything is unlocked, and writes no record.
TEST_F(PatchTest, AnImageThatBecameAFifoIsRefusedBeforeAnyUnlock) {
    // 0x3000 bytes fit the 0x4000 of zImage, so no resize is involved and the refusal can come
    // only from the kind of file.
    auto entries = prepare({{"zImage", sim::sampleImage("new zImage", 0x3000)}});
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0) << syslog();
    // mkfifo fails on a path that exists, so the regular file has to go first.
    std::filesystem::remove(updateDir + "/zImage");
    ASSERT_EQ(::mkfifo((updateDir + "/zImage").c_str(), 0644), 0);
    const uint64_t before = checksum();
    clearLogs();
    EXPECT_EQ(UPDTDoPatch(entries.data(), 8), -1);
    EXPECT_TRUE(loggedWithLine("UPDTDoPatch(%d): [" + updateDir + "/zImage] is not a regular file"));
    EXPECT_FALSE(traceHas("ioctl /dev/mtd0 MEMUNLOCK"));
    EXPECT_EQ(checksum(), before);
    EXPECT_FALSE(std::filesystem::exists(backupFile("run.record")));
}

TEST_F(PatchTest, PatchResizesZImageAndMovesThePartitionsAfterIt) {
    // 0x4001 bytes need five blocks of 0x1000, so the partition grows from 0x4000 to 0x5000 and
    // what follows shifts by 0x1000.
    const std::string zImage = sim::sampleImage("new zImage", 0x4001); // one byte over its 4 blocks
    auto entries = prepare({{"zImage", zImage}});
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
    // Read before the patch, which moves these devices to other addresses and rewrites them.
    const std::string oldRd = partition("/dev/mtd2"), oldAllLib = partition("/dev/mtd3");
    // The directory device, /dev/mtd7, is left out because its entries do change.
    std::map<std::string, std::string> untouched;
    for (const char *device : {"/dev/mtd0", "/dev/mtd4", "/dev/mtd5", "/dev/mtd6"})
        untouched[device] = partition(device);
    // Installed after the backup, so that only the copies made by the patch are noted.
    recordProgressAtEachCopy();
    clearLogs();

    ASSERT_EQ(UPDTDoPatch(entries.data(), 8), 0) << syslog();

    // zImage takes a block from AllLib.tgz, the partition with the most spare blocks; rd.gz moves up
    // with its saved image and keeps its data length; AllLib.tgz gets what of its saved image fits.
    EXPECT_EQ(fisText(),
              sim::formatPartitionTable({{"RedBoot", kBase, kBase, 0x2000, 0, 0x1800},
                                         {"zImage", kBase + 0x2000, 0, 0x5000, 0, 0x4001},
                                         {"rd.gz", kBase + 0x7000, 0, 0x4000, 0, 0x2800},
                                         {"AllLib.tgz", kBase + 0xB000, 0, 0xF000, 0, 0x9000},
                                         {"vendor", kBase + 0x1A000, 0, 0x2000, 0, 0x1200},
                                         {"orvacfg", kBase + 0x1C000, 0, 0x1000, 0, 0x4AC},
                                         {"RedBoot Config", kBase + 0x1D000, 0, 0x1000, 0, 0x100},
                                         {"FIS Directory", kBase + 0x1E000, 0, 0x2000, 0, 0x800}}));
    sim::FlashState state = sim::flashState(root());
    EXPECT_EQ(state.windows[1].address, kBase + 0x2000);
    EXPECT_EQ(state.windows[1].size, 0x5000u);
    EXPECT_EQ(state.windows[2].address, kBase + 0x7000);
    EXPECT_EQ(state.windows[3].address, kBase + 0xB000);
    EXPECT_EQ(state.windows[3].size, 0xF000u);
    // The partition is erased before the copy, so the 0xFFF bytes after the image read 0xFF, not
    // old data.
    EXPECT_EQ(partition("/dev/mtd1"), zImage + std::string(0x5000 - zImage.size(), '\xFF'));
    EXPECT_EQ(partition("/dev/mtd2"), oldRd);
    // The last 0x1000 bytes no longer fit. The 0x9000 data bytes of the entry lie well below the
    // cut, so only spare space is lost.
    EXPECT_EQ(partition("/dev/mtd3"), oldAllLib.substr(0, 0xF000));
    for (const auto &[device, bytes] : untouched)
        EXPECT_EQ(partition(device), bytes) << device;
    // The saved image stays whole for a rollback.
    EXPECT_EQ(readHostFile(backupFile("mtd_AllLib.tgz")), oldAllLib);

    // Three copies, for zImage, rd.gz and AllLib.tgz. The first still finds the 65 of the backup,
    // and 5 is added after each.
    EXPECT_EQ(progressSeen(),
              (std::vector<std::string>{"P:65:      ", "P:70:      ", "P:75:      ", "P:80:      "}));
    EXPECT_TRUE(loggedWithLine("UPDTDoPatch(%d): NEED RESIZE THE PARTITION"));
    for (const char *name : {"RedBoot", "vendor", "orvacfg", "RedBoot Config", "FIS Directory"})
        EXPECT_TRUE(logged(std::string("UPDTDoPatch: skip updating [") + name + "]")) << name;
    EXPECT_TRUE(logged("UPDTDoPatch: Finish updating [AllLib.tgz]"));
    EXPECT_TRUE(logged("szCmd=[" + shellQuote(root() + "/bin/dd") +
                       " if=" + shellQuote(updateDir + "/b@ckup/mtd_rd.gz") +
                       " of=" + shellQuote(root() + "/dev/mtd2") + "]"));
    // Each partition is moved, then erased, then written, then its entry rewritten.
    int64_t moved = traceIndex("ioctl /dev/mtd2 SETGEOMETRY 0x20007000 0x4000 = 0");
    int64_t erased = traceIndex("ioctl /dev/mtd2 MEMERASE 0x0 0x4000 = 0");
    int64_t written = traceIndex("dd if=/volume1/upd@te/b@ckup/mtd_rd.gz of=/dev/mtd2 = 0");
    int64_t entry = traceIndex("ioctl /dev/mtd7 SETFISENTRY \"rd.gz\" 0x20007000 0x4000 0x2800 = 0");
    // Testing the first index for -1 is enough: a later step that is missing is itself -1 and
    // breaks the chain of comparisons.
    EXPECT_TRUE(moved >= 0 && moved < erased && erased < written && written < entry)
        << moved << " " << erased << " " << written << " " << entry;
    // The run leaves the partitions unlocked, except the directory and the boot configuration.
    EXPECT_FALSE(locked("/dev/mtd4"));
    EXPECT_TRUE(locked("/dev/mtd6"));
    EXPECT_TRUE(locked("/dev/mtd7"));
}

TEST_F(PatchTest, PatchWritesOnlyThePartitionsThePackageHolds) {
    // 0x3000 bytes fit the existing four blocks, so nothing has to move and only zImage is
    // rewritten.
    const std::string zImage = sim::sampleImage("new zImage", 0x3000);
    auto entries = prepare({{"zImage", zImage}});
    ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0);
    const std::string before = fisText();
    clearLogs();
    ASSERT_EQ(UPDTDoPatch(entries.data(), 8), 0) << syslog();
    EXPECT_EQ(sandbox.read("/tmp/update.progress"), "P:70:      ");
    // The old data reached 0x3800. Expecting 0xFF from 0x3000 on shows that the whole partition
    // was erased, not just the part the new image covers.
    EXPECT_EQ(partition("/dev/mtd1"), zImage + std::string(0x1000, '\xFF'));
    auto table = sim::partitionTable(root());
    EXPECT_EQ(table[1].dataLength, 0x3000u);
    // Putting the old data length back must give the old table exactly, which proves that it was
    // the only field changed.
    table[1].dataLength = 0x3800;
    EXPECT_EQ(sim::formatPartitionTable(table), before);
    EXPECT_FALSE(logged("NEED RESIZE"));
    for (const char *name : {"RedBoot", "rd.gz", "AllLib.tgz"})
        EXPECT_TRUE(logged(std::string("UPDTDoPatch: skip updating [") + name + "]")) << name;
    EXPECT_EQ(traceIndex("ioctl /dev/mtd2 SETGEOMETRY"), -1);
    EXPECT_EQ(traceIndex("ioctl /dev/mtd2 MEMERASE"), -1);
}

TEST_F(PatchTest, AFailureAtAnyStepOfThePatchRollsBackToTheSameBytes) {
    struct Case {
        const char *what;
        std::function<void(const std::string &root)> arm;
    };
    // The returned function outlives this call, so it captures by value. The pointers it keeps
    // refer to string literals and stay valid.
    auto simFault = [](const char *point, int nth, const char *how) {
        return [=](const std::string &root) { sim::armFault(root, point, nth, how); };
    };
    const Case cases[] = {
        {"unlocking the fourth partition", simFault("ioctl:MEMUNLOCK", 4, "EIO")},
        {"moving zImage", simFault("ioctl:SETGEOMETRY", 1, "EINVAL")},
        {"moving rd.gz", simFault("ioctl:SETGEOMETRY", 2, "EINVAL")},
        {"moving AllLib.tgz", simFault("ioctl:SETGEOMETRY", 3, "EINVAL")},
        {"erasing zImage", simFault("ioctl:MEMERASE", 1, "EIO")},
        {"erasing rd.gz", simFault("ioctl:MEMERASE", 2, "EIO")},
        {"erasing AllLib.tgz", simFault("ioctl:MEMERASE", 3, "EIO")},
        {"writing zImage", simFault("dd", 1, "EIO")},
        {"writing rd.gz, killed", simFault("dd", 2, "SIGKILL")},
        {"writing AllLib.tgz", simFault("dd", 3, "ENOSPC")},
        {"the entry of zImage", simFault("ioctl:SETFISENTRY", 1, "EIO")},
        {"the entry of rd.gz", simFault("ioctl:SETFISENTRY", 2, "EIO")},
        {"the entry of AllLib.tgz", simFault("ioctl:SETFISENTRY", 3, "EIO")},
        {"cutting the saved AllLib.tgz", [](const std::string &) { io::failNth(io::Op::Rename, 1); }},
    };
    // An image that forces the resize, so that three partitions are rewritten. This is why the
    // counts 1, 2 and 3 of one operation stand for zImage, rd.gz and AllLib.tgz.
    const std::string zImage = sim::sampleImage("new zImage", 0x4001);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = prepare({{"zImage", zImage}});
        ASSERT_EQ(UPDTBackupOldPartition(entries.data(), 8), 0) << syslog();
        // Taken after the backup and before the fault is armed. Armed any earlier, a "dd" fault
        // with count 1 would hit the first copy of the backup instead of the patch.
        const Snapshot before = snapshot();
        c.arm(root());
        EXPECT_EQ(UPDTDoPatch(entries.data(), 8), -1);
        // Without this check a patch that failed for some other reason would pass the case and
        // leave the named step untested.
        EXPECT_TRUE(faultsFired()) << "the fault never fired";
        // Drops the trace of the patch, so the indexes below belong to the rollback alone.
        clearLogs();
        ASSERT_EQ(UPDTRollBack(entries.data(), 8), 0) << syslog();
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(logged("UPDTRollBack: skip recoverying [RedBoot]"));
        // The rollback puts each partition back in place before erasing it.
        int64_t placed = traceIndex("ioctl /dev/mtd2 SETGEOMETRY 0x20006000 0x4000 = 0");
        // Expected in every case, even after the failed unlock, where nothing had moved yet: the
        // rollback restores rd.gz however far the patch came. Erasing before placing would wipe
        // the window at its patched address.
        int64_t erased = traceIndex("ioctl /dev/mtd2 MEMERASE 0x0 0x4000 = 0");
        EXPECT_TRUE(placed >= 0 && placed < erased) << placed << " " << erased;
    }
}

TEST_F(PatchTest, UnsoundPatchesAreRefusedBeforeAnyPartitionIsUnlocked) {
    // A board whose flash does not lie in table order: zImage at the start with "vendor" and
    // "RedBoot Config" right after it.
    sim::RedBootLayout layout{kBase, 0x20000, 0x1000, {}, false};
    struct Part {
        const char *name;
        uint32_t offset, size, length;
    };
    // zImage fills 0x0 to 0x8000 and vendor starts right there, while 0xA000 to 0x10000 lies free.
    // An image of 0x8001 bytes needs 0x9000 and so runs into vendor, although the next entry in
    // the table, rd.gz, is far away.
    for (const Part &p :
         {Part{"RedBoot", 0x10000, 0x4000, 0x3000}, Part{"zImage", 0x0, 0x8000, 0x8000},
          Part{"rd.gz", 0x14000, 0xB000, 0x5000}, Part{"vendor", 0x8000, 0x1000, 0x100},
          Part{"RedBoot Config", 0x9000, 0x1000, 0x100}, Part{"FIS Directory", 0x1F000, 0x1000, 0x600}})
        layout.partitions.push_back(
            {p.name, kBase + p.offset, p.size, p.length,
             std::string(p.name) == "FIS Directory" ? "" : sim::sampleImage(p.name, p.length), true, true});
    struct Case {
        const char *what;
        int group;
        std::map<std::string, std::string> images;
        const sim::RedBootLayout layout;
        int junior;
        const char *message;
    };
    // prepare() expects the plan itself to succeed for both, so the refusal has to come from
    // UPDTDoPatch.
    const Case cases[] = {
        // rd.gz and AllLib.tgz would move, but a group update saved nothing to move them with.
        {"group update without the moved images",
         1,
         {{"zImage", std::string(0x4001, 'z')}},
         test::smallEightLayout(),
         0,
         "UPDTDoPatch(%d): failed to update. [rd.gz] does not exist"},
        {"zImage growing into vendor",
         0,
         {{"zImage", std::string(0x8001, 'z')}},
         layout,
         1,
         "ErrUPDTAdjustPartitionSize(%d): planned partitions [zImage] and [vendor] overlap"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto entries = prepare(c.images, c.layout, c.junior);
        // A group run is given no backup here, so the partitions to be moved have no saved image
        // to be written from.
        if (!c.group) {
            ASSERT_EQ(UPDTBackupOldPartition(entries.data(), static_cast<int>(entries.size())), 0);
        }
        // Set after prepare(), which starts a new run.
        currentRun().groupUpdate = c.group;
        const Snapshot before = snapshot();
        clearLogs();
        EXPECT_EQ(UPDTDoPatch(entries.data(), static_cast<int>(entries.size())), -1);
        EXPECT_TRUE(loggedWithLine(c.message)) << syslog();
        EXPECT_EQ(traceIndex("ioctl /dev/mtd1 MEMUNLOCK"), -1);
        EXPECT_EQ(traceIndex("ioctl /dev/mtd0 MEMUNLOCK"), -1);
        EXPECT_EQ(snapshot(), before);
        // Checked on its own because the snapshot does not record locks.
        EXPECT_TRUE(locked("/dev/mtd1"));
    }
}

TEST_F(PatchTest, LockAllLeavesTheDirectoryAndBootConfigurationAlone) {
    create(test::smallEightLayout());
    ASSERT_EQ(UPDTUnlockAllPartition(), 0);
    // Devices 6 and 7 are "RedBoot Config" and "FIS Directory", which must stay locked while the
    // six before them are opened.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(locked("/dev/mtd" + std::to_string(i)), i >= 6) << i;
    ASSERT_EQ(UPDTLockAllPartition(), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(locked("/dev/mtd" + std::to_string(i))) << i;

    // Naming the device limits the fault to /dev/mtd2, so the two unlocks before it succeed. All
    // devices were locked just above, so an open one was opened by the next call.
    sim::armFault(root(), "ioctl:MEMUNLOCK:/dev/mtd2", 1, "EIO");
    clearLogs();
    // The argument 2 selects unlocking, as the message below shows. The loop stops at the failure
    // and undoes nothing: /dev/mtd1 stays open and /dev/mtd3 is never reached.
    EXPECT_EQ(UPDTLockAll(2), -1);
    EXPECT_TRUE(logged("UPDTLockAll: ORVAMTDUnlockPartition(/dev/mtd2) fail"));
    EXPECT_FALSE(locked("/dev/mtd1"));
    EXPECT_TRUE(locked("/dev/mtd3"));
    EXPECT_EQ(traceIndex("ioctl /dev/mtd3"), -1);
}

TEST_F(PatchTest, DirectoryTemplateIsWrittenAndTheDeviceRelockedWhatever) {
    struct Case {
        const char *what;
        const char *point;
        int nth;
        int result;
        const char *message;
        int code;
    };
    // Opening is armed for the 3rd time because the unlock and the erase come first and open the
    // device too. Only the open and write failures set an error code; the other two leave it at 0.
    const Case cases[] = {
        {"written", nullptr, 0, 0, nullptr, 0},
        {"unlock fails", "ioctl:MEMUNLOCK", 1, -1,
         "updater:%d(RecoverFISDirTable_M20QPlus_V284) "
         "ORVAMTDUnlockPartition(/dev/mtd7) fail",
         0},
        {"erase fails", "ioctl:MEMERASE", 1, -1,
         "updater:%d(RecoverFISDirTable_M20QPlus_V284) "
         "ORVAMTDErasePartition(/dev/mtd7) fail",
         0},
        {"open fails", "open:/dev/mtd7", 3, -1,
         "updater:%d(RecoverFISDirTable_M20QPlus_V284) open(/dev/mtd7) fail", 0x0900},
        {"write fails", "write:/dev/mtd7", 1, -1,
         "updater:%d(RecoverFISDirTable_M20QPlus_V284) write(/dev/mtd7) fail", 0x0A00},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        create(test::smallEightLayout());
        sim::clearFaults(root());
        const std::string before = partition("/dev/mtd7");
        if (c.point) sim::armFault(root(), c.point, c.nth, "EIO");
        clearLogs();
        // The code outlives a case: without the reset, 0x0900 from the failed open could still
        // stand when the next case runs.
        OLIBErrSet(0);
        EXPECT_EQ(RecoverFISDirTable_M20QPlus_V284(), c.result);
        if (c.message) {
            EXPECT_TRUE(loggedWithLine(c.message)) << syslog();
        }
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_TRUE(locked("/dev/mtd7"));
        // The last thing done to the device must be its close, so no descriptor stays open on the
        // failure paths.
        EXPECT_EQ(trace().back(), "close /dev/mtd7 = 0");
        // If no lock was traced its index is -1 and the comparison fails, so this also proves that
        // a relock was attempted.
        EXPECT_GT(traceIndex("ioctl /dev/mtd7 MEMLOCK"), traceIndex("ioctl /dev/mtd7 MEMUNLOCK"));
        if (c.result == 0) {
            // The addresses are those of the fixed template, not of the small board created above:
            // the old directory does not influence what is written.
            EXPECT_EQ(sim::formatPartitionTable(sim::partitionTable(root())),
                      sim::formatPartitionTable({{"RedBoot", 0xFFF00000, 0, 0x40000, 0, 0x3A448},
                                                 {"zImage", 0xFFE00000, 0, 0xD0000, 0, 0xC5EDA},
                                                 {"rd.gz", 0xFFF40000, 0, 0xB0000, 0, 0xAEE2C},
                                                 {"vendor", 0xFFED0000, 0, 0x10000, 0, 0x10000},
                                                 {"RedBoot Config", 0xFFEE0000, 0, 0x10000, 0, 0x10000},
                                                 {"FIS Directory", 0xFFFF0000, 0, 0x10000, 0, 0x600}}));
            const std::string entries = partition("/dev/mtd7");
            // The length is given because the expected bytes include zeros, which would otherwise
            // end the string after two.
            EXPECT_EQ(entries.substr(20, 4), std::string("\xFF\xF0\x00\x00", 4))
                << "memory address, big-endian";
            // Six entries of 256 bytes make 1536. The rest of the 0x2000 partition stays erased.
            EXPECT_EQ(entries.substr(1536), std::string(0x2000 - 1536, '\xFF'));
        } else if (std::string(c.what) != "write fails" && std::string(c.what) != "open fails") {
            // Holds only when the unlock or the erase failed. By the time the open or the write
            // fails the old directory has been erased, so those cases are excluded.
            EXPECT_EQ(partition("/dev/mtd7"), before);
        }
    }
}

} // namespace
} // namespace orva
