// Changes that span files: killed at every step, the files they span are all old or all new once the
// next holder of their locks has run, whatever the step and also after a reboot that empties /tmp.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "fault_sweep.h"
#include "kill_sweep.h"
#include "lib/orvafile/change.h"
#include "lib/orvafile/lock_guard.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

constexpr unsigned kPwSmb = 0x50;
constexpr unsigned kPwSmbExclusive = kPwSmb | LOCK_EX | LOCK_NB;
const std::vector<std::string> kFiles = {"/etc/passwd", "/usr/orva/etc/smb.conf", "/etc/group"};

class ChangeTest : public SandboxTest {
  protected:
    void TearDown() override { OLIBFileLockCloseAll(); }

    void startingState() {
        for (const std::string &file : kFiles)
            sandbox.write(file, "old " + file + "\n");
        if (sandbox.exists("/volume1/new")) std::filesystem::remove_all(sandbox.path("/volume1/new"));
        sandbox.write("/volume1/old/data", "data\n");
        if (sandbox.exists(change::kRecordDir)) std::filesystem::remove_all(sandbox.path(change::kRecordDir));
    }

    // The change: three files and a folder moved, under lock_pw and lock_smb.
    static Status makeChange() {
        LockGuard lock(kPwSmbExclusive, 1);
        if (!lock.held()) return err::LockFailed;
        change::Change change({kPwSmb, {}});
        change.moveFolder(hostPath("/volume1/old"), hostPath("/volume1/new"));
        for (const std::string &file : kFiles) {
            io::SafeRewrite out;
            if (Status s = out.open(hostPath(file)); !s.ok()) return s;
            if (Status s = out.write("new " + file + "\n"); !s.ok()) return s;
            if (Status s = change.replaceFile(out); !s.ok()) return s;
        }
        return change.commit();
    }

    // "old", "new", or what the files and the folder hold when they are neither.
    std::string state() const {
        std::string old, fresh, seen;
        for (const std::string &file : kFiles) {
            const std::string content = sandbox.read(file);
            old += content == "old " + file + "\n" ? "o" : "-";
            fresh += content == "new " + file + "\n" ? "n" : "-";
            seen += file + ": " + content;
        }
        const bool atOld = sandbox.exists("/volume1/old/data") && !sandbox.exists("/volume1/new");
        const bool atNew = sandbox.exists("/volume1/new/data") && !sandbox.exists("/volume1/old");
        if (old == "ooo" && atOld) return "old";
        if (fresh == "nnn" && atNew) return "new";
        return seen + (atOld ? "folder old" : atNew ? "folder new" : "folder in neither place");
    }

    void afterKillWithTheRecordOnly(const std::function<void()> &then);

    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const std::string dir : {"/etc", "/usr/orva/etc"})
            for (const std::string &name : sandbox.list(dir))
                if (name.find(".tmp") != std::string::npos) found.push_back(dir + "/" + name);
        if (sandbox.exists(change::kRecordDir))
            for (const std::string &name : sandbox.list(change::kRecordDir))
                found.push_back(std::string(change::kRecordDir) + "/" + name);
        return found;
    }
};

TEST_F(ChangeTest, ACommittedChangeLeavesEveryFileNewAndNoRecord) {
    startingState();
    ASSERT_TRUE(makeChange().ok());
    EXPECT_EQ(state(), "new");
    EXPECT_EQ(leftovers(), std::vector<std::string>());
}

// After a kill, the next holder of any of the change's locks finds the set whole: old when the kill
// came before the record was written, new after it. The change then runs again and succeeds, and
// the staged copies of the killed run are gone.
TEST_F(ChangeTest, AKillAtAnyStepIsCompletedOrUndoneByTheNextHolderOfALock) {
    for (const bool reboot : {false, true}) {
        SCOPED_TRACE(reboot ? "with a reboot that empties /tmp" : "without a reboot");
        size_t sawOld = 0, sawNew = 0;
        test::KillSweep sweep;
        sweep.prepare = [&] { startingState(); };
        sweep.change = [] { (void)makeChange(); };
        sweep.afterKill = [&](size_t) {
            if (reboot)
                for (const std::string &name : sandbox.list("/tmp"))
                    std::filesystem::remove_all(sandbox.path("/tmp/" + name));
            // lock_smb alone: the record's lock_pw is taken for the while.
            ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 1), 0);
            const std::string seen = state();
            ASSERT_TRUE(seen == "old" || seen == "new") << seen;
            (seen == "old" ? sawOld : sawNew)++;
            EXPECT_FALSE(sandbox.exists(std::string(change::kRecordDir) + "/lock_pw+lock_smb"));
            ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
            // The next change: over the old set it makes the new one; over the new one its folder
            // step fails, and it is undone whole.
            const Status next = makeChange();
            if (seen == "old") {
                EXPECT_TRUE(next.ok()) << next.code();
            }
            EXPECT_EQ(state(), "new");
            EXPECT_EQ(leftovers(), std::vector<std::string>());
        };
        const size_t steps = test::killAtEveryStep("a change of three files and a folder", sweep);
        EXPECT_GT(steps, 10u);
        EXPECT_GT(sawOld, 0u);
        EXPECT_GT(sawNew, 0u);
    }
}

