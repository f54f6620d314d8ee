// Lock files: real flock locks between this test and forked children that hold or try locks.
#include <gtest/gtest.h>

#include <orva/lock.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/lock_wait.h"
#include "base/status.h"
#include "lib/orvafile/lock_guard.h"
#include "lock_holder.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::SandboxTest;

const std::vector<std::string> kLockNames = {
    "lock_apple", "lock_connect", "lock_dusergid", "lock_duseruid", "lock_exports",  "lock_fstab",
    "lock_gr",    "lock_host",    "lock_hotswap",  "lock_nw",       "lock_orvainfo", "lock_pw",
    "lock_rc",    "lock_smb",     "lock_snmp",     "lock_tapebkp",  "lock_usbidmap", "lock_win"};

// A forked process that tries a request once, as another program of the appliance would, and holds
// what it took until released (or, with holdFor, until that time has passed).
class OtherProcess {
  public:
    explicit OtherProcess(unsigned request,
                          std::chrono::milliseconds holdFor = std::chrono::milliseconds(0)) {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, hold) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            // The parent's lock files are the parent's: a child starts from none.
            OLIBFileLockCloseAll();
            char result = ErrOLIBFileLock(request, 0) == 0 ? '1' : '0';
            if (::write(ready[1], &result, 1) != 1) ::_exit(2);
            if (holdFor.count() > 0) {
                ::usleep(static_cast<useconds_t>(holdFor.count() * 1000));
            } else {
                char c;
                while (::read(hold[0], &c, 1) < 0) {
                }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        holdFd_ = hold[1];
        char result = '0';
        if (::read(ready[0], &result, 1) != 1) result = '0';
        ::close(ready[0]);
        took_ = result == '1';
    }
    ~OtherProcess() { release(); }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;

