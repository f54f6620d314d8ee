// The event-log writer: the record and ring-file bytes, the ring's wrap and drop rules, damaged and
// foreign files, the lock, sizes, trimming and the configuration setters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "eventlog_support.h"

namespace orva {
namespace {

using test::EventLogTest;
using test::readRing;

// Six pairs of file and size in the form key, tab, equals sign, tab, quoted value. Tests compare
// the whole file with this string, so order and white space count, and the size tests build their
// expected file by replacing one line of it.
const char kDefaultConf[] = "syslogfile\t=\t\"/var/log/orvasys.log\"\n"
                            "syslogfilesize_MAX\t=\t\"65536\"\n"
                            "manlogfile\t=\t\"/var/log/orvaman1.log\"\n"
                            "manlogfilesize_MAX\t=\t\"65536\"\n"
                            "connlogfile\t=\t\"/var/log/orvaconn.log\"\n"
                            "connlogfilesize_MAX\t=\t\"65536\"\n"
                            "bkplogfile\t=\t\"/var/log/orvabackup.log\"\n"
                            "bkplogfilesize_MAX\t=\t\"65536\"\n"
                            "copylogfile\t=\t\"/var/log/orvacopy.log\"\n"
                            "copylogfilesize_MAX\t=\t\"65536\"\n"
                            "netbkplogfile\t=\t\"/var/log/orvanetbkp.log\"\n"
                            "netbkplogfilesize_MAX\t=\t\"65536\"\n";

// Returns 0 when stat fails, so a missing file cannot pass a check for 0600. The mask drops the
// file type bits and keeps the permission and set-id bits.
mode_t modeOf(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Records of 40 bytes: program "updater", user "admin", one argument of 4 bytes.
test::Rec small(const std::string &tag) {
    // The tag has to be four bytes long: 24 fixed bytes, 12 for program and user, and 4 here make
    // 40. The ring tests count on offsets 16, 56, 96 and 136, which another length would shift.
    test::Rec r;
    r.args = {tag, "", "", ""};
    return r;
}

// Reduces a ring to its tags in reading order, oldest first, so a test can state which records
// survived and in what order.
std::vector<std::string> firstArgs(const test::RingView &ring) {
    std::vector<std::string> out;
    for (auto &r : ring.records)
        out.push_back(test::argsOf(r)[0]);
    return out;
}

TEST_F(EventLogTest, FirstEventCreatesConfigurationAndOneRecordRing) {
    ::unsetenv("USERNAME");
    // The environment name was unset before, so the writer has to look up the effective user id
    // here. The entry maps that id to root, whichever account runs the test.
    sandbox.write("/etc/passwd",
                  "daemon:x:1:1::/:/bin/false\nroot:x:" + std::to_string(::geteuid()) + ":0::/:/bin/sh\n");
    // The record gets its time inside the call, so the stamp can only be bracketed by the seconds
    // before and after it.
    uint32_t before = static_cast<uint32_t>(::time(nullptr));
    // Null and empty arguments are stored differently: null as an empty string, "" as one space.
    // The export leaves a placeholder standing for the first and fills it with a blank for the
    // second.
    ASSERT_EQ(ORVALogSet(1, 2, 0x11800602, "a", nullptr, "", "b"), 0);
    uint32_t after = static_cast<uint32_t>(::time(nullptr));

    EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), kDefaultConf);
    std::string file = sandbox.read("/var/log/orvasys.log");
    // The record is 24 fixed bytes, 12 for "updater" and "admin", and 3 for the arguments "a", " "
    // and "b". With the 16-byte header the file ends at 55, which is also the stored end.
    ASSERT_EQ(file.size(), 16u + 39u);
    EXPECT_EQ(file.substr(0, 16), test::header(16, 55));
    // The record begins at 16 and its time lies 4 bytes into it. The stamp read here is put into
    // the expected record, so the remaining bytes can be compared exactly.
    uint32_t stamp = test::get32(file, 20);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    test::Rec expected;
    expected.level = 2;
    expected.time = stamp;
    expected.id = 0x11800602;
    expected.args = {"a", "", " ", "b"};
    EXPECT_EQ(file.substr(16), test::encode(expected)); // root is recorded as admin
    EXPECT_EQ(modeOf(sandbox.path("/var/log/orvasys.log")), 0600u);
}

TEST_F(EventLogTest, RecordedUserComesFromEnvironmentOrPasswd) {
    const std::string uid = std::to_string(::geteuid());
    // 150 characters of two bytes make 300 bytes. The stored name is cut to 254, which is 127
    // whole characters.
    std::string accented;
    for (int i = 0; i < 150; ++i)
        accented += "\xC3\xA9";
    // A set USERNAME wins over the passwd file, and root becomes admin on either path. The passwd
    // lines vary the password field because the id is found by counting colons, and an empty field
    // must still count as one. An unknown user is recorded as an empty name and does not stop the
    // event.
    struct Case {
        const char *name;
        const char *env; // nullptr: unset
        std::string passwd;
        std::string user;
    } cases[] = {
        {"environment", "alice", "", "alice"},
        {"environment root", "root", "", "admin"},
        {"long name cut on a character boundary", accented.c_str(), "", accented.substr(0, 254)},
        {"passwd by effective id", nullptr, "backup:x:" + uid + ":0::/:/bin/sh\n", "backup"},
        {"passwd with empty password field", nullptr, "bob::" + uid + ":0::/:/bin/sh\n", "bob"},
        {"id not in passwd", nullptr, "daemon:x:1:1::/:/bin/false\n", ""},
        {"no passwd", nullptr, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
        ::unlink(sandbox.path("/etc/passwd").c_str());
        // An empty string stands for no passwd file at all, not for an empty one; the old file was
        // removed just before.
        if (!c.passwd.empty()) sandbox.write("/etc/passwd", c.passwd);
        // The environment outlives a round, so it has to be set or cleared explicitly each time,
        // or "root" would carry over into the passwd cases.
        if (c.env != nullptr)
            ::setenv("USERNAME", c.env, 1);
        else
            ::unsetenv("USERNAME");
        ASSERT_EQ(ORVALogSet(1, 1, 1, "x", nullptr, nullptr, nullptr), 0);
        auto ring = readRing(sandbox.read("/var/log/orvasys.log"));
        ASSERT_EQ(ring.records.size(), 1u);
        EXPECT_EQ(test::userOf(ring.records[0]), c.user);
    }
}

// Classes 0 and 8 lie outside the range and are reported; class 4 is in range but has no file, so
// it fails without the class error. The successful classes differ in one side effect: 1 and 2 do
// not log that the configuration was opened, the others do.
TEST_F(EventLogTest, ClassesSelectTheirFilesAndOthersAreRefused) {
    ASSERT_EQ(ORVALogCreateConf(), 0);
    struct Case {
        int logClass;
        int result;
        const char *file; // nullptr: none written
        bool classError;
        bool openedNote;
    } cases[] = {
        {0, -1, nullptr, true, false},
        {8, -1, nullptr, true, false},
        {4, -1, nullptr, false, false},
        {1, 0, "/var/log/orvasys.log", false, false},
        {2, 0, "/var/log/orvaman1.log", false, false},
        {3, 0, "/var/log/orvaconn.log", false, true},
        {5, 0, "/var/log/orvabackup.log", false, true},
        {6, 0, "/var/log/orvacopy.log", false, true},
        {7, 0, "/var/log/orvanetbkp.log", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logClass);
        ::unlink(sandbox.path("/.platform/syslog").c_str());
        EXPECT_EQ(ORVALogSet(c.logClass, 1, 0x11B00002, "ftp", "admin", nullptr, nullptr), c.result);
        // Listed after each call and emptied again below, so a refused class is shown to have
        // created no file under another name.
        std::vector<std::string> files = sandbox.list("/var/log");
        if (c.file == nullptr) {
            EXPECT_TRUE(files.empty());
        } else {
            EXPECT_EQ(readRing(sandbox.read(c.file)).records.size(), 1u);
            ::unlink(sandbox.path(c.file).c_str());
        }
        EXPECT_EQ(count(syslog(), "logclass error!"), c.classError ? 1u : 0u);
        EXPECT_EQ(count(syslog(), "ORVA : log file /etc/orvalog.conf opened"), c.openedNote ? 1u : 0u);
    }
}

// An unusable path does not lose the event: a name that is too long or relative is ignored, and
// the record goes to the default system log.
TEST_F(EventLogTest, ConfiguredFileIsUsedWhenItIsAnAbsolutePathThatFits) {
    struct Case {
        const char *configured;
        const char *written;
    } cases[] = {
        {"/var/log/custom.log", "/var/log/custom.log"},
        {"/var/log/a-name-of-thirty-two-bytes", "/var/log/orvasys.log"},
        {"relative.log", "/var/log/orvasys.log"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.configured);
        configureSystemLog("65536", c.configured);
        ASSERT_EQ(ORVALogSet(1, 1, 1, "x", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(readRing(sandbox.read(c.written)).records.size(), 1u);
        ::unlink(sandbox.path(c.written).c_str());
    }
}

TEST_F(EventLogTest, RingWrapsAndDropsOldestRecords) {
    // Two of the 140 bytes are kept for the wrap mark, so a record may end at 138 at the latest.
    // That holds three records of 40 behind the 16-byte header, ending at 136.
    configureSystemLog("140");
    struct Step {
        const char *tag;
        // Equal offsets mean an empty ring. A full ring must therefore leave a gap between end and
        // start, which is why the fifth step drops r3: writing 40 bytes at 56 would bring end to
        // 96, exactly where start was.
        uint32_t start, end;
        std::vector<std::string> records;
    } steps[] = {
        {"r1-", 16, 56, {"r1-"}},
        {"r2-", 16, 96, {"r1-", "r2-"}},
        {"r3-", 16, 136, {"r1-", "r2-", "r3-"}},
        // 136 + 40 > 138: the wrap mark goes to 136, r1 and r2 make room for more than 40 bytes at 16.
        {"r4-", 96, 56, {"r3-", "r4-"}},
        // A gap of exactly 40 is not enough: r3 goes too, and r5 follows r4.
        {"r5-", 136, 96, {"r4-", "r5-"}},
        // Start meets the wrap mark: the tail is free and the ring continues from 16.
        {"r6-", 16, 136, {"r4-", "r5-", "r6-"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.tag);
        // The appended x brings the tag to four bytes and so the record to 40; the steps depend on
        // that size.
        ASSERT_EQ(
            ORVALogSet(1, 1, 1, (std::string(s.tag) + "x").substr(0, 4).c_str(), nullptr, nullptr, nullptr),
            0);
        std::string file = sandbox.read("/var/log/orvasys.log");
        EXPECT_LE(file.size(), 140u);
        auto ring = readRing(file);
        EXPECT_EQ(ring.start, s.start);
        EXPECT_EQ(ring.end, s.end);
        std::vector<std::string> expected;
        for (auto &tag : s.records)
            expected.push_back(tag + "x");
        EXPECT_EQ(firstArgs(ring), expected);
    }
}

TEST_F(EventLogTest, DamagedRingStartsAnewAndForeignFileIsMovedAside) {
    const std::string one = test::encode(small("old1"));
    struct Case {
        const char *name;
        std::string content;
        // The limit of 60 forces the writer to read the old record: 56 + 40 is beyond 58, so it
        // has to make room from start and meets the bad length. With 65536 there is room behind
        // the old record and no need to drop it.
        const char *size;
        // The first four bytes decide. A file that begins with the magic is one of our rings and
        // is restarted in place when its offsets or lengths are unusable; other content belongs to
        // somebody else and is kept under a new name. An empty file has nothing to keep.
        bool movedAside;
    } cases[] = {
        {"empty file", "", "65536", false},
        {"start past the file", test::header(5000, 52) + one, "65536", false},
        {"end inside the header", test::header(16, 3) + one, "65536", false},
        {"header cut short", std::string("ORVA\0\0\0\0\0\0\0\x10", 12), "65536", false},
        // The ring is full, so the writer drops from start and meets a length of 5.
        {"record length too small", test::header(16, 56) + std::string("\0\x05", 2) + one.substr(2), "60",
         false},
        {"foreign text", "hello world\nsecond line\n", "65536", true},
        {"three bytes", "ORV", "65536", true},
        {"damaged magic", "ORVB" + test::header(16, 56).substr(4) + one, "65536", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configureSystemLog(c.size);
        sandbox.write("/var/log/orvasys.log", c.content);
        // Success in each case: the event that meets the damage is itself recorded, as the first
        // record of the new ring.
        EXPECT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), 0);
        const std::string file = sandbox.read("/var/log/orvasys.log");
        const test::RingView ring = readRing(file);
        EXPECT_EQ(ring.start, 16u);
        EXPECT_EQ(ring.end, 56u);
        EXPECT_EQ(firstArgs(ring), std::vector<std::string>{"new1"});
        EXPECT_EQ(modeOf(sandbox.path("/var/log/orvasys.log")), 0600u);
        if (c.movedAside) {
            // A fresh ring of exactly the one record, and the old bytes beside it as they were.
            EXPECT_EQ(file.size(), 56u);
            EXPECT_EQ(sandbox.read("/var/log/orvasys.log.damaged"), c.content);
            EXPECT_NE(syslog().find("logfile /var/log/orvasys.log is not an event log, moved to "
                                    "/var/log/orvasys.log.damaged, log started anew"),
                      std::string::npos);
            ::unlink(sandbox.path("/var/log/orvasys.log.damaged").c_str());
        }
        // For rings restarted in place this shows that no .damaged copy was made; for moved files
        // the copy was checked and removed above.
        EXPECT_EQ(sandbox.list("/var/log"), std::vector<std::string>{"orvasys.log"});
    }
}

TEST_F(EventLogTest, ForeignFilesAreNeverOverwrittenOrDeleted) {
    configureSystemLog("65536");
    // The first two names for the moved file are taken, so the writer has to go on counting to
    // .damaged.2.
    sandbox.write("/var/log/orvasys.log.damaged", "first damaged\n");
    sandbox.write("/var/log/orvasys.log.damaged.1", "second damaged\n");
    // The length is given because the content has a zero byte in the middle; without it the string
    // would end after "third" and the comparison would miss the rest.
    sandbox.write("/var/log/orvasys.log", std::string("\x01\x02third\0damaged", 15));

    // A failed move leaves the file where it was, and nothing is written.
    io::failNth(io::Op::Rename, 1);
    EXPECT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), std::string("\x01\x02third\0damaged", 15));

    // The injected fault hit the first rename and is used up, so the same call can now move the
    // file and start a ring.
    ASSERT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log.damaged"), "first damaged\n");
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log.damaged.1"), "second damaged\n");
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log.damaged.2"), std::string("\x01\x02third\0damaged", 15));
    const test::RingView ring = readRing(sandbox.read("/var/log/orvasys.log"));
    EXPECT_EQ(firstArgs(ring), std::vector<std::string>{"new1"});

    // Logging goes on in the new ring.
    ASSERT_EQ(ORVALogSet(1, 1, 1, "new2", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvasys.log"))),
              (std::vector<std::string>{"new1", "new2"}));
    // The log itself and three files moved aside: the second event found a valid ring and moved
    // nothing.
    EXPECT_EQ(sandbox.list("/var/log").size(), 4u);
}

// A lock that cannot be had means a lost event, not an unprotected write: the call returns -1 and
// the ring keeps its bytes.
TEST_F(EventLogTest, WriterNeverWritesWithoutTheLockAndKeepsTheCallersCode) {
    const std::string before = test::ringOf({small("old1")});
    configureSystemLog("65536");
    sandbox.write("/var/log/orvasys.log", before);
    int holder = ::open(sandbox.path("/var/log/orvasys.log").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // A caller often logs while it is reporting an error of its own. The writer therefore puts the
    // code back even when it fails itself, and errno, which carries the same value, must agree.
    OLIBErrSet(0x1D00);
    EXPECT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x1D00);
    EXPECT_EQ(errno, 0x1D00);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), before);
    EXPECT_NE(syslog().find("lock failed"), std::string::npos);
    ::close(holder);
    // The lock went away with the holder's descriptor, and the refused attempt left nothing behind
    // that would block or corrupt this one.
    EXPECT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvasys.log"))),
              (std::vector<std::string>{"old1", "new1"}));
}