// Runs `then` once, after the change was killed with its record written and nothing applied yet.
void ChangeTest::afterKillWithTheRecordOnly(const std::function<void()> &then) {
    bool seen = false;
    test::KillSweep sweep;
    sweep.prepare = [&] { startingState(); };
    sweep.change = [] { (void)makeChange(); };
    sweep.afterKill = [&](size_t) {
        if (seen || !sandbox.exists(std::string(change::kRecordDir) + "/lock_pw+lock_smb") ||
            state() != "old")
            return;
        seen = true;
        then();
    };
    test::killAtEveryStep("a change killed after its record", sweep);
    EXPECT_TRUE(seen) << "no step left the record alone";
}

TEST_F(ChangeTest, ARecordIsCompletedOnlyWithAllItsLocksAndTheLogSaysSo) {
    afterKillWithTheRecordOnly([&] {
        // Another process holds lock_pw: the record cannot be completed, so lock_smb is refused.
        change::setRecoveryLockSeconds(0);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            // Another program of the appliance, holding the lock file with flock alone.
            const int fd = ::open(sandbox.path("/tmp/lock/lock_pw").c_str(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
        EXPECT_EQ(state(), "old");
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        change::setRecoveryLockSeconds(5);
        // With lock_pw free again, the next holder of lock_smb completes it.
        ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), 0);
        EXPECT_EQ(state(), "new");
        ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
        EXPECT_NE(sandbox.read("/.platform/syslog").find("completed a change that a killed call left"),
                  std::string::npos);
    });
}

TEST_F(ChangeTest, AFolderStepThatCanNoLongerBeMadeUndoesTheChange) {
    afterKillWithTheRecordOnly([&] {
        // Something now stands where the folder was to go: the change cannot go forward.
        sandbox.write("/volume1/new/other", "other\n");
        ASSERT_EQ(ErrOLIBFileLock(kPwSmbExclusive, 0), 0);
        ASSERT_EQ(OLIBErrOLIBFileUnlock(kPwSmb), 0);
        for (const std::string &file : kFiles)
            EXPECT_EQ(sandbox.read(file), "old " + file + "\n");
        EXPECT_EQ(sandbox.read("/volume1/old/data"), "data\n");
        EXPECT_EQ(sandbox.read("/volume1/new/other"), "other\n");
        std::filesystem::remove_all(sandbox.path("/volume1/new"));
        EXPECT_EQ(leftovers(), std::vector<std::string>());
        EXPECT_NE(sandbox.read("/.platform/syslog").find("undid a change that a killed call left"),
                  std::string::npos);
    });
}

