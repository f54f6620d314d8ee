// The download manager's settings: the record read from "/etc/orvainfo.conf", written back from it
// under lock_orvainfo, and the scheduler told to reload.
#include <gtest/gtest.h>

#include <orva/download.h>
#include <orva/error.h>
#include <orva/lock.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvafetchbay/download_info.h"
#include "services.h"

namespace orva {
namespace {

using test::HelperProcess;

// None of the three download keys appear in this text, so it reads as a manager left at its
// defaults. The writing tests also expect both lines back unchanged and in front of the keys added
// after them.
constexpr char kOther[] = "runsamba=\"yes\"\n# a comment\n";

// The record is cleared before it is filled, and snprintf cuts a long window to fit and ends it
// with a NUL. A window without a NUL therefore has to be made by overwriting the field afterwards.
ORVADOWNLOADINFO record(int enabled, const char *when, int order) {
    ORVADOWNLOADINFO info;
    std::memset(&info, 0, sizeof info);
    info.DLEnabled = enabled;
    std::snprintf(info.szDLTime, sizeof info.szDLTime, "%s", when);
    info.DLOrder = order;
    return info;
}

// With the lock wait at 0, a lock held elsewhere fails the call at once instead of stalling the
// test. The wait outlives the fixture, so TearDown puts 5 back for whatever runs next.
class DownloadInfoTest : public test::SandboxTest {
  protected:
    void SetUp() override { fetchbay::setLockSeconds(0); }
    void TearDown() override {
        OLIBFileLockCloseAll();
        fetchbay::setLockSeconds(5);
    }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    // A log that does not exist yet counts as empty, so a search for a message simply finds
    // nothing.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

// Only the exact lower-case words count: "YES", "User" and "users" all read as 0. A window that is
// absent or empty becomes "00:00-00:00", while "1:00-2:00" comes back as written, without being
// padded.
TEST_F(DownloadInfoTest, GetReadsTheThreeKeysAsTheManagerMeansThem) {
    struct Case {
        std::string file;
        int enabled;
        const char *when;
        int order;
    };
    const std::vector<Case> cases = {
        {"download_enabled=\"yes\"\ndownload_when=\"08:00-17:30\"\ndownload_order=\"user\"\n", 1,
         "08:00-17:30", 1},
        {"download_enabled=\"YES\"\ndownload_when=\"\"\ndownload_order=\"User\"\n", 0, "00:00-00:00", 0},
        {"download_enabled=\"no\"\ndownload_order=\"request\"\n", 0, "00:00-00:00", 0},
        {kOther, 0, "00:00-00:00", 0},
        {"download_when=\"1:00-2:00\"\ndownload_order=\"users\"\n", 0, "1:00-2:00", 0},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", c.file);
        ORVADOWNLOADINFO got;
        // The record starts as garbage, so a field that the reader forgot to set cannot pass for a
        // proper 0.
        std::memset(&got, 0x5A, sizeof got);
        EXPECT_EQ(ORVADownloadInfoGet(&got), 0) << c.file;
        EXPECT_EQ(got.DLEnabled, c.enabled) << c.file;
        EXPECT_STREQ(got.szDLTime, c.when) << c.file;
        EXPECT_EQ(got.DLOrder, c.order) << c.file;
    }
}

TEST_F(DownloadInfoTest, GetFailsWhereTheReaderFailsKeepingWhatItRead) {
    // A time window longer than its field cannot be read into it.
    sandbox.write("/etc/orvainfo.conf",
                  "download_enabled=\"yes\"\ndownload_when=\"00:00-00:00-00\"\ndownload_order=\"user\"\n");
    // The record is left uninitialised on purpose. DLOrder must still be 0 after the failure,
    // although the file says "user", so the reader has to set its defaults itself and stop at the
    // window before it reaches the order.
    ORVADOWNLOADINFO got;
    EXPECT_EQ(ORVADownloadInfoGet(&got), -1);
    EXPECT_EQ(got.DLEnabled, 1);
    EXPECT_EQ(got.DLOrder, 0);
    // The two searches leave out whatever stands between the brackets, so they do not depend on
    // it.
    EXPECT_NE(syslog().find("sdk/orvafetchbay ("), std::string::npos);
    EXPECT_NE(syslog().find(") There is an error here."), std::string::npos);

    // A missing file and a null record both return -1, and only the error code tells them apart.
    std::remove(sandbox.path("/etc/orvainfo.conf").c_str());
    EXPECT_EQ(ORVADownloadInfoGet(&got), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_EQ(ORVADownloadInfoGet(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(DownloadInfoTest, SetWritesTheKeysAndTellsTheScheduler) {
    HelperProcess scheduler;
    sandbox.write("/var/run/scheduler.pid", std::to_string(scheduler.pid()) + "\n");
    // Just one of the keys exists beforehand. It must be updated where it stands, while the other
    // two are appended behind it.
    sandbox.write("/etc/orvainfo.conf", std::string(kOther) + "download_order=\"user\"\n");
    // An enabled value of 7 is stored as "yes" and read back as 1, so the number itself does not
    // survive the round trip.
    ORVADOWNLOADINFO in = record(7, "22:00-06:00", 1);
    ASSERT_EQ(ORVADownloadInfoSet(&in), 0);
    EXPECT_EQ(info(), std::string(kOther) + "download_order=\"user\"\ndownload_enabled=\"yes\"\n"
                                            "download_when=\"22:00-06:00\"\n");
    // SIGHUP ends a process that does not handle it, so the way the helper died shows which signal
    // reached the pid in the file.
    EXPECT_EQ(scheduler.endingSignal(), SIGHUP);
    ORVADOWNLOADINFO out;
    ASSERT_EQ(ORVADownloadInfoGet(&out), 0);
    EXPECT_EQ(out.DLEnabled, 1);
    EXPECT_STREQ(out.szDLTime, "22:00-06:00");
    EXPECT_EQ(out.DLOrder, 1);

    // A cleared record, as disabling writes it; without a running scheduler the result is the same.
    std::remove(sandbox.path("/var/run/scheduler.pid").c_str());
    // Order 1 is the one written as "user"; 0, 2 and -1 all become "request". The file is not
    // reset between passes, so the same expected text also shows that keys are replaced and not
    // added twice.
    for (int order : {0, 2, -1}) {
        ORVADOWNLOADINFO off = record(0, "", order);
        ASSERT_EQ(ORVADownloadInfoSet(&off), 0) << order;
        EXPECT_EQ(info(), std::string(kOther) + "download_order=\"request\"\ndownload_enabled=\"no\"\n"
                                                "download_when=\"\"\n")
            << order;
        ASSERT_EQ(ORVADownloadInfoGet(&out), 0);
        EXPECT_EQ(out.DLEnabled, 0);
        // The empty window is stored as "" and turns into "00:00-00:00" only when it is read.
        EXPECT_STREQ(out.szDLTime, "00:00-00:00");
        EXPECT_EQ(out.DLOrder, 0);
    }
}

TEST_F(DownloadInfoTest, SetRefusesAWindowThatWouldNotReadBackAndWritesNothing) {
    sandbox.write("/etc/orvainfo.conf", kOther);
    HelperProcess scheduler;
    sandbox.write("/var/run/scheduler.pid", std::to_string(scheduler.pid()) + "\n");
    // A newline, a quote and a tab inside the value are each refused. The last record starts with
    // an empty window, which is overwritten below.
    std::vector<ORVADOWNLOADINFO> bad = {record(1, "01:00\n02:00", 1), record(1, "01:00\"-x", 1),
                                         record(1, "01:00\t02:00", 1), record(1, "", 1)};
    std::memset(bad.back().szDLTime, '1', sizeof bad.back().szDLTime); // no NUL inside the field
    for (const ORVADOWNLOADINFO &b : bad) {
        // Clearing the error first ensures that the code checked below comes from this call and
        // not from the previous record.
        OLIBErrSet(0);
        EXPECT_EQ(ORVADownloadInfoSet(&b), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    EXPECT_EQ(ORVADownloadInfoSet(nullptr), -1);
    EXPECT_EQ(info(), kOther);
    // A reload signal would have ended the helper, so its being alive shows that none was sent.
    EXPECT_TRUE(scheduler.alive());
}

TEST_F(DownloadInfoTest, AFailedWriteKeepsTheKeysBeforeItAndDoesNotTellTheScheduler) {
    sandbox.write("/etc/orvainfo.conf", kOther);
    HelperProcess scheduler;
    sandbox.write("/var/run/scheduler.pid", std::to_string(scheduler.pid()) + "\n");
    // Each key is committed by a rename of its own, in the order enabled, order, window. Failing
    // the second rename leaves download_enabled in the file and the other two unwritten, and
    // nothing is rolled back.
    io::failNth(io::Op::Rename, 2);
    ORVADOWNLOADINFO in = record(1, "01:00-02:00", 1);
    EXPECT_EQ(ORVADownloadInfoSet(&in), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2800);
    EXPECT_EQ(info(), std::string(kOther) + "download_enabled=\"yes\"\n");
    EXPECT_TRUE(scheduler.alive());
    EXPECT_NE(syslog().find("There is an error here."), std::string::npos);
}

TEST_F(DownloadInfoTest, SetFailsWhileTheLockIsHeldElsewhereAndGetNeedsNoLock) {
    const std::string before =
        "download_enabled=\"yes\"\ndownload_when=\"01:00-02:00\"\ndownload_order=\"user\"\n";
    sandbox.write("/etc/orvainfo.conf", before);
    HelperProcess scheduler;
    sandbox.write("/var/run/scheduler.pid", std::to_string(scheduler.pid()) + "\n");
    ORVADOWNLOADINFO off = record(0, "", 0);
    {
        // The holder lives only in this block, so the lock is free again when the same record is
        // tried a second time below.
        test::LockHolder holder(sandbox, "lock_orvainfo");
        ASSERT_TRUE(holder.holding());
        OLIBErrSet(0);
        EXPECT_EQ(ORVADownloadInfoSet(&off), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0400);
        EXPECT_EQ(info(), before);
        EXPECT_NE(syslog().find("There is an error here."), std::string::npos);
        // The reader takes no lock.
        ORVADOWNLOADINFO got;
        // Reading succeeds while the lock is held, and it shows the old settings because the
        // refused write changed nothing.
        ASSERT_EQ(ORVADownloadInfoGet(&got), 0);
        EXPECT_EQ(got.DLEnabled, 1);
        EXPECT_STREQ(got.szDLTime, "01:00-02:00");
        EXPECT_EQ(got.DLOrder, 1);
    }
    EXPECT_TRUE(scheduler.alive());
    ASSERT_EQ(ORVADownloadInfoSet(&off), 0);
    EXPECT_EQ(scheduler.endingSignal(), SIGHUP);
    // The writer let the lock go.
    test::LockHolder after(sandbox, "lock_orvainfo");
    // This process is still running, so the lock can be taken here only if the setter released it
    // before returning.
    EXPECT_TRUE(after.holding());
}

TEST_F(DownloadInfoTest, ASchedulerThatCannotBeToldIsLoggedAndTheSettingsStand) {
    const ORVADOWNLOADINFO in = record(1, "03:00-04:00", 1);
    // Starting from an empty file, the lines appear in the order in which the setter writes them.
    const std::string written =
        "download_enabled=\"yes\"\ndownload_order=\"user\"\ndownload_when=\"03:00-04:00\"\n";
    // No pid file, and pid files that name no single other process: nothing is signalled.
    for (const std::string &pidFile : {std::string(), std::string("1\n"), std::string("-1\n"),
                                       std::to_string(::getpid()) + "\n", std::string("scheduler\n")}) {
        // The pid file of the previous pass has to go first, since an empty string here stands for
        // no file at all. The values matter: kill() with -1 would signal every process it may
        // reach, and the test's own pid would end the test.
        std::remove(sandbox.path("/var/run/scheduler.pid").c_str());
        if (!pidFile.empty()) sandbox.write("/var/run/scheduler.pid", pidFile);
        sandbox.write("/etc/orvainfo.conf", "");
        // An emptied log means that the message found below belongs to this pass.
        sandbox.write("/.platform/syslog", "");
        // The result is still 0: failing to reach the scheduler is logged, but it does not undo or
        // fail the write.
        EXPECT_EQ(ORVADownloadInfoSet(&in), 0) << pidFile;
        EXPECT_EQ(info(), written) << pidFile;
        EXPECT_NE(syslog().find("sdk/orvafetchbay ("), std::string::npos) << pidFile;
        EXPECT_NE(syslog().find(") There is an error here."), std::string::npos) << pidFile;
    }
}

} // namespace
} // namespace orva