// Covers the return paths of the writer: success with and without creating the configuration, and
// two early refusals. A path that returned without restoring the code would replace the caller's
// 0x1800.
TEST_F(EventLogTest, LoggingKeepsTheCallersErrorCode) {
    struct Case {
        const char *name;
        int logClass;
        bool confMissing;
    } cases[] = {{"success creating the configuration", 1, true},
                 {"success", 3, false},
                 {"bad class", 9, false},
                 {"class without a file", 4, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.confMissing)
            ::unlink(sandbox.path("/etc/orvalog.conf").c_str());
        else
            configureSystemLog("65536");
        // Set after the file operations of the set-up, as those may change errno themselves.
        OLIBErrSet(0x1800);
        (void)ORVALogSet(c.logClass, 1, 0x11B00002, "a", nullptr, nullptr, nullptr);
        EXPECT_EQ(OLIBErrGet(), 0x1800);
        EXPECT_EQ(errno, 0x1800);
    }
}

TEST_F(EventLogTest, BadSizesNeverWipeTheLog) {
    const std::string ring = test::ringOf({small("old1"), small("old2"), small("old3")});
    // Zero, negative, not a number, too small, empty, and two values beyond a signed 32-bit int.
    // Taken literally, some of them would make the writer drop the existing records to reach the
    // size; it must use a workable size that holds all four records, 16 + 4 * 40 = 176 bytes.
    for (const char *size : {"0", "-5", "abc", "41", "", "99999999999", "2147483648"}) {
        SCOPED_TRACE(size);
        configureSystemLog(size);
        sandbox.write("/var/log/orvasys.log", ring);
        ASSERT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvasys.log"))),
                  (std::vector<std::string>{"old1", "old2", "old3", "new1"}));
    }
    configureSystemLog("65536");
    const std::string conf = sandbox.read("/etc/orvalog.conf");
    sandbox.write("/var/log/orvasys.log", ring);
    // The setters are strict where the writer is lenient: a bad size is refused with 0x0D00, and
    // neither the configuration nor the log is changed.
    for (int size : {0, -1, 41}) {
        SCOPED_TRACE(size);
        OLIBErrSet(0);
        EXPECT_EQ(ORVALogSetSize(size, 1), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
        EXPECT_EQ(ORVALogChangeSize(size, 1), -1);
        EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), conf);
        EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), ring);
    }
}

