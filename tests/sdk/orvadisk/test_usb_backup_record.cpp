// The USB-backup status record on real System V objects, whose keys the sandbox derives from its
// root: fields by mask, the status bits changed in one hold while another process changes its own,
// and the lock's recovery from a holder that died inside it.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/usbbkp.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/trace.h"
#include "sandbox.h"
#include "sdk/orvadisk/status_record.h"
#include "status_record.h"

namespace orva {
namespace {

ORVAUSBBKPINFO record(unsigned status, unsigned t1, unsigned t2, unsigned t3, const char *name, unsigned t4,
                      unsigned char fill = 0) {
    ORVAUSBBKPINFO r{};
    r.ulStatus = status;
    r.ulTaskData1 = t1;
    r.ulTaskData2 = t2;
    r.ulTaskData3 = t3;
    std::strncpy(r.szDevName, name, sizeof r.szDevName);
    r.ulTaskData4 = t4;
    std::memset(r.reserved, fill, sizeof r.reserved);
    return r;
}

std::string bytes(const ORVAUSBBKPINFO &r) {
    return std::string(reinterpret_cast<const char *>(&r), sizeof r);
}

// Reads the record, failing the test when the call fails.
ORVAUSBBKPINFO current() {
    ORVAUSBBKPINFO r{};
    EXPECT_EQ(ORVAUSBGetBackupInfo(&r), 0);
    return r;
}

// Under contention a call may give up after its seven tries; the callers of these tests try again,
// as a task does.
template <class Call> bool eventually(Call call) {
    for (int i = 0; i < 10000; ++i) {
        if (call() == 0) return true;
    }
    return false;
}

// A child process whose exit status is what body returns. One the test has not waited for (an
// assertion left early) is killed and reaped, so that it never goes on using the record of a
// sandbox that is gone.
class Child {
  public:
    template <class Body> explicit Child(Body body) : pid_(::fork()) {
        if (pid_ == 0) ::_exit(body());
    }
    Child(Child &&other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }
    // The exit status, 128 + the signal that ended it, or -1.
    int wait() {
        int status = 0;
        const pid_t pid = std::exchange(pid_, -1);
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_;
};

class BackupRecord : public ::testing::Test {
  protected:
    test::Sandbox sandbox;
    test::StatusRecordObjects objects;

    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    }
};

TEST_F(BackupRecord, FirstGetCreatesBothObjectsAndAnswersAllZero) {
    ASSERT_EQ(test::StatusRecordObjects::semaphoreValue(), -1);
    ORVAUSBBKPINFO r = record(7, 7, 7, 7, "junk", 7, 0xAA);
    ASSERT_EQ(ORVAUSBGetBackupInfo(&r), 0);
    EXPECT_EQ(bytes(r), std::string(64, '\0'));
    EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
    EXPECT_NE(syslog().find("First time create the semaphore."), std::string::npos);
    EXPECT_NE(syslog().find("First time create the shared memory."), std::string::npos);
}

// Each row starts from a full record (the last 36 bytes too, as the backup task may leave them).
TEST_F(BackupRecord, GetSetByMaskAndReset) {
    const ORVAUSBBKPINFO before = record(0x03, 11, 12, 13, "sdb", 14, 0x5A);
    const ORVAUSBBKPINFO given = record(0x41, 21, 22, 23, "sdc1", 24, 0xC3);
    struct Row {
        const char *what;
        int (*call)(PORVAUSBBKPINFO);
        ORVAUSBBKPINFO expected;
    };
    const Row rows[] = {
        {"mask 0 changes nothing", [](PORVAUSBBKPINFO r) { return ORVAUSBSetBackupInfoEx(r, 0); }, before},
        {"mask 0x01 the status", [](PORVAUSBBKPINFO r) { return ORVAUSBSetBackupInfoEx(r, 0x01); },
         record(0x41, 11, 12, 13, "sdb", 14, 0x5A)},
        {"mask 0x0E the first three task words",
         [](PORVAUSBBKPINFO r) { return ORVAUSBSetBackupInfoEx(r, 0x0E); },
         record(0x03, 21, 22, 23, "sdb", 14, 0x5A)},
        {"mask 0x10 the name only", [](PORVAUSBBKPINFO r) { return ORVAUSBSetBackupInfoEx(r, 0x10); },
         record(0x03, 11, 12, 13, "sdc1", 14, 0x5A)},
        {"mask 0x20 the fourth task word",
         [](PORVAUSBBKPINFO r) { return ORVAUSBIProcessSharedInfo(r, 2, 0x20); },
         record(0x03, 11, 12, 13, "sdb", 24, 0x5A)},
        {"set all fields but the last 36 bytes", [](PORVAUSBBKPINFO r) { return ORVAUSBSetBackupInfo(r); },
         record(0x41, 21, 22, 23, "sdc1", 24, 0x5A)},
        {"reset keeps status and name", [](PORVAUSBBKPINFO) { return ORVAUSBResetBackupInfo(); },
         record(0x03, 0, 0, 0, "sdb", 0, 0)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        test::StatusRecordObjects::writeRaw(before);
        ORVAUSBBKPINFO argument = given;
        ASSERT_EQ(row.call(&argument), 0);
        EXPECT_EQ(bytes(argument), bytes(given));
        EXPECT_EQ(bytes(current()), bytes(row.expected));
    }
}

TEST_F(BackupRecord, StatusBitsAreSetClearedOrAssigned) {
    const ORVAUSBBKPINFO before = record(0x23, 1, 2, 3, "sdd", 4, 0x11);
    struct Row {
        unsigned bits;
        int how;
        unsigned expected;
    } rows[] = {{0x40, 0, 0x63}, {0x21, 1, 0x02}, {0x40, 2, 0x40}, {0x00, 2, 0x00}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.bits) + " how " + std::to_string(row.how));
        test::StatusRecordObjects::writeRaw(before);
        ASSERT_EQ(ORVAUSBSetBackupInfoStatus(row.bits, row.how), 0);
        ORVAUSBBKPINFO expected = before;
        expected.ulStatus = row.expected;
        EXPECT_EQ(bytes(current()), bytes(expected));
    }
}

TEST_F(BackupRecord, BadArgumentsFailAndChangeNothing) {
    const ORVAUSBBKPINFO before = record(0x01, 1, 2, 3, "sdb", 4, 0x22);
    test::StatusRecordObjects::writeRaw(before);
    ORVAUSBBKPINFO unterminated = record(0x02, 9, 9, 9, "", 9);
    std::memset(unterminated.szDevName, 'x', sizeof unterminated.szDevName);
    struct Row {
        const char *what;
        int result;
    } rows[] = {
        {"get without a record", ORVAUSBGetBackupInfo(nullptr)},
        {"set without a record", ORVAUSBSetBackupInfoEx(nullptr, 0x01)},
        {"unknown operation", ORVAUSBIProcessSharedInfo(&unterminated, 4, 0x01)},
        {"name of eight characters", ORVAUSBSetBackupInfoEx(&unterminated, 0x11)},
        {"name of eight characters, whole record", ORVAUSBSetBackupInfo(&unterminated)},
        {"unknown status change", ORVAUSBSetBackupInfoStatus(0x02, 3)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.result, -1);
    }
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(bytes(current()), bytes(before));
    // Without the name, the same record's words are taken.
    ASSERT_EQ(ORVAUSBSetBackupInfoEx(&unterminated, 0x01), 0);
    EXPECT_EQ(current().ulStatus, 0x02u);
}

TEST_F(BackupRecord, HolderThatDiedInsideTheLockIsRecovered) {
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x01, 0), 0);
    Child dead([] {
        (void)usbbkp::updateRecord([](ORVAUSBBKPINFO &r) {
            r.ulStatus |= 0x20;
            ::_exit(0);
            return true;
        });
        return 1;
    });
    ASSERT_EQ(dead.wait(), 0);
    ASSERT_EQ(test::StatusRecordObjects::semaphoreValue(), 0);

    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x02, 0), 0);
    EXPECT_EQ(current().ulStatus, 0x03u);
    EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
    EXPECT_NE(syslog().find("Failed to lock semaphore[" + std::to_string(EAGAIN) + "/0]"), std::string::npos);
    EXPECT_EQ(syslog().find("Exceeded semop error limit."), std::string::npos);
}

