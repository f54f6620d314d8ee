// The updater program: its command line, the order of a run with its progress records, its exit
// codes, in-process through UPDTMain and as the installed program in a child process.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/sim/appliance.h"
#include "platform/sim/faults.h"
#include "sandbox.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::startRun;

namespace orva::test {
namespace {

// Drives whole updater runs against a simulated appliance and checks exit code, progress records,
// logs, flash content and leftover files. Most tests call UPDTMain in this process through run()
// or runIn(); those for "-h" and the command line start the installed program in a child and
// capture its output. The fixture prepares an installed version and a newer package, and a test
// adds flash, images or faults as it needs them. Evidence comes from the simulator's trace and
// system log, which keep growing over several runs in one test, so loops that check for absent or
// last entries clear the trace first.
constexpr const char *kModel = "orvandel_ixp420_1hd";
constexpr const char *kUpdateDir = "/volume1/upd@te";

// Eight partitions on a 256 KiB chip with 4 KiB erase blocks, locked as the boot code leaves them.
sim::RedBootLayout smallChip() {
    // Each partition is given as name, offset, size and data length. The offsets follow on from
    // each other without gaps (0x04000 + 0x8000 = 0x0C000), so a changed size means moving those
    // behind it. The position in the list is the device number: zImage is /dev/mtd1 and the FIS
    // Directory /dev/mtd7, and the tests rely on both.
    sim::RedBootLayout layout = sim::redBootLayout(0x20000000, 0x40000, 0x1000,
                                                   {{"RedBoot", 0x00000, 0x4000, 0x3000},
                                                    {"zImage", 0x04000, 0x8000, 0x6000},
                                                    {"rd.gz", 0x0C000, 0x8000, 0x5000},
                                                    {"AllLib.tgz", 0x14000, 0x20000, 0x12000},
                                                    {"vendor", 0x34000, 0x4000, 0x3000},
                                                    {"orvacfg", 0x38000, 0x1000, 0x4AC},
                                                    {"RedBoot Config", 0x39000, 0x1000, 0x100},
                                                    {"FIS Directory", 0x3A000, 0x1000, 0x800}},
                                                   true);
    // A blank configuration area: the reinstall flag starts cleared.
    for (auto &partition : layout.partitions)
        if (partition.name == "orvacfg") partition.content.assign(partition.dataLength, '\0');
    return layout;
}

struct ProgramResult {
    // Stays -1 for a child ended by a signal, which no real exit status (0 to 255) can be mistaken
    // for.
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out;
};

class RunTest : public SandboxTest {
  protected:
    void SetUp() override {
        startRun();
        char cwd[4096];
        // Runs change the working directory of the test process itself, and some tests leave it
        // inside the sandbox on purpose, so the starting point is kept for TearDown.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        startDir = cwd;
        sandbox.mkdir("/var/log");
        sandbox.mkdir(kUpdateDir);
        installed("2", "0", "3", "400");
        package("2", "0", "4", "401");
    }
    void TearDown() override {
        startRun();
        ASSERT_EQ(::chdir(startDir.c_str()), 0);
    }

    void installed(const char *major, const char *minor, const char *phase, const char *build) const {
        // The installed VERSION has no model line; the model comes from orvainfo.conf. A package
        // carries the model in its own VERSION, so package() passes kModel where this passes
        // nullptr.
        sandbox.write("/etc.defaults/VERSION", versionText(nullptr, major, minor, phase, build));
        sandbox.write("/etc.defaults/orvainfo.conf", std::string("unique=\"") + kModel + "\"\n");
    }
    void package(const char *major, const char *minor, const char *phase, const char *build,
                 const std::string &dir = kUpdateDir) const {
        sandbox.write(dir + "/VERSION", versionText(kModel, major, minor, phase, build));
    }
    static std::string versionText(const char *unique, const char *major, const char *minor,
                                   const char *phase, const char *build) {
        std::string text = unique != nullptr ? "unique=\"" + std::string(unique) + "\"\n" : "";
        return text + "majorversion=\"" + major + "\"\nminorversion=\"" + minor + "\"\nbuildphase=\"" +
               phase + "\"\nbuildnumber=\"" + build + "\"\n";
    }
    // Without this call there is no partition table, and a run that gets as far as the flash ends
    // with 18. Several tests use that code to show that the run got past an earlier check.
    void createFlash() const { sim::createRedBoot(sandbox.root(), smallChip(), ORVA_SIM_DD_PATH); }

