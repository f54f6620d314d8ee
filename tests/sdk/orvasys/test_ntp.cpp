// Time synchronisation settings: the ntpdate job of the root crontab and the keys of
// "/etc/orvainfo.conf", what may reach the crontab line, and the lock they are changed under.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/sys.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvasys/ntp.h"

namespace orva {
namespace {

// Lines that are not the ntpdate job. They must survive each change byte for byte, so the expected
// tables below start with this text.
constexpr char kHead[] = "SHELL=/bin/sh\n"
                         "#minute\thour\tmday\tmonth\twday\twho\tcommand\n"
                         "0\t3\t*\t*\t*\troot\t/usr/orva/bin/dbmaint\n";
constexpr char kInfo[] = "hostname=\"nas\"\n";

// The whole record is zeroed first, which terminates the texts, since string::copy adds no zero,
// and makes records comparable with memcmp. A text longer than its field is silently cut to leave
// room for the terminator, so an unterminated field has to be made by hand.
ORVANTPCONF conf(int run, const std::string &period, const std::string &server, const std::string &backup) {
    ORVANTPCONF c;
    std::memset(&c, 0, sizeof c);
    c.blRun = run;
    period.copy(c.szPeriod, sizeof c.szPeriod - 1);
    server.copy(c.szServer, sizeof c.szServer - 1);
    backup.copy(c.szServerBackup, sizeof c.szServerBackup - 1);
    return c;
}

// The expected file: the foreign hostname line stays first and the four keys follow in this fixed
// order.
std::string infoKeys(const std::string &run, const std::string &period, const std::string &server,
                     const std::string &backup) {
    return std::string(kInfo) + "run_ntpdate=\"" + run + "\"\nntpdate_period=\"" + period +
           "\"\nntpdate_server=\"" + server + "\"\nntpdate_server_backup=\"" + backup + "\"\n";
}

class NtpTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.write("/etc/crontab", kHead);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        // With no waiting time a held lock fails at once instead of delaying the test. The setting
        // outlives the fixture, so TearDown puts 5 seconds back.
        sys::setNtpLockSeconds(0);
    }
    void TearDown() override { sys::setNtpLockSeconds(5); }
    std::string crontab() const { return sandbox.read("/etc/crontab"); }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
};

TEST_F(NtpTest, OnWritesTheJobForThePeriodAndStoresTheKeys) {
    struct Case {
        const char *period;
        const char *prefix;
    };
    // Weekly runs on weekday 0 and monthly on day 1. A period that matches neither gets the daily
    // schedule, as "hourly" and "Weekly" do, yet is stored as it was given.
    const std::vector<Case> cases = {
        {"daily", "0\t0\t*\t*\t*"},  {"weekly", "0\t0\t*\t*\t0"}, {"monthly", "0\t0\t1\t*\t*"},
        {"hourly", "0\t0\t*\t*\t*"}, {"Weekly", "0\t0\t*\t*\t*"}, // the period is compared exactly
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.period);
        ORVANTPCONF settings = conf(1, c.period, "pool.ntp.example", "192.0.2.7");
        ASSERT_EQ(ORVANTPConfSet(&settings), 1);
        // Each change replaces the job's one line.
        EXPECT_EQ(crontab(), std::string(kHead) + c.prefix +
                                 "\troot\t/usr/sbin/ntpdate -b pool.ntp.example 192.0.2.7\n");
        EXPECT_EQ(info(), infoKeys("yes", c.period, "pool.ntp.example", "192.0.2.7"));
    }
    // Without a backup server the line keeps its blank at the end.
    ORVANTPCONF single = conf(1, "daily", "10.1.2.3", "");
    ASSERT_EQ(ORVANTPConfSet(&single), 1);
    EXPECT_EQ(crontab(), std::string(kHead) + "0\t0\t*\t*\t*\troot\t/usr/sbin/ntpdate -b 10.1.2.3 \n");
}

TEST_F(NtpTest, OffRemovesTheJobAndStillStoresTheTexts) {
    ORVANTPCONF on = conf(1, "weekly", "ntp1.example", "ntp2.example");
    ASSERT_EQ(ORVANTPConfSet(&on), 1);
    ORVANTPCONF off = conf(0, "monthly", "ntp3.example", "");
    ASSERT_EQ(ORVANTPConfSet(&off), 1);
    // Back to the exact starting text: the job's line is gone and the others are untouched.
    EXPECT_EQ(crontab(), kHead);
    EXPECT_EQ(info(), infoKeys("no", "monthly", "ntp3.example", ""));
    // No record: off with empty texts; no line to remove is no failure.
    ASSERT_EQ(ORVANTPConfSet(nullptr), 1);
    EXPECT_EQ(crontab(), kHead);
    EXPECT_EQ(info(), infoKeys("no", "", "", ""));
}