    bool took() const { return took_; }
    void release() {
        if (pid_ <= 0) return;
        // A byte, not the end of the channel: a later child may hold a copy of this end. The child
        // may be gone already (a timed hold), so no SIGPIPE.
        if (::send(holdFd_, "x", 1, MSG_NOSIGNAL) != 1) {
        }
        ::close(holdFd_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int holdFd_ = -1;
    bool took_ = false;
};

bool otherProcessCanTake(unsigned request) {
    return OtherProcess(request).took();
}

class LockTest : public SandboxTest {
  protected:
    // The lock table lives as long as the test process; every test starts and ends with none held.
    void TearDown() override { OLIBFileLockCloseAll(); }

    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(LockTest, FirstTakeCreatesTheDirectoryAndAllLockFiles) {
    ASSERT_FALSE(sandbox.exists("/tmp/lock"));
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    struct stat st;
    ASSERT_EQ(::lstat(sandbox.path("/tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(sandbox.list("/tmp/lock"), kLockNames);
    for (const auto &name : kLockNames) {
        ASSERT_EQ(::lstat(sandbox.path("/tmp/lock/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_size, 0) << name;
    }
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
}

TEST_F(LockTest, PlantedDirectoryOrLockFileIsNeverFollowed) {
    struct Case {
        const char *what;
        std::function<void()> plant;
        int code;
    };
    const std::string victim = sandbox.path("/etc/victim");
    const Case cases[] = {
        {"lock directory is a symlink",
         [&] {
             sandbox.mkdir("/elsewhere");
             ASSERT_EQ(::symlink(sandbox.path("/elsewhere").c_str(), sandbox.path("/tmp/lock").c_str()), 0);
         },
         err::CreateFailed},
        {"lock directory is a file", [&] { sandbox.write("/tmp/lock", "x"); }, err::CreateFailed},
        {"lock file links to a file",
         [&] {
             sandbox.mkdir("/tmp/lock");
             ASSERT_EQ(::symlink(victim.c_str(), sandbox.path("/tmp/lock/lock_pw").c_str()), 0);
         },
         err::OpenFailed},
        {"lock file links to nothing",
         [&] {
             sandbox.mkdir("/tmp/lock");
             ASSERT_EQ(
                 ::symlink(sandbox.path("/etc/created").c_str(), sandbox.path("/tmp/lock/lock_pw").c_str()),
                 0);
         },
         err::OpenFailed},
        {"lock file is a FIFO",
         [&] {
             sandbox.mkdir("/tmp/lock");
             ASSERT_EQ(::mkfifo(sandbox.path("/tmp/lock/lock_pw").c_str(), 0644), 0);
         },
         err::OpenFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(sandbox.path("/tmp/lock"));
        std::filesystem::remove_all(sandbox.path("/elsewhere"));
        sandbox.write("/etc/victim", "precious\n");
        c.plant();
        EXPECT_EQ(ErrOLIBFileLock(0x816, 0), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(ErrOLIBFileLockInit(), -1);
        EXPECT_EQ(sandbox.read("/etc/victim"), "precious\n");
        EXPECT_FALSE(sandbox.exists("/etc/created"));
        EXPECT_FALSE(sandbox.exists("/elsewhere/lock_pw"));
    }
}

// The lock files are looked at again whenever their directory changed, even after takes that
// found the directory as it was and so skipped the look.
TEST_F(LockTest, LockFilesChangedAfterEarlierTakesAreSeenAtTheNextTake) {
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    ASSERT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    // Older than a clock tick: the next takes may skip the look.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
        ASSERT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    }

    std::filesystem::remove(sandbox.path("/tmp/lock/lock_gr"));
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    ASSERT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    EXPECT_EQ(sandbox.list("/tmp/lock"), kLockNames);

    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    ASSERT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    std::filesystem::remove(sandbox.path("/tmp/lock/lock_pw"));
    ASSERT_EQ(::mkfifo(sandbox.path("/tmp/lock/lock_pw").c_str(), 0644), 0);
    OLIBErrSet(0);
    EXPECT_EQ(ErrOLIBFileLock(0x806, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
}

TEST_F(LockTest, ConflictingHoldsBetweenProcesses) {
    struct Case {
        unsigned other;
        unsigned mine;
        bool granted;
    };
    const Case cases[] = {
        {0x806, 0x806, false}, {0x805, 0x805, true},  {0x805, 0x806, false},
        {0x806, 0x805, false}, {0x816, 0x826, false}, {0x26, 0x816, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "other 0x" << c.other << " mine 0x" << c.mine);
        OtherProcess other(c.other);
        ASSERT_TRUE(other.took());
        OLIBErrSet(0);
        EXPECT_EQ(ErrOLIBFileLock(c.mine, 0), c.granted ? 0 : -1);
        EXPECT_EQ(OLIBErrGet(), c.granted ? 0 : err::LockFailed);
        if (c.granted) {
            EXPECT_EQ(OLIBErrOLIBFileUnlock(c.mine & ~0xFu), 0);
        }
    }
}

TEST_F(LockTest, FailedTakeLeavesNothingThatLooksHeld) {
    OtherProcess holdsPw(0x16);
    ASSERT_TRUE(holdsPw.took());
    // lock_orvainfo comes first in the table and is taken before lock_pw fails.
    EXPECT_EQ(ErrOLIBFileLock(0x816, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::LockFailed);
    EXPECT_TRUE(otherProcessCanTake(0x806));
    // Asking again must ask the kernel again, not count a stale entry as held.
    EXPECT_EQ(ErrOLIBFileLock(0x816, 0), -1);
    EXPECT_EQ(ErrOLIBFileLock(0x16, 0), -1);
    holdsPw.release();
    EXPECT_EQ(ErrOLIBFileLock(0x816, 0), 0);
    EXPECT_FALSE(otherProcessCanTake(0x16));
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x810), 0);
    EXPECT_TRUE(otherProcessCanTake(0x816));
}

TEST_F(LockTest, RequestsThatCannotBeGrantedFailAndHoldNothing) {
    struct Case {
        unsigned request;
        int seconds;
    };
    const Case cases[] = {
        {0x806, -1},   // negative time: no attempt at all
        {0x400006, 0}, // a bit outside the table
        {0x400806, 0}, // ... together with a real lock, which is given back
        {0x800, 0},    // no lock mode
        {0x808, 0},    // an unlock is not a take
        {0x803, 0},    // shared and exclusive at once
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "request 0x" << c.request << " seconds " << c.seconds);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ErrOLIBFileLock(c.request, c.seconds), -1);
        EXPECT_EQ(OLIBErrGet(), err::LockFailed);
        EXPECT_LT(secondsSince(start), 0.5);
        EXPECT_TRUE(otherProcessCanTake(0x806));
    }
    EXPECT_EQ(ErrOLIBFileLock(0x806, 0), 0);
}

TEST_F(LockTest, NestedTakesNeedAsManyReleases) {
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    ASSERT_EQ(ErrOLIBFileLock(0x816, 0), 0);
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    EXPECT_FALSE(otherProcessCanTake(0x805));
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x810), 0);
    EXPECT_TRUE(otherProcessCanTake(0x806));
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x810), 0);
}

TEST_F(LockTest, SharedHoldIsNotUpgradedInPlace) {
    ASSERT_EQ(ErrOLIBFileLock(0x805, 0), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrOLIBFileLock(0x806, 5), -1);
    EXPECT_EQ(OLIBErrGet(), err::LockFailed);
    EXPECT_LT(secondsSince(start), 1.0);
    // Still held shared, once.
    EXPECT_TRUE(otherProcessCanTake(0x805));
    EXPECT_FALSE(otherProcessCanTake(0x806));
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    EXPECT_TRUE(otherProcessCanTake(0x806));
}

TEST_F(LockTest, RetriesUntilTheOtherProcessLetsGo) {
    OtherProcess brief(0x806, std::chrono::milliseconds(300));
    ASSERT_TRUE(brief.took());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrOLIBFileLock(0x806, 2), 0);
    EXPECT_GT(secondsSince(start), 0.1);
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
}

TEST_F(LockTest, GivesUpAfterTheGivenSeconds) {
    OtherProcess holder(0x806);
    ASSERT_TRUE(holder.took());
    // The holder lets go only when told: the wait runs on a virtual clock.
    lockwait::VirtualClock clock;
    EXPECT_EQ(ErrOLIBFileLock(0x806, 5), -1);
    double elapsed = std::chrono::duration<double>(clock.elapsed()).count();
    EXPECT_EQ(OLIBErrGet(), err::LockFailed);
    EXPECT_GE(elapsed, 4.9);
    EXPECT_LT(elapsed, 8.0);
    // One try at once and one after every pause of a twentieth of a second.
    EXPECT_EQ(clock.pauses(), 100);
}

TEST_F(LockTest, CloseOthersKeepsOneTakeOfTheSelectedLocks) {
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    ASSERT_EQ(ErrOLIBFileLock(0x816, 0), 0);
    EXPECT_EQ(OLIBFileLockCloseOthers(0x800), 0);
    // Closing this process's only descriptor of lock_pw ends that lock.
    EXPECT_TRUE(otherProcessCanTake(0x16));
    EXPECT_FALSE(otherProcessCanTake(0x805));
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
    EXPECT_TRUE(otherProcessCanTake(0x806));

    ASSERT_EQ(ErrOLIBFileLock(0x826, 0), 0);
    EXPECT_EQ(OLIBFileLockCloseAll(), 0);
    EXPECT_TRUE(otherProcessCanTake(0x826));
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x820), 0);
}

TEST_F(LockTest, FailedCloseOnReleaseIsReportedAndTheEntryFreed) {
    ASSERT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    io::failNth(io::Op::Close, 1);
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), -1);
    EXPECT_EQ(OLIBErrGet(), err::UnlockFailed);
    EXPECT_TRUE(otherProcessCanTake(0x806));
    EXPECT_EQ(ErrOLIBFileLock(0x806, 0), 0);
    EXPECT_EQ(OLIBErrOLIBFileUnlock(0x800), 0);
}