TEST_F(EventLogTest, OversizedEventsAreCutOnCharacterBoundariesOrRefused) {
    std::string accented; // 2-byte characters after one ASCII byte, so a plain cut would split one
    accented = "x";
    // Gives 80001 bytes, with character boundaries at odd offsets. One such argument alone is
    // longer than a record can be.
    for (int i = 0; i < 40000; ++i)
        accented += "\xC3\xA9";
    // Large enough that the ring does not limit the record. The limit tested here is the two-byte
    // record length, 65535 at most.
    configureSystemLog("1000000");
    ASSERT_EQ(ORVALogSet(1, 1, 1, "short", accented.c_str(), accented.c_str(), nullptr), 0);
    auto ring = readRing(sandbox.read("/var/log/orvasys.log"));
    ASSERT_EQ(ring.records.size(), 1u);
    const std::string &record = ring.records[0];
    EXPECT_GE(record.size(), 65535u - 8); // each cut may give back a split character
    EXPECT_LE(record.size(), 65535u);
    auto args = test::argsOf(record);
    EXPECT_EQ(args[0], "short");
    for (int i : {1, 2}) {
        ASSERT_FALSE(args[i].empty());
        EXPECT_EQ(args[i], accented.substr(0, args[i].size())); // a prefix, ending on a whole character
        // One leading byte and whole two-byte characters give an odd length; an even one would
        // mean that the last character was split.
        EXPECT_EQ(args[i].size() % 2, 1u);
    }
    EXPECT_LE(args[1].size() > args[2].size() ? args[1].size() - args[2].size()
                                              : args[2].size() - args[1].size(),
              2u); // the two long arguments share the room

    configureSystemLog("100");
    const std::string before = test::ringOf({small("old1")});
    sandbox.write("/var/log/orvasys.log", before);
    // This record needs 24 + 12 + 60 = 96 bytes, which does not fit behind the 16-byte header in a
    // ring of 100. The writer must find that out before it drops old records, as dropping them
    // would not help.
    EXPECT_EQ(ORVALogSet(1, 1, 1, std::string(60, 'a').c_str(), nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), before);
}

