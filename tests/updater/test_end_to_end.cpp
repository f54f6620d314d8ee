// The updater program as the management tools start it: a separate process, run from the package's
// directory on a simulated appliance, judged by its exit code, its files, the flash and its log.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <orva/group.h>
#include <orva/user.h>

#include "accounts.h"
#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"

namespace orva {
namespace {

namespace fs = std::filesystem;

const std::string kUpdateDir = "/volume1/upd@te";
constexpr uint32_t kBase = 0x20000000;
constexpr uint32_t kBlock = 0x1000;

struct Row {
    const char *name;
    uint32_t offset, size, length;
};
// Eight partitions on a 128 KiB chip with 4 KiB erase blocks. Spare blocks: rd.gz 1, AllLib.tgz 7.
const Row kLayout[] = {{"RedBoot", 0x00000, 0x2000, 0x1800},       {"zImage", 0x02000, 0x4000, 0x3800},
                       {"rd.gz", 0x06000, 0x4000, 0x2800},         {"AllLib.tgz", 0x0A000, 0x10000, 0x9000},
                       {"vendor", 0x1A000, 0x2000, 0x1200},        {"orvacfg", 0x1C000, 0x1000, 0x4AC},
                       {"RedBoot Config", 0x1D000, 0x1000, 0x100}, {"FIS Directory", 0x1E000, 0x2000, 0x800}};

sim::RedBootLayout smallFlash() {
    sim::RedBootLayout layout{kBase, 0x20000, kBlock, {}, false};
    for (const auto &row : kLayout) {
        sim::PartitionLayout partition;
        partition.name = row.name;
        partition.flashAddress = kBase + row.offset;
        partition.size = row.size;
        partition.dataLength = row.length;
        partition.locked = true;
        if (std::string(row.name) == "orvacfg")
            partition.content = std::string(row.length, '\0');
        else if (std::string(row.name) != "FIS Directory")
            partition.content = sim::sampleImage(row.name, row.length);
        layout.partitions.push_back(partition);
    }
    return layout;
}

std::string versionFile(const char *phase, const char *build) {
    return std::string(
               "unique=\"orvandel_ixp420_1hd\"\nmajorversion=\"2\"\nminorversion=\"0\"\nbuildphase=\"") +
           phase + "\"\nbuildnumber=\"" + build + "\"\n";
}

// Files of the installed system that the migrations of an update from 2.0 phase 3 build 220 touch.
const std::vector<std::string> kRemovedFiles = {"/etc/profile",
                                                "/usr/orva/etc/rc.d/S78JumboFrame.sh",
                                                "/usr/orva/etc/manutil.conf",
                                                "/etc/rc",
                                                "/etc/fstab",
                                                "/usr/orva/etc/php.ini"};
const std::string kCrontab = "0 3 * * * root /usr/bin/cleanup\n";
const std::string kVacuumLine =
    "1       1       *       *       *       root    su -l admin -c \"[ -x "
    "/usr/orva/pgsql/bin/vacuumdb ] && /usr/orva/pgsql/bin/vacuumdb --full --analyze "
    "photo\"\n";

class EndToEndTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sim::createRedBoot(root(), smallFlash(), ORVA_SIM_DD_PATH);
        ASSERT_EQ(sim::readChip(root(), chipBefore_), 0);
        installSystem();
        usePackageDirectory(kUpdateDir);
        writePackage();
        fisBefore_ = fis();
    }

    const std::string &root() const { return sandbox.root(); }