TEST_F(BackupRecord, EditThatThrowsLeavesTheRecordAndFreesTheLock) {
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x01, 0), 0);
    EXPECT_THROW((void)usbbkp::updateRecord([](ORVAUSBBKPINFO &r) -> bool {
                     r.ulStatus = 0x40;
                     throw std::runtime_error("edit failed");
                 }),
                 std::runtime_error);
    EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
    EXPECT_EQ(current().ulStatus, 0x01u);
}

TEST_F(BackupRecord, LiveHolderFailsTheCallAfterSevenTries) {
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x01, 0), 0);
    int locked[2], release[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(release), 0);
    Child holder([&] {
        ::close(locked[0]);
        ::close(release[1]);
        return usbbkp::updateRecord([&](ORVAUSBBKPINFO &r) {
                   char c = 'x';
                   if (::write(locked[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1) ::_exit(2);
                   r.ulStatus |= 0x02;
                   return true;
               }).ok()
                   ? 0
                   : 1;
    });
    ::close(locked[1]);
    ::close(release[0]);
    char c;
    const bool held = ::read(locked[0], &c, 1) == 1;
    ::close(locked[0]);
    if (!held) ::close(release[1]);
    ASSERT_TRUE(held);
    ::unlink(platform::tracePath().c_str());

    ORVAUSBBKPINFO r{};
    EXPECT_EQ(ORVAUSBGetBackupInfo(&r), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(ORVAUSBSetBackupInfoStatus(0x40, 0), -1);
    const std::string log = syslog();
    const std::string lastTry = "Failed to lock semaphore[" + std::to_string(EAGAIN) + "/6]";
    EXPECT_NE(log.find(lastTry), std::string::npos);
    EXPECT_EQ(log.find("Failed to lock semaphore[" + std::to_string(EAGAIN) + "/7]"), std::string::npos);
    EXPECT_NE(log.find("Exceeded semop error limit."), std::string::npos);
    // Each of the seven tries of the two calls looks at the holder, and none waits.
    std::string expected;
    for (int call = 0; call < 2; ++call) {
        for (int attempt = 0; attempt < 7; ++attempt)
            expected += "semaphore user " + std::to_string(holder.pid()) + " alive\n";
    }
    EXPECT_EQ(sandbox.read("/.platform/trace"), expected);

    EXPECT_EQ(::write(release[1], "x", 1), 1);
    ::close(release[1]);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(current().ulStatus, 0x03u);
    EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
}

// Processes that find none of the objects create one semaphore between them, with the value 1,
// and then take the lock in turn.
TEST_F(BackupRecord, RacingFirstCallersShareOneLock) {
    constexpr int kProcesses = 8;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        test::StatusRecordObjects::remove();
        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        std::vector<Child> racers;
        racers.reserve(kProcesses);
        for (int i = 0; i < kProcesses; ++i) {
            racers.emplace_back([&, i] {
                ::close(start[1]);
                char c;
                if (::read(start[0], &c, 1) != 0) return 2;
                return eventually([i] { return ORVAUSBSetBackupInfoStatus(1u << (8 + i), 0); }) ? 0 : 1;
            });
        }
        ::close(start[0]);
        ::close(start[1]);
        for (Child &racer : racers)
            EXPECT_EQ(racer.wait(), 0);
        EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
        EXPECT_EQ(current().ulStatus, 0xFF00u);
    }
}

// Two processes look at the same dead holder before either frees its lock (the gate holds them
// there): the lock is freed once, and the two then take it in turn.
TEST_F(BackupRecord, RacingRecoverersNeverRaiseTheValueAboveOne) {
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x01, 0), 0);
    Child dead([] {
        (void)usbbkp::updateRecord([](ORVAUSBBKPINFO &) -> bool { ::_exit(0); });
        return 1;
    });
    const pid_t deadPid = dead.pid();
    ASSERT_EQ(dead.wait(), 0);
    ASSERT_EQ(test::StatusRecordObjects::semaphoreValue(), 0);
    const std::string gatePath = sandbox.path("/.platform/semaphore-gate");
    ASSERT_EQ(::mkfifo(gatePath.c_str(), 0600), 0);
    const int gate = ::open(gatePath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);

    std::vector<Child> recoverers;
    recoverers.reserve(2);
    for (unsigned bit : {0x100u, 0x200u}) {
        recoverers.emplace_back(
            [bit] { return eventually([bit] { return ORVAUSBSetBackupInfoStatus(bit, 0); }) ? 0 : 1; });
    }
    const std::string deadLine = "semaphore user " + std::to_string(deadPid) + " dead";
    int seen = 0;
    for (int wait = 0; wait < 10000 && seen < 2; ++wait) {
        ::usleep(1000);
        const std::string trace = sandbox.exists("/.platform/trace") ? sandbox.read("/.platform/trace") : "";
        seen = 0;
        for (size_t at = trace.find(deadLine); at != std::string::npos; at = trace.find(deadLine, at + 1))
            ++seen;
    }
    EXPECT_EQ(seen, 2);
    // The gate goes before the bytes that let the looks on: a later look (at a live holder) must
    // not find it and wait on it for good. Each look that opened it in time takes one byte.
    ::unlink(gatePath.c_str());
    EXPECT_EQ(::write(gate, "xx", 2), 2);
    ::close(gate);
    for (Child &recoverer : recoverers)
        EXPECT_EQ(recoverer.wait(), 0);

    EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
    EXPECT_EQ(current().ulStatus, 0x301u);
    // A lock freed twice shows when its holder then finds it free already.
    EXPECT_EQ(syslog().find("Failed to release semaphore"), std::string::npos) << syslog();
}