TEST_F(EventLogTest, FileIsMode0600AfterEveryWrite) {
    configureSystemLog("65536");
    ASSERT_EQ(ORVALogSet(1, 1, 1, "a", nullptr, nullptr, nullptr), 0);
    const std::string path = sandbox.path("/var/log/orvasys.log");
    // Loosens the mode of an existing log, so the second write shows that the mode is set again
    // and not just given at creation.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(ORVALogSet(1, 1, 1, "b", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(EventLogTest, FailedWriteStepsLeaveTheOldRecordsReadable) {
    // The writer stores the record, syncs it, and then writes the new end into the header. A
    // failure at one of these steps leaves the old end in place, so whatever reached the file
    // behind it is not read as a record. Writing the end first would expose half-written bytes.
    struct Case {
        const char *name;
        io::Op op;
        int nth;
    } cases[] = {
        {"record write", io::Op::Write, 1},
        {"sync before end", io::Op::Sync, 1},
        {"end write", io::Op::Write, 2},
    };
    const std::string before = test::ringOf({small("old1"), small("old2")});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        configureSystemLog("65536");
        sandbox.write("/var/log/orvasys.log", before);
        io::failNth(c.op, c.nth);
        EXPECT_EQ(ORVALogSet(1, 1, 1, "new1", nullptr, nullptr, nullptr), -1);
        // Cleared before the file is read back, so that no fault left over reaches the next round.
        io::clearFaults();
        EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvasys.log"))),
                  (std::vector<std::string>{"old1", "old2"}));
    }
}