TEST_F(NtpTest, GetReadsWhatSetStored) {
    // Filled with junk so that the empty values below prove that Get writes each field, even when
    // the file has none of the keys.
    ORVANTPCONF got = conf(7, "x", "x", "x");
    ASSERT_EQ(ORVANTPConfGet(&got), 1);
    EXPECT_EQ(got.blRun, 0);
    EXPECT_STREQ(got.szPeriod, "");
    EXPECT_STREQ(got.szServer, "");
    EXPECT_STREQ(got.szServerBackup, "");

    ORVANTPCONF on = conf(1, "monthly", "time.example.org", "198.51.100.1");
    ASSERT_EQ(ORVANTPConfSet(&on), 1);
    ASSERT_EQ(ORVANTPConfGet(&got), 1);
    // Compares whole records, so the bytes behind the terminators must be zero in the result too,
    // as conf() leaves them.
    EXPECT_EQ(std::memcmp(&got, &on, sizeof got), 0);

    // Reading accepts "YES" although Set writes "yes".
    sandbox.write("/etc/orvainfo.conf", infoKeys("YES", "daily", "a.example", ""));
    ASSERT_EQ(ORVANTPConfGet(&got), 1);
    EXPECT_EQ(got.blRun, 1);

    // A stored server too long for the record is an error, not a cut name.
    sandbox.write("/etc/orvainfo.conf", infoKeys("yes", "daily", std::string(64, 'a'), ""));
    ORVANTPCONF before = got;
    EXPECT_EQ(ORVANTPConfGet(&got), -1);
    // A failed read leaves the caller's record exactly as it was.
    EXPECT_EQ(std::memcmp(&got, &before, sizeof got), 0);
    OLIBErrSet(0);
    EXPECT_EQ(ORVANTPConfGet(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

// Whatever reaches the root crontab line must be a server name: a shell word, an option or a cut
// line would run as root.
TEST_F(NtpTest, RefusedSettingsChangeNothing) {
    // The names sit on both sides of the line limit. The daily line has 36 characters before the
    // first server, so two names of 45 with a blank between give 36 + 45 + 1 + 45 = 127. One
    // character more, name46 as backup, is refused below.
    const std::string name45 = std::string(41, 'n') + ".org";
    const std::string name46 = std::string(42, 'n') + ".org";
    ORVANTPCONF fits = conf(1, "daily", name45, name45);
    ASSERT_TRUE(sys::ntpLine(fits).has_value());
    EXPECT_EQ(sys::ntpLine(fits)->size(), 127u);

    // Being off does not relax the check of the texts: a quote is refused with run 0 as well,
    // because the text is stored between quotes in orvainfo.conf. An empty server is refused here
    // with the job on, while switching off with empty texts succeeds.
    std::vector<ORVANTPCONF> refused = {
        conf(1, "daily", "ntp.example; reboot", ""),
        conf(1, "daily", "$(reboot)", ""),
        conf(1, "daily", "ntp.example", "`id`"),
        conf(1, "daily", "-p8", ""),
        conf(1, "daily", "ntp-.example", ""),
        conf(1, "daily", "ntp..example", ""),
        conf(1, "daily", "192.0.2.256", ""),
        conf(1, "daily", "192.0.2", ""),
        conf(1, "daily", "ntp.example", "a b"),
        conf(1, "daily", "", ""),
        conf(1, "dai\nly", "ntp.example", ""),
        conf(0, "daily", "a\"b", ""),
        conf(1, "daily", name45, name46),
    };
    // Fills the field to its last byte, so a reader that trusts a terminator would run on into the
    // next field.
    ORVANTPCONF unterminated = conf(1, "daily", "", "");
    std::memset(unterminated.szServer, 'a', sizeof unterminated.szServer);
    refused.push_back(unterminated);
    // The same for the period, with the job off and a valid server, so the missing terminator is
    // the one reason to refuse.
    ORVANTPCONF longPeriod = conf(0, "", "ntp.example", "");
    std::memset(longPeriod.szPeriod, 'd', sizeof longPeriod.szPeriod);
    refused.push_back(longPeriod);

    for (ORVANTPCONF &c : refused) {
        // strnlen bounds the trace text, since some of these fields have no terminator.
        SCOPED_TRACE(std::string(c.szServer, strnlen(c.szServer, sizeof c.szServer)) + " / " +
                     std::string(c.szServerBackup, strnlen(c.szServerBackup, sizeof c.szServerBackup)));
        OLIBErrSet(0);
        EXPECT_EQ(ORVANTPConfSet(&c), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(crontab(), kHead);
        EXPECT_EQ(info(), kInfo);
    }
}

TEST_F(NtpTest, HeldLockChangesNothing) {
    // Holds the lock that Set and Get both need, so neither can touch the settings until
    // release().
    test::LockHolder holder(sandbox, "lock_orvainfo");
    ASSERT_TRUE(holder.holding());
    ORVANTPCONF on = conf(1, "daily", "ntp.example", "");
    OLIBErrSet(0);
    // Set reports a held lock as -4, apart from the -1 for refused settings, while Get returns -1
    // and leaves the difference to the error code.
    EXPECT_EQ(ORVANTPConfSet(&on), -4);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(crontab(), kHead);
    EXPECT_EQ(info(), kInfo);
    ORVANTPCONF got{};
    OLIBErrSet(0);
    EXPECT_EQ(ORVANTPConfGet(&got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);

    holder.release();
    // The same record now goes through, so the lock alone was what stopped it.
    EXPECT_EQ(ORVANTPConfSet(&on), 1);
}

} // namespace
} // namespace orva