    // UPDTMain started as "<dir>/updater" with these options.
    int runIn(const std::string &hostDir, std::vector<std::string> options = {}) const {
        // The run takes its update directory from the folder part of argv[0], so choosing the path
        // here chooses the package.
        std::vector<std::string> words = {hostDir + "/updater"};
        words.insert(words.end(), options.begin(), options.end());
        return runWithArgv(words);
    }
    int run(std::vector<std::string> options = {}) const { return runIn(sandbox.path(kUpdateDir), options); }
    // The words are taken by value because argv needs writable strings that live until UPDTMain
    // returns. The closing null pointer is not counted in argc.
    static int runWithArgv(std::vector<std::string> words) {
        std::vector<char *> argv;
        for (auto &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        return UPDTMain(static_cast<int>(words.size()), argv.data());
    }

    // The installed program, started with argv[0] as given.
    ProgramResult runProgram(const std::string &argv0, const std::vector<std::string> &options) const {
        std::vector<std::string> words = {argv0};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char *> argv;
        for (auto &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        // The pipe carries standard output alone; what the child writes to standard error is not
        // in the result.
        EXPECT_EQ(::pipe(pipeFds), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::execv(ORVA_UPDATER_PATH, argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // The parent has closed its own write end by now; otherwise read() would never report the
        // end of the output. The output is drained before waitpid(), since a child blocked on a
        // full pipe could not exit.
        ProgramResult result;
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
            result.out.append(buffer, static_cast<size_t>(got));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // Every progress record of the runs so far, as "A:0".
    std::vector<std::string> progressTrace() const {
        std::vector<std::string> records;
        for (const auto &line : sim::readTrace(sandbox.root())) {
            // Trace lines of other kinds are skipped. "progress " is 9 characters long, so the
            // record starts at index 9 and runs to the next blank: in "progress A:0 ..." that
            // blank is at 12, and 12 - 9 = 3 characters give "A:0".
            if (line.rfind("progress ", 0) != 0) continue;
            records.push_back(line.substr(9, line.find(' ', 9) - 9));
        }
        return records;
    }
    bool traced(const std::string &text) const {
        for (const auto &line : sim::readTrace(sandbox.root()))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    bool logged(const std::string &text) const { return syslog().find(text) != std::string::npos; }
    std::string updateLog() const { return sandbox.read("/var/log/orvaupdate.log"); }
    std::string progressFile() const { return sandbox.read("/tmp/update.progress"); }

    std::string startDir;
};

using Trace = std::vector<std::string>;

TEST_F(RunTest, AnUpdateRunsItsStagesInOrderAndReportsEachOne) {
    createFlash();
    // At 0x6800 the new image is longer than the 0x6000 bytes of data the partition held but still
    // fits its 0x8000, so the partition can stay where it is.
    const std::string image = sim::sampleImage("new zImage", 0x6800);
    sandbox.write(std::string(kUpdateDir) + "/zImage", image);
    sandbox.write(std::string(kUpdateDir) + "/hda1.tgz", "user space");

    EXPECT_EQ(run(), 0) << syslog();

    // The whole sequence is compared, repeats included. The value is not steadily rising: P:65 is
    // followed by P:60, so a reader of the record must accept a step back.
    EXPECT_EQ(progressTrace(), (Trace{"A:0",  "A:10", "A:100", "P:0",  "P:10",  "P:20", "P:30",
                                      "P:35", "P:40", "P:45",  "P:50", "P:55",  "P:60", "P:65",
                                      "P:60", "P:70", "P:100", "C:0",  "C:100", "R:0",  "R:0"}));
    EXPECT_EQ(progressFile(), "R:0:        ");
    // The partition is larger than the image, so only its first image.size() bytes are compared.
    EXPECT_EQ(sim::readPartition(sandbox.root(), "/dev/mtd1").substr(0, image.size()), image);
    std::string config = sim::readPartition(sandbox.root(), "/dev/mtd_orvacfg");
    // The configuration area was filled with zeros by smallChip(), so both values must have been
    // written by this run.
    EXPECT_EQ(config[0x70], 2);
    EXPECT_EQ(config[0x72], 1);
    // The user-space archive leaves the update directory under a new name, and the backup folder
    // of the run is gone after success.
    EXPECT_EQ(sandbox.read("/volume1/OrvaUpgrade.tar.gz"), "user space");
    EXPECT_FALSE(sandbox.exists(std::string(kUpdateDir) + "/b@ckup"));
    EXPECT_TRUE(logged("main(") && logged("Start of the updater..."));
    EXPECT_TRUE(logged("This is not junior, gszDevMtdPartition=[/dev/mtd7]"));
    EXPECT_TRUE(logged("number of partitions = [8]"));
    EXPECT_TRUE(logged("[zImage]  0x20004000  0x00008000  0x00006000"));
    EXPECT_TRUE(logged("Congratulation!! The update has been completed!!"));
    // The driver buffer is asked for and given back.
    EXPECT_TRUE(traced("syscall 0x900195 1"));
    EXPECT_TRUE(traced("syscall 0x900195 0"));

    std::vector<std::string> lines = splitLines(updateLog());
    // Exactly three lines: start, versions and result. Each is searched from its tab onwards
    // because the time in front of it changes.
    ASSERT_EQ(lines.size(), 3u) << updateLog();
    EXPECT_NE(lines[0].find("\tStart of the update..."), std::string::npos);
    EXPECT_NE(lines[1].find("\tUpgrade from version 2.0.3.400 to version 2.0.4.401"), std::string::npos);
    EXPECT_NE(lines[2].find("\tCongratulation!! The update has been completed!!"), std::string::npos);
}

// The directory name holds a blank, both kinds of quotes, a command substitution and backquotes.
// Moving hda1.tgz and removing b@ckup succeed only when the name reaches the commands as one
// literal word.
TEST_F(RunTest, CommandsOfTheRunQuoteAnUpdateDirectoryThatHoldsShellSyntax) {
    createFlash();
    const std::string dir = "/volume1/up d'a\"te $(touch ../pwned1) `touch ../pwned2`";
    sandbox.mkdir(dir);
    package("2", "0", "4", "401", dir);
    sandbox.write(dir + "/zImage", sim::sampleImage("new zImage", 0x6800));
    sandbox.write(dir + "/hda1.tgz", "user space");

    EXPECT_EQ(runIn(sandbox.path(dir)), 0) << syslog();
    EXPECT_EQ(sandbox.read("/volume1/OrvaUpgrade.tar.gz"), "user space");
    EXPECT_FALSE(sandbox.exists(dir + "/hda1.tgz"));
    EXPECT_FALSE(sandbox.exists(dir + "/b@ckup"));
    EXPECT_FALSE(sandbox.exists("/volume1/pwned1"));
    EXPECT_FALSE(sandbox.exists("/volume1/pwned2"));
}

TEST_F(RunTest, GroupUpdateSkipsAnalysisBackupAndMigration) {
    createFlash();
    sandbox.write(std::string(kUpdateDir) + "/zImage", sim::sampleImage("new zImage", 0x6800));
    ::unlink(sandbox.path(std::string(kUpdateDir) + "/VERSION").c_str()); // not even read
    sandbox.write("/usr/orva/etc/manutil.conf", "kept\n");

    // With "-g" the run goes from P:20 straight to P:60 and leaves out A:100. The package has no
    // VERSION file at this point, so any attempt to analyze it would show up as a failure.
    EXPECT_EQ(run({"-g"}), 0) << syslog();
    EXPECT_EQ(progressTrace(), (Trace{"A:0", "A:10", "P:0", "P:10", "P:20", "P:60", "P:70", "P:100", "C:0",
                                      "C:100", "R:0", "R:0"}));
    // This is a file the migration removes, as the failed-migration test depends on; here it has
    // to survive.
    EXPECT_TRUE(sandbox.exists("/usr/orva/etc/manutil.conf"));
    EXPECT_FALSE(traced("b@ckup/mtd_"));
}

TEST_F(RunTest, AFailedMigrationRollsTheFlashBackAndPutsRemovedFilesBack) {
    createFlash();
    // Build 240 instead of 400 brings "/etc/profile" into the migration, so that there is a
    // removed file to put back. Making manutil.conf a folder with a file inside gives a removal
    // that cannot succeed.
    installed("2", "0", "3", "240"); // removes "/etc/profile"
    sandbox.write(std::string(kUpdateDir) + "/zImage", sim::sampleImage("new zImage", 0x6800));
    sandbox.write("/etc/profile", "PATH=/bin\n");
    // A removal that fails with another error than "no such file" fails the migration.
    sandbox.write("/usr/orva/etc/manutil.conf/inside", "x");
    const std::string zImageBefore = sim::readPartition(sandbox.root(), "/dev/mtd1");
    // The table is kept as text beside the zImage content because both have to return: a restored
    // image under a changed table entry would not be a full rollback.
    const std::string fisBefore = sim::formatPartitionTable(sim::partitionTable(sandbox.root()));

    EXPECT_EQ(run(), 17) << syslog();

    Trace trace = progressTrace();
    ASSERT_FALSE(trace.empty());
    // A failed run ends its records with the stage it had reached and the negated exit code: 17
    // during C becomes "C:-17".
    EXPECT_EQ(trace.back(), "C:-17");
    EXPECT_EQ(progressFile(), "C:-17:      ");
    EXPECT_EQ(sim::readPartition(sandbox.root(), "/dev/mtd1"), zImageBefore);
    EXPECT_EQ(sim::formatPartitionTable(sim::partitionTable(sandbox.root())), fisBefore);
    EXPECT_EQ(sandbox.read("/etc/profile"), "PATH=/bin\n");
    EXPECT_EQ(sim::readPartition(sandbox.root(), "/dev/mtd_orvacfg")[0x70], 2); // set on this branch too
    EXPECT_FALSE(sandbox.exists(std::string(kUpdateDir) + "/b@ckup"));
    EXPECT_NE(updateLog().find("\tFailed to accomplish the update! (errno = 17)\n"), std::string::npos);
    EXPECT_FALSE(logged("Congratulation"));
}

TEST_F(RunTest, TheDriverBufferCallDecidesWhetherTheRunGoesOn) {
    struct Case {
        // The text placed in the simulator's driver_buffer file; with no file the call fails with
        // error 38, ENOSYS.
        const char *answer; // nullptr: a kernel without the call
        int code;
        const char *finalRecord;
    };
    // Without flash files the run that goes on stops at the partition table (18).
    const Case cases[] = {
        {nullptr, 18, "P:-18"}, {"0", 18, "P:-18"}, {"errno 12", 23, "A:-23"}, {"errno 5", 23, "A:-23"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "ENOSYS");
        // The trace would otherwise still hold the release from the case before and satisfy the
        // check at the end of the loop.
        sandbox.write("/.platform/trace", "");
        ::unlink(sandbox.path("/.platform/syscall/driver_buffer").c_str());
        if (c.answer != nullptr) sandbox.write("/.platform/syscall/driver_buffer", c.answer);
        EXPECT_EQ(run(), c.code);
        EXPECT_EQ(progressTrace().back(), c.finalRecord);
        // Given back whenever it was asked for, also after a refusal.
        EXPECT_TRUE(traced("syscall 0x900195 0"));
    }
    // The system log is not cleared between the cases, so the messages of all of them can be
    // looked up here.
    EXPECT_TRUE(logged("fail to malloc mtd driver buffer, error = 38"));
    EXPECT_TRUE(logged("fail to malloc mtd driver buffer, error = 12"));
    EXPECT_TRUE(logged("fail to get partition info"));
}

TEST_F(RunTest, OldFirmwareStartedFromInitrdMustBeRebootedFirst) {
    // Build 350 takes the other path from the 400 of the fixture: the buffer call is not made at
    // all, and start from initrd and uptime are looked at instead.
    installed("2", "0", "3", "350"); // too old for the driver buffer
    struct Case {
        const char *name;
        bool initrd;
        const char *uptime; // nullptr: sysinfo fails
        int code;
    };
    // Both conditions are needed for a refusal: started from initrd and up for more than 300
    // seconds. Exactly 300 still passes, 301 does not, and an uptime that cannot be read counts as
    // too long. The cases that pass end with 18 because there is no flash.
    const Case cases[] = {
        {"up 301 s from initrd", true, "301", 24},
        {"up 300 s from initrd", true, "300", 18},
        {"uptime unknown from initrd", true, nullptr, 24},
        {"long up, not from initrd", false, "100000", 18},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/.platform/trace", "");
        ::unlink(sandbox.path("/tmp/update.message").c_str());
        ::rmdir(sandbox.path("/initrd").c_str());
        // The folder is what marks a start from initrd; it was removed above so that each case
        // decides for itself.
        if (c.initrd) sandbox.mkdir("/initrd");
        ::unlink(sandbox.path("/.platform/uptime").c_str());
        if (c.uptime != nullptr) sandbox.write("/.platform/uptime", c.uptime);
        EXPECT_EQ(run(), c.code);
        EXPECT_FALSE(traced("syscall 0x900195"));
        // Only the refusal leaves a message for the user, so the message file is deleted before
        // each case and must stay absent when the run goes on.
        if (c.code == 24) {
            EXPECT_EQ(progressFile(), "A:-24:      ");
            EXPECT_EQ(sandbox.read("/tmp/update.message"),
                      "extramsg=\"To perform upgrade task, you have to REBOOT your Quillbox first.\"\n");
        } else {
            EXPECT_FALSE(sandbox.exists("/tmp/update.message"));
        }
    }
}

TEST_F(RunTest, DirectoryFailuresEndTheRunWithTheirCodes) {
    // A directory name longer than the run can hold is refused, never cut to a neighbour's name.
    std::string longDir = std::string(kUpdateDir) + "/" + std::string(120, 'a') + "/" + std::string(120, 'b');
    sandbox.mkdir(longDir);
    package("2", "0", "4", "401", longDir);
    // Guards the case itself: were the limit raised above this length, the directory would no
    // longer be too long and the test would prove nothing.
    ASSERT_GE(sandbox.path(longDir).size(), UPDT_DIR_SIZE);

    // A package beside the root is not worked in: its path names the appliance's folder of that path.
    const std::string beside = sandbox.root() + ".package";
    std::filesystem::create_directories(beside);
    std::ofstream(beside + "/VERSION") << versionText(kModel, "2", "0", "4", "401");
    // Used to go up out of the root and back in by name. The path ends at the real package folder,
    // yet it is refused for leaving the root on the way.
    const std::string rootName = sandbox.root().substr(sandbox.root().rfind('/') + 1);

    struct Case {
        const char *name;
        std::string dir;
        int code;
        const char *line;
    };
    const Case cases[] = {
        {"missing directory", sandbox.path("/volume1/nowhere"), 3, "fail to chdir, errno = 2"},
        {"directory too long", sandbox.path(longDir), 3, "the update directory is too long"},
        {"package outside the root", beside, 3, "fail to chdir, errno = 2"},
        {"directory climbing out of the root", sandbox.root() + "/../" + rootName + kUpdateDir, 3,
         "the update directory lies outside the appliance"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runIn(c.dir), c.code);
        EXPECT_TRUE(logged(c.line)) << syslog();
        EXPECT_EQ(progressTrace().back(), "A:-3");
        EXPECT_NE(updateLog().find("\tFailed to accomplish the update! (errno = 3)\n"), std::string::npos);
        // The directory is settled before the driver buffer is requested, so a refused directory
        // must leave no request in the trace.
        EXPECT_FALSE(traced("syscall 0x900195 1"));
    }

    // This folder lies outside the sandbox root, so the test removes it itself.
    std::filesystem::remove_all(beside);

    // A short relative name whose absolute path is too long is refused the same way.
    ASSERT_EQ(::chdir(sandbox.path(std::string(kUpdateDir) + "/" + std::string(120, 'a')).c_str()), 0);
    // Here argv[0] is short and the directory exists; the length shows only when the absolute path
    // is asked for. 34 is ERANGE, the error getcwd() gives for a buffer that is too small.
    EXPECT_EQ(runIn(std::string(120, 'b')), 3);
    EXPECT_TRUE(logged("fail to get the update directory, errno = 34")) << syslog();
}

TEST_F(RunTest, FailingToComeBackToTheStartingDirectoryTurnsSuccessIntoTwo) {
    createFlash();
    sandbox.write(std::string(kUpdateDir) + "/zImage", sim::sampleImage("new zImage", 0x6800));
    // The first fchdir() fails with EIO. The update itself is finished by then, which is why the
    // log holds both the congratulation and the failure line, and the last record is R:-2.
    sim::armFault(sandbox.root(), "fchdir", 1, "EIO");
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(progressTrace().back(), "R:-2");
    EXPECT_TRUE(logged("Congratulation!!"));
    EXPECT_NE(updateLog().find("\tFailed to accomplish the update! (errno = 2)\n"), std::string::npos);
}

TEST_F(RunTest, ASecondRunWhileOneHoldsTheLockStopsWithoutWritingProgress) {
    // The lock is taken on a separate open of the file, so it blocks the run although both are in
    // one process.
    int holder = ::open(sandbox.path("/tmp/update.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(run(), 21);
    // The progress file and the update log belong to the run that holds the lock, so the refused
    // one may report in the system log alone.
    EXPECT_FALSE(sandbox.exists("/tmp/update.progress"));
    EXPECT_FALSE(sandbox.exists("/var/log/orvaupdate.log"));
    EXPECT_TRUE(logged("another update is running"));
    ::close(holder);

    // Released: the next run gets on (up to the missing flash).
    EXPECT_EQ(run(), 18);
}

TEST_F(RunTest, APlantedLinkAtTheLockFileIsNotFollowed) {
    sandbox.write("/etc/shadow", "root:x:\n");
    // A link at the lock path ends the run with the same 21 as a held lock, and the target keeps
    // its content.
    ASSERT_EQ(::symlink(sandbox.path("/etc/shadow").c_str(), sandbox.path("/tmp/update.lock").c_str()), 0);
    EXPECT_EQ(run(), 21);
    EXPECT_EQ(sandbox.read("/etc/shadow"), "root:x:\n");
}

// Every file under a root with its content (a link: its target), a folder as "folder".
std::map<std::string, std::string> filesUnder(const std::string &root) {
    std::map<std::string, std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string content = "folder";
        // Tested first because is_regular_file() follows links and would record the target's
        // content. The iterator does not descend into linked folders either, so nothing outside
        // the root is collected.
        if (entry.is_symlink()) {
            content = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
        }
        // The key is the path without the root, so it starts with "/" like an appliance path.
        files[entry.path().string().substr(root.size())] = content;
    }
    return files;
}

// "-h" only answers: on a root without "/tmp" and while another run holds the lock alike, it prints
// the usage and leaves every file as it was, the system log, the trace and the update log included.
TEST_F(RunTest, HelpPrintsTheUsageAndChangesNothing) {
    const std::string usage = "updater [-h][-g][-v vol]\n -g: for group update\n"
                              " -v: specify an available volume for upgrade task.\n";
    const std::string program = sandbox.path(kUpdateDir) + "/updater";
    // Both logs exist before the snapshot, so a single added line would appear as changed content.
    sandbox.write("/var/log/orvaupdate.log", "2024/01/02 03:04:05\tStart of the update...\n");
    sandbox.write("/.platform/syslog", "");

    {
        SCOPED_TRACE("a root without /tmp");
        std::filesystem::remove_all(sandbox.path("/tmp"));
        const auto before = filesUnder(sandbox.root());
        ProgramResult result = runProgram(program, {"-h"});
        EXPECT_EQ(result.status, 0);
        // Text ahead of the usage is allowed, but the usage must start on its own line and end the
        // output.
        EXPECT_TRUE(result.out.ends_with("\n" + usage)) << result.out;
        EXPECT_TRUE(filesUnder(sandbox.root()) == before);
    }
    {
        SCOPED_TRACE("while another run holds the lock");
        sandbox.mkdir("/tmp");
        int holder = ::open(sandbox.path("/tmp/update.lock").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        // Taken after the lock file is created, as the test's own file would otherwise count as a
        // change.
        const auto before = filesUnder(sandbox.root());
        // "-h" comes second here, so the options have to be read to the end before the lock is
        // tried; exit status 0 instead of 21 shows that it was not needed.
        ProgramResult result = runProgram(program, {"-g", "-h"});
        ::close(holder);
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(result.out.ends_with("\n" + usage)) << result.out;
        EXPECT_TRUE(filesUnder(sandbox.root()) == before);
    }
}

TEST_F(RunTest, ProgramCommandLine) {
    // The program lives in the package directory, as the management tools start it.
    const std::string program = sandbox.path(kUpdateDir) + "/updater";
    const std::string volume = "/v" + std::string(38, 'x'); // 40 characters: cut to 31
    // The cut volume is "/v" and 29 x, 31 characters in all. The package is placed there and not
    // under the full name, so 13 from the analysis, and not 3 for a missing directory, shows that
    // the shortened path was used.
    sandbox.write(volume.substr(0, 31) + "/upd@te/UPDATELIST", "zImage\n");
    sandbox.write("/volume2/upd@te/UPDATELIST", "zImage\n");

    struct Case {
        const char *name;
        std::string argv0;
        std::vector<std::string> options;
        int status;
        const char *line; // syslog text the run must write
    };
    // The cases ending with 255 must stay ahead of those ending with 13: the update log is not
    // cleared in the loop, and the check for "Failed" would find the summary of an earlier failed
    // run.
    const Case cases[] = {
        {"unknown option", program, {"-x"}, 255, "updater: invalid option [?]"},
        {"-v without its volume", program, {"-v"}, 255, "updater: invalid option [?]"},
        {"-v with an empty volume", program, {"-v", ""}, 255, "updater: invalid option for -v [mount_point]"},
        // A volume that leads out of the root is refused before anything is done with it.
        {"-v climbing out of the root",
         "updater",
         {"-v", "/../" + sandbox.root().substr(sandbox.root().rfind('/') + 1) + "/volume2"},
         255,
         "updater: invalid option for -v [mount_point]"},
        {"-v relative from a folder outside the root",
         "updater",
         {"-v", "volume2"},
         255,
         "updater: invalid option for -v [mount_point]"},
        // A volume given as an appliance path, found from a program name without a directory; the
        // package there holds only an update list: refused with 13.
        {"volume from -v", "updater", {"-v", "/volume2"}, 13, "fail to analyze, error = 13"},
        {"-v cut to 31 characters", "updater", {"-v", volume}, 13, "fail to analyze, error = 13"},
        // The volume is read as every path argument is: a host path inside the root is taken as it is.
        {"-v as a host path inside the root",
         "updater",
         {"-v", sandbox.path("/volume2")},
         13,
         "fail to analyze, error = 13"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the expected line cannot come from the case before.
        sandbox.write("/.platform/syslog", "");
        sandbox.write("/.platform/trace", "");
        ::unlink(sandbox.path("/tmp/update.progress").c_str());
        ProgramResult result = runProgram(c.argv0, c.options);
        EXPECT_EQ(result.status, c.status) << syslog();
        EXPECT_TRUE(logged(c.line)) << syslog();
        // Only "-h" prints.
        EXPECT_EQ(result.out, "");
        if (c.status == 255) {
            // Ended at the options: only the first record, no summary.
            EXPECT_EQ(progressTrace(), Trace{"A:0"});
            // Six blanks after "A:0:" also show a newly created file; written over a longer
            // record, more blanks would be left behind.
            EXPECT_EQ(progressFile(), "A:0:      ");
            EXPECT_EQ(updateLog().find("Failed"), std::string::npos);
        } else {
            // These runs got through the options and found their directory, and then failed in the
            // analysis, still in stage A.
            EXPECT_EQ(progressTrace().back(), "A:-13");
        }
    }
}

} // namespace
} // namespace orva::test