TEST_F(EventLogTest, ChangeSizeDropsOldestRecordsUnderTheLock) {
    const std::vector<test::Rec> five = {small("r1-x"), small("r2-x"), small("r3-x"), small("r4-x"),
                                         small("r5-x")};
    // A 16-byte header and five records of 40.
    const std::string flat = test::ringOf(five); // 216 bytes
    // Wrapped: r3 at 136 up to the mark at 176, then r4 and r5 from 16.
    std::string wrapped = test::header(136, 96) + test::encode(five[3]) + test::encode(five[4]) +
                          std::string(40, 'z') + test::encode(five[2]) + std::string(2, '\0');
    // How much goes depends on the file size less the new size, in whole records. From 216 to 140
    // is 76 bytes, so two records go. The wrapped file has 178 bytes: down to 140 is 38, so one
    // goes, and down to 100 is 78, so two go. The oldest is r3, at the back of the file, and
    // dropping continues at 16 once the mark is reached.
    struct Case {
        const char *name;
        std::string content;
        int size;
        std::vector<std::string> kept; // empty: file unchanged
    } cases[] = {
        {"larger than the file", flat, 4096, {}},
        {"same as the file", flat, 216, {}},
        {"two records must go", flat, 140, {"r3-x", "r4-x", "r5-x"}},
        {"wrapped ring continues at its start", wrapped, 140, {"r4-x", "r5-x"}},
        {"wrapped ring loses its two oldest", wrapped, 100, {"r5-x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Written with a wider mode, so the check for 0600 below proves that trimming sets the
        // mode.
        sandbox.write("/var/log/orvasys.log", c.content, 0644);
        EXPECT_EQ(ORVALogChangeSize(c.size, 1), 0);
        std::string file = sandbox.read("/var/log/orvasys.log");
        // A file that already fits is not rewritten, so even its unused bytes stay as they were.
        if (c.kept.empty()) {
            EXPECT_EQ(file, c.content);
            continue;
        }
        EXPECT_LE(file.size(), static_cast<size_t>(c.size));
        auto ring = readRing(file);
        // A trimmed ring is laid out flat: records from 16 up to the end of the file, with no gap
        // and no wrap mark, even if it was wrapped before.
        EXPECT_EQ(ring.start, 16u);
        EXPECT_EQ(ring.end, file.size());
        EXPECT_EQ(firstArgs(ring), c.kept);
        EXPECT_EQ(modeOf(sandbox.path("/var/log/orvasys.log")), 0600u);
        // The directory holds nothing else, so no temporary file of the rewrite is left.
        EXPECT_EQ(sandbox.list("/var/log"), std::vector<std::string>{"orvasys.log"});
    }

    // The trimmed ring goes on taking records.
    configureSystemLog("140");
    // Continues with the ring of the last case, which holds r5 alone.
    ASSERT_EQ(ORVALogSet(1, 1, 1, "r6-x", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvasys.log"))),
              (std::vector<std::string>{"r5-x", "r6-x"}));
}

TEST_F(EventLogTest, ChangeSizeEdges) {
    const std::string flat = test::ringOf({small("r1-x"), small("r2-x"), small("r3-x")});
    // A log that does not exist yet has nothing to trim, so this succeeds and leaves just a note
    // in the syslog.
    EXPECT_EQ(ORVALogChangeSize(60, 1), 0);
    EXPECT_NE(syslog().find("ORVALogChangeSize : logfile /var/log/orvasys.log not existed"),
              std::string::npos);

    sandbox.write("/var/log/orvasys.log", flat);
    // Classes without a file, in or out of range, count as nothing to do here, unlike in
    // ORVALogSetSize, which refuses class 4.
    EXPECT_EQ(ORVALogChangeSize(60, 4), 0);
    EXPECT_EQ(ORVALogChangeSize(60, 9), 0);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), flat);

    io::failNth(io::Op::Rename, 1);
    // The trimmed ring is built in a separate file and renamed over the log. When the rename
    // fails, the log is still the complete old one, and the separate file is removed.
    EXPECT_EQ(ORVALogChangeSize(60, 1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2800);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), flat);
    EXPECT_EQ(sandbox.list("/var/log"), std::vector<std::string>{"orvasys.log"});

    // A file that is no event log has no records to drop: it stays as it is, for the writer to move aside.
    sandbox.write("/var/log/orvasys.log", "not a log at all, and long enough to be trimmed\n");
    EXPECT_EQ(ORVALogChangeSize(44, 1), 0);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), "not a log at all, and long enough to be trimmed\n");
    EXPECT_EQ(sandbox.list("/var/log"), std::vector<std::string>{"orvasys.log"});

    // The management class has its own file.
    sandbox.write("/var/log/orvaman1.log", flat);
    // 136 - 60 = 76 bytes have to go, which takes two records of 40.
    EXPECT_EQ(ORVALogChangeSize(60, 2), 0);
    EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvaman1.log"))), std::vector<std::string>{"r3-x"});
}