// The backup task sets and clears its bits while this process changes others: every change is one
// hold, so neither side ever sees its own bits undone.
TEST_F(BackupRecord, BitsOfAnotherProcessSurviveConcurrentChanges) {
    constexpr unsigned kTaskBits = 0x02;
    constexpr unsigned kOwnBits = 0x60;
    constexpr int kRounds = 300;
    ASSERT_EQ(ORVAUSBSetBackupInfoStatus(0x01, 2), 0);
    const auto keeps = [](unsigned bits, unsigned wanted) {
        ORVAUSBBKPINFO r{};
        if (!eventually([&] { return ORVAUSBGetBackupInfo(&r); })) return false;
        return (r.ulStatus & bits) == wanted && (r.ulStatus & 0x01) != 0;
    };
    Child task([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!eventually([&] { return ORVAUSBSetBackupInfoStatus(kTaskBits, 0); })) return 1;
            if (!keeps(kTaskBits, kTaskBits)) return 2;
            if (!eventually([&] { return ORVAUSBSetBackupInfoStatus(kTaskBits, 1); })) return 1;
            if (!keeps(kTaskBits, 0)) return 3;
        }
        return 0;
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(eventually([&] { return ORVAUSBSetBackupInfoStatus(kOwnBits, 0); }));
        ASSERT_TRUE(keeps(kOwnBits, kOwnBits));
        ASSERT_TRUE(eventually([&] { return ORVAUSBSetBackupInfoStatus(kOwnBits, 1); }));
        ASSERT_TRUE(keeps(kOwnBits, 0));
    }
    EXPECT_EQ(task.wait(), 0);
    EXPECT_EQ(current().ulStatus, 0x01u);
    EXPECT_EQ(test::StatusRecordObjects::semaphoreValue(), 1);
}

} // namespace
} // namespace orva
