// The network-backup tasks: listing them, reading one into a packed record, packing one from its
// parameter text, creating and updating them with their crontab lines (golden files), names that
// could run a command, and moving a task to a new name.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/netbkp.h>
#include <orva/strhash.h>
#include <orva/sys.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "eventlog_support.h"
#include "netbkp_support.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::test {
namespace {

// Put into the library's error slot before a call, so that a code left by an earlier call can't
// pass for the one under test. Rows that expect this value back show that the call didn't touch
// the slot.
constexpr int kSentinel = 0x7700;
// A list buffer begins with an array of pointers, so each name costs one pointer besides its text
// and NUL.
const size_t kSlot = sizeof(char *);

TEST_F(NetBkpTest, EnumListsTheTasksInFileOrder) {
    struct Case {
        const char *conf;
        std::vector<std::string> names;
    };
    // The last row holds names that a careless reader would change: "a b" keeps its blank, "b" and
    // "B" are two tasks, and the result follows the file instead of the alphabet.
    const std::vector<Case> cases = {
        {"", {}},
        {"# no task yet\n", {}},
        {kTwoTasks, {"music", "photo"}},
        {"[b]\n[a b]\n\tssh=\"0\"\n[B]\n", {"b", "a b", "B"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.conf);
        sandbox.write(SZF_NETBKP_CONF, c.conf);
        // The first slot is for the NULL that ends the list, so even an empty file needs one
        // pointer. With 8-byte pointers, "music" and "photo" need 8 + 2 * (8 + 5 + 1) = 36 bytes.
        size_t expected = kSlot;
        for (const std::string &name : c.names)
            expected += kSlot + name.size() + 1;
        // Starts at a value no list can need, so a query that forgets to store the size fails the
        // next check.
        int needed = -1;
        EXPECT_EQ(ORVANetBackupEnum(nullptr, 0, &needed), 0);
        EXPECT_EQ(needed, static_cast<int>(expected));

        // Filled with a pointer that is not NULL, so the ending NULL is found below only if the
        // call wrote it. A vector of pointers also gives the slots their alignment.
        std::vector<char *> buffer(64, reinterpret_cast<char *>(1));
        // The size from the query must be enough to the byte. It is passed by value as well as by
        // address, so storing the new size can't change the limit of this call.
        ASSERT_EQ(ORVANetBackupEnum(buffer.data(), needed, &needed), static_cast<int>(c.names.size()));
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_STREQ(buffer[i], c.names[i].c_str());
        EXPECT_EQ(buffer[c.names.size()], nullptr);

        if (needed > static_cast<int>(kSlot)) {
            std::vector<char *> small(64, reinterpret_cast<char *>(1));
            OLIBErrSet(kSentinel);
            // One byte short is refused as a whole: no pointer is stored, not even those that
            // would have fitted.
            EXPECT_EQ(ORVANetBackupEnum(small.data(), needed - 1, &needed), -1);
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
            EXPECT_EQ(small[0], reinterpret_cast<char *>(1)) << "a buffer too small stays as it was";
        }
    }
}

TEST_F(NetBkpTest, EnumRefusesBadArgumentsAndAMissingFile) {
    char *buffer[8];
    int needed = 0;
    struct Case {
        char **buffer;
        int size;
        int *needed;
    };
    // Buffer and size must agree. NULL with size 0 is the size query, so NULL with 8 bytes, or a
    // buffer with zero or a negative size, is an error, and the needed size must have somewhere to
    // go.
    const std::vector<Case> cases = {
        {buffer, sizeof buffer, nullptr}, {nullptr, 8, &needed}, {buffer, 0, &needed}, {buffer, -4, &needed}};
    for (const Case &c : cases) {
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupEnum(c.buffer, c.size, c.needed), -1) << c.size;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.size;
    }
    ::unlink(sandbox.path(SZF_NETBKP_CONF).c_str());
    // A missing file is an error even for the size query, while the empty file of the test before
    // gives 0 tasks. Callers can tell the two apart by the open error.
    EXPECT_EQ(ORVANetBackupEnum(nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_NE(syslog().find("ORVANetBackupEnum OLIBFileEnumSection(SZF_NETBKP_CONF) failed!"),
              std::string::npos);
}

// The call fills a hash from section name to the value of one key, so one pass over the file
// answers the same question for all tasks.
TEST_F(NetBkpTest, EnumByKeyTakesTheFirstPairOfTheKeyInEachSection) {
    // Beyond the marked lines, the text checks the parsing of a pair: blanks around the equals
    // sign are dropped, a value may stand without quotes, and a pair behind # doesn't count, so
    // "video" gets its 1 from the later line.
    const std::string conf = "ssh=\"1\"\n" // before any section: nobody's
                             "[music]\n"
                             "\tbkp_server=\"ssh=2\"\n" // holds the text, is no pair of the key
                             "\tssh =  \"0\"\n"
                             "\tssh=\"1\"\n" // later pairs of a section are passed over
                             "[photo]\n"
                             "\tbkp_ip=\"10.0.0.1\"\n"
                             "[video]\n"
                             "#ssh=\"1\"\n"
                             "\tssh=1\n"
                             "[photo]\n" // a second section of a name replaces the value
                             "\tssh=\"1\"\n";
    sandbox.write(SZF_NETBKP_CONF, conf);
    POLIBSZHASH hash = PshOLIBSzHashAlloc(0);
    ASSERT_NE(hash, nullptr);
    // An entry from before the call shows that the hash is added to and not cleared first.
    ASSERT_GE(OLIBSzHashSetValue(&hash, "kept", "x"), 0);
    // The result counts the sections read, not the entries stored: music, photo, video and photo
    // again make 4, though they fill only three names.
    EXPECT_EQ(ORVANetBackupEnumByKey(SZF_NETBKP_CONF, "ssh", &hash), 4);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "music"), "0");
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "photo"), "1");
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "video"), "1");
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "kept"), "x");

    // The second [photo] has no bkp_ip, so it leaves the address of the first in place. Only a
    // section that holds the key replaces a value, here the "1" stored by the call before.
    EXPECT_EQ(ORVANetBackupEnumByKey(SZF_NETBKP_CONF, "bkp_ip", &hash), 4);
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "photo"), "10.0.0.1");
    // A key found nowhere still gives 4, so a caller can't take the result as a sign that a value
    // was stored.
    EXPECT_EQ(ORVANetBackupEnumByKey(SZF_NETBKP_CONF, "nosuchkey", &hash), 4);

    OLIBErrSet(kSentinel);
    EXPECT_EQ(ORVANetBackupEnumByKey("/etc/missing.conf", "ssh", &hash), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    // A valid address that holds a NULL hash is refused just as a NULL address is: the caller has
    // to allocate the hash first.
    POLIBSZHASH none = nullptr;
    // The casts give all four tuples one type. Without them a bare nullptr would have its own
    // type, and the braced list could not be deduced for the loop.
    for (auto [path, key, table] : {std::tuple{(const char *)nullptr, "ssh", &hash},
                                    std::tuple{SZF_NETBKP_CONF, (const char *)nullptr, &hash},
                                    std::tuple{SZF_NETBKP_CONF, "ssh", (POLIBSZHASH *)nullptr},
                                    std::tuple{SZF_NETBKP_CONF, "ssh", &none}}) {
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupEnumByKey(path, key, table), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    OLIBSzHashFree(hash);
}

TEST_F(NetBkpTest, GetAnswersTheRecordWithDefaultsForMissingPairs) {
    struct Case {
        const char *conf;
        const char *name;
        TaskView expected;
    };
    // A missing text reads as "" and a missing number as 0. Numbers are taken from their leading
    // digits, so "12abc" gives 12 and "x" gives 0. The [bare] row shows that reading stops at the
    // next header: the ssh pair belongs to [next].
    const std::vector<Case> cases = {
        {kTwoTasks,
         "music",
         {"music", "192.168.1.20", "192.168.1.20", "wulztBCiKx4Fw", "2024/05/01 03:00", 4, 1}},
        {kTwoTasks, "photo", {"photo", "*BACKUPHOST", "", "wug5qyGV85fno", "", 0, 0}},
        {"[only]\n\tbkp_server=\"nas2\"\n", "only", {"only", "nas2", "", "", "", 0, 0}},
        {"[bare]\n[next]\n\tssh=\"1\"\n", "bare", {"bare", "", "", "", "", 0, 0}},
        {"[odd]\n\tlast_bkp_status=\"12abc\"\n\tssh=\"x\"\n", "odd", {"odd", "", "", "", "", 12, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.write(SZF_NETBKP_CONF, c.conf);
        int needed = -1;
        ASSERT_EQ(ORVANetBackupGet(c.name, nullptr, 0, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr), 0);
        const TaskView &e = c.expected;
        // The 5 is one NUL for each text, and an absent text still takes its NUL. For "only" with
        // server "nas2" that is 4 + 4 + 5 = 13 bytes behind the fixed record.
        const size_t texts =
            e.name.size() + e.server->size() + e.ip->size() + e.pass->size() + e.time->size() + 5;
        EXPECT_EQ(needed, static_cast<int>(sizeof(ORVANETBKP) + texts));

        RecordBuffer exact(static_cast<size_t>(needed));
        // Filled with a visible byte, so a text whose NUL was not written would run on into K's
        // and differ from the expected view.
        std::memset(exact.get(), 'K', static_cast<size_t>(needed));
        ASSERT_EQ(ORVANetBackupGet(c.name, exact.get(), needed, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr),
                  1);
        EXPECT_EQ(viewOf(exact.get(), static_cast<size_t>(needed)), e);

        RecordBuffer small(static_cast<size_t>(needed));
        std::memset(small.get(), 'K', static_cast<size_t>(needed));
        OLIBErrSet(kSentinel);
        // With one byte too few the call must fail before it writes, so a caller can keep its old
        // record and try again with a larger buffer.
        EXPECT_EQ(
            ORVANetBackupGet(c.name, small.get(), needed - 1, &needed, NETBKP_OPT_SKIP_SCHEDULE, nullptr),
            -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(small.get()), 8), "KKKKKKKK")
            << "the buffer as it was";
    }
}

TEST_F(NetBkpTest, GetRefusesBadParametersAndMissingTasks) {
    RecordBuffer buffer(256);
    ORVASCHEDULE schedule{};
    int needed = 0;
    struct Case {
        const char *what;
        const char *name;
        PORVANETBKP buffer;
        int size;
        int *needed;
        int option;
        PORVASCHEDULE schedule;
        int code;
    };
    // Option 3 needs no schedule record, option 1 needs one, and 2 is refused even with one. The
    // last two rows pass good arguments, so their error comes from the lookup, which tells "MUSIC"
    // from "music".
    const std::vector<Case> cases = {
        {"no name", nullptr, buffer.get(), 256, &needed, 3, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"empty name", "", buffer.get(), 256, &needed, 3, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"size without buffer", "music", nullptr, 256, &needed, 3, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"buffer without size", "music", buffer.get(), 0, &needed, 3, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"negative size", "music", buffer.get(), -1, &needed, 3, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"no needed", "music", buffer.get(), 256, nullptr, 3, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"setter's option", "music", buffer.get(), 256, &needed, 2, &schedule, OLIB_ERR_BAD_ARGUMENT},
        {"schedule without record", "music", buffer.get(), 256, &needed, 1, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {"no such task", "video", buffer.get(), 256, &needed, 3, nullptr, OLIB_ERR_NO_SUCH_SECTION},
        {"name in other letters", "MUSIC", buffer.get(), 256, &needed, 3, nullptr, OLIB_ERR_NO_SUCH_SECTION},
    };
    for (const Case &c : cases) {
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupGet(c.name, c.buffer, c.size, c.needed, c.option, c.schedule), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.what;
    }
    ::unlink(sandbox.path(SZF_NETBKP_CONF).c_str());
    // Unlike the listing, reading one task doesn't report a missing file as an open error: the
    // caller sees the same code as for an unknown name.
    EXPECT_EQ(ORVANetBackupGet("music", nullptr, 0, &needed, 3, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_SECTION) << "no task file holds no task";
}

TEST_F(NetBkpTest, GetWithTheScheduleReadsTheTaskLine) {
    // The fields are minute, hours, day, month, weekdays, user and command. The task is found by
    // its name at the end of the command.
    sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + "15\t1-22/3\t*\t*\t1,3,5\troot\t"
                                                          "/usr/orva/bin/orvanetbkp -a \"music\"\n");
    RecordBuffer buffer(512);
    int needed = 0;
    ORVASCHEDULE schedule{};
    ASSERT_EQ(ORVANetBackupGet("music", buffer.get(), 512, &needed, NETBKP_OPT_GET_SCHEDULE, &schedule), 1);
    EXPECT_EQ(viewOf(buffer.get(), 512).name, "music");
    EXPECT_EQ(schedule.nMinute, 15);
    EXPECT_EQ(schedule.nFirstHour, 1);
    EXPECT_EQ(schedule.nLastHour, 22);
    EXPECT_EQ(schedule.nInterval, 3);
    // One bit for each weekday, counted from bit 0: days 1, 3 and 5 give 2 + 8 + 32 = 42, which is
    // 0x2A.
    EXPECT_EQ(schedule.nWeekdays, 0x2A);
    // Hours 1 to 22 in steps of 3 are 1, 4, 7, 10, 13, 16, 19 and 22, so eight runs.
    EXPECT_EQ(schedule.nRunsPerDay, 8);

    // A task without a line has no schedule, and the record stays as it was.
    ORVASCHEDULE untouched{};
    // No minute can be 77, so finding it afterwards proves that the call wrote no minute. The
    // result is still 1, so a caller that must know whether a schedule exists has to mark the
    // record beforehand in this way.
    untouched.nMinute = 77;
    ASSERT_EQ(ORVANetBackupGet("photo", buffer.get(), 512, &needed, NETBKP_OPT_GET_SCHEDULE, &untouched), 1);
    EXPECT_EQ(untouched.nMinute, 77);
}

TEST(NetBkpSetParam, PacksTheSevenItems) {
    struct Case {
        const char *text;
        TaskView expected;
        size_t texts; // bytes of the texts, NULL ones counted with their NUL
    };
    // Empty texts become NULL pointers but still use a byte, while an empty name stays "". So
    // "photo:nas2::::0:0" takes 6 + 5 + 3 bytes, and six bare colons take 5. Items after the
    // seventh are ignored, and numbers take leading digits after blanks: " 12x" gives 12, an empty
    // item 0.
    const std::vector<Case> cases = {
        {"music:192.168.1.20:192.168.1.20:wulztBCiKx4Fw:2024/05/01:4:1",
         {"music", "192.168.1.20", "192.168.1.20", "wulztBCiKx4Fw", "2024/05/01", 4, 1},
         6 + 13 + 13 + 14 + 11},
        {"photo:nas2::::0:0", {"photo", "nas2", std::nullopt, std::nullopt, std::nullopt, 0, 0}, 6 + 5 + 3},
        {"::::::", {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0}, 5},
        {"a:b:c:d:e:-3:7:extra:items", {"a", "b", "c", "d", "e", -3, 7}, 10},
        {"a:b:c:d:e: 12x:", {"a", "b", "c", "d", "e", 12, 0}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int size = 0;
        // A NULL buffer is the size query only while the size passed in is 0. The size goes both
        // in and out through one pointer, unlike the separate arguments of the getter.
        ASSERT_EQ(ORVANetBackupSetParam(c.text, nullptr, &size), 0);
        EXPECT_EQ(size, static_cast<int>(sizeof(ORVANETBKP) + c.texts));
        RecordBuffer buffer(static_cast<size_t>(size));
        // A copy goes in, so the check below can tell whether the packing call wrote to the size.
        int exact = size;
        ASSERT_EQ(ORVANetBackupSetParam(c.text, buffer.get(), &exact), 1);
        EXPECT_EQ(exact, size) << "stored only for the size query";
        EXPECT_EQ(viewOf(buffer.get(), static_cast<size_t>(size)), c.expected);

        RecordBuffer small(static_cast<size_t>(size));
        std::memset(small.get(), 'K', static_cast<size_t>(size));
        int tooSmall = size - 1;
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupSetParam(c.text, small.get(), &tooSmall), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(small.get()), 8), "KKKKKKKK");
    }
}

TEST(NetBkpSetParam, RefusesShortTextsAndBadBuffers) {
    RecordBuffer buffer(256);
    int size = 256, zero = 0, negative = -1;
    struct Case {
        const char *text;
        PORVANETBKP buffer;
        int *size;
    };
    // The first text has six items, one too few; the rows with a full text isolate the faults of
    // buffer and size. A NULL buffer with a size of 256 is not taken for a size query.
    const std::vector<Case> cases = {
        {"a:b:c:d:e:0", buffer.get(), &size},
        {"", buffer.get(), &size},
        {nullptr, buffer.get(), &size},
        {"a:b:c:d:e:0:0", nullptr, &size},
        {"a:b:c:d:e:0:0", buffer.get(), nullptr},
        {"a:b:c:d:e:0:0", buffer.get(), &zero},
        {"a:b:c:d:e:0:0", buffer.get(), &negative},
    };
    for (const Case &c : cases) {
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupSetParam(c.text, c.buffer, c.size), -1) << (c.text ? c.text : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
}

// A record the setter takes, built from its parameter text.
struct Param {
    // The record's texts lie in the same buffer behind it, so what get() returns is good only
    // while this object lives. As a temporary in a call's arguments it lasts until that call is
    // over. EXPECT is used because a gtest ASSERT can't return from a constructor.
    explicit Param(const std::string &text) : buffer(1024) {
        int size = 1024;
        EXPECT_EQ(ORVANetBackupSetParam(text.c_str(), buffer.get(), &size), 1) << text;
    }
    PORVANETBKP get() { return buffer.get(); }
    RecordBuffer buffer;
};

// A task section as the setter writes it, its pairs in the order of the section writer's hash.
std::string written(const std::string &name, const std::string &server, const std::string &ip,
                    const std::string &pass, const std::string &time, const std::string &status,
                    const std::string &ssh, const std::string &more = "") {
    return "[" + name + "]\n" + more + "\tlast_bkp_time=\"" + time + "\"\n\tlast_bkp_status=\"" + status +
           "\"\n\tssh=\"" + ssh + "\"\n\tserver_pass=\"" + pass + "\"\n\tbkp_ip=\"" + ip +
           "\"\n\tbkp_server=\"" + server + "\"\n";
}

TEST_F(NetBkpTest, SetWritesTheTaskSectionGolden) {
    struct Case {
        const char *what;
        const char *before; // nullptr: no task file
        const char *oldName;
        std::string param;
        int result;
        int code;
        std::string after;
    };
    const std::string newTask = written("video", "10.0.0.9", "10.0.0.9", "hash", "", "0", "1");
    // The tail of the file from the second header on. After a rewrite of "music" it must follow
    // byte for byte, which works because [photo] is the last section.
    const std::string photo(std::strstr(kTwoTasks, "[photo]"));
    // A new task starts without a last run even if its record has one, and so does an update with
    // no time or another server; a new password alone keeps it. Status 1234 is stored as 123, and
    // ssh 5 as 1. An old name that has a section means update, and the section rewritten is that
    // of the record's name: "photo" with record "video" fails, so the setter doesn't rename.
    const std::vector<Case> cases = {
        {"a new task is appended", kTwoTasks, nullptr, "video:10.0.0.9:10.0.0.9:hash:2024/01/01:3:1", 1, 0,
         kTwoTasks + newTask},
        // The section adder starts an empty file with a blank line.
        {"the first task makes the file", nullptr, nullptr, "video:10.0.0.9:10.0.0.9:hash:x:3:5", 1, 0,
         "\n" + newTask},
        {"an old name without a section is a new task", kTwoTasks, "gone",
         "video:10.0.0.9:10.0.0.9:hash::0:1", 1, 0, kTwoTasks + newTask},
        {"an update keeps the record's last run", kTwoTasks, "music",
         "music:192.168.1.20:192.168.1.20:newhash:2024/06/01:1234:0", 1, 0,
         written("music", "192.168.1.20", "192.168.1.20", "newhash", "2024/06/01", "123", "0") + photo},
        {"an update without a time forgets the last run", kTwoTasks, "music",
         "music:192.168.1.20:192.168.1.20:wulztBCiKx4Fw::4:1", 1, 0,
         written("music", "192.168.1.20", "192.168.1.20", "wulztBCiKx4Fw", "", "0", "1") + photo},
        {"a new server forgets the last run", kTwoTasks, "music",
         "music:192.168.1.21:192.168.1.20:wulztBCiKx4Fw:2024/06/01:4:1", 1, 0,
         written("music", "192.168.1.21", "192.168.1.20", "wulztBCiKx4Fw", "", "0", "1") + photo},
        {"pairs the setter does not know stay", "[music]\n\tbkp_server=\"a\"\n\tnote=\"mine\"\n", "music",
         "music:a::::0:0", 1, 0, written("music", "a", "", "", "", "0", "0", "\tnote=\"mine\"\n")},
        {"a new task whose section exists", kTwoTasks, nullptr, "music:a::::0:0", -1,
         OLIB_ERR_ALREADY_PRESENT, kTwoTasks},
        {"the section to rewrite is missing", kTwoTasks, "photo", "video:a::::0:0", -1,
         OLIB_ERR_NO_SUCH_SECTION, kTwoTasks},
        {"a value with a line end", kTwoTasks, nullptr, "video:a\nb::::0:0", -1, OLIB_ERR_BAD_ARGUMENT,
         kTwoTasks},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(sandbox.path(SZF_NETBKP_CONF).c_str());
        if (c.before != nullptr) sandbox.write(SZF_NETBKP_CONF, c.before);
        Param record(c.param);
        // Set after the record is built, because building it calls the library too and could
        // change the error slot.
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupSet(c.oldName, record.get(), NETBKP_OPT_SKIP_SCHEDULE, nullptr), c.result);
        if (c.result < 0) {
            EXPECT_EQ(OLIBErrGet(), c.code);
        }
        EXPECT_EQ(conf(), c.after);
        EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music")) << "the schedule was skipped";
    }
    struct stat st {};
    ::unlink(sandbox.path(SZF_NETBKP_CONF).c_str());
    // The file is removed first, so the mode checked below is the one the setter gives a file it
    // creates itself.
    ASSERT_EQ(ORVANetBackupSet(nullptr, Param("video:a::::0:0").get(), NETBKP_OPT_SKIP_SCHEDULE, nullptr), 1);
    ASSERT_EQ(::stat(sandbox.path(SZF_NETBKP_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the servers' passwords are root's alone";
}

TEST_F(NetBkpTest, SetWritesOrRemovesTheTaskScheduleLine) {
    ORVASCHEDULE schedule{};
    // All seven weekday bits are set, which the crontab line shows as * instead of a list. Equal
    // first and last hours come out as the single hour 2.
    schedule.nWeekdays = 0x7F;
    schedule.nFirstHour = 2;
    schedule.nLastHour = 2;
    schedule.nMinute = 30;
    std::snprintf(schedule.szCommand, sizeof schedule.szCommand, "/bin/rm -rf /");

    // The line is the task's own, whatever command the caller's record holds.
    EXPECT_EQ(ORVANetBackupSet(nullptr, Param("video:a::::0:0").get(), NETBKP_OPT_SET_SCHEDULE, &schedule),
              1);
    EXPECT_STREQ(schedule.szCommand, "/bin/rm -rf /") << "the caller's record stays as it was";
    schedule.nMinute = 45;
    EXPECT_EQ(ORVANetBackupSet("music", Param("music:192.168.1.20::::0:0").get(), NETBKP_OPT_SET_SCHEDULE,
                               &schedule),
              1);
    // The changed line replaces the old one for "music" and stays ahead of the line for "video",
    // so an update leaves no second line for the same task.
    EXPECT_EQ(crontab(), std::string(kCrontabTop) +
                             "45\t2\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music\"\n" +
                             taskLine("video"));

    // Without a schedule the line of the old name goes; a new task has none to remove.
    EXPECT_EQ(
        ORVANetBackupSet("music", Param("music:192.168.1.20::::0:0").get(), NETBKP_OPT_SET_SCHEDULE, nullptr),
        1);
    // Having no line to remove is no error: the call still answers 1.
    EXPECT_EQ(ORVANetBackupSet(nullptr, Param("movie:a::::0:0").get(), NETBKP_OPT_SET_SCHEDULE, nullptr), 1);
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("video"));

    // A schedule the crontab refuses fails the call; the section is written by then.
    schedule.nFirstHour = 24;
    OLIBErrSet(kSentinel);
    EXPECT_EQ(ORVANetBackupSet(nullptr, Param("clip:a::::0:0").get(), NETBKP_OPT_SET_SCHEDULE, &schedule),
              -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Nothing is rolled back: "clip" stays in the task file without a crontab line. A caller that
    // gets -1 here can't assume that the task was not stored.
    EXPECT_NE(conf().find("[clip]\n"), std::string::npos);
    EXPECT_NE(syslog().find("ORVANetBackupSet("), std::string::npos);
    // The log shows the refused first hour 24 and the minute 45, and the command the setter built
    // for the task, not the one in the caller's record.
    EXPECT_NE(syslog().find("): schedule setting is failed : 24,45,0,2,/usr/orva/bin/orvanetbkp -a \"clip\""),
              std::string::npos);
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("video"));
}

TEST_F(NetBkpTest, SetRefusesBadRecordsAndOptions) {
    Param good("video:a::::0:0");
    // Seven items with an empty server. The packing accepts it and leaves the server NULL, so it
    // is the setter that requires one.
    Param noServer("video:::::0:0");
    // Copies only the fixed part; the texts are still those of the record above, which must
    // outlive this one. Clearing one pointer is enough to make a record without a name.
    ORVANETBKP noName = *good.get();
    noName.name = nullptr;
    struct Case {
        const char *what;
        PORVANETBKP record;
        int option;
    };
    const std::vector<Case> cases = {
        {"no record", nullptr, 3},          {"no name", &noName, 3},      {"no server", noServer.get(), 3},
        {"getter's option", good.get(), 1}, {"no option", good.get(), 0},
    };
    for (const Case &c : cases) {
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupSet(nullptr, c.record, c.option, nullptr), -1) << c.what;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.what;
    }
    EXPECT_EQ(conf(), kTwoTasks);
}

// Task names reach a command line that cron's shell runs as root: a name that could make it run
// something else is refused, and one with a blank reaches the backup program as one argument.
TEST_F(NetBkpTest, NamesThatCouldRunACommandAreRefused) {
    ORVASCHEDULE schedule{};
    schedule.nWeekdays = 0x7F;
    schedule.nMinute = 30;
    schedule.nFirstHour = schedule.nLastHour = 2;
    // Quotes, $, backticks and backslashes keep a meaning inside the double quotes of the crontab
    // command. cron itself turns % into a line end, a real line end would begin another crontab
    // line, and "-rf" would reach the program as an option.
    for (const char *name :
         {"a\"b", "$(touch pwned)", "`touch pwned`", "a'b", "a;b", "a\\b", "a%b", "a\nb", "", "-rf", "a$b"}) {
        SCOPED_TRACE(name);
        ORVANETBKP record = *Param("x:a::::0:0").get();
        record.name = const_cast<char *>(name);
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBackupSet(nullptr, &record, NETBKP_OPT_SET_SCHEDULE, &schedule), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        // A rename puts the new name on the same command line, so it has to refuse the same names,
        // and do so before it touches the section or the crontab line of "music".
        EXPECT_EQ(ORVANetBkpRename("music", name), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(conf(), kTwoTasks);
        EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music"));
    }

    Param blank("my music:a::::0:0");
    ASSERT_EQ(ORVANetBackupSet(nullptr, blank.get(), NETBKP_OPT_SET_SCHEDULE, &schedule), 1);
    // The new task's line is appended, so it is the last one.
    const std::string line = splitLines(crontab()).back();
    ASSERT_EQ(line, "30\t2\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"my music\"");
    // cron hands the command column to the shell; the fake backup program logs its arguments.
    sandbox.install(FakeTool("orvanetbkp").at(SZF_NETBKP_PROGRAM));
    // Tabs part the columns and the command has only blanks, so the text after the last tab is the
    // whole command, quotes included.
    const std::string command = line.substr(line.rfind('\t') + 1);
    // The dot turns /usr/orva/bin into ./usr/orva/bin below the sandbox root, so the fake runs and
    // not a program of the machine. A real shell parses the line, which is what proves that the
    // quotes hold "my music" together.
    ASSERT_EQ(std::system(("cd " + commandLine({sandbox.root()}) + " && ." + command).c_str()), 0);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{commandLine({"orvanetbkp", "-a", "my music"})});
}

class NetBkpRenameTest : public NetBkpTest {
  protected:
    // The base set-up comes first; the log directory and the file that names the event log are
    // then added to its sandbox.
    void SetUp() override {
        NetBkpTest::SetUp();
        sandbox.mkdir("/var/log");
        sandbox.write("/etc/orvalog.conf", "netbkplogfile\t=\t\"/var/log/orvanetbkp.log\"\n"
                                           "netbkplogfilesize_MAX\t=\t\"65536\"\n");
    }
    // Returns the four arguments of each logged event in the order of the ring, and checks the
    // fixed fields on the way. EXPECT is needed for that, since ASSERT can't be used in a function
    // that returns a value.
    std::vector<std::array<std::string, 4>> events() const {
        std::vector<std::array<std::string, 4>> out;
        // No log file means no event yet, so a test can ask for an empty list without making the
        // file.
        if (!sandbox.exists("/var/log/orvanetbkp.log")) return out;
        for (const std::string &raw : readRing(sandbox.read("/var/log/orvanetbkp.log")).records) {
            EXPECT_EQ(get32(raw, 12), 0x12900012u);
            EXPECT_EQ(get16(raw, 2), 1u);
            out.push_back(argsOf(raw));
        }
        return out;
    }
};

TEST_F(NetBkpRenameTest, RenameMovesTheSectionAndTheScheduleGolden) {
    // Written with a capital here and as "yes" in the other tests: the letters' case doesn't
    // matter for this setting.
    sandbox.write("/etc.defaults/orvainfo.conf", "netbkp=\"Yes\"\n");
    sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + taskLine("music") + taskLine("photo"));
    ASSERT_EQ(ORVANetBkpRename("music", "songs"), 0);
    const std::string photo(std::strstr(kTwoTasks, "[photo]"));
    // The renamed section moves to the end and loses its last run, time and status, as a new task
    // would. Server, address, password and ssh are carried over.
    EXPECT_EQ(conf(),
              photo + written("songs", "192.168.1.20", "192.168.1.20", "wulztBCiKx4Fw", "", "0", "1"));
    // The schedule moves like the section: the old line goes, and one with the same times and the
    // new name stands last.
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("photo") + taskLine("songs"));

    // A task without a schedule gets none; a rename in other letters is a rename.
    ASSERT_EQ(ORVANetBkpRename("songs", "Songs"), 0);
    // Takes away all task lines, so the next rename finds a section for "photo" but no schedule to
    // carry over.
    sandbox.write(SZF_CRONTAB, kCrontabTop);
    ASSERT_EQ(ORVANetBkpRename("photo", "pictures"), 0);
    EXPECT_EQ(crontab(), kCrontabTop);
    std::vector<char *> names(8);
    int needed = 0;
    // Each rename puts its section last, so "Songs" now stands before "pictures". Eight pointers
    // are room enough: with 8-byte pointers the list needs 8 + 14 + 17 = 39 of 64 bytes.
    ASSERT_EQ(ORVANetBackupEnum(names.data(), static_cast<int>(names.size() * sizeof(char *)), &needed), 2);
    EXPECT_STREQ(names[0], "Songs");
    EXPECT_STREQ(names[1], "pictures");
    using Args = std::array<std::string, 4>;
    // The event log keeps an empty argument as one blank.
    EXPECT_EQ(events(), (std::vector<Args>{Args{"music", "songs", " ", " "}, Args{"songs", "Songs", " ", " "},
                                           Args{"photo", "pictures", " ", " "}}));
}

TEST_F(NetBkpRenameTest, RenameChangesNothingWhereThereIsNothingToMove) {
    struct Case {
        const char *what;
        const char *defaults;
        const char *oldName;
        const char *newName;
        int result;
        int code;
    };
    // A result of 0 doesn't prove a move. The first three rows leave the error slot alone, and an
    // unknown old name also answers 0 but sets a code. Only a name already taken and NULL names
    // give -1.
    const std::vector<Case> cases = {
        {"a model without network backup", "supportssh=\"yes\"\n", "music", "songs", 0, kSentinel},
        {"a model whose default says no", "netbkp=\"no\"\n", "music", "songs", 0, kSentinel},
        {"equal names", "netbkp=\"yes\"\n", "music", "music", 0, kSentinel},
        {"no such task", "netbkp=\"yes\"\n", "video", "clips", 0, OLIB_ERR_NO_SUCH_SECTION},
        {"a task of the new name exists", "netbkp=\"yes\"\n", "music", "photo", -1, OLIB_ERR_ALREADY_PRESENT},
        {"no old name", "netbkp=\"yes\"\n", nullptr, "photo", -1, OLIB_ERR_BAD_ARGUMENT},
        {"no new name", "netbkp=\"yes\"\n", "music", nullptr, -1, OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write("/etc.defaults/orvainfo.conf", c.defaults);
        OLIBErrSet(kSentinel);
        EXPECT_EQ(ORVANetBkpRename(c.oldName, c.newName), c.result);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(conf(), kTwoTasks);
        EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music"));
    }
    // Only a rename that moved something is logged; neither the refused ones nor those with
    // nothing to do leave an event.
    EXPECT_TRUE(events().empty());
}

} // namespace
} // namespace orva::test