TEST_F(EventLogTest, SetSizeStoresTheKeyAndTrims) {
    ASSERT_EQ(ORVALogCreateConf(), 0);
    sandbox.write("/var/log/orvaconn.log", test::ringOf({small("r1-x"), small("r2-x"), small("r3-x")}));
    // Stores the new limit and trims the existing log in the same call: 136 - 100 = 36 bytes, so
    // one record goes.
    ASSERT_EQ(ORVALogSetSize(100, 3), 0);
    std::string expected = kDefaultConf;
    // 29 is the length of the replaced text: 19 for the key, 3 for the tabs and the equals sign, 7
    // for the quoted number. The shorter key further down gives 28.
    expected.replace(expected.find("connlogfilesize_MAX\t=\t\"65536\""), 29,
                     "connlogfilesize_MAX\t=\t\"100\"");
    EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), expected);
    EXPECT_EQ(firstArgs(readRing(sandbox.read("/var/log/orvaconn.log"))),
              (std::vector<std::string>{"r2-x", "r3-x"}));

    // Refused classes leave the configuration as it was, including the size stored for class 3
    // just before.
    for (int logClass : {7, 4, 0}) {
        SCOPED_TRACE(logClass);
        EXPECT_EQ(ORVALogSetSize(4096, logClass), -1);
        EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), expected);
    }

    ::unlink(sandbox.path("/etc/orvalog.conf").c_str());
    // With the configuration gone, the defaults are written first and the key is then changed in
    // them, so the earlier 100 for class 3 is back to 65536.
    ASSERT_EQ(ORVALogSetSize(4096, 2), 0);
    EXPECT_NE(syslog().find("logconf file not exist! created one!"), std::string::npos);
    expected = kDefaultConf;
    expected.replace(expected.find("manlogfilesize_MAX\t=\t\"65536\""), 28,
                     "manlogfilesize_MAX\t=\t\"4096\"");
    EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), expected);
}