// A folder copied between volumes cannot be one rename: a kill during the copy undoes it, a kill
// after it goes forward.
TEST_F(ChangeTest, AKillDuringACopyUndoesItAndAfterItGoesForward) {
    auto copyChange = [] {
        LockGuard lock(0x40 | LOCK_EX | LOCK_NB, 1);
        if (!lock.held()) return;
        change::Change made({0x40, {}});
        made.copyFolder(hostPath("/volume1/old"), hostPath("/volume2/@tmp/old"));
        made.moveFolder(hostPath("/volume2/@tmp/old"), hostPath("/volume2/new"));
        made.removeFolder(hostPath("/volume1/old"));
        io::SafeRewrite out;
        if (!out.open(hostPath("/usr/orva/etc/smb.conf")).ok() || !out.write("path=/volume2/new\n").ok() ||
            !made.replaceFile(out).ok() || !made.writeRecord().ok())
            return;
        std::filesystem::create_directories(hostPath("/volume2/@tmp/old").str());
        for (const char *name : {"a", "b", "c"}) {
            io::SafeRewrite copy;
            if (!copy.open(hostPath(std::string("/volume2/@tmp/old/") + name)).ok() ||
                !copy.write("data\n").ok() || !copy.commit().ok())
                return;
        }
        (void)made.commit();
    };
    size_t undone = 0, forward = 0;
    test::KillSweep sweep;
    sweep.prepare = [&] {
        std::filesystem::remove_all(sandbox.path("/volume2"));
        std::filesystem::remove_all(sandbox.path("/volume1"));
        sandbox.mkdir("/volume2");
        for (const char *name : {"a", "b", "c"})
            sandbox.write(std::string("/volume1/old/") + name, "data\n");
        sandbox.write("/usr/orva/etc/smb.conf", "path=/volume1/old\n");
    };
    sweep.change = copyChange;
    sweep.prepare();
    copyChange();
    ASSERT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), "path=/volume2/new\n");
    sweep.afterKill = [&](size_t) {
        ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), 0);
        ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
        const std::string conf = sandbox.read("/usr/orva/etc/smb.conf");
        if (conf == "path=/volume1/old\n") {
            ++undone;
            EXPECT_EQ(sandbox.list("/volume1/old"), (std::vector<std::string>{"a", "b", "c"}));
            EXPECT_FALSE(sandbox.exists("/volume2/new"));
            EXPECT_FALSE(sandbox.exists("/volume2/@tmp/old"));
        } else {
            ++forward;
            EXPECT_EQ(conf, "path=/volume2/new\n");
            EXPECT_EQ(sandbox.list("/volume2/new"), (std::vector<std::string>{"a", "b", "c"}));
            EXPECT_FALSE(sandbox.exists("/volume1/old"));
        }
        EXPECT_FALSE(sandbox.exists(std::string(change::kRecordDir) + "/lock_smb"));
    };
    test::killAtEveryStep("a folder copied to another volume", sweep);
    EXPECT_GT(undone, 0u);
    EXPECT_GT(forward, 0u);
}

TEST_F(ChangeTest, AnOwnLockFileCompletesTheRecordsUnderIt) {
    test::KillSweep sweep;
    sweep.prepare = [&] {
        sandbox.write("/etc/crontab", "old\n");
        sandbox.write("/etc/orvanetbkp.conf", "old\n");
    };
    sweep.change = [] {
        OwnLockFile crontab, tasks;
        if (!crontab.take("/tmp/lock/lock_crontab").ok() || !tasks.take("/tmp/lock/lock_netbkp").ok()) return;
        change::Change made({0, {"/tmp/lock/lock_crontab", "/tmp/lock/lock_netbkp"}});
        for (const char *file : {"/etc/crontab", "/etc/orvanetbkp.conf"}) {
            io::SafeRewrite out;
            if (!out.open(hostPath(file)).ok() || !out.write("new\n").ok() || !made.replaceFile(out).ok())
                return;
        }
        (void)made.commit();
    };
    sweep.afterKill = [&](size_t) {
        {
            OwnLockFile crontab;
            ASSERT_TRUE(crontab.take("/tmp/lock/lock_crontab").ok());
        }
        EXPECT_EQ(sandbox.read("/etc/crontab"), sandbox.read("/etc/orvanetbkp.conf"));
        EXPECT_FALSE(sandbox.exists(std::string(change::kRecordDir) + "/lock_crontab+lock_netbkp"));
    };
    test::killAtEveryStep("two files under lock files of their own", sweep);
}