    // Installed firmware 2.0 phase 3 build 220 with the files its migrations concern.
    void installSystem() const {
        sandbox.write("/etc.defaults/VERSION", versionFile("3", "220"));
        sandbox.write("/etc.defaults/orvainfo.conf", "unique=\"orvandel_ixp420_1hd\"\ndefaultfs=\"ext3\"\n");
        sandbox.write("/etc/orvainfo.conf", "hostname=\"box\"\nMTUValue=\"9000\"\n");
        for (const auto &file : kRemovedFiles)
            sandbox.write(file, "installed " + file + "\n");
        sandbox.write("/etc/crontab", kCrontab);
        sandbox.write("/etc/group", "root:x:0:nobody,nobody\n");
        sandbox.write("/etc/passwd", "root:x:0:0::/root:/bin/sh\n");
        sandbox.write("/etc/shadow", "root:abc:10933:0:99999:7:::\n", 0600);
        sandbox.write("/writeable/configs/smb.conf", "[global]\n");
        sandbox.mkdir("/writeable/logs");
        sandbox.mkdir("/var/log");
    }
    void usePackageDirectory(const std::string &appliancePath) {
        packageDir_ = appliancePath;
        sandbox.mkdir(appliancePath);
    }
    // A package 2.0 phase 3 build 400 whose kernel is one block larger than its partition, with a new
    // rd.gz, no AllLib.tgz (it gives the block) and the new user-space archive.
    void writePackage() {
        sandbox.write(packageDir_ + "/VERSION", versionFile("3", "400"));
        zImage_ = sim::sampleImage("zImage new", 0x4001);
        rdgz_ = sim::sampleImage("rd.gz new", 0x2000);
        sandbox.write(packageDir_ + "/zImage", zImage_);
        sandbox.write(packageDir_ + "/rd.gz", rdgz_);
        sandbox.write(packageDir_ + "/hda1.tgz", "new user space");
    }