TEST_F(EventLogTest, CreateConfWritesTheDefaultsOrFails) {
    // An existing configuration is replaced as a whole; the old size is not merged into the
    // defaults.
    sandbox.write("/etc/orvalog.conf", "syslogfilesize_MAX=1\n");
    ASSERT_EQ(ORVALogCreateConf(), 0);
    EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), kDefaultConf);

    io::failNth(io::Op::Rename, 1);
    sandbox.write("/etc/orvalog.conf", "syslogfilesize_MAX=1\n");
    // The new file takes the old one's place by a rename, so a failure there keeps the previous
    // configuration intact.
    EXPECT_EQ(ORVALogCreateConf(), -1);
    EXPECT_EQ(sandbox.read("/etc/orvalog.conf"), "syslogfilesize_MAX=1\n");

    ::unlink(sandbox.path("/etc/orvalog.conf").c_str());
    ::rmdir(sandbox.path("/etc").c_str());
    // Removing /etc works only while it is empty, so a temporary file left by the failed rename
    // above would keep the directory and let this call succeed.
    EXPECT_EQ(ORVALogCreateConf(), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    // Without a configuration the event cannot be logged either.
    EXPECT_EQ(ORVALogSet(1, 1, 1, "a", nullptr, nullptr, nullptr), -1);
}