// A change whose record is written while it copies a folder takes the locks of the rest of the
// change after the copy. Those takes must not complete its own record (the copy would be taken for
// a killed one and removed), and once the record names them, the next holder of any of them
// completes a killed change alone.
TEST_F(ChangeTest, LocksTakenAfterTheRecordJoinItWithoutCompletingItHere) {
    auto copyThenMore = [] {
        LockGuard smb(0x40 | LOCK_EX | LOCK_NB, 1);
        if (!smb.held()) return;
        change::Change made({0x40, {}});
        made.copyFolder(hostPath("/volume1/old"), hostPath("/volume2/@tmp/new"));
        made.moveFolder(hostPath("/volume2/@tmp/new"), hostPath("/volume2/new"));
        made.removeFolder(hostPath("/volume1/old"));
        if (!made.writeRecord().ok()) return;
        std::filesystem::create_directories(hostPath("/volume2/@tmp/new").str());
        io::SafeRewrite copy;
        if (!copy.open(hostPath("/volume2/@tmp/new/data")).ok() || !copy.write("data\n").ok() ||
            !copy.commit().ok())
            return;
        OwnLockFile crontab;
        if (!crontab.take("/tmp/lock/lock_crontab").ok()) return;
        made.addLocks({0, {"/tmp/lock/lock_crontab"}});
        for (const char *file : {"/etc/crontab", "/usr/orva/etc/smb.conf"}) {
            io::SafeRewrite out;
            if (!out.open(hostPath(file)).ok() || !out.write("new\n").ok() || !made.replaceFile(out).ok())
                return;
        }
        (void)made.commit();
    };
    auto prepare = [&] {
        std::filesystem::remove_all(sandbox.path("/volume2"));
        sandbox.mkdir("/volume2");
        sandbox.write("/volume1/old/data", "data\n");
        for (const char *file : {"/etc/crontab", "/usr/orva/etc/smb.conf"})
            sandbox.write(file, "old\n");
    };
    auto whole = [&] {
        const std::string crontab = sandbox.read("/etc/crontab");
        const bool old =
            crontab == "old\n" && sandbox.exists("/volume1/old/data") && !sandbox.exists("/volume2/new");
        const bool fresh = crontab == "new\n" && sandbox.read("/volume2/new/data") == "data\n" &&
                           !sandbox.exists("/volume1/old") && !sandbox.exists("/volume2/@tmp/new");
        return sandbox.read("/usr/orva/etc/smb.conf") == crontab && (old || fresh);
    };
    prepare();
    copyThenMore();
    ASSERT_TRUE(whole());
    ASSERT_EQ(sandbox.read("/etc/crontab"), "new\n") << "a lock taken after the record undid the copy";

    size_t byCrontab = 0;
    test::KillSweep sweep;
    sweep.prepare = prepare;
    sweep.change = copyThenMore;
    sweep.afterKill = [&](size_t) {
        const std::string record = std::string(change::kRecordDir) + "/lock_smb";
        const bool joined =
            sandbox.exists(record) && sandbox.read(record).find("lock_crontab") != std::string::npos;
        if (joined) {
            ++byCrontab;
            OwnLockFile crontab;
            ASSERT_TRUE(crontab.take("/tmp/lock/lock_crontab").ok());
        } else {
            ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), 0);
            ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
        }
        EXPECT_TRUE(whole()) << sandbox.read("/etc/crontab");
        EXPECT_FALSE(sandbox.exists(record));
    };
    test::killAtEveryStep("a copy, then the locks of the rest", sweep);
    EXPECT_GT(byCrontab, 0u);
}

// A folder the change makes has the mode it asks for, whatever the umask of whoever makes it; a
// move onto an empty folder goes forward in a recovery as the rename itself would; and the readers
// of a file that a recovery replaced are told.
TEST_F(ChangeTest, ARecoveryMakesFoldersWithTheirModeMovesOntoAnEmptyFolderAndTellsTheReaders) {
    static int told = 0;
    change::notifyAfterRecovery("/etc/group", [] { ++told; });
    auto makeAndMove = [] {
        LockGuard lock(kPwSmbExclusive, 1);
        if (!lock.held()) return;
        change::Change made({kPwSmb, {}});
        made.makeFolder(hostPath("/volume1/made"), 0777);
        made.moveFolder(hostPath("/volume1/old"), hostPath("/volume1/new"));
        for (const std::string &file : kFiles) {
            io::SafeRewrite out;
            if (!out.open(hostPath(file)).ok() || !out.write("new " + file + "\n").ok() ||
                !made.replaceFile(out).ok())
                return;
        }
        (void)made.commit();
    };
    const mode_t mask = ::umask(022);
    size_t completed = 0;
    test::KillSweep sweep;
    sweep.prepare = [&] {
        startingState();
        std::filesystem::remove_all(sandbox.path("/volume1/made"));
        // Something made the target meanwhile, empty: rename() moves onto it.
        sandbox.mkdir("/volume1/new");
    };
    sweep.change = makeAndMove;
    sweep.afterKill = [&](size_t) {
        const int before = told;
        ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), 0);
        ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
        std::string files;
        for (const std::string &file : kFiles)
            files += sandbox.read(file);
        const bool old = files == "old /etc/passwd\nold /usr/orva/etc/smb.conf\nold /etc/group\n" &&
                         sandbox.exists("/volume1/old/data") && sandbox.list("/volume1/new").empty() &&
                         !sandbox.exists("/volume1/made");
        const bool fresh = files == "new /etc/passwd\nnew /usr/orva/etc/smb.conf\nnew /etc/group\n" &&
                           sandbox.exists("/volume1/new/data") && !sandbox.exists("/volume1/old");
        ASSERT_TRUE(old || fresh) << files;
        if (fresh) {
            ++completed;
            struct stat st {};
            ASSERT_EQ(::stat(sandbox.path("/volume1/made").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0777u);
        }
        const std::string log = sandbox.read("/.platform/syslog");
        const bool recovered = log.find("completed a change") != std::string::npos;
        EXPECT_EQ(told - before, recovered ? 1 : 0);
        EXPECT_EQ(log.find("undid a change"), std::string::npos) << "nothing stands in the change's way";
        if (recovered) sandbox.write("/.platform/syslog", "");
    };
    test::killAtEveryStep("a folder made and one moved onto an empty one", sweep);
    ::umask(mask);
    EXPECT_GT(completed, 0u);
}