TEST_F(LockTest, LockFilesAreClosedOnExec) {
    ASSERT_EQ(ErrOLIBFileLock(0x816, 0), 0);
    int found = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target.rfind(sandbox.path("/tmp/lock/"), 0) != 0) continue;
        int fd = std::stoi(entry.path().filename());
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << target;
        ++found;
    }
    EXPECT_EQ(found, 2);
}

// ---- The clock of lock waits ----

using std::chrono::milliseconds;
using std::chrono::seconds;

double realSecondsOf(const std::function<void()> &step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void noteSignal(int) {}

TEST(LockWaitTest, WithoutAVirtualClockAPauseIsSleptWholeThroughSignals) {
    // A signal every 5 ms: a sleep that a signal cuts short ends long before 60 ms.
    struct sigaction note = {};
    note.sa_handler = noteSignal;
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGALRM, &note, &before), 0);
    const itimerval every5ms = {{0, 5000}, {0, 5000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every5ms, nullptr), 0);
    const double slept = realSecondsOf([] { lockwait::pause(milliseconds(60)); });
    const itimerval off = {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &before, nullptr);
    EXPECT_GE(slept, 0.060);
}

TEST(LockWaitTest, AVirtualClockCountsPausesUntilItGoesWhateverTheOrder) {
    std::optional<lockwait::VirtualClock> outer(std::in_place);
    EXPECT_LT(realSecondsOf([] { lockwait::pause(std::chrono::hours(1)); }), 30.0);
    EXPECT_EQ(outer->elapsed(), std::chrono::hours(1));
    {
        lockwait::VirtualClock inner;
        lockwait::pause(seconds(2));
        lockwait::pause(seconds(3));
        EXPECT_EQ(inner.elapsed(), seconds(5));
        EXPECT_EQ(inner.pauses(), 2);
    }
    EXPECT_EQ(outer->pauses(), 1);
    lockwait::pause(seconds(1));
    EXPECT_EQ(outer->elapsed(), std::chrono::hours(1) + seconds(1));

    // A clock that goes before a later one leaves the later one in use, and no pause reaches it.
    auto later = std::make_unique<lockwait::VirtualClock>();
    outer.reset();
    lockwait::pause(seconds(7));
    EXPECT_EQ(later->elapsed(), seconds(7));
    later.reset();
    EXPECT_GE(realSecondsOf([] { lockwait::pause(milliseconds(20)); }), 0.020);
}

