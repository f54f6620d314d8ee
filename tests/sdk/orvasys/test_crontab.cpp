// Schedules of periodic jobs in "/etc/crontab": the line written from a record, the record read
// back from a line, the line writer under its lock, and the cron daemon's hangup.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/sys.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "croniter.h"
#include "sandbox.h"
#include "services.h"

namespace orva {
namespace {

using test::HelperProcess;

// Checks the schedule functions against a crontab in the sandbox. A test writes the file, calls
// Set, Get, Remove or the line writer beneath them, and compares the file, the returned record,
// the error code and the syslog text. A job is found by the text of its command, so what counts as
// the same job is a substring match on the lines that are not comments. Other tests use a helper
// process in place of the cron daemon, let croniter work out the run times of written lines, and
// have two processes change the file at once.
constexpr char kHead[] = "SHELL=/bin/sh\n"
                         "PATH=/sbin:/bin:/usr/sbin:/usr/bin\n"
                         "#minute\thour\tmday\tmonth\twday\twho\tcommand\n";
// Another job's line, put into the file to show that a change leaves its neighbours as they were.
constexpr char kMaint[] = "0\t3\t*\t*\t*\troot\t/usr/orva/bin/dbmaint\n";
// The closing quote belongs to the search text. Without it, the task "music" would also match the
// line of "music2".
constexpr char kBackup[] = "/usr/orva/bin/orvanetbkp -a \"music\"";

// Builds a record from plain values. Bit 0 of weekdays is Sunday and bit 6 Saturday, so 0x22 is
// Monday and Friday and 0x7F the whole week.
ORVASCHEDULE record(int weekdays, int first, int interval, int last, int minute, const std::string &command) {
    ORVASCHEDULE s;
    // Also sets nRunsPerDay to 0. No parameter fills it, as it is a value that Get works out.
    std::memset(&s, 0, sizeof s);
    s.nWeekdays = weekdays;
    s.nFirstHour = first;
    s.nInterval = interval;
    s.nLastHour = last;
    s.nMinute = minute;
    // Cuts a command that is too long and still ends it with a NUL, so a record without a
    // terminator has to be made by hand.
    std::snprintf(s.szCommand, sizeof s.szCommand, "%s", command.c_str());
    return s;
}

class CrontabTest : public test::SandboxTest {
  protected:
    std::string crontab() const { return sandbox.read("/etc/crontab"); }
    // The file is absent until something has been logged, and that reads as empty text.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

// Set searches for the record's command. A line that holds it is replaced where it stands,
// otherwise the new line goes to the end.
TEST_F(CrontabTest, SetWritesTheJobsLineInPlaceOrAtTheEnd) {
    struct Case {
        const char *name;
        std::string before;
        ORVASCHEDULE schedule;
        std::string after;
    };
    const std::string head = std::string(kHead) + kMaint;
    // An hour range is written when there is an interval and the last hour is later: 0, 6, 23
    // gives "0-23/6", while 6, 3, 6 gives just "6". The star for the weekday needs exactly 0x7F.
    // With 0xFF the seven days are listed, which means the same to cron.
    const std::vector<Case> cases = {
        {"a new job goes to the end", head, record(0x7F, 2, 0, 2, 30, kBackup),
         head + "30\t2\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music\"\n"},
        {"a job's line is replaced where it stands",
         std::string(kHead) + "15\t1\t*\t*\t1\troot\t/usr/orva/bin/orvanetbkp -a \"music\"\n" + kMaint,
         record(0x22, 0, 6, 23, 5, kBackup),
         std::string(kHead) + "5\t0-23/6\t*\t*\t1,5\troot\t/usr/orva/bin/orvanetbkp -a \"music\"\n" + kMaint},
        {"six days are listed", head, record(0x7E, 4, 0, 4, 0, "/bin/six"),
         head + "0\t4\t*\t*\t1,2,3,4,5,6\troot\t/bin/six\n"},
        {"bits above the week are ignored: seven days listed, not *", head,
         record(0xFF, 4, 0, 4, 0, "/bin/all"), head + "0\t4\t*\t*\t0,1,2,3,4,5,6\troot\t/bin/all\n"},
        {"an interval within one hour writes the hour alone", head, record(0x7F, 6, 3, 6, 59, "/bin/six"),
         head + "59\t6\t*\t*\t*\troot\t/bin/six\n"},
        {"interval 0 writes the first hour alone", head, record(0x01, 8, 0, 20, 1, "/bin/eight"),
         head + "1\t8\t*\t*\t0\troot\t/bin/eight\n"},
        {"the key ends with the task's closing quote: music2 is another job",
         head + "0\t1\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music2\"\n",
         record(0x7F, 2, 0, 2, 30, kBackup),
         head + "0\t1\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music2\"\n"
                "30\t2\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music\"\n"},
        {"a commented-out line is no job", head + "#0\t1\t*\t*\t*\troot\t/bin/job\n",
         record(0x7F, 2, 0, 2, 0, "/bin/job"),
         head + "#0\t1\t*\t*\t*\troot\t/bin/job\n0\t2\t*\t*\t*\troot\t/bin/job\n"},
        {"an unended last line keeps its own line", std::string(kHead) + "0\t3\t*\t*\t*\troot\t/bin/last",
         record(0x7F, 2, 0, 2, 0, "/bin/new"),
         std::string(kHead) + "0\t3\t*\t*\t*\troot\t/bin/last\n0\t2\t*\t*\t*\troot\t/bin/new\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/etc/crontab", c.before);
        // Set takes a pointer to a record that is not const, while the table is const, so each
        // call gets a copy.
        ORVASCHEDULE s = c.schedule;
        EXPECT_EQ(ORVAScheduleSet(&s), 0);
        EXPECT_EQ(crontab(), c.after);
    }
}

TEST_F(CrontabTest, SetRefusesABadRecordAndChangesNothing) {
    struct Case {
        const char *name;
        ORVASCHEDULE schedule;
    };
    // Filled to the last byte, so there is no NUL inside the field. Reading it as a C string would
    // run past its end.
    ORVASCHEDULE unterminated = record(0x7F, 1, 0, 1, 0, "");
    std::memset(unterminated.szCommand, 'x', sizeof unterminated.szCommand);
    // Each row breaks one rule and keeps the rest of the record valid. Hours and the interval go
    // up to 23 and minutes up to 59. For the long line, the 15 characters before the command and
    // the 1015 of the command make 1030, over the limit of 1023. A line break in the command would
    // add a second entry to the file.
    const std::vector<Case> cases = {
        {"no weekday", record(0, 1, 0, 1, 0, "/bin/job")},
        {"only a bit above the week", record(0x80, 1, 0, 1, 0, "/bin/job")},
        {"first hour 24", record(0x7F, 24, 0, 24, 0, "/bin/job")},
        {"negative first hour", record(0x7F, -1, 0, 3, 0, "/bin/job")},
        {"last hour 24", record(0x7F, 1, 1, 24, 0, "/bin/job")},
        {"last before first", record(0x7F, 5, 1, 4, 0, "/bin/job")},
        {"interval 24", record(0x7F, 1, 24, 5, 0, "/bin/job")},
        {"negative interval", record(0x7F, 1, -1, 5, 0, "/bin/job")},
        {"minute 60", record(0x7F, 1, 0, 1, 60, "/bin/job")},
        {"negative minute", record(0x7F, 1, 0, 1, -1, "/bin/job")},
        // Every line holds the empty text: the first line (SHELL=) would be replaced.
        {"empty command", record(0x7F, 1, 0, 1, 0, "")},
        {"a command of two lines", record(0x7F, 1, 0, 1, 0, "/bin/job\n* * * * * root /bin/evil")},
        {"a carriage return", record(0x7F, 1, 0, 1, 0, "/bin/job\r")},
        {"a line longer than 1023 characters", record(0x7F, 1, 0, 1, 0, "/bin/" + std::string(1010, 'j'))},
        {"a command without its end", unterminated},
    };
    const std::string before = std::string(kHead) + kMaint;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/etc/crontab", before);
        ORVASCHEDULE s = c.schedule;
        // Cleared for each row, so that a code left by the row before cannot satisfy the check.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAScheduleSet(&s), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(crontab(), before);
    }
    EXPECT_NE(syslog().find("ORVAScheduleSet("), std::string::npos);
    // Comes from the row "last before first". The numbers are the first hour, the minute, the
    // interval and the last hour, in that order.
    EXPECT_NE(syslog().find("): time or command error 5,0,1,4,/bin/job"), std::string::npos);
    EXPECT_EQ(ORVAScheduleSet(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_NE(syslog().find("): PORVASCHEDULE is NULL"), std::string::npos);
    EXPECT_EQ(crontab(), before);
}

TEST_F(CrontabTest, ALineJustUnderTheLimitIsWritten) {
    sandbox.write("/etc/crontab", kHead);
    const std::string prefix = "0\t1\t*\t*\t*\troot\t";
    // The prefix has 15 characters, so the command is a slash and 1007 letters, and the line is
    // 1023 long without its line end.
    ORVASCHEDULE s = record(0x7F, 1, 0, 1, 0, "/" + std::string(1023 - prefix.size() - 1, 'j'));
    EXPECT_EQ(ORVAScheduleSet(&s), 0);
    EXPECT_EQ(crontab(), std::string(kHead) + prefix + s.szCommand + "\n");
    // The comparison above uses the command as stored in the record. The fixed size shows that the
    // field had not already cut it.
    EXPECT_EQ(crontab().size(), std::strlen(kHead) + 1024);
}

// What a record should hold after Get. The member runs is compared with nRunsPerDay.
struct Read {
    int weekdays, first, interval, last, minute, runs;
    const char *command;
};

TEST_F(CrontabTest, GetReadsTheLineBackIntoTheRecord) {
    struct Case {
        const char *name;
        std::string line;
        const char *key;
        Read want;
    };
    // The runs are (last - first) / interval + 1 in whole numbers. 0-23/6 gives 23 / 6 = 3, plus
    // 1, so 4, and 1-8/3 gives 7 / 3 = 2, plus 1, so 3, at hours 1, 4 and 7. Interval 0 counts as
    // one run. The hour "09" is read as decimal 9. Arguments are not kept in the command:
    // "/bin/job --now" comes back as "/bin/job".
    const std::vector<Case> cases = {
        {"every day once", "30\t2\t*\t*\t*\troot\t/bin/job", "/bin/job", {0x7F, 2, 0, 2, 30, 1, "/bin/job"}},
        {"a range with an interval",
         "5\t0-23/6\t*\t*\t1,5\troot\t/bin/job",
         "/bin/job",
         {0x22, 0, 6, 23, 5, 4, "/bin/job"}},
        {"runs counted by integer division",
         "0\t1-8/3\t*\t*\t0\troot\t/bin/job",
         "/bin/job",
         {0x01, 1, 3, 8, 0, 3, "/bin/job"}},
        {"a range of interval 0 runs once",
         "0\t1-8/0\t*\t*\t0\troot\t/bin/job",
         "/bin/job",
         {0x01, 1, 0, 8, 0, 1, "/bin/job"}},
        {"the network-backup command reads back as its program",
         "0\t4\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music\"",
         "-a \"music\"",
         {0x7F, 4, 0, 4, 0, 1, "/usr/orva/bin/orvanetbkp"}},
        {"Sunday as 7 is ignored",
         "0\t4\t*\t*\t0,7\troot\t/bin/job",
         "/bin/job",
         {0x01, 4, 0, 4, 0, 1, "/bin/job"}},
        {"a weekday 9 is logged and ignored",
         "0\t4\t*\t*\t9,3\troot\t/bin/job",
         "/bin/job",
         {0x08, 4, 0, 4, 0, 1, "/bin/job"}},
        {"empty weekday items are skipped",
         "0\t4\t*\t*\t,1,,2,\troot\t/bin/job",
         "/bin/job",
         {0x06, 4, 0, 4, 0, 1, "/bin/job"}},
        {"blanks as separators, as a hand-edited line has",
         "  7 09 * * 6 root /bin/job --now",
         "/bin/job",
         {0x40, 9, 0, 9, 7, 1, "/bin/job"}},
        {"the first line holding the text decides",
         "0\t4\t*\t*\t*\troot\t/bin/job",
         "job",
         {0x7F, 4, 0, 4, 0, 1, "/bin/job"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The tested line stands between two decoys that also hold the key. The comment before it
        // must be passed over, and the valid line for nine o'clock after it must not be reached.
        sandbox.write("/etc/crontab", std::string(kHead) + "#0\t1\t*\t*\t*\troot\t" + c.key + "\n" + c.line +
                                          "\n0\t9\t*\t*\t*\troot\t/bin/" + c.key + "\n");
        ORVASCHEDULE got;
        // A fill that no row expects, so a field that Get leaves unset shows up in the
        // comparisons.
        std::memset(&got, 0x5A, sizeof got);
        ASSERT_EQ(ORVAScheduleGet(c.key, &got), 1);
        EXPECT_EQ(got.nWeekdays, c.want.weekdays);
        EXPECT_EQ(got.nFirstHour, c.want.first);
        EXPECT_EQ(got.nInterval, c.want.interval);
        EXPECT_EQ(got.nLastHour, c.want.last);
        EXPECT_EQ(got.nMinute, c.want.minute);
        EXPECT_EQ(got.nRunsPerDay, c.want.runs);
        EXPECT_STREQ(got.szCommand, c.want.command);
    }
    EXPECT_NE(syslog().find("ORVAScheduleGet("), std::string::npos);
    // Weekday 9 leaves a message, yet the line is still accepted with its other day.
    EXPECT_NE(syslog().find("): wday field exceeded. : 9"), std::string::npos);
}

TEST_F(CrontabTest, WhatSetWritesGetReadsBack) {
    sandbox.write("/etc/crontab", kHead);
    // First and last hour are both 6, so Set writes the hour alone and the interval of 3 is lost.
    // Get therefore returns interval 0 and one run: the same schedule in other numbers.
    ORVASCHEDULE s = record(0x7F, 6, 3, 6, 10, "/bin/job -x");
    ASSERT_EQ(ORVAScheduleSet(&s), 0);
    ORVASCHEDULE got;
    ASSERT_EQ(ORVAScheduleGet("/bin/job -x", &got), 1);
    EXPECT_EQ(got.nFirstHour, 6);
    EXPECT_EQ(got.nLastHour, 6);
    EXPECT_EQ(got.nInterval, 0);
    EXPECT_EQ(got.nRunsPerDay, 1);
    EXPECT_EQ(got.nMinute, 10);

    s = record(0x7F, 0, 6, 23, 0, "/bin/job -x");
    ASSERT_EQ(ORVAScheduleSet(&s), 0);
    ASSERT_EQ(ORVAScheduleGet("/bin/job -x", &got), 1);
    EXPECT_EQ(got.nRunsPerDay, 4);
    EXPECT_EQ(got.nInterval, 6);
    // The same command was set twice, and the file holds one line for it, the second.
    EXPECT_EQ(crontab(), std::string(kHead) + "0\t0-23/6\t*\t*\t*\troot\t/bin/job -x\n");
}

// A line that matches but cannot be read is a failure, not a missing job: the result is -1 with
// its own error code.
TEST_F(CrontabTest, GetRefusesALineNotInTheFormatAndKeepsTheRecord) {
    struct Case {
        const char *line;
        const char *message;
    };
    // "100" fails on its form and 24 on its range. A range without an interval, such as 1-5, is
    // refused, as are lists, stars and names of days. The last row's weekday field is 21
    // characters long, too long even though each of its days is valid.
    const std::vector<Case> cases = {
        {"0\t100\t*\t*\t*\troot\t/bin/job", "hour field format error. : 100"},
        {"0\t1,5\t*\t*\t*\troot\t/bin/job", "hour field format error. : 1,5"},
        {"0\t*\t*\t*\t*\troot\t/bin/job", "hour field format error. : *"},
        {"0\t1-5\t*\t*\t*\troot\t/bin/job", "hour field format error. : 1-5"},
        {"0\t*/2-3\t*\t*\t*\troot\t/bin/job", "hour field format error. : */2-3"},
        {"0\t24\t*\t*\t*\troot\t/bin/job", "hour field exceeded. : "},
        {"0\t1-24/2\t*\t*\t*\troot\t/bin/job", "hour field exceeded. : "},
        {"0\t1-5/24\t*\t*\t*\troot\t/bin/job", "hour field exceeded. : "},
        {"0\t8-6/1\t*\t*\t*\troot\t/bin/job", "hour field exceeded. : "},
        {"0\t1\t*\t*\tmon\troot\t/bin/job", "wday field format error. : mon"},
        {"0\t1\t*\t*\t1-5\troot\t/bin/job", "wday field format error. : 1-5"},
        {"*/5\t1\t*\t*\t*\troot\t/bin/job", "minute field error. : */5"},
        {"60\t1\t*\t*\t*\troot\t/bin/job", "minute field error. : 60"},
        {"/bin/job", "wday or hours field from /etc/crontab is empty "},
        {"0\t1\t/bin/job", "wday or hours field from /etc/crontab is empty "},
        {"0\t1\t*\t*\t0,1,2,3,4,5,6,0,1,2,3\troot\t/bin/job", "is too long"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        sandbox.write("/etc/crontab", std::string(kHead) + c.line + "\n");
        // Filled with known values first. A refused line must leave them alone, which the weekday
        // bits and the command are checked for.
        ORVASCHEDULE got = record(0x11, 1, 2, 3, 4, "kept");
        EXPECT_EQ(ORVAScheduleGet("/bin/job", &got), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MALFORMED_LINE);
        EXPECT_NE(syslog().find(c.message), std::string::npos);
        EXPECT_EQ(got.nWeekdays, 0x11);
        EXPECT_STREQ(got.szCommand, "kept");
    }
}

// 0 means that the file was read and holds no such job, with the code for not found. -1 means that
// the question could not be answered.
TEST_F(CrontabTest, GetTellsNoJobFromAFailure) {
    sandbox.write("/etc/crontab", std::string(kHead) + kMaint);
    ORVASCHEDULE got;
    EXPECT_EQ(ORVAScheduleGet("/bin/none", &got), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ORVAScheduleGet(nullptr, &got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAScheduleGet("", &got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAScheduleGet("/bin/none", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // A line longer than the reader's 1024 bytes.
    sandbox.write("/etc/crontab", "0\t1\t*\t*\t*\troot\t/bin/long " + std::string(1100, 'x') + "\n");
    // The line is 15 + 10 + 1100 = 1125 characters long. The reader reports it instead of
    // searching a cut-off piece.
    EXPECT_EQ(ORVAScheduleGet("/bin/long", &got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_NE(syslog().find("): fail to get schedule line from /etc/crontab"), std::string::npos);
    std::remove(sandbox.path("/etc/crontab").c_str());
    // Without a crontab the result is -1, not the 0 of a file that lacks the job.
    EXPECT_EQ(ORVAScheduleGet("/bin/none", &got), -1);
}

// The line of "music2" stands first and must stay: its text goes on with a 2 where the search text
// has the closing quote.
TEST_F(CrontabTest, RemoveDeletesTheFirstLineHoldingTheCommand) {
    const std::string before = std::string(kHead) +
                               "0\t1\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music2\"\n" +
                               "0\t2\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music\"\n" + kMaint;
    sandbox.write("/etc/crontab", before);
    EXPECT_EQ(ORVAScheduleRemove(kBackup), 0);
    EXPECT_EQ(crontab(),
              std::string(kHead) + "0\t1\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music2\"\n" + kMaint);
    // Nothing to remove is success and changes nothing.
    EXPECT_EQ(ORVAScheduleRemove(kBackup), 0);
    EXPECT_EQ(crontab(),
              std::string(kHead) + "0\t1\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music2\"\n" + kMaint);
    // The empty text is in every line: the first line would go.
    EXPECT_EQ(ORVAScheduleRemove(""), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAScheduleRemove(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_NE(syslog().find("ORVAScheduleRemove("), std::string::npos);
    EXPECT_NE(syslog().find("): fail to remove schedule to /etc/crontab"), std::string::npos);
    EXPECT_EQ(crontab(),
              std::string(kHead) + "0\t1\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music2\"\n" + kMaint);
}

// The key picks the line. A given text replaces that line or is appended, and a null text removes
// it. The text is passed without a line end, which the function adds.
TEST_F(CrontabTest, SetLineWritesReplacesAndRemovesByKey) {
    struct Case {
        const char *name;
        std::string before;
        const char *key;
        const char *line;
        int result;
        int code;
        std::string after;
    };
    const std::string head = std::string(kHead) + kMaint;
    // 15 + 10 + 110 = 135 characters, more than the 127 that a line may have to be replaced.
    // Removing it has no such limit.
    const std::string longLine = "0\t1\t*\t*\t*\troot\t/bin/long " + std::string(110, 'x') + "\n";
    // The empty key is refused with and without a line, because it would match the first line of
    // the file. Rows that fail expect the file exactly as it was.
    const std::vector<Case> cases = {
        {"append", head, "ntpdate", "0\t*/4\t*\t*\t*\troot\t/usr/sbin/ntpdate pool", 0, 0,
         head + "0\t*/4\t*\t*\t*\troot\t/usr/sbin/ntpdate pool\n"},
        {"replace", head, "dbmaint", "1\t4\t*\t*\t*\troot\t/usr/orva/bin/dbmaint", 0, 0,
         std::string(kHead) + "1\t4\t*\t*\t*\troot\t/usr/orva/bin/dbmaint\n"},
        {"remove", head, "dbmaint", nullptr, 0, 0, kHead},
        {"remove nothing", head, "ntpdate", nullptr, 0, 0, head},
        {"empty key with a line", head, "", "0\t1\t*\t*\t*\troot\t/bin/x", -1, OLIB_ERR_BAD_ARGUMENT, head},
        {"empty key without a line", head, "", nullptr, -1, OLIB_ERR_BAD_ARGUMENT, head},
        {"NULL key", head, nullptr, nullptr, -1, OLIB_ERR_BAD_ARGUMENT, head},
        {"a line of two lines", head, "dbmaint", "0\t1\t*\t*\t*\troot\t/bin/x\n* * * * * root /bin/y", -1,
         OLIB_ERR_BAD_ARGUMENT, head},
        {"the line to replace is longer than 127 characters", head + longLine, "/bin/long",
         "0\t1\t*\t*\t*\troot\t/bin/long", -1, OLIB_ERR_BUFFER_TOO_SMALL, head + longLine},
        {"a line longer than 127 characters is still removed", head + longLine, "/bin/long", nullptr, 0, 0,
         head},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/etc/crontab", c.before);
        OLIBErrSet(0);
        EXPECT_EQ(ORVACrontabSetLine(c.key, c.line), c.result);
        // The error code is looked at after a failure alone. Success makes no promise about it.
        if (c.result < 0) {
            EXPECT_EQ(OLIBErrGet(), c.code);
        }
        EXPECT_EQ(crontab(), c.after);
    }
    EXPECT_NE(syslog().find("sdk/orvasys ("), std::string::npos);
    EXPECT_NE(syslog().find(") Failed to get line in crontab (0x100)"), std::string::npos);
}

TEST_F(CrontabTest, EveryChangeHangsUpTheCronDaemon) {
    sandbox.write("/etc/crontab", std::string(kHead) + kMaint);
    struct Step {
        const char *name;
        std::function<int()> call;
    };
    // The steps build on each other: the first adds the line for /bin/a, the second finds and
    // replaces it, the third removes it. They have to run in this order, and the check after the
    // loop relies on the line being gone.
    const std::vector<Step> steps = {
        {"append", [] { return ORVACrontabSetLine("/bin/a", "0\t1\t*\t*\t*\troot\t/bin/a"); }},
        {"replace",
         [] {
             ORVASCHEDULE s = record(0x7F, 2, 0, 2, 0, "/bin/a");
             return ORVAScheduleSet(&s);
         }},
        {"remove", [] { return ORVAScheduleRemove("/bin/a"); }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Each step needs a new process, as the hangup signal ends the helper. Its pid goes into
        // the file where the daemon's is looked up.
        HelperProcess crond;
        sandbox.write("/var/run/crond.pid", std::to_string(crond.pid()) + "\n");
        EXPECT_EQ(step.call(), 0);
        EXPECT_EQ(crond.endingSignal(), SIGHUP);
    }
    EXPECT_EQ(syslog().find("Failed to hup crond"), std::string::npos);

    // Nothing removed: the daemon has nothing to reread.
    HelperProcess crond;
    sandbox.write("/var/run/crond.pid", std::to_string(crond.pid()) + "\n");
    EXPECT_EQ(ORVAScheduleRemove("/bin/a"), 0);
    // Reads the sandbox's trace for a signal to this pid, since a process that is still alive does
    // not prove that none was sent.
    EXPECT_EQ(sandbox.read("/.platform/trace").find("signal " + std::to_string(crond.pid())),
              std::string::npos);
    EXPECT_TRUE(crond.alive());
}

TEST_F(CrontabTest, AFailedHangupIsNoFailure) {
    // None of these may be signalled: an empty file, process 1, the test itself, its parent, and
    // -1, which kill() takes as every process it may reach. The last is a shell command that would
    // leave a file behind if a shell saw it.
    const std::vector<std::string> pidFiles = {"",
                                               "1\n",
                                               std::to_string(::getpid()) + "\n",
                                               std::to_string(::getppid()),
                                               "-1\n",
                                               "`touch /pwned`\n"};
    for (const std::string &pidFile : pidFiles) {
        SCOPED_TRACE(pidFile);
        sandbox.write("/etc/crontab", std::string(kHead) + kMaint);
        sandbox.write("/var/run/crond.pid", pidFile);
        ORVASCHEDULE s = record(0x7F, 2, 0, 2, 0, "/bin/a");
        // The line is already written when the daemon is told, so a hangup that fails does not
        // turn the result into an error.
        EXPECT_EQ(ORVAScheduleSet(&s), 0);
        EXPECT_EQ(crontab(), std::string(kHead) + kMaint + "0\t2\t*\t*\t*\troot\t/bin/a\n");
    }
    EXPECT_NE(syslog().find("sdk/orvasys ("), std::string::npos);
    EXPECT_NE(syslog().find(") Failed to hup crond"), std::string::npos);
    EXPECT_FALSE(sandbox.exists("/pwned"));
    const std::string trace = sandbox.exists("/.platform/trace") ? sandbox.read("/.platform/trace") : "";
    EXPECT_EQ(trace.find("signal"), std::string::npos);
}

TEST_F(CrontabTest, CronReadsEveryWrittenLineAsTheRecordMeansIt) {
    // A Tuesday evening, so that a week of runs crosses a weekend and a month's end is not needed.
    constexpr long long kStart = 1700000000;
    // A job that runs on one day a week is followed for 30 weeks this way, one that runs hourly
    // for a day or two of its hours.
    constexpr int kRuns = 30;
    // Each command must be missing from the lines before it, or Set would replace a line instead
    // of adding one. Two rows to follow: 8, 5, 20 runs at 8, 13 and 18 o'clock, and 5, 0, 17 runs
    // at 5 alone, since interval 0 leaves the last hour out.
    const std::vector<ORVASCHEDULE> schedules = {
        record(0x7F, 2, 0, 2, 30, kBackup),
        record(0x22, 0, 6, 23, 5, "/bin/a"),
        record(0x41, 8, 5, 20, 59, "/bin/b"),
        record(0x7E, 6, 3, 6, 0, "/bin/c"),
        record(0xFF, 23, 0, 23, 1, "/bin/d"),
        record(0x01, 0, 23, 23, 0, "/bin/e"),
        record(0x08, 1, 1, 22, 15, "/bin/f"),
        record(0x7F, 5, 0, 17, 45, "/bin/g"),
        // Commands that a shell would split or expand stay one job of one line.
        record(0x10, 3, 0, 3, 3, "/usr/orva/bin/orvanetbkp -a \"it's a $(touch /pwned) `id` task\""),
        record(0x7F, 4, 2, 10, 4, "/bin/h 'single quoted' \"double\" back\\slash"),
    };
    sandbox.write("/etc/crontab", kHead);
    for (ORVASCHEDULE s : schedules)
        ASSERT_EQ(ORVAScheduleSet(&s), 0) << s.szCommand;

    std::vector<std::string> lines = test::splitLines(crontab());
    ASSERT_EQ(lines.size(), 3 + schedules.size());
    // Drops the three lines of kHead. Set appends in the order of the calls, so lines[i] now
    // belongs to schedules[i].
    lines.erase(lines.begin(), lines.begin() + 3);
    const std::vector<test::CronRuns> runs = test::croniterRuns(lines, kStart, kRuns);
    ASSERT_EQ(runs.size(), schedules.size());
    for (size_t i = 0; i < schedules.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(runs[i].error, "");
        EXPECT_EQ(runs[i].command, schedules[i].szCommand);
        // Compares two separate calculations: croniter reads the written line, while recordRuns
        // works from the record's numbers.
        EXPECT_EQ(runs[i].times, test::recordRuns(schedules[i], kStart, kRuns));
        // And what the library reads back says the same.
        ORVASCHEDULE got;
        // Just the run times are compared here, because the command read back lacks its arguments.
        ASSERT_EQ(ORVAScheduleGet(schedules[i].szCommand, &got), 1);
        EXPECT_EQ(test::recordRuns(got, kStart, kRuns), runs[i].times);
    }
    EXPECT_FALSE(sandbox.exists("/pwned"));
}

// Each change rewrites or extends the shared file. Without a lock around the whole of reading and
// writing, one process would undo what the other had just written.
TEST_F(CrontabTest, TwoProcessesChangingSchedulesAtOnceKeepEveryLineOnce) {
    constexpr int kRounds = 40;
    constexpr int kJobs = 4;
    sandbox.write("/etc/crontab", std::string(kHead) + kMaint);
    // Each writer has its own commands, so the two compete for the file but not for the same job.
    auto command = [](int writer, int job) {
        return "/usr/orva/bin/orvanetbkp -a \"w" + std::to_string(writer) + "j" + std::to_string(job) + "\"";
    };
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A check that fails in the child is not seen by the parent, so the child counts
            // failures and returns the number as its exit status. That holds 8 bits, hence the cap
            // at 100. _exit() skips the exit handlers inherited from the parent.
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                for (int job = 0; job < kJobs; ++job) {
                    // The writer's number serves as the hour and the round as the minute, so a
                    // line shows who wrote it and when. The 40 rounds stay below minute 60.
                    ORVASCHEDULE s = record(0x7F, writer, 0, writer, round, command(writer, job));
                    // Jobs come and go, so appends race with rewrites too.
                    if (round % 10 == 9 && ORVAScheduleRemove(s.szCommand) != 0) ++failures;
                    if (ORVAScheduleSet(&s) != 0) ++failures;
                }
            }
            ::_exit(failures > 100 ? 100 : failures);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The header and the maintenance job belong to neither writer and must still stand at the top.
    std::string expected = std::string(kHead) + kMaint;
    const std::string got = crontab();
    EXPECT_EQ(got.substr(0, expected.size()), expected);
    // Four lines from the start and one for each of the 2 * 4 jobs, 12 in all. A lost line or a
    // doubled one changes the count.
    EXPECT_EQ(test::splitLines(got).size(), 4 + 2 * kJobs);
    for (int writer = 0; writer < 2; ++writer)
        for (int job = 0; job < kJobs; ++job) {
            // Round 39, the last, must have won for each job. That round also removes and adds the
            // jobs again, so their order in the file is not fixed and the line is searched for.
            const std::string line = std::to_string(kRounds - 1) + "\t" + std::to_string(writer) +
                                     "\t*\t*\t*\troot\t" + command(writer, job) + "\n";
            const size_t at = got.find(line);
            EXPECT_NE(at, std::string::npos) << line;
            // Looks for the same command further down, where a copy left from an earlier round
            // would be.
            EXPECT_EQ(got.find(command(writer, job), at + line.size()), std::string::npos) << line;
        }
}

} // namespace
} // namespace orva