// A step that fails at commit, a sync above all, never leaves a share of the change half made: what
// goes goes only after the new files are there for good, and a record that may be on the disk
// keeps its staged files, so that the next holder of the lock finds the whole old or the whole new.
TEST_F(ChangeTest, AFailedSyncAtAnyStepLeavesTheChangeWholeForTheNextHolder) {
    auto changeAndRemove = [] {
        LockGuard lock(kPwSmbExclusive, 1);
        if (!lock.held()) return Status(err::LockFailed);
        change::Change made({kPwSmb, {}});
        made.removeFolder(hostPath("/volume1/old"));
        for (const std::string &file : kFiles) {
            io::SafeRewrite out;
            if (Status s = out.open(hostPath(file)); !s.ok()) return s;
            if (Status s = out.write("new " + file + "\n"); !s.ok()) return s;
            if (Status s = made.replaceFile(out); !s.ok()) return s;
        }
        return made.commit();
    };
    test::failAtEveryCall(test::FaultSweep<Status>{
        .ops = {io::Op::Sync},
        .prepare = [&] { startingState(); },
        .call = changeAndRemove,
        .check =
            [&](const test::FaultStep &, const Status &result) {
                ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), 0);
                ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
                const std::string passwd = sandbox.read("/etc/passwd");
                const bool fresh = passwd == "new /etc/passwd\n";
                EXPECT_TRUE(fresh || passwd == "old /etc/passwd\n");
                for (const std::string &file : kFiles)
                    EXPECT_EQ(sandbox.read(file), (fresh ? "new " : "old ") + file + "\n");
                EXPECT_EQ(sandbox.exists("/volume1/old/data"), !fresh);
                EXPECT_TRUE(fresh || !result.ok());
            }});
}

TEST_F(ChangeTest, ARecordThatIsNoRecordIsRemovedAndLogged) {
    // Steps without the record's frame, and whole records whose paths would lead out of the root.
    const char *const records[] = {
        "replace /etc/passwd /etc/shadow\n",
        "orva change 1\nlocks lock_smb\nreplace /etc/passwd /../etc/shadow\nend\n",
        "orva change 1\nlocks lock_smb\nreplace /etc/passwd etc/shadow\nend\n",
        "orva change 1\nlocks lock_smb\nmove /volume1/a /volume1/../../../b\nend\n",
    };
    for (const char *record : records) {
        SCOPED_TRACE(record);
        sandbox.write(std::string(change::kRecordDir) + "/lock_smb", record);
        sandbox.write("/etc/passwd", "p\n");
        sandbox.write("/etc/shadow", "s\n");
        sandbox.mkdir("/volume1/a");
        ASSERT_EQ(ErrOLIBFileLock(0x40 | LOCK_EX | LOCK_NB, 0), 0);
        ASSERT_EQ(OLIBErrOLIBFileUnlock(0x40), 0);
        EXPECT_EQ(sandbox.read("/etc/shadow"), "s\n");
        EXPECT_EQ(sandbox.read("/etc/passwd"), "p\n");
        EXPECT_TRUE(sandbox.exists("/volume1/a"));
        EXPECT_FALSE(sandbox.exists(std::string(change::kRecordDir) + "/lock_smb"));
        EXPECT_NE(sandbox.read("/.platform/syslog").find("is no change record"), std::string::npos);
    }
}

} // namespace
} // namespace orva
