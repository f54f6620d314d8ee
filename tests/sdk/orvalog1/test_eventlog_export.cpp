// Reading the event log out: event texts and their placeholders, level names, times, and the export
// of ring files (golden output, wrapped rings, damaged and foreign files, the lock).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"

namespace orva {
namespace {

using test::EventLogTest;

// Both text files are keyed by hex ids grouped in sections: id 11B00002 is looked up under
// [11B00000], and a level name under 11000000 plus the level, with 11000000 itself as the name for
// levels outside 1 to 3. Two entries are there for their form: 11B00003 has quotes that must not
// reach the result, and 11B00004 has no text and must count as missing.
const char kEnglish[] = "[11000000]\n"
                        "11000000=Other\n"
                        "11000001=Information\n"
                        "11000002=Warning\n"
                        "11000003=Error\n"
                        "[11B00000]\n"
                        "11B00002=Service @1 stopped by @2\n"
                        "11B00003=\"Disk @1 is full\"\n"
                        "11B00004=\n"
                        "[11800000]\n"
                        "11800602=Update @1 @2 @3 @4\n";
// Deliberately incomplete: with no entry for 11000002 or 11B00003, a test can tell a key missing
// from an existing file apart from a missing file, and can see that a text really came from the
// English file.
const char kGerman[] = "[11000000]\n"
                       "11000001=Informationsmeldung\n"
                       "[11B00000]\n"
                       "11B00002=Dienst @1 von @2 gestoppt\n";

// The text files lie at the sandbox's own paths, so a test can replace or omit a language without
// touching the machine's files.
class EventExportTest : public EventLogTest {
  protected:
    // Both languages are written before a test body runs. A test that needs other texts overwrites
    // the file before its first lookup, or relies on an export dropping what was cached.
    void SetUp() override {
        EventLogTest::SetUp();
        sandbox.write("/usr/orva/orvasdk/texts/enu/events", kEnglish);
        sandbox.write("/usr/orva/orvasdk/texts/ger/events", kGerman);
    }
    // The real path behind the sandbox name, because ORVALogExport takes the output path as given
    // while sandbox.read and sandbox.write take the name inside the sandbox. The initializer can
    // use sandbox since base members are constructed first.
    const std::string out = sandbox.path("/tmp/export.txt");