// Each timed take under a virtual clock still asks for the lock after every pause: a holder that
// lets go in the middle of the wait is seen at the next try, at the virtual time it let go.
class TimedTakeTest : public SandboxTest {
  protected:
    struct Take {
        const char *what;
        const char *lockName;
        std::function<bool(int seconds)> take; // true when held; releases it again
    };

    static std::vector<Take> takes() {
        return {
            {"lock table", "lock_orvainfo",
             [](int seconds) {
                 LockGuard lock(0x806, seconds);
                 return lock.held();
             }},
            {"own lock file", "lock_crontab",
             [](int seconds) {
                 OwnLockFile lock;
                 return lock.take("/tmp/lock/lock_crontab", seconds).ok();
             }},
        };
    }

    void TearDown() override { OLIBFileLockCloseAll(); }
};

TEST_F(TimedTakeTest, AHolderThatLetsGoMidwayIsSeenAtTheNextTry) {
    for (const Take &t : takes()) {
        SCOPED_TRACE(t.what);
        sandbox.write(std::string("/tmp/lock/") + t.lockName, "");
        test::LockHolder holder(sandbox, t.lockName);
        ASSERT_TRUE(holder.holding());
        lockwait::VirtualClock clock;
        clock.onPause([&](lockwait::Duration elapsed) {
            if (elapsed >= seconds(1)) holder.release();
        });
        EXPECT_TRUE(t.take(5));
        EXPECT_EQ(clock.elapsed(), seconds(1));
        EXPECT_EQ(clock.pauses(), 20);
    }
}

TEST_F(TimedTakeTest, AHolderThatKeepsTheLockIsTriedForTheWholeTime) {
    for (const Take &t : takes()) {
        SCOPED_TRACE(t.what);
        sandbox.write(std::string("/tmp/lock/") + t.lockName, "");
        test::LockHolder holder(sandbox, t.lockName);
        ASSERT_TRUE(holder.holding());
        lockwait::VirtualClock clock;
        OLIBErrSet(0);
        EXPECT_FALSE(t.take(5));
        EXPECT_EQ(clock.elapsed(), seconds(5));
        EXPECT_EQ(clock.pauses(), 100);
        // No time at all: one try, no pause.
        EXPECT_FALSE(t.take(0));
        EXPECT_EQ(clock.pauses(), 100);
        holder.release();
        EXPECT_TRUE(t.take(0));
    }
}

} // namespace
} // namespace orva
