// The configuration migration after a flash write: removals kept aside and put back on a rollback,
// the saved configuration, the crontab line, the MTU value and the system's FTP accounts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <orva/user.h>

#include "accounts.h"
#include "base/fileio.h"
#include "base/lock_wait.h"
#include "sandbox.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace orva {
namespace {

using test::SandboxTest;

const std::string kUpdateDir = "/volume1/upd@te";
// A removed file keeps its full path below this directory: /etc/rc goes to
// /volume1/upd@te/b@ckup/removed/etc/rc. That path is what tells the rollback where a file
// belongs.
const std::string kKept = kUpdateDir + "/b@ckup/removed";

// One crontab line for 01:01 every day, run as root. It has no line end, so the expectations add
// it. The text must equal the updater's byte for byte, blanks included.
const std::string kVacuumLine =
    "1       1       *       *       *       root    su -l admin -c "
    "\"[ -x /usr/orva/pgsql/bin/vacuumdb ] && /usr/orva/pgsql/bin/vacuumdb --full "
    "--analyze photo\"";

class MigrateTest : public SandboxTest {
  protected:
    // The locks these tests hold stay held until the test lets them go, and the event log's
    // retries find no log folder: no wait needs real time.
    lockwait::VirtualClock clock;

    void SetUp() override {
        startRun();
        sandbox.mkdir(kUpdateDir);
        // The run holds the path on the host, inside the sandbox, while the constants here are
        // paths as the appliance sees them.
        currentRun().updateDir = hostPath(kUpdateDir);
        // The sandbox prefix makes the path longer than on an appliance, and it has to stay below
        // UPDT_DIR_SIZE with its terminator.
        ASSERT_LT(currentRun().updateDir.str().size(), UPDT_DIR_SIZE);
    }
    void TearDown() override { startRun(); }

    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    bool logged(const std::string &text) const { return syslog().find(text) != std::string::npos; }
    mode_t modeOf(const std::string &appliancePath) const {
        struct stat st;
        // lstat() reports a symbolic link itself and not its target. A path that does not exist
        // gives 0, which is no valid mode.
        return ::lstat(sandbox.path(appliancePath).c_str(), &st) == 0 ? st.st_mode : 0;
    }
};

// ---- Removals ----

TEST_F(MigrateTest, RemovedFilesAreKeptAsideAndPutBackAfterARollback) {
    auto &run = currentRun();
    // manutil.conf and php.ini have no flag here: they are removed in every migration.
    run.fRemoveRcAtalk = run.fRemovePapdConf = run.fRemoveProfile = run.fRemoveJumboFrame =
        run.fMigrateDefaultFs = true;
    // With fMigrateDefaultFs set, the migration also saves the old configuration, and that runs
    // mkdir and cp as commands.
    sandbox.linkHostTools({"mkdir", "cp"});
    // The modes differ between the files so that a restore using one fixed mode would show.
    const std::vector<std::pair<std::string, mode_t>> files = {{"/usr/orva/etc/rc.atalk", 0755},
                                                               {"/usr/orva/etc/papd.conf", 0640},
                                                               {"/usr/orva/etc/rc.d/S78JumboFrame.sh", 0755},
                                                               {"/usr/orva/etc/manutil.conf", 0644},
                                                               {"/etc/rc", 0700},
                                                               {"/etc/fstab", 0644},
                                                               {"/usr/orva/etc/php.ini", 0600}};
    for (const auto &[path, mode] : files)
        sandbox.write(path, "content of " + path + "\n", mode);
    // The target is not created, so following the link would fail; the link itself has to be
    // moved.
    ASSERT_EQ(::symlink("/etc.defaults/profile", sandbox.path("/etc/profile").c_str()), 0);

    ASSERT_EQ(UPDTUpdateConfig(), 0) << syslog();
    for (const auto &[path, mode] : files) {
        EXPECT_FALSE(sandbox.exists(path)) << path;
        EXPECT_EQ(sandbox.read(kKept + path), "content of " + path + "\n") << path;
    }
    EXPECT_FALSE(sandbox.exists("/etc/profile"));
    EXPECT_TRUE(S_ISLNK(modeOf(kKept + "/etc/profile")));

    ASSERT_EQ(UPDTIRestoreRemovedFiles(), 0) << syslog();
    for (const auto &[path, mode] : files) {
        EXPECT_EQ(sandbox.read(path), "content of " + path + "\n") << path;
        // The mask drops the file type and leaves the permission bits, including set-id and
        // sticky.
        EXPECT_EQ(modeOf(path) & 07777, mode) << path;
    }
    char target[64] = {};
    // readlink() writes no terminator. The zero-filled array, read one byte short, supplies it.
    ASSERT_GT(::readlink(sandbox.path("/etc/profile").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/etc.defaults/profile");
    // The rollback moves the files back rather than copying them, so nothing is left that a second
    // rollback could put over newer files.
    EXPECT_TRUE(sandbox.list(kKept + "/etc").empty());
}

TEST_F(MigrateTest, FilesAlreadyGoneAreNoFailureAndNothingIsKept) {
    auto &run = currentRun();
    run.fRemoveRcAtalk = run.fRemovePapdConf = run.fRemoveProfile = run.fRemoveJumboFrame = true;
    // Every removal step finds its file missing here. That counts as done: nothing is logged and
    // not even the directory for kept files is made.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    EXPECT_FALSE(logged("Failed"));
    EXPECT_FALSE(sandbox.exists(kKept));
    EXPECT_EQ(UPDTIRestoreRemovedFiles(), 0);
}

// A path that cannot be removed (here a directory in the file's place) fails the migration when its
// step counts; the php.ini step is only logged.
TEST_F(MigrateTest, ARemovalThatFailsCountsOnlyWhereTheStepCounts) {
    struct Case {
        const char *path;
        // A pointer to the member lets one loop switch on a single step for each row; it is null
        // for the steps that run without a flag.
        bool orva::updater::UpdateRun::*flag;
        const char *message;
        int result;
    };
    // errno 21 is EISDIR, what unlinking a directory gives on Linux. The last row logs the same
    // error but leaves the result at 0.
    const Case cases[] = {
        {"/usr/orva/etc/rc.atalk", &orva::updater::UpdateRun::fRemoveRcAtalk,
         "Failed to update [/usr/orva/etc/rc.atalk], errno=(21)", -1},
        {"/etc/profile", &orva::updater::UpdateRun::fRemoveProfile,
         "Failed to remove /etc/profile, errno=(21)", -1},
        {"/usr/orva/etc/rc.d/S78JumboFrame.sh", &orva::updater::UpdateRun::fRemoveJumboFrame,
         "Failed to remove /usr/orva/etc/rc.d, errno=(21)", -1},
        {"/usr/orva/etc/manutil.conf", nullptr, "Failed to update [/usr/orva/etc/manutil.conf], errno=(21)",
         -1},
        {"/usr/orva/etc/php.ini", nullptr, "Failed to remove /usr/orva/etc/php.ini, errno=(21)", 0},
    };
    for (const auto &c : cases) {
        test::Sandbox own;
        startRun();
        // The value from SetUp() points into the fixture's sandbox, so it has to be set again once
        // the new one exists.
        currentRun().updateDir = hostPath(kUpdateDir);
        // A file below the path turns the path itself into a directory. It also shows afterwards
        // that the failed step left the content alone.
        own.write(std::string(c.path) + "/inside", "x");
        if (c.flag != nullptr) currentRun().*c.flag = true;
        EXPECT_EQ(UPDTUpdateConfig(), c.result) << c.path;
        EXPECT_NE(own.read("/.platform/syslog").find(c.message), std::string::npos) << c.path;
        EXPECT_EQ(own.read(std::string(c.path) + "/inside"), "x") << c.path;
    }
}

// The update directory lies on a data volume, "/etc" on another file system: the file is copied,
// synced and only then removed.
TEST_F(MigrateTest, AcrossFileSystemsTheFileIsCopiedBeforeItIsRemoved) {
    currentRun().fRemoveProfile = 1;
    sandbox.write("/etc/profile", "export PATH=/bin\n", 0640);
    // The first rename fails with EXDEV, as it does between two file systems, which forces the
    // copy.
    io::failNth(io::Op::Rename, 1, EXDEV);
    ASSERT_EQ(UPDTUpdateConfig(), 0) << syslog();
    EXPECT_FALSE(sandbox.exists("/etc/profile"));
    EXPECT_EQ(sandbox.read(kKept + "/etc/profile"), "export PATH=/bin\n");
    // A fresh copy would get default permissions, so the mode has to be carried over explicitly.
    EXPECT_EQ(modeOf(kKept + "/etc/profile") & 07777, 0640u);

    // Armed a second time because the way back is a rename of its own, with the same fallback.
    io::failNth(io::Op::Rename, 1, EXDEV);
    ASSERT_EQ(UPDTIRestoreRemovedFiles(), 0) << syslog();
    EXPECT_EQ(sandbox.read("/etc/profile"), "export PATH=/bin\n");
    EXPECT_EQ(modeOf("/etc/profile") & 07777, 0640u);
    EXPECT_FALSE(sandbox.exists(kKept + "/etc/profile"));
}

TEST_F(MigrateTest, AFailedCopyLeavesTheFileInPlaceAndNoPartialCopy) {
    currentRun().fRemoveProfile = 1;
    sandbox.write("/etc/profile", "export PATH=/bin\n");
    io::failNth(io::Op::Rename, 1, EXDEV);
    // The rename pushes the step into copying, and then the sync of the copy fails. The original
    // may be removed only after the copy is known to be on disk.
    io::failNth(io::Op::Sync, 1, EIO);
    EXPECT_EQ(UPDTUpdateConfig(), -1);
    // The message carries 5, the EIO of the sync, and not the EXDEV that led to the copy.
    EXPECT_TRUE(logged("Failed to remove /etc/profile, errno=(5)"));
    EXPECT_EQ(sandbox.read("/etc/profile"), "export PATH=/bin\n");
    // A leftover copy would be taken for a removed file and put back by a rollback.
    EXPECT_TRUE(sandbox.list(kKept + "/etc").empty());
}

// ---- The old configuration saved on the volume ----

class SavedConfigTest : public MigrateTest {
  protected:
    void SetUp() override {
        // The base must come first, as it starts the run that the flag is then set in.
        MigrateTest::SetUp();
        currentRun().fMigrateDefaultFs = 1;
        // Only mkdir is linked here: a test that fakes cp must not write through a link to the host's.
        sandbox.linkHostTools({"mkdir"});
        sandbox.write("/etc/rc", "rc\n");
        sandbox.write("/etc/fstab", "fstab\n");
    }
};

TEST_F(SavedConfigTest, ConfigsAndLogsAreCopiedEvenOnAVolumeWithAHostileName) {
    sandbox.linkHostTools({"cp"});
    // A quote, a command substitution and backticks in the volume's name must reach mkdir and cp
    // as plain characters.
    currentRun().volumePath = "/v 'x' $(touch y) `touch z`";
    // A command that escaped its quotes would leave its files in the current directory.
    char *here = ::getcwd(nullptr, 0);
    // With the sandbox root as current directory, a stray "touch y" would make /y there, where the
    // checks at the end look for it.
    ASSERT_EQ(::chdir(sandbox.root().c_str()), 0);
    sandbox.write("/writeable/configs/smb.conf", "[global]\n");
    sandbox.write("/writeable/configs/sub/a", "a\n");
    sandbox.write("/writeable/logs/messages", "log\n");
    int result = UPDTUpdateConfig();
    // Going back comes before the assertion on the result: a failed ASSERT leaves the function at
    // once and would leave later tests in the sandbox directory.
    ASSERT_EQ(::chdir(here), 0);
    std::free(here);
    ASSERT_EQ(result, 0) << syslog();
    std::string saved = currentRun().volumePath + "/s@vedconfig";
    // The contents of both source directories land directly in s@vedconfig, side by side, and
    // subdirectories keep their structure.
    EXPECT_EQ(sandbox.read(saved + "/smb.conf"), "[global]\n");
    EXPECT_EQ(sandbox.read(saved + "/sub/a"), "a\n");
    EXPECT_EQ(sandbox.read(saved + "/messages"), "log\n");
    EXPECT_FALSE(sandbox.exists("/etc/rc"));
    EXPECT_FALSE(sandbox.exists("/etc/fstab"));
    EXPECT_FALSE(sandbox.exists("/y"));
    EXPECT_FALSE(sandbox.exists("/z"));
}

TEST_F(SavedConfigTest, EmptyOrMissingSourceDirectoriesAreNoFailure) {
    struct Case {
        bool configs, logs, logsDirectory;
    };
    for (const Case c : {Case{true, false, true}, Case{true, false, false}, Case{false, true, true},
                         Case{false, false, true}}) {
        test::Sandbox own;
        // The flag from SetUp() still holds for every case, so only the directory has to follow
        // the new sandbox.
        currentRun().updateDir = hostPath(kUpdateDir);
        own.linkHostTools({"mkdir", "cp"});
        own.mkdir("/writeable/configs");
        if (c.logsDirectory) own.mkdir("/writeable/logs");
        if (c.configs) own.write("/writeable/configs/smb.conf", "[global]\n");
        if (c.logs) own.write("/writeable/logs/messages", "log\n");
        // A wildcard that matches nothing, or a source directory that does not exist, must not
        // become a failing cp. /etc/rc and /etc/fstab are absent in these sandboxes as well, and
        // that is no failure either.
        EXPECT_EQ(UPDTUpdateConfig(), 0) << own.read("/.platform/syslog");
        EXPECT_EQ(own.exists("/volume1/s@vedconfig/smb.conf"), c.configs);
        EXPECT_EQ(own.exists("/volume1/s@vedconfig/messages"), c.logs);
        // The target directory is made in every case, also when there is only one file to copy or
        // none.
        EXPECT_TRUE(own.exists("/volume1/s@vedconfig"));
    }
}

TEST_F(SavedConfigTest, AFailingCopyFailsTheMigration) {
    sandbox.write("/writeable/configs/smb.conf", "[global]\n");
    // This cp prints nothing and exits with 1, so the failure can be noticed only by its exit
    // status.
    sandbox.fakeTool("cp", "", 1);
    EXPECT_EQ(UPDTUpdateConfig(), -1);
    EXPECT_TRUE(logged("(UPDTUpdateConfig) Failed to execute szCmd=["));
    ASSERT_EQ(sandbox.toolCalls().size(), 1u);
    // The source is the file itself and not its directory, which is why files arrive directly in
    // s@vedconfig.
    EXPECT_EQ(sandbox.toolCalls()[0], "cp -a " + sandbox.path("/writeable/configs/smb.conf") + " " +
                                          sandbox.path("/volume1/s@vedconfig"));
}

// ---- Crontab ----

TEST_F(MigrateTest, TheMaintenanceLineIsAppendedOnceAfterALineEnd) {
    struct Case {
        const char *name;
        bool exists;
        std::string before, after;
    };
    // A missing crontab is created. An open last line is closed first, as the new job would
    // otherwise be glued to the old one. A line already there, compared as a whole, leaves the
    // file as it is.
    const Case cases[] = {
        {"missing", false, "", kVacuumLine + "\n"},
        {"terminated", true, "0 0 * * * root x\n", "0 0 * * * root x\n" + kVacuumLine + "\n"},
        {"open last line", true, "0 0 * * * root x", "0 0 * * * root x\n" + kVacuumLine + "\n"},
        {"already there", true, "# jobs\n" + kVacuumLine + "\n", "# jobs\n" + kVacuumLine + "\n"},
    };
    for (const auto &c : cases) {
        test::Sandbox own;
        own.mkdir("/etc");
        if (c.exists) own.write("/etc/crontab", c.before);
        startRun();
        currentRun().updateDir = hostPath(kUpdateDir);
        // Set after startRun() and the directory, so that the flag belongs to the run that the
        // migration reads.
        currentRun().fAddVacuumDb = 1;
        EXPECT_EQ(UPDTUpdateConfig(), 0) << c.name;
        EXPECT_EQ(own.read("/etc/crontab"), c.after) << c.name;
        // A second migration in the same place adds nothing.
        EXPECT_EQ(UPDTUpdateConfig(), 0) << c.name;
        // An update may be repeated, and without the check for the existing line each pass would
        // add another daily job.
        EXPECT_EQ(own.read("/etc/crontab"), c.after) << c.name;
    }
}

// ---- MTU ----

TEST_F(MigrateTest, OnlyTheJumboMtuValuesAreLowered) {
    struct Case {
        const char *before, *after;
    };
    // 9000 becomes 8000 and 4074 becomes 4000, while 1500 stays. An unquoted value is recognised
    // too and written back with quotes, its neighbours stay in place, and a file without the key
    // does not get one.
    const Case cases[] = {{"MTUValue=\"9000\"\n", "MTUValue=\"8000\"\n"},
                          {"MTUValue=\"4074\"\n", "MTUValue=\"4000\"\n"},
                          {"MTUValue=\"1500\"\n", "MTUValue=\"1500\"\n"},
                          {"a=\"1\"\nMTUValue=9000\nb=\"2\"\n", "a=\"1\"\nMTUValue=\"8000\"\nb=\"2\"\n"},
                          {"hostname=\"box\"\n", "hostname=\"box\"\n"}};
    for (const auto &c : cases) {
        sandbox.write("/etc/orvainfo.conf", c.before);
        currentRun().fFixMtuValue = 1;
        EXPECT_EQ(UPDTUpdateConfig(), 0) << c.before;
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), c.after) << c.before;
    }
}

// The value is written under lock_orvainfo: while another process holds it, nothing is written.
TEST_F(MigrateTest, TheMtuValueWaitsForTheSettingsLock) {
    sandbox.write("/etc/orvainfo.conf", "MTUValue=\"9000\"\n");
    sandbox.write("/tmp/lock/lock_orvainfo", "");
    int holder = ::open(sandbox.path("/tmp/lock/lock_orvainfo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // flock() locks belong to the open file, not to the process. This descriptor therefore blocks
    // the one the updater opens, although both live in the same process.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    currentRun().fFixMtuValue = 1;
    // A lock that cannot be had costs only this step: the failure is logged and the migration
    // still returns 0.
    EXPECT_EQ(UPDTUpdateConfig(), 0);
    // The virtual clock shows that the wait gives up after five seconds, without the test taking
    // that long.
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(5));
    ::close(holder);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "MTUValue=\"9000\"\n");
    EXPECT_TRUE(logged("Failed to update MTUValue in /etc/orvainfo.conf."));
}

// ---- FTP accounts ----

const std::string kGroupLine = "ftp:x:21:nobody,ftp,nobody\n";
// Both accounts share uid and gid 21, the gid of the group line above, and neither can log in
// through a shell.
const std::string kAnonymousPasswd = "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
const std::string kFtpPasswd = "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
// "*" is no valid password hash, so no password matches this account.
const std::string kAnonymousShadow = "anonymous:*:10933:0:99999:7:::\n";
const std::string kFtpShadow = "ftp:*:10933:0:99999:7:::\n";

struct AccountFiles {
    std::string group, passwd, shadow;
};

TEST_F(MigrateTest, TheSystemFtpAccountsAreInsertedWhereMissing) {
    const std::string root = "root:x:0:0::/root:/bin/sh\n";
    const std::string rootShadow = "root:abc:10933:0:99999:7:::\n";
    struct Case {
        const char *name;
        AccountFiles before, after;
    };
    // New lines go to the front, with ftp ahead of anonymous. A group named ftp with gid 2000 is
    // renamed to ftp2, since ftp1 is taken, and then the system group is added; with gid 100 it
    // stays and no group is added. Names are compared whole, so "ftpuser" does not pass for "ftp".
    const Case cases[] = {
        {"none",
         {"users:x:100:nobody,nobody\n", root, rootShadow},
         {kGroupLine + "users:x:100:nobody,nobody\n", kFtpPasswd + kAnonymousPasswd + root,
          kFtpShadow + kAnonymousShadow + rootShadow}},
        {"group ftp with gid 100 keeps its name",
         {"ftp:x:100:nobody,nobody\n", root, rootShadow},
         {"ftp:x:100:nobody,nobody\n", kFtpPasswd + kAnonymousPasswd + root,
          kFtpShadow + kAnonymousShadow + rootShadow}},
        {"local group ftp above 1024 gets the first free name",
         {"ftp:x:2000:nobody,nobody\nftp1:x:2001:nobody,nobody\n", root, rootShadow},
         {kGroupLine + "ftp2:x:2000:nobody,nobody\nftp1:x:2001:nobody,nobody\n",
          kFtpPasswd + kAnonymousPasswd + root, kFtpShadow + kAnonymousShadow + rootShadow}},
        {"system accounts present",
         {kGroupLine, kFtpPasswd + kAnonymousPasswd, kFtpShadow + kAnonymousShadow},
         {kGroupLine, kFtpPasswd + kAnonymousPasswd, kFtpShadow + kAnonymousShadow}},
        {"only anonymous missing, names are whole",
         {kGroupLine, "ftpuser:x:1100:100::/:/bin/sh\n" + kFtpPasswd, kFtpShadow},
         {kGroupLine, kAnonymousPasswd + "ftpuser:x:1100:100::/:/bin/sh\n" + kFtpPasswd,
          kAnonymousShadow + kFtpShadow}},
    };
    for (const auto &c : cases) {
        test::Sandbox own;
        own.write("/etc/group", c.before.group);
        own.write("/etc/passwd", c.before.passwd);
        own.write("/etc/shadow", c.before.shadow, 0600);
        EXPECT_EQ(UPDTFixFtpAccounts(), 0) << c.name;
        EXPECT_EQ(own.read("/etc/group"), c.after.group) << c.name;
        EXPECT_EQ(own.read("/etc/passwd"), c.after.passwd) << c.name;
        EXPECT_EQ(own.read("/etc/shadow"), c.after.shadow) << c.name;
        struct stat st;
        ASSERT_EQ(::stat(own.path("/etc/shadow").c_str(), &st), 0);
        // The password hashes must stay readable by the owner alone after the file is rewritten.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
        // The account locks are released: another process can take them at once.
        for (const char *lock : {"lock_pw", "lock_gr", "lock_smb"}) {
            int fd = ::open(own.path(std::string("/tmp/lock/") + lock).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << lock;
            // LOCK_NB makes a lock that is still held fail at once instead of hanging the test.
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << lock;
            ::close(fd);
        }
    }
}

// A local "ftp" user above uid 1024 gets the first free name with his password, description and
// expiry, the rename is logged, and then the system's own "ftp" user is inserted.
TEST_F(MigrateTest, ALocalFtpUserIsRenamedBeforeTheSystemUserIsInserted) {
    test::writeAccountTree(sandbox);
    // ftp1 is taken on purpose, so the first free name for the renamed user is ftp2.
    sandbox.write("/etc/passwd", sandbox.read("/etc/passwd") + "ftp1:x:1031:100::/:/bin/csh\n");
    std::string passwd = sandbox.read("/etc/passwd");
    const std::string systemFtp = "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n";
    // The system's line is replaced by a local user with uid 1030. If the tree did not contain
    // that line, find() would give npos and replace() would throw, so the test cannot pass by
    // accident.
    passwd.replace(passwd.find(systemFtp), systemFtp.size(), "ftp:x:1030:100:Local;, FTP:/:/bin/csh\n");
    sandbox.write("/etc/passwd", passwd);
    std::string shadow = sandbox.read("/etc/shadow");
    // 25 is the length of the searched line with its line end. The new one has a real hash and an
    // expiry of 20400, both of which must follow the user to his new name.
    shadow.replace(shadow.find("ftp:*:10933:0:99999:7:::\n"), 25,
                   "ftp:$1$ftpsalt$hash:20000:0:99999:7::20400:\n");
    // ftp1 gets a shadow line to go with its passwd line, since the final check looks for
    // complaints about the account files.
    shadow += "ftp1:*:20000:0:99999:7:::\n";
    sandbox.write("/etc/shadow", shadow, 0600);
    currentRun().fFixFtpAccounts = 1;
    EXPECT_EQ(UPDTUpdateConfig(), 0) << syslog();

    // The entry joins both files: uid and description come from passwd, the password from shadow.
    struct passwd *renamed = PpwdOLIBGetLocalSpName("ftp2");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->pw_uid, 1030u);
    EXPECT_STREQ(renamed->pw_gecos, "Local;, FTP");
    EXPECT_STREQ(renamed->pw_passwd, "$1$ftpsalt$hash");
    EXPECT_NE(sandbox.read("/etc/shadow").find("ftp2:$1$ftpsalt$hash:"), std::string::npos);
    EXPECT_NE(sandbox.read("/etc/shadow").find(":20400:"), std::string::npos);
    // rfind() with position 0 tests for a prefix: the system user has to be the first line.
    EXPECT_EQ(sandbox.read("/etc/passwd").rfind(systemFtp, 0), 0u);
    EXPECT_EQ(sandbox.read("/etc/shadow").rfind("ftp:*:10933:0:99999:7:::\n", 0), 0u);
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

TEST_F(MigrateTest, RenameFtpUserRenamesOnlyLocalUsersAboveUid1024) {
    test::writeAccountTree(sandbox);
    // 1024 itself is the limit and still belongs to the users that keep their names.
    sandbox.write("/etc/passwd", sandbox.read("/etc/passwd") + "edge:x:1024:100::/:/bin/csh\n");
    // "nobody" exists on the host with a uid above 1024, but not on the appliance.
    for (const char *name : {"ftp", "edge", "nobody", "ft"}) {
        const std::string before = sandbox.read("/etc/passwd");
        // Having nothing to rename is a success: the tree's "ftp" is the system user with uid 21,
        // "edge" sits on the limit, and "ft" is merely the start of a name.
        EXPECT_EQ(UPDTRenameFtpUser(name), 0) << name;
        EXPECT_EQ(sandbox.read("/etc/passwd"), before) << name;
    }
    EXPECT_EQ(UPDTRenameFtpUser(nullptr), -1);
    // For bob the first free name is bob1, and afterwards the old name must be gone.
    EXPECT_EQ(UPDTRenameFtpUser("bob"), 0);
    EXPECT_NE(PpwdOLIBGetLocalPwName("bob1"), nullptr);
    EXPECT_EQ(PpwdOLIBGetLocalPwName("bob"), nullptr);
}

// The account files are edited under lock_pw, lock_gr and lock_smb.
TEST_F(MigrateTest, TheAccountFilesWaitForTheAccountLocks) {
    sandbox.write("/etc/group", "");
    sandbox.write("/etc/passwd", "");
    sandbox.write("/etc/shadow", "");
    sandbox.write("/tmp/lock/lock_gr", "");
    int holder = ::open(sandbox.path("/tmp/lock/lock_gr").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // A shared lock on one of the three files is enough, because it keeps out an exclusive one.
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    // Unlike the MTU step, this call reports a lock it could not get as a failure.
    EXPECT_EQ(UPDTFixFtpAccounts(), -1);
    EXPECT_EQ(clock.elapsed(), std::chrono::seconds(5));
    ::close(holder);
    EXPECT_EQ(sandbox.read("/etc/group"), "");
    // passwd stays empty although its own lock was free: the locks are taken before the first file
    // is edited, so the files cannot end up half changed.
    EXPECT_EQ(sandbox.read("/etc/passwd"), "");
    // The same call now goes through, which also shows that the failed attempt left none of the
    // other locks held.
    EXPECT_EQ(UPDTFixFtpAccounts(), 0);
    EXPECT_EQ(sandbox.read("/etc/group"), kGroupLine);
}

} // namespace
} // namespace orva