    // Runs the program as "<package directory>/updater"; its exit status, or -signal.
    int run(const std::vector<std::string> &options = {}) {
        std::vector<std::string> args = {sandbox.path(packageDir_) + "/updater"};
        args.insert(args.end(), options.begin(), options.end());
        pid_t child = ::fork();
        if (child == 0) {
            // The pid where a test's dd stand-in can find it to interrupt the run.
            std::string pid = std::to_string(::getpid());
            int fd = ::open(sandbox.path("/.updater.pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                (void)!::write(fd, pid.data(), pid.size());
                ::close(fd);
            }
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(ORVA_UPDATER_PATH, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

    // The nth dd run kills the updater (as a power cut or a kill -9 would end it) instead of copying.
    void interruptAtDd(int nth) const {
        sandbox.install(test::FakeTool("dd").at("/bin/dd").runs(
            "count=\"$ORVA_ROOT/.ddcount\"\n"
            "n=$(( $(cat \"$count\" 2>/dev/null || echo 0) + 1 ))\n"
            "echo $n > \"$count\"\n"
            "if [ $n -eq " +
            std::to_string(nth) +
            " ]; then kill -9 $(cat \"$ORVA_ROOT/.updater.pid\"); exit 1; fi\n"
            "exec '" ORVA_SIM_DD_PATH "' \"$@\""));
    }
    // The nth dd run writes its first blocks and dies, and the updater is killed with it, as a power
    // cut in the middle of that write ends both.
    void interruptInDd(int nth, int blocks) const {
        sim::armFault(root(), "dd", nth, "SIGKILL@" + std::to_string(blocks));
        sandbox.install(test::FakeTool("dd").at("/bin/dd").runs(
            "'" ORVA_SIM_DD_PATH "' \"$@\"\n"
            "status=$?\n"
            "if [ $status -gt 128 ]; then kill -9 $(cat \"$ORVA_ROOT/.updater.pid\"); fi\n"
            "exit $status"));
    }
    void restoreDd() const {
        fs::remove(sandbox.path("/bin/dd"));
        fs::create_symlink(ORVA_SIM_DD_PATH, sandbox.path("/bin/dd"));
    }

    std::string fis() const { return sim::formatPartitionTable(sim::partitionTable(root())); }
    std::string partition(int i) const { return sim::readPartition(root(), "/dev/mtd" + std::to_string(i)); }
    std::string progress() const {
        std::string record = sandbox.read("/tmp/update.progress");
        return record.substr(0, record.find(':', record.find(':') + 1));
    }
    // Every progress record written so far, as "A:0" (the file keeps only the newest).
    std::vector<std::string> progressTrace() const {
        std::vector<std::string> records;
        for (const auto &line : sim::readTrace(root()))
            if (line.rfind("progress ", 0) == 0) records.push_back(line.substr(9, line.find(' ', 9) - 9));
        return records;
    }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    std::string updateLog() const { return sandbox.read("/var/log/orvaupdate.log"); }
    bool inUpdateLog(const std::string &text) const { return updateLog().find(text) != std::string::npos; }

    // After a rollback the chip is byte for byte as before, but for the reinstall flag that the run
    // sets in the install options at the start of "orvacfg" on the rollback branch too.
    void expectFlashAsBefore(const std::string &what, bool reinstallFlag = true) const {
        std::string expected = chipBefore_;
        if (reinstallFlag) {
            expected[0x1C070] = 2;
            expected[0x1C072] = static_cast<char>(expected[0x1C072] | 1);
        }
        EXPECT_EQ(fis(), fisBefore_) << what;
        std::string chip;
        ASSERT_EQ(sim::readChip(root(), chip), 0);
        EXPECT_TRUE(chip == expected) << what;
    }
    void expectSystemAsBefore(const std::string &what) const {
        for (const auto &file : kRemovedFiles)
            EXPECT_EQ(sandbox.read(file), "installed " + file + "\n") << what;
        EXPECT_TRUE(sandbox.exists(packageDir_ + "/hda1.tgz")) << what;
        EXPECT_FALSE(sandbox.exists("/volume1/OrvaUpgrade.tar.gz")) << what;
        EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup")) << what;
    }
    // The flash and the FIS directory as the plan has them: zImage one block larger, rd.gz moved up
    // by that block with its new image, AllLib.tgz moved up and one block smaller with its old data.
    void expectFlashAsPlanned() const {
        char expected[512];
        std::snprintf(expected, sizeof expected,
                      "%-16s 0x%08X 0x%08X 0x%08X\n%-16s 0x%08X 0x%08X 0x%08X\n%-16s 0x%08X 0x%08X 0x%08X\n"
                      "%-16s 0x%08X 0x%08X 0x%08X\n",
                      "RedBoot", kBase, 0x2000, 0x1800, "zImage", kBase + 0x2000, 0x5000, 0x4001, "rd.gz",
                      kBase + 0x7000, 0x4000, 0x2000, "AllLib.tgz", kBase + 0xB000, 0xF000, 0x9000);
        EXPECT_EQ(fis().substr(0, std::strlen(expected)), expected);
        EXPECT_EQ(fis().substr(std::strlen(expected)), fisBefore_.substr(std::strlen(expected)));
        EXPECT_TRUE(partition(1).substr(0, zImage_.size()) == zImage_);
        EXPECT_TRUE(partition(2).substr(0, rdgz_.size()) == rdgz_);
        EXPECT_TRUE(partition(3).substr(0, 0x9000) == sim::sampleImage("AllLib.tgz", 0x9000));
        EXPECT_TRUE(partition(0).substr(0, 0x1800) == sim::sampleImage("RedBoot", 0x1800));
    }

    std::string chipBefore_;
    std::string packageDir_;
    std::string zImage_, rdgz_;
    std::string fisBefore_;
};

TEST_F(EndToEndTest, AnUpdateResizesWritesMigratesAndReports) {
    ASSERT_EQ(run(), 0) << syslog();
    // Eight partitions saved (P:30 to P:65), then records 1 to 3 written (P:70 to P:80).
    EXPECT_EQ(progressTrace(),
              (std::vector<std::string>{"A:0",  "A:10", "A:100", "P:0",  "P:10",  "P:20", "P:30", "P:35",
                                        "P:40", "P:45", "P:50",  "P:55", "P:60",  "P:65", "P:60", "P:70",
                                        "P:75", "P:80", "P:100", "C:0",  "C:100", "R:0",  "R:0"}));
    EXPECT_EQ(progress(), "R:0");
    expectFlashAsPlanned();
    EXPECT_EQ(partition(5)[0x70], 2);
    EXPECT_EQ(partition(5)[0x72] & 1, 1);
    for (const auto &file : kRemovedFiles)
        EXPECT_FALSE(sandbox.exists(file)) << file;
    EXPECT_EQ(sandbox.read("/volume1/s@vedconfig/smb.conf"), "[global]\n");
    EXPECT_EQ(sandbox.read("/etc/crontab"), kCrontab + kVacuumLine);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"),
              "hostname=\"box\"\nMTUValue=\"8000\"\ndefaultfs=\"ext3\"\n");
    EXPECT_EQ(sandbox.read("/etc/group"), "ftp:x:21:nobody,ftp,nobody\nroot:x:0:nobody,nobody\n");
    EXPECT_EQ(sandbox.read("/volume1/OrvaUpgrade.tar.gz"), "new user space");
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/hda1.tgz"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup"));
    EXPECT_TRUE(inUpdateLog("\tStart of the update...\n"));
    EXPECT_TRUE(inUpdateLog("\tUpgrade from version 2.0.3.220 to version 2.0.3.400\n"));
    EXPECT_TRUE(inUpdateLog("\tCongratulation!! The update has been completed!!\n"));
    EXPECT_EQ(updateLog().find("Failed"), std::string::npos);
}

// A failure at any step of the flash write leaves the flash and the FIS directory as they were, and
// the system's files too (the migration has not run).
TEST_F(EndToEndTest, AFailedWriteAtAnyStepIsRolledBack) {
    struct Case {
        const char *point;
        int nth;
        const char *how;
    };
    // dd runs 1 to 8 save the partitions; 9 to 11 write zImage, rd.gz and AllLib.tgz.
    const Case cases[] = {{"ioctl:MEMUNLOCK", 3, "EIO"},   {"ioctl:SETGEOMETRY", 1, "EIO"},
                          {"ioctl:SETGEOMETRY", 3, "EIO"}, {"ioctl:MEMERASE", 1, "EIO"},
                          {"ioctl:MEMERASE", 2, "EACCES"}, {"dd", 9, "EIO"},
                          {"dd", 10, "SIGKILL"},           {"dd", 11, "EIO"},
                          {"ioctl:SETFISENTRY", 1, "EIO"}, {"ioctl:SETFISENTRY", 3, "EIO"}};
    for (const auto &c : cases) {
        std::string what = std::string(c.point) + " " + std::to_string(c.nth) + " " + c.how;
        sim::armFault(root(), c.point, c.nth, c.how);
        EXPECT_EQ(run(), 20) << what;
        EXPECT_EQ(progress(), "P:-20") << what;
        expectFlashAsBefore(what);
        expectSystemAsBefore(what);
        EXPECT_TRUE(inUpdateLog("\tFailed to accomplish the update! (errno = 20)\n")) << what;
        sim::clearFaults(root());
    }
}

// A run killed while it saves the partitions has not touched the flash and wrote no run record: the
// next run replaces its saved images and completes the update.
TEST_F(EndToEndTest, AnInterruptedRunIsFollowedByACompleteOne) {
    interruptAtDd(4);
    EXPECT_EQ(run(), -SIGKILL);
    expectFlashAsBefore("interrupted", false);
    EXPECT_TRUE(sandbox.exists(packageDir_ + "/b@ckup/mtd_zImage"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup/run.record"));
    restoreDd();
    ASSERT_EQ(run(), 0) << syslog();
    EXPECT_EQ(progress(), "R:0");
    expectFlashAsPlanned();
    EXPECT_FALSE(inUpdateLog("Restored the flash"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup.1"));
}

// A run killed in the middle of the write leaves zImage grown into rd.gz's first block, half of the
// new rd.gz written, and the record of what it was doing. The next run puts the old flash back from
// the saved images before it looks at the package, then updates as usual.
TEST_F(EndToEndTest, ARunAfterOneKilledMidWriteRestoresTheFlashFirst) {
    interruptInDd(10, 8);
    EXPECT_EQ(run(), -SIGKILL);
    restoreDd();
    ASSERT_TRUE(sandbox.exists(packageDir_ + "/b@ckup/run.record"));
    ASSERT_NE(fis(), fisBefore_);
    ASSERT_TRUE(partition(2).substr(0, rdgz_.size()) ==
                rdgz_.substr(0, 8 * 512) + std::string(0x1000, '\xFF'));
    ASSERT_EQ(run(), 0) << syslog();
    expectFlashAsPlanned();
    std::string log = syslog();
    size_t restored = log.find("restored the flash from the saved images of an interrupted update");
    ASSERT_NE(restored, std::string::npos) << log;
    EXPECT_LT(restored, log.find("Upgrade from version"));
    EXPECT_TRUE(inUpdateLog("\tRestored the flash from the saved images of an interrupted update\n"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup"));
}

// A group update ("-g") keeps no saved images of its own, but it finishes an interrupted run's
// rollback all the same before it writes its image.
TEST_F(EndToEndTest, AGroupUpdateRestoresTheFlashOfAnInterruptedRunFirst) {
    interruptAtDd(10);
    EXPECT_EQ(run(), -SIGKILL);
    restoreDd();
    fs::remove(sandbox.path(packageDir_ + "/VERSION"));
    fs::remove(sandbox.path(packageDir_ + "/rd.gz"));
    std::string zImage = sim::sampleImage("zImage group", 0x3000);
    sandbox.write(packageDir_ + "/zImage", zImage);
    ASSERT_EQ(run({"-g"}), 0) << syslog();
    EXPECT_NE(syslog().find("restored the flash from the saved images of an interrupted update"),
              std::string::npos);
    EXPECT_TRUE(partition(1).substr(0, zImage.size()) == zImage);
    EXPECT_TRUE(partition(2).substr(0, 0x2800) == sim::sampleImage("rd.gz", 0x2800));
    std::string expected = fisBefore_;
    expected.replace(expected.find("0x00003800"), 10, "0x00003000");
    EXPECT_EQ(fis(), expected);
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup"));
}

// A saved image that no longer matches the record is never written back: the run stops before it
// touches the flash or reads the package, and keeps the record and every copy for a person.
TEST_F(EndToEndTest, ADamagedSavedImageStopsTheRecoveryWithNothingWritten) {
    interruptAtDd(10);
    EXPECT_EQ(run(), -SIGKILL);
    restoreDd();
    const std::string saved = packageDir_ + "/b@ckup/mtd_rd.gz";
    std::string image = sandbox.read(saved);
    image[100] = static_cast<char>(image[100] ^ 1);
    sandbox.write(saved, image);
    std::string chip;
    ASSERT_EQ(sim::readChip(root(), chip), 0);
    const std::string table = fis();
    const std::vector<std::string> kept = sandbox.list(packageDir_ + "/b@ckup");
    sandbox.write("/.platform/trace", "");

    EXPECT_EQ(run(), 4) << syslog();
    EXPECT_EQ(progress(), "A:-4");
    EXPECT_NE(syslog().find("the saved image [" + sandbox.path(saved) + "] is missing or damaged"),
              std::string::npos)
        << syslog();
    std::string after;
    ASSERT_EQ(sim::readChip(root(), after), 0);
    EXPECT_TRUE(after == chip);
    EXPECT_EQ(fis(), table);
    for (const auto &line : sim::readTrace(root()))
        EXPECT_TRUE(line.rfind("open /dev/", 0) != 0 && line.rfind("dd ", 0) != 0) << line;
    EXPECT_EQ(sandbox.list(packageDir_ + "/b@ckup"), kept);
    EXPECT_EQ(sandbox.read(saved), image);
    EXPECT_TRUE(inUpdateLog("\tFailed to accomplish the update! (errno = 4)\n"));
}

// An image that is not a regular file would block or feed dd with garbage after the partition is
// erased: the plan refuses it, naming it, before anything is unlocked.
TEST_F(EndToEndTest, AnImageThatIsNotARegularFileIsRefusedByThePlan) {
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const Case cases[] = {
        {"fifo", [](const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"directory", [](const std::string &path) { fs::create_directory(path); }},
        {"link to /dev/null", [](const std::string &path) { fs::create_symlink("/dev/null", path); }},
    };
    for (bool msys : {false, true}) {
        if (msys) sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH);
        std::string chip;
        ASSERT_EQ(sim::readChip(root(), chip), 0);
        for (const auto &c : cases) {
            std::string what = std::string(c.what) + (msys ? " on a DiskOnChip" : " on RedBoot");
            const std::string image = sandbox.path(packageDir_ + "/rd.gz");
            fs::remove_all(image);
            c.make(image);
            sandbox.write("/.platform/trace", "");
            EXPECT_EQ(run(), 19) << what << syslog();
            EXPECT_NE(syslog().find("file [rd.gz] is not a regular file"), std::string::npos) << what;
            std::string after;
            ASSERT_EQ(sim::readChip(root(), after), 0);
            EXPECT_TRUE(after == chip) << what;
            for (const auto &line : sim::readTrace(root()))
                EXPECT_EQ(line.find("MEMUNLOCK"), std::string::npos) << what << ": " << line;
            fs::remove_all(image);
        }
        sandbox.write(packageDir_ + "/rd.gz", rdgz_);
    }
}

// The update log is appended and trimmed without following a symbolic link planted in its place.
TEST_F(EndToEndTest, AnUpdateLogLinkIsNotFollowed) {
    const std::string victim(20000, 'v');
    sandbox.write("/etc/victim", victim);
    fs::remove(sandbox.path("/var/log/orvaupdate.log"));
    fs::create_symlink(sandbox.path("/etc/victim"), sandbox.path("/var/log/orvaupdate.log"));
    ASSERT_EQ(run(), 0) << syslog();
    EXPECT_EQ(sandbox.read("/etc/victim"), victim);
    EXPECT_TRUE(fs::is_symlink(sandbox.path("/var/log/orvaupdate.log")));
}

// The package's directory name holds a blank, both quotes, a command substitution and a backquote:
// every command that names it must still name exactly it.
TEST_F(EndToEndTest, AHostileUpdateDirectoryNameStaysOneWord) {
    std::string hostile = "/volume1/upd 'q' \"dq\" $(touch pwned) `touch bq`";
    usePackageDirectory(hostile);
    writePackage();
    ASSERT_EQ(run(), 0) << syslog();
    expectFlashAsPlanned();
    EXPECT_EQ(sandbox.read("/volume1/OrvaUpgrade.tar.gz"), "new user space");
    EXPECT_FALSE(sandbox.exists(hostile + "/b@ckup"));
    for (const auto &dir : {std::string("/"), std::string("/volume1"), hostile})
        for (const char *planted : {"pwned", "bq"})
            EXPECT_FALSE(sandbox.exists(dir + "/" + planted)) << dir;
}

// "-g": no analysis (the package has no VERSION), no saved images, no migration; the image that fits
// is written and the archive installed.
TEST_F(EndToEndTest, AGroupUpdateWritesTheImagesAlone) {
    fs::remove(sandbox.path(packageDir_ + "/VERSION"));
    fs::remove(sandbox.path(packageDir_ + "/rd.gz"));
    std::string zImage = sim::sampleImage("zImage group", 0x3000);
    sandbox.write(packageDir_ + "/zImage", zImage);
    ASSERT_EQ(run({"-g"}), 0) << syslog();
    EXPECT_EQ(progress(), "R:0");
    EXPECT_TRUE(partition(1).substr(0, zImage.size()) == zImage);
    std::string expected = fisBefore_;
    expected.replace(expected.find("0x00003800"), 10, "0x00003000");
    EXPECT_EQ(fis(), expected);
    for (const auto &file : kRemovedFiles)
        EXPECT_TRUE(sandbox.exists(file)) << file;
    EXPECT_EQ(sandbox.read("/etc/crontab"), kCrontab);
    EXPECT_EQ(sandbox.read("/volume1/OrvaUpgrade.tar.gz"), "new user space");
    for (const auto &line : sim::readTrace(root()))
        EXPECT_EQ(line.find("b@ckup"), std::string::npos) << line;
    EXPECT_FALSE(inUpdateLog("Upgrade from version"));
}

// An appliance whose own users and groups hold the names of the system's FTP accounts: the local
// group and user get the first free names, keeping members, password and uid, and then the system's
// accounts are added.
TEST_F(EndToEndTest, AnUpdateRenamesLocalFtpAccountsBeforeAddingTheSystemOnes) {
    // The appliance's settings and model defaults stay the fixture's.
    const std::string settings = sandbox.read("/etc/orvainfo.conf");
    const std::string defaults = sandbox.read("/etc.defaults/orvainfo.conf");
    test::writeAccountTree(sandbox);
    sandbox.write("/etc/orvainfo.conf", settings);
    sandbox.write("/etc.defaults/orvainfo.conf", defaults);
    std::string passwd = sandbox.read("/etc/passwd");
    const std::string systemFtp = "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
    passwd.replace(passwd.find(systemFtp), systemFtp.size(), "ftp:x:1030:100:Local:/:/bin/csh\n");
    sandbox.write("/etc/passwd", passwd);
    std::string shadow = sandbox.read("/etc/shadow");
    const std::string systemShadow = "ftp:*:10933:0:99999:7:::\n";
    shadow.replace(shadow.find(systemShadow), systemShadow.size(),
                   "ftp:$1$ftpsalt$hash:20000:0:99999:7:::\n");
    sandbox.write("/etc/shadow", shadow, 0600);
    std::string group = sandbox.read("/etc/group");
    const std::string systemGroup = "ftp:x:21:nobody,ftp,nobody\n";
    group.replace(group.find(systemGroup), systemGroup.size(), "ftp:x:65540:nobody,alice,nobody\n");
    sandbox.write("/etc/group", group);

    ASSERT_EQ(run(), 0) << syslog();
    struct passwd *user = PpwdOLIBGetLocalSpName("ftp1");
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->pw_uid, 1030u);
    EXPECT_STREQ(user->pw_passwd, "$1$ftpsalt$hash");
    PORVAGROUP renamed = PgrpOLIBGetLocalGrName("ftp1");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->gid, 65540);
    EXPECT_STREQ(renamed->pszMembers[1], "alice");
    EXPECT_EQ(sandbox.read("/etc/passwd").rfind(systemFtp, 0), 0u);
    EXPECT_EQ(sandbox.read("/etc/group").find(systemGroup) != std::string::npos, true);
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    // The renames are in the management event log, with the new name.
    const std::string events = sandbox.read("/var/log/orvaman1.log");
    EXPECT_NE(events.find("ftp1"), std::string::npos);
    EXPECT_TRUE(inUpdateLog("\tCongratulation!! The update has been completed!!\n"));
}

// A DiskOnChip board: the kernel no longer fits, the chip is re-partitioned, then the migration
// fails; the chip is formatted with its old layout and every partition written back.
TEST_F(EndToEndTest, ADiskOnChipRepartitionIsUndoneWhenTheMigrationFails) {
    sim::createMsys(root(), sim::defaultMsysLayout(), ORVA_SIM_DD_PATH);
    std::vector<std::string> before;
    for (int i = 0; i < 8; ++i)
        before.push_back(partition(i));
    sandbox.write(packageDir_ + "/zImage", sim::sampleImage("zImage new", 128 * 16384 + 1));
    // The account files cannot be read, so the migration fails.
    fs::remove(sandbox.path("/etc/passwd"));
    sandbox.mkdir("/etc/passwd");

    EXPECT_EQ(run(), 17) << syslog();
    // After re-partitioning all eight partitions are written (P:65 to P:100, the last one followed by
    // the patch's own P:100); the rollback writes all eight back before the final record.
    EXPECT_EQ(progressTrace(), (std::vector<std::string>{
                                   "A:0",  "A:10", "A:100", "P:0",  "P:10",  "P:20",  "P:30", "P:35", "P:40",
                                   "P:45", "P:50", "P:55",  "P:60", "P:65",  "P:60",  "P:65", "P:70", "P:75",
                                   "P:80", "P:85", "P:90",  "P:95", "P:100", "P:100", "C:0",  "P:65", "P:70",
                                   "P:75", "P:80", "P:85",  "P:90", "P:95",  "P:100", "C:-17"}));
    std::vector<std::string> partitions;
    for (const auto &line : sim::readTrace(root()))
        if (line.rfind("ioctl /dev/mtd0 MSYSPARTITION", 0) == 0) partitions.push_back(line);
    ASSERT_EQ(partitions.size(), 2u);
    // rd.gz, whose new image needs one unit, has the most to spare and gives the unit.
    EXPECT_NE(partitions[0].find(" 16 129 255 500 8 4 2 2 "), std::string::npos) << partitions[0];
    EXPECT_NE(partitions[1].find(" 16 128 256 500 8 4 2 2 "), std::string::npos) << partitions[1];
    for (int i = 0; i < 8; ++i) {
        std::string expected = before[static_cast<size_t>(i)];
        if (i == 5) { // the install options with the reinstall flag
            expected[0x70] = 2;
            expected[0x72] = static_cast<char>(expected[0x72] | 1);
        }
        EXPECT_TRUE(partition(i) == expected) << "partition " << i;
    }
    for (const auto &file : kRemovedFiles)
        EXPECT_EQ(sandbox.read(file), "installed " + file + "\n") << file;
    EXPECT_FALSE(sandbox.exists("/volume1/OrvaUpgrade.tar.gz"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup"));
}

// Cases that each need a fresh appliance: an arrangement on top of the fixture's, the exit code and
// the final progress record it must give.
struct RunCase {
    const char *name;
    std::function<void(test::Sandbox &, const std::string &packageDir)> arrange;
    int code;
    const char *finalRecord;
    const char *blocked; // a removed file that the case put out of the migration's reach
};

void PrintTo(const RunCase &c, std::ostream *out) {
    *out << c.name;
}

class EndToEndCaseTest : public EndToEndTest, public ::testing::WithParamInterface<RunCase> {};

// Refused packages and failed migrations: the flash and the FIS directory as they were, the files that
// the migration removed back in place, the new archive not installed, no backup left behind.
TEST_P(EndToEndCaseTest, EndsWithItsCodeAndEverythingAsBefore) {
    const RunCase &c = GetParam();
    c.arrange(sandbox, packageDir_);
    EXPECT_EQ(run(), c.code) << syslog();
    EXPECT_EQ(progress(), c.finalRecord);
    expectFlashAsBefore(c.name, c.code == 17);
    for (const auto &file : kRemovedFiles) {
        if (c.blocked == nullptr || file != c.blocked) {
            EXPECT_EQ(sandbox.read(file), "installed " + file + "\n") << file;
        }
    }
    EXPECT_TRUE(sandbox.exists(packageDir_ + "/hda1.tgz"));
    EXPECT_FALSE(sandbox.exists("/volume1/OrvaUpgrade.tar.gz"));
    EXPECT_FALSE(sandbox.exists(packageDir_ + "/b@ckup"));
    EXPECT_TRUE(inUpdateLog("\tFailed to accomplish the update! (errno = " + std::to_string(c.code) + ")\n"));
}

INSTANTIATE_TEST_SUITE_P(Migration, EndToEndCaseTest,
                         ::testing::Values(RunCase{"a removal fails",
                                                   [](test::Sandbox &s, const std::string &) {
                                                       fs::remove(s.path("/etc/fstab"));
                                                       s.write("/etc/fstab/entries", "kept\n");
                                                   },
                                                   17, "C:-17", "/etc/fstab"},
                                           RunCase{"the saved configuration cannot be made",
                                                   [](test::Sandbox &s, const std::string &) {
                                                       s.write("/volume1/s@vedconfig", "a file");
                                                   },
                                                   17, "C:-17", nullptr},
                                           RunCase{"the account files cannot be read",
                                                   [](test::Sandbox &s, const std::string &) {
                                                       fs::remove(s.path("/etc/passwd"));
                                                       s.mkdir("/etc/passwd");
                                                   },
                                                   17, "C:-17", nullptr}),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    Analysis, EndToEndCaseTest,
    ::testing::Values(
        RunCase{"no VERSION",
                [](test::Sandbox &s, const std::string &dir) { fs::remove(s.path(dir + "/VERSION")); }, 7,
                "A:-7", nullptr},
        RunCase{"partial package",
                [](test::Sandbox &s, const std::string &dir) {
                    s.write(dir + "/UPDATELIST", "zImage\n");
                    s.write(dir + "/DEPENDENCY", "2.0.3.220\n");
                },
                6, "A:-6", nullptr},
        RunCase{"list without dependencies",
                [](test::Sandbox &s, const std::string &dir) { s.write(dir + "/UPDATELIST", "zImage\n"); },
                13, "A:-13", nullptr},
        RunCase{"older build",
                [](test::Sandbox &s, const std::string &dir) {
                    s.write(dir + "/VERSION", versionFile("3", "219"));
                },
                10, "A:-10", nullptr},
        RunCase{"other model",
                [](test::Sandbox &s, const std::string &dir) {
                    s.write(dir + "/VERSION", "unique=\"brenmar_powerpc_1hd\"\nmajorversion=\"2\"\n"
                                              "minorversion=\"0\"\nbuildphase=\"3\"\nbuildnumber=\"400\"\n");
                },
                12, "A:-12", nullptr},
        RunCase{"installed version unreadable",
                [](test::Sandbox &s, const std::string &) { fs::remove(s.path("/etc.defaults/VERSION")); }, 6,
                "A:-6", nullptr}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

} // namespace
} // namespace orva