    // Turns the C result into a value that can be compared: a null pointer becomes "<null>", and a
    // real text is copied before its buffer is freed, as the caller owns it.
    std::string text(unsigned id, const char *language, const char *a1, const char *a2 = nullptr,
                     const char *a3 = nullptr, const char *a4 = nullptr) {
        char *t = ORVALogEventText(id, language, a1, a2, a3, a4);
        // Building a std::string from a null pointer is undefined, so this test has to come before
        // the copy.
        if (t == nullptr) return "<null>";
        std::string s = t;
        std::free(t);
        return s;
    }
};

// Program and user keep the defaults of Rec, which is why the expected export lines below carry
// "updater" and "admin" without setting them.
test::Rec rec(int level, uint32_t time, uint32_t id, std::array<std::string, 4> args) {
    test::Rec r;
    r.level = level;
    r.time = time;
    r.id = id;
    r.args = std::move(args);
    return r;
}

// Null and empty arguments leave their placeholder standing, while a single space fills it.
// Inserted text is not scanned again: with "@2" and "x" the result is "Service @2 stopped by x",
// whereas replacing one argument after the other in the growing string would put x into the
// inserted "@2" and leave the real placeholder behind.
TEST_F(EventExportTest, EventTextPutsEachArgumentIntoItsFirstPlaceholderOnce) {
    struct Case {
        const char *a1, *a2, *a3, *a4;
        const char *expected;
    } cases[] = {
        {"ftp", "admin", "", nullptr, "Service ftp stopped by admin"},
        {nullptr, nullptr, nullptr, nullptr, "Service @1 stopped by @2"},
        {"@2", "x", nullptr, nullptr, "Service @2 stopped by x"},
        {"a@", "b", nullptr, nullptr, "Service a@ stopped by b"},
        {" ", "u", nullptr, nullptr, "Service   stopped by u"},
        {"", "admin", nullptr, nullptr, "Service @1 stopped by admin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(text(0x11B00002, "enu", c.a1, c.a2, c.a3, c.a4), c.expected);
    }
    // Of the two files written by SetUp, only the English one has 11B00003, so this also shows
    // that a null language reads enu. The quotes around the stored text are gone.
    EXPECT_EQ(text(0x11B00003, nullptr, "sda"), "Disk sda is full");
    // Here the arguments are themselves placeholders, in reverse order, so a second pass over
    // inserted text would change the line.
    EXPECT_EQ(text(0x11800602, "enu", "@4", "@3", "@2", "@1"), "Update @4 @3 @2 @1");
    // Languages do not share cached texts.
    EXPECT_EQ(text(0x11B00002, "ger", "ftp", "admin"), "Dienst ftp von admin gestoppt");
}

// A text can be missing at four depths: the key, its value, its section, and the language file.
// The caller gets null in each case, and the syslog tells which key or section was looked for.
TEST_F(EventExportTest, EventTextReportsWhatIsMissing) {
    EXPECT_EQ(text(0x11B00099, "enu", "x"), "<null>");
    // The repeated call must be answered from the remembered miss; a new search of the file would
    // log the "not found" line again and break the count of one.
    EXPECT_EQ(text(0x11B00099, "enu", "x"), "<null>");
    EXPECT_EQ(count(syslog(), "event 11B00099 not found in 11B00000"), 1u);
    EXPECT_EQ(text(0x11B00004, "enu", "x"), "<null>"); // an empty text is no text
    EXPECT_EQ(text(0x12300001, "enu", "x"), "<null>");
    EXPECT_NE(syslog().find("section 12300000 not found in /usr/orva/orvasdk/texts/enu/events"),
              std::string::npos);
    EXPECT_EQ(text(0x11B00002, "jpn", "x"), "<null>");
    // The language becomes a directory name in the path of the text file, so empty names, dots and
    // slashes are refused with 0x0D00 before they can lead to another directory. "jpn" above is a
    // valid name that merely has no file.
    for (const char *language : {"../enu", "..", "", "enu/x"}) {
        SCOPED_TRACE(language);
        // Cleared in each round, so that the code read below was set by this call and not left
        // over from the previous language.
        OLIBErrSet(0);
        EXPECT_EQ(text(0x11B00002, language, "x"), "<null>");
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
}

// Two fallbacks must be kept apart: a level outside 1 to 3 gets the text of 11000000, here
// "Other", while a level whose entry cannot be found gets "Unknown". German level 2 shows the
// second, since that file exists but lacks 11000002. The long name checks that nothing is cut to a
// column width.
TEST_F(EventExportTest, LevelNamesAndTimes) {
    sandbox.write("/usr/orva/orvasdk/texts/lng/events",
                  "[11000000]\n11000001=A level name longer than twelve\n");
    struct Case {
        int level;
        const char *language;
        const char *name;
    } cases[] = {
        {1, "enu", "Information"},
        {2, "enu", "Warning"},
        {3, "enu", "Error"},
        {9, "enu", "Other"},
        {-1, nullptr, "Other"},
        {2, "ger", "Unknown"},
        {1, "ger", "Informationsmeldung"},
        {1, "lng", "A level name longer than twelve"},
        {1, "jpn", "Unknown"},
        {1, "../enu", "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_STREQ(ORVALogLevelName(c.level, c.language), c.name);
    }
    // The expected strings are in UTC, so the result must not shift with the time zone of the
    // machine.
    EXPECT_STREQ(ORVALogTimeText(0), "1970/01/01 00:00:00");
    EXPECT_STREQ(ORVALogTimeText(1700000000), "2023/11/14 22:13:20");
    // 0x80000000 is one second past the largest signed 32-bit time, 03:14:07 on that day. The
    // unsigned literal keeps the value positive when it is widened; a signed 32-bit step would
    // give a date in 1901.
    EXPECT_STREQ(ORVALogTimeText(static_cast<time_t>(0x80000000u)), "2038/01/19 03:14:08");
}

TEST_F(EventExportTest, ExportWritesOneLinePerRecordInRingOrder) {
    // Wrapped: two records from start up to the wrap mark, then two from 16. One is stamped past
    // 2038, which a 32-bit time would turn into 1901.
    std::string head = test::encode(rec(3, 0x80000000u, 0x11B00003, {"sdb", "", "", ""})) +
                       test::encode(rec(9, 1700000120, 0x11B00099, {"gone", "", "", ""}));
    // These are the two oldest records although they lie further back in the file, so the export
    // has to print them before those in head.
    std::string tail = test::encode(rec(1, 1700000000, 0x11B00002, {"ftp", "admin", "", ""})) +
                       test::encode(rec(2, 1700000030, 0x11B00002, {"a\tb", "c\nd", "", ""}));
    // With records of 39 and 40 bytes, head ends at 95, which is the stored end, and start is 95 +
    // 30 = 125. The 30 filler bytes are the free gap, and reading into them would produce a broken
    // record.
    const uint32_t start = static_cast<uint32_t>(16 + head.size() + 30);
    std::string file = test::header(start, static_cast<uint32_t>(16 + head.size())) + head +
                       std::string(30, 'z') + tail + std::string(2, '\0') + "stale bytes past the mark";
    sandbox.write("/var/log/orvasys.log", file);
    sandbox.write("/var/log/orvasys.log.unused", ""); // nothing else is read

    ASSERT_EQ(ORVALogExport(1, out.c_str(), "enu"), 0);
    // Six tab-separated fields: level number, level name, time, program, user and text. The tab
    // and the line break inside the arguments of the second record come out as spaces, as they
    // would otherwise split the line into extra fields or rows. A record without a text still gets
    // its line, with the id and the four arguments in brackets.
    EXPECT_EQ(sandbox.read("/tmp/export.txt"),
              "1\tInformation\t2023/11/14 22:13:20\tupdater\tadmin\tService ftp stopped by admin\n"
              "2\tWarning\t2023/11/14 22:13:50\tupdater\tadmin\tService a b stopped by c d\n"
              "3\tError\t2038/01/19 03:14:08\tupdater\tadmin\tDisk sdb is full\n"
              "9\tOther\t2023/11/14 22:15:20\tupdater\tadmin\tevent 11B00099 [gone] [] [] []\n");
    EXPECT_NE(syslog().find(
                  "Can not get the log szEvent id = 11B00099, szLang = enu, szArg1 = [gone], szArg2 = [], "
                  "szArg3 = [], szArg4 = [], szSource = updater"),
              std::string::npos);
    EXPECT_EQ(sandbox.read("/var/log/orvasys.log"), file); // a sound log is only read

    // The event that is missing is searched for once; each of its records is reported, and kept.
    std::string twice =
        test::ringOf({rec(1, 0, 0x11B00099, {"1", "", "", ""}), rec(1, 0, 0x11B00099, {"2", " ", "", "x"})});
    // The second record has a blank and an empty argument side by side, so the brackets must show
    // [ ] and [] as different values.
    sandbox.write("/var/log/orvaman1.log", twice);
    ::unlink(sandbox.path("/.platform/syslog").c_str());
    ASSERT_EQ(ORVALogExport(2, out.c_str(), nullptr), 0);
    EXPECT_EQ(sandbox.read("/tmp/export.txt"),
              "1\tInformation\t1970/01/01 00:00:00\tupdater\tadmin\tevent 11B00099 [1] [] [] []\n"
              "1\tInformation\t1970/01/01 00:00:00\tupdater\tadmin\tevent 11B00099 [2] [ ] [] [x]\n");
    // The syslog was removed before this export, so the counts belong to it alone: two records
    // with the same id cause one search but two reports.
    EXPECT_EQ(count(syslog(), "event 11B00099 not found in 11B00000"), 1u);
    EXPECT_EQ(count(syslog(), "Can not get the log szEvent id = 11B00099"), 2u);
}

// Every event id the public header names ("#define ORVA_EVENT_<NAME> 0x<id>").
std::vector<uint32_t> eventIdsOfTheHeader() {
    // The ids come from the source tree, so a newly defined event is covered without editing this
    // test. If the header cannot be opened the list stays empty, which the caller catches with its
    // size check.
    std::ifstream in(ORVA_SOURCE_DIR "/include/orva/eventlog.h");
    std::vector<uint32_t> ids;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        // Matches only defines with single spaces and eight uppercase hex digits; a define laid
        // out differently is skipped without notice. The capture leaves out the 0x prefix, and
        // stoul reads it in base 16.
        if (std::regex_search(line, match, std::regex(R"(^#define ORVA_EVENT_\w+ 0x([0-9A-F]{8})\b)")))
            ids.push_back(static_cast<uint32_t>(std::stoul(match[1], nullptr, 16)));
    }
    return ids;
}

// Guards the agreement between header and shipped texts: an id without a text shows up as the
// "event ..." fallback, and a text with a placeholder beyond the four arguments leaves an @ in the
// line.
TEST_F(EventExportTest, EveryRecordGetsItsLineWithTheShippedTextsAndWithoutAny) {
    std::ifstream shipped(ORVA_SOURCE_DIR "/data/texts/enu/events");
    // Replaces the short fixture texts. If the shipped file could not be read, the content would
    // be empty and the checks below would fail on the fallback form.
    sandbox.write("/usr/orva/orvasdk/texts/enu/events",
                  std::string(std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()));
    const std::vector<uint32_t> ids = eventIdsOfTheHeader();
    // Without this floor a header that no longer matches the pattern would give an empty list, and
    // the loop below would pass without testing anything.
    ASSERT_GT(ids.size(), 80u);
    std::vector<test::Rec> records;
    for (uint32_t id : ids)
        records.push_back(rec(1, 0, id, {"a1", "a2", "a3", "a4"}));
    sandbox.write("/var/log/orvasys.log", test::ringOf(records));

    ASSERT_EQ(ORVALogExport(1, out.c_str(), "enu"), 0);
    std::vector<std::string> lines = test::splitLines(sandbox.read("/tmp/export.txt"));
    ASSERT_EQ(lines.size(), ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // rfind with position 0 can match only at the beginning, so this is a prefix test that
        // does not search the rest of the line.
        EXPECT_EQ(lines[i].rfind("1\tInformation\t1970/01/01 00:00:00\tupdater\tadmin\t", 0), 0u);
        EXPECT_EQ(lines[i].find("\tevent "), std::string::npos) << std::hex << ids[i];
        EXPECT_EQ(lines[i].find('@'), std::string::npos); // every placeholder has its argument
    }

    // A language without texts loses no record either.
    ASSERT_EQ(ORVALogExport(1, out.c_str(), "jpn"), 0);
    lines = test::splitLines(sandbox.read("/tmp/export.txt"));
    ASSERT_EQ(lines.size(), ids.size());
    // Eight hex digits and the terminating zero fit well within 16 bytes.
    char id[16];
    std::snprintf(id, sizeof id, "%X", ids.front());
    EXPECT_EQ(lines.front(), std::string("1\tUnknown\t1970/01/01 00:00:00\tupdater\tadmin\tevent ") + id +
                                 " [a1] [a2] [a3] [a4]");
}

// Joins writer and reader with no hand-built bytes between them, so a format change made on one
// side alone is caught here.
TEST_F(EventExportTest, ExportReadsWhatTheWriterWrote) {
    ASSERT_EQ(ORVALogCreateConf(), 0);
    ASSERT_EQ(ORVALogSetSize(200, 6), 0);
    // Each record takes 44 bytes: 24 fixed, 12 for program and user, and 8 for the arguments. Five
    // of them plus the 16-byte header need 236 bytes, more than the 200 allowed, so the ring must
    // drop records.
    for (const char *service : {"ftp", "smb", "nfs", "afp", "www"})
        ASSERT_EQ(ORVALogSet(6, 1, 0x11B00002, service, "admin", nullptr, nullptr), 0);
    ASSERT_EQ(ORVALogExport(6, out.c_str(), "ger"), 0);
    std::vector<std::string> lines = test::splitLines(sandbox.read("/tmp/export.txt"));
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.size(), 5u); // the ring of 200 bytes no longer holds the oldest
    EXPECT_NE(lines.back().find("\tupdater\tadmin\tDienst www von admin gestoppt"), std::string::npos);
    EXPECT_EQ(lines.back().rfind("1\tInformationsmeldung\t", 0), 0u);
}

// Besides the -1 and the error code, the cases fix what happens to a previous export and that the
// log file keeps its bytes.
TEST_F(EventExportTest, ExportFailuresLeaveTheOutputAlone) {
    const std::string one = test::encode(rec(1, 0, 0x11B00003, {"sda", "", "", ""}));
    struct Case {
        const char *name;
        int logClass;
        const char *log; // nullptr: no log file
        std::string content;
        int code;
        const char *message;
        // True where the export still ends with an empty output file although it returns -1. When
        // the log is absent or its start offset lies outside the file, the previous export is
        // kept.
        bool emptyOutput;
    } cases[] = {
        {"missing log", 1, nullptr, "", 0x0700, "Orvandel log file /var/log/orvasys.log not exist", false},
        {"class without a file", 4, nullptr, "", 0x0700, "Orvandel log file  not exist", false},
        // A file that is no event log holds no records; a reader never moves it.
        {"foreign file", 1, "/var/log/orvasys.log", "just some text, not a log\n", 0x0A00, "Log format error",
         true},
        {"two bytes", 1, "/var/log/orvasys.log", "OR", 0x0A00, "Log format error", true},
        {"start past the file", 1, "/var/log/orvasys.log", test::header(900, 16) + one, 0x0A00,
         "Log format error", false},
        {"no records", 1, "/var/log/orvasys.log", test::header(16, 16), 0x0A00, "", true},
        {"zero length at start", 3, "/var/log/orvaconn.log", test::header(16, 56) + std::string(40, '\0'),
         0x0A00, "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/tmp/export.txt", "previous export\n");
        if (c.log != nullptr) sandbox.write(c.log, c.content);
        // Reset after the sandbox files are written, so the code checked below comes from the
        // export.
        OLIBErrSet(0);
        EXPECT_EQ(ORVALogExport(c.logClass, out.c_str(), "enu"), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_NE(syslog().find(c.message), std::string::npos);
        EXPECT_EQ(sandbox.read("/tmp/export.txt"), c.emptyOutput ? "" : "previous export\n");
        // The log must be byte for byte as before, and is then removed so that the next case
        // starts from an empty place.
        if (c.log != nullptr) {
            EXPECT_EQ(sandbox.read(c.log), c.content);
            ::unlink(sandbox.path(c.log).c_str());
        }
    }
    // The log is valid here, so the failure can only come from the language name.
    sandbox.write("/var/log/orvasys.log", test::ringOf({rec(1, 0, 0x11B00003, {"sda", "", "", ""})}));
    EXPECT_EQ(ORVALogExport(1, out.c_str(), "../../etc"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(EventExportTest, ExportWaitsForTheLockAndGivesUp) {
    sandbox.write("/var/log/orvasys.log", test::ringOf({rec(1, 0, 0x11B00003, {"sda", "", "", ""})}));
    // flock belongs to the open file description, so a second open of the same file conflicts even
    // within one process. A read-only descriptor is enough to take the exclusive lock.
    int holder = ::open(sandbox.path("/var/log/orvasys.log").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(ORVALogExport(1, out.c_str(), "enu"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0400);
    EXPECT_NE(syslog().find("log file lock failed"), std::string::npos);
    // No output file exists yet, which shows that the lock is taken before the output is created;
    // a busy log does not cost the caller an earlier export.
    EXPECT_FALSE(sandbox.exists("/tmp/export.txt"));
    ::close(holder);
    // Closing the holder's descriptor released the lock, so the same call now succeeds.
    EXPECT_EQ(ORVALogExport(1, out.c_str(), "enu"), 0);
    EXPECT_EQ(sandbox.read("/tmp/export.txt"),
              "1\tInformation\t1970/01/01 00:00:00\tupdater\tadmin\tDisk sda is full\n");
}

TEST_F(EventExportTest, ExportStopsAtDamageAndTheWriterContinuesThere) {
    const std::string r1 = test::encode(rec(1, 0, 0x11B00003, {"sda", "", "", ""}));
    const std::string r2 = test::encode(rec(1, 0, 0x11B00003, {"sdb", "", "", ""}));
    std::string strings = r2;
    // The strings begin at byte 24, and byte 23 is the low byte of the last argument length. The
    // record's own length stays right, so the reader can step over this record and go on.
    strings[23] = 100; // argument 4 claims 100 bytes the record does not have
    // 16 + 39 + 39 = 94, the offset just behind the second record.
    const uint32_t afterTwo = static_cast<uint32_t>(16 + r1.size() + r2.size());
    // Damage to a record length ends the reading, as the place of the next record is then unknown,
    // and the stored end is moved back to the last good record. In "record crossing the end" the
    // end is 84 while the second record runs from 55 to 94, so 55 is stored. Bad string lengths
    // inside a sound record cost that record alone, and the end stays at 94.
    struct Case {
        const char *name;
        std::string content;
        std::vector<std::string> disks;
        uint32_t end; // the end stored afterwards
    } cases[] = {
        {"length below 2",
         test::header(16, afterTwo + 40) + r1 + r2 + std::string("\0\x01", 2) + std::string(38, 'q'),
         {"sda", "sdb"},
         afterTwo},
        {"record crossing the end",
         test::header(16, afterTwo - 10) + r1 + r2,
         {"sda"},
         static_cast<uint32_t>(16 + r1.size())},
        {"zero length before the end",
         test::header(16, afterTwo + 40) + r1 + r2 + std::string(40, '\0'),
         {"sda", "sdb"},
         afterTwo},
        {"strings longer than the record are skipped",
         test::header(16, afterTwo) + r1 + strings,
         {"sda"},
         afterTwo},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write("/var/log/orvasys.log", c.content);
        // The call succeeds in spite of the damage because at least one record could be exported.
        ASSERT_EQ(ORVALogExport(1, out.c_str(), "enu"), 0);
        std::string expected;
        for (const auto &disk : c.disks)
            expected += "1\tInformation\t1970/01/01 00:00:00\tupdater\tadmin\tDisk " + disk + " is full\n";
        EXPECT_EQ(sandbox.read("/tmp/export.txt"), expected);
        EXPECT_EQ(test::readRing(sandbox.read("/var/log/orvasys.log")).end, c.end);
    }
    EXPECT_NE(syslog().find("Log format error line"), std::string::npos);

    // After the repair the next event follows the last readable record.
    configureSystemLog("65536");
    sandbox.write("/var/log/orvasys.log", test::header(16, afterTwo + 40) + r1 + r2 +
                                              std::string("\0\x01", 2) + std::string(38, 'q'));
    ASSERT_EQ(ORVALogExport(1, out.c_str(), "enu"), 0);
    // The event must land at 94, where the export put the end. Written at the old end of 134 it
    // would lie behind the damaged bytes, and a reader would stop before reaching it.
    ASSERT_EQ(ORVALogSet(1, 1, 0x11B00003, "sdc", nullptr, nullptr, nullptr), 0);
    auto ring = test::readRing(sandbox.read("/var/log/orvasys.log"));
    ASSERT_EQ(ring.records.size(), 3u);
    EXPECT_EQ(test::argsOf(ring.records[2])[0], "sdc");
}

TEST_F(EventExportTest, ExportDropsTheTextCacheAndDefaultsToOutputHere) {
    sandbox.write("/var/log/orvasys.log", test::ringOf({rec(1, 0, 0x11B00003, {"sda", "", "", ""})}));
    ASSERT_EQ(ORVALogExport(1, out.c_str(), "enu"), 0);
    // Changed between two exports in the same process: a text kept from the first one would still
    // say "Disk sda is full". This file has no level names, hence "Unknown" in the second line.
    sandbox.write("/usr/orva/orvasdk/texts/enu/events", "[11B00000]\n11B00003=Volume @1 full\n");
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(sandbox.path("/tmp").c_str()), 0);
    // A null path writes to "output" in the current directory. The result is kept and checked
    // later, so that a failure cannot leave the process in the sandbox directory for the tests
    // that follow.
    int result = ORVALogExport(1, nullptr, nullptr);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(sandbox.read("/tmp/output"),
              "1\tUnknown\t1970/01/01 00:00:00\tupdater\tadmin\tVolume sda full\n");
}

} // namespace
} // namespace orva