TEST_F(EventLogTest, WriteByteReportsFailedWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Returns the number of bytes written. Three bytes fit into the pipe's buffer, so the write
    // cannot block although nobody is reading yet.
    EXPECT_EQ(ORVALogWriteByte(fds[1], "abc", 3), 3);
    // Filled with zeros and one byte longer than the read, so the received bytes form a terminated
    // string.
    char got[4] = {};
    ASSERT_EQ(::read(fds[0], got, 3), 3);
    EXPECT_STREQ(got, "abc");
    ::close(fds[0]);
    ::close(fds[1]);

    // Both ends are closed, so write fails with a bad descriptor. With just the reading end closed
    // the process would get SIGPIPE instead.
    EXPECT_EQ(ORVALogWriteByte(fds[1], "abc", 3), -1);
    EXPECT_NE(syslog().find("ORVALogWriteByte(): write() error!, input count is [3]"), std::string::npos);
    // A negative count is refused as a bad argument; converted to the unsigned size that write
    // takes, it would become a huge length.
    EXPECT_EQ(ORVALogWriteByte(1, "abc", -1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(EventLogTest, DebugWriteAppendsToWastingInTheCurrentDirectory) {
    // The function writes relative to the current directory, which is shared by the whole process,
    // so it is saved here and restored before the results are checked.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(sandbox.root().c_str()), 0);
    EXPECT_EQ(ORVALogDebugWrite(5), 0);
    EXPECT_EQ(ORVALogDebugWrite(-7), 0);
    sandbox.mkdir("/ro");
    ::chmod(sandbox.path("/ro").c_str(), 0500);
    // A value the function is not expected to return, so that a chdir that failed can be told
    // apart from a call that ran.
    int inReadOnly = -2;
    if (::chdir(sandbox.path("/ro").c_str()) == 0) inReadOnly = ORVALogDebugWrite(1);
    ASSERT_EQ(::chdir(cwd), 0);
    // One decimal number per line, and the second call added to the file of the first.
    EXPECT_EQ(sandbox.read("/wasting"), "5\n-7\n");
    if (::geteuid() != 0) {
        EXPECT_EQ(inReadOnly, -1); // root writes anywhere
    }
}

} // namespace
} // namespace orva
