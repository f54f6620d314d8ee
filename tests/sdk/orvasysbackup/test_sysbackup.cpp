// The configuration-backup file: its bytes, the typed values, the export that replaces a file only
// when whole, and the import that checks the whole file before any category sees it, with the
// network services stopped around it. Recording categories stand in the table's rows.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/sysbackup.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/fileio.h"
#include "eventlog_support.h"
#include "sandbox.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"
#include "services.h"
#include "sysbackup_support.h"

namespace orva {
namespace {

using namespace test::backupfile;

using sysbkp::categoryTable;
using sysbkp::kCategoryCount;

// What the recording categories write and what their imports saw.
struct Value {
    // Selects which of the two other fields counts: {false, 0, "abc"} is written as a String and
    // {true, -2, ""} as a Long.
    bool isLong;
    long number;
    std::string text;
};
// The recording functions receive only a descriptor and a version, so their inputs and results
// live at namespace scope, keyed by category id. SetUp has to reset them, or one test's values
// would reach the next.
std::map<uint32_t, std::vector<Value>> exportValues;
std::set<uint32_t> failingExports, failingImports, refusedBodies;
// Counts the bodies read to their end, including those that are then refused through
// refusedBodies.
int parsedBodies;
std::vector<uint32_t> exportCalls;
std::vector<std::string> imported;
int serviceState; // 0 never touched, 1 stopped, 2 started again
std::vector<std::string> serviceCalls;

// The id is a template argument because the function is given nothing but a descriptor. Each table
// row thus gets its own instance that knows its category.
template <uint32_t Id> int recordingExport(int fd) {
    // Recorded before the failure check, so a category told to fail still appears among the
    // attempted ones.
    exportCalls.push_back(Id);
    if (failingExports.count(Id) != 0) return -1;
    if (sysbkp::ORVASysbkpIWriteHeader(fd, Id) != 0) return -1;
    // This is the offset just behind the record header, where the body starts. The header is
    // written before the body's length is known.
    const off_t begin = ::lseek(fd, 0, SEEK_CUR);
    for (const Value &v : exportValues[Id]) {
        const int rc = v.isLong ? sysbkp::ORVASysbkpIWriteLong(fd, v.number)
                                : sysbkp::ORVASysbkpIWriteString(fd, v.text.c_str());
        if (rc != 0) return -1;
    }
    // Fills in the length once the body is complete. For a first record holding the String "abc",
    // the body runs from offset 24 to 36, so the length is 12.
    return sysbkp::ORVASysbkpIWriteBlkSize(fd, begin, ::lseek(fd, 0, SEEK_CUR));
}

// Reads typed values up to the end of the scratch file; the apply step records them with the
// version, the override flag and whether the services were stopped: "0x100 v1 o0 stopped: L1 S'abc'".
template <uint32_t Id> sysbkp::ApplyStep recordingParse(int fd, int version) {
    // Collects the values as text during parsing. Nothing is recorded as imported until the
    // returned step runs, which keeps reading and applying apart.
    std::string values;
    for (;;) {
        unsigned char type[4];
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // pread looks at the type word without moving the offset, so the typed reader chosen below
        // still starts at the beginning of the value. A short read means the end of the body and
        // ends the loop.
        if (::pread(fd, type, sizeof type, at) != static_cast<ssize_t>(sizeof type)) break;
        // The type is a big-endian word, so its last byte tells a Long (2) from a String (1).
        // Other types go to the String reader, and an empty step reports a body that could not be
        // read.
        if (type[3] == 2) {
            long value = 0;
            if (sysbkp::ORVASysbkpIReadLong(fd, &value) != 0) return {};
            values += " L" + std::to_string(value);
        } else {
            char *text = nullptr;
            if (sysbkp::ORVASysbkpIReadString(fd, &text) != 0) return {};
            values += " S'" + std::string(text) + "'";
            // The reader hands over an allocated string that the caller has to free.
            std::free(text);
        }
    }
    // Counted before the refusal check, so a test can tell a body that was parsed and refused from
    // one that was not reached.
    ++parsedBodies;
    if (refusedBodies.count(Id) != 0) return {};
    // Version and values are captured by copy, since the step runs after this function has
    // returned. serviceState is read only when the step runs, so the text shows the state of the
    // services while applying.
    return [version, values](int fOverConfig) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%x", Id);
        imported.push_back(std::string(id) + " v" + std::to_string(version) + " o" +
                           std::to_string(fOverConfig) + (serviceState == 1 ? " stopped:" : " running:") +
                           values);
        // The call is recorded first, so a failing category still shows up in the list of imports.
        return failingImports.count(Id) != 0 ? -1 : 0;
    };
}

// Puts both recording functions into the row of this id in place of the real ones.
template <uint32_t Id> void recordCategory() {
    sysbkp::setCategoryFunctions(Id, recordingExport<Id>, recordingParse<Id>);
}
// The ids must be compile-time constants to instantiate the templates, so they arrive as an
// integer_sequence and the fold expression registers them one by one.
template <uint32_t... Ids> void recordAll(std::integer_sequence<uint32_t, Ids...>) {
    (recordCategory<Ids>(), ...);
}

// Moves serviceState to 1, which the apply step prints as "stopped". recordStart moves it on to 2,
// which prints as "running" just like the untouched state 0.
int recordStop() {
    serviceCalls.push_back("stop");
    serviceState = 1;
    return 0;
}
int recordStart() {
    serviceCalls.push_back("start");
    serviceState = 2;
    return 0;
}

class SysBackupTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        exportValues.clear();
        failingExports.clear();
        failingImports.clear();
        refusedBodies.clear();
        parsedBodies = 0;
        exportCalls.clear();
        imported.clear();
        serviceCalls.clear();
        serviceState = 0;
        // These are 24 single-bit ids, one for each table row. 0x4 is absent because no category
        // has it.
        recordAll(std::integer_sequence<uint32_t, 0x1, 0x2, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400,
                                        0x800, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000,
                                        0x80000, 0x100000, 0x200000, 0x400000, 0x800000, 0x1000000>{});
        sysbkp::setServiceControl(recordStop, recordStart);
        sandbox.mkdir("/tmp");
        sandbox.mkdir("/etc");
        sandbox.mkdir("/var/log");
        sandbox.mkdir("/backup");
    }
    // Faults, table rows and service control are process-wide, so they are put back here even
    // after a failed test. Two null pointers select the real service control again.
    void TearDown() override {
        io::clearFaults();
        sysbkp::resetCategoryFunctions();
        sysbkp::setServiceControl(nullptr, nullptr);
    }

    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    std::vector<uint32_t> events() const { return test::backupfile::loggedEvents(sandbox); }
    // Writes the bytes to a fixed path and imports them with the given mask, replacing the file of
    // an earlier call in the same test.
    int importFile(const std::string &bytes, int mask, int fOverConfig = 0) {
        sandbox.write("/backup/in.qbk", bytes);
        return ORVASysbkpImport("/backup/in.qbk", mask, fOverConfig);
    }
};

// A small file of a String, an empty String and a Long, and its bytes as the appliance writes them.
TEST_F(SysBackupTest, ExportWritesTheFileByteForByteAndPrivately) {
    exportValues[0x2] = {{false, 0, "abc"}};
    exportValues[0x100] = {{true, 1, ""}, {false, 0, ""}, {true, -2, ""}};
    ASSERT_EQ(ORVASysbkpExport("/backup/configbackup.qbk", 0x102), 0);

    // The explicit length is needed because the bytes contain NULs. The file header takes 12
    // bytes, the first record 12 + 12 and the second 12 + 33, where 33 (0x21) is a Long of 12, an
    // empty String of 9 and a Long of 12. The text "abc" stands in its own literal, since
    // "\x04abc" would be read as one hex escape.
    const std::string golden("ORVA\0\0\0\x01\0\0\x01\x02"
                             "\0\0\0\x02\0\0\0\x01\0\0\0\x0c"
                             "\0\0\0\x01\0\0\0\x04"
                             "abc\0"
                             "\0\0\x01\0\0\0\0\x01\0\0\0\x21"
                             "\0\0\0\x02\0\0\0\x04\0\0\0\x01"
                             "\0\0\0\x01\0\0\0\x01\0"
                             "\0\0\0\x02\0\0\0\x04\xff\xff\xff\xfe",
                             12 + 24 + 45);
    EXPECT_EQ(sandbox.read("/backup/configbackup.qbk"), golden);
    struct stat st;
    ASSERT_EQ(::stat(sandbox.path("/backup/configbackup.qbk").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so exactly 0600 is required.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(SysBackupTest, ExportMaskChoosesTheRowsInTableOrder) {
    std::vector<uint32_t> all;
    // Taken from the table itself, so the expected order is the table's and not that of the
    // numeric ids.
    for (int i = 0; i < kCategoryCount; ++i)
        all.push_back(categoryTable[i].id);
    struct Case {
        int mask;
        std::vector<uint32_t> rows;
    };
    // 0x4 matches no row, yet the export succeeds with a bare header. 0x17ffffb lacks the bit
    // 0x800000 but still selects every row; clearing its lowest bit gives 0x17ffffa, which is read
    // bit by bit and loses both 0x1 and 0x800000. The last mask shows table order: 0x100 comes
    // before 0x20.
    const std::vector<Case> cases = {
        {0, {}},
        {0x4, {}},
        {0x17ffffb, all}, // the export's word for every category, the database server's included
        {0x1fffffb, all},
        {0x17ffffa,
         [&] {
             std::vector<uint32_t> rows;
             for (uint32_t id : all)
                 if (id != 0x1 && id != 0x800000) rows.push_back(id);
             return rows;
         }()},
        {0x1000000 | 0x20 | 0x100, {0x100, 0x20, 0x1000000}},
    };
    for (const Case &c : cases) {
        exportCalls.clear();
        ASSERT_EQ(ORVASysbkpExport("/backup/out.qbk", c.mask), 0) << std::hex << c.mask;
        EXPECT_EQ(exportCalls, c.rows) << std::hex << c.mask;
        // The header carries the mask exactly as passed, even where it matches no row or is the
        // special word for everything.
        std::string expected = header(static_cast<uint32_t>(c.mask));
        for (uint32_t id : c.rows)
            expected += record(id, "");
        EXPECT_EQ(sandbox.read("/backup/out.qbk"), expected) << std::hex << c.mask;
    }
}

// Whatever step fails, the backup that was there stays, and nothing half-written is left beside it.
TEST_F(SysBackupTest, FailedExportKeepsTheEarlierFile) {
    exportValues[0x1] = {{false, 0, "one"}, {true, 7, ""}};
    exportValues[0x2] = {{false, 0, "two"}};
    sandbox.write("/backup/configbackup.qbk", "earlier backup");
    struct Case {
        const char *what;
        std::function<void()> arm;
        std::vector<uint32_t> calls;
    };
    // The write numbers follow the file: 1 to 3 are the file header, 4 to 6 the first record's
    // header, 7 to 9 the type, size and text of "one", 10 to 12 the Long, and 13 the length
    // patched in afterwards. Adding a value to category 0x1 or splitting a write shifts these
    // numbers.
    const std::vector<Case> cases = {
        {"the magic", [] { io::failNth(io::Op::Write, 1, 28); }, {}},
        {"the content type", [] { io::failNth(io::Op::Write, 3, 28); }, {}},
        {"a record header", [] { io::failNth(io::Op::Write, 4, 28); }, {0x1}},
        {"a String's text", [] { io::failNth(io::Op::Write, 9, 28); }, {0x1}},
        {"a length patch", [] { io::failNth(io::Op::Write, 13, 28); }, {0x1}},
        {"the second category", [] { failingExports = {0x2}; }, {0x1, 0x2}},
        {"the first category, the second not attempted", [] { failingExports = {0x1}; }, {0x1}},
        {"the sync", [] { io::failNth(io::Op::Sync, 1); }, {0x1, 0x2}},
        {"the rename", [] { io::failNth(io::Op::Rename, 1); }, {0x1, 0x2}},
    };
    for (const Case &c : cases) {
        exportCalls.clear();
        // Cleared before arm(), because two of the cases fill this set themselves.
        failingExports.clear();
        c.arm();
        EXPECT_EQ(ORVASysbkpExport("/backup/configbackup.qbk", 0x3), -1) << c.what;
        // The fault is disarmed before the checks, so it cannot outlast its own case.
        io::clearFaults();
        EXPECT_EQ(exportCalls, c.calls) << c.what;
        EXPECT_EQ(sandbox.read("/backup/configbackup.qbk"), "earlier backup") << c.what;
        // The folder must hold only the earlier backup, which shows that no temporary file stays
        // behind on any of these paths.
        EXPECT_EQ(sandbox.list("/backup"), std::vector<std::string>{"configbackup.qbk"}) << c.what;
    }
    EXPECT_NE(syslog().find("ORVASysbkpExport:Fail to export time_desc"), std::string::npos);
    EXPECT_EQ(ORVASysbkpExport(nullptr, 0x3), -1);
    EXPECT_EQ(ORVASysbkpExport("/no/such/folder/x.qbk", 0x3), -1);
}

TEST_F(SysBackupTest, ExportedFileImportsBackWithServicesStopped) {
    exportValues[0x1] = {{false, 0, "Europe/Berlin"}, {true, 1, ""}};
    exportValues[0x100] = {{false, 0, "alice"}, {false, 0, ""}, {true, -5, ""}};
    exportValues[0x800000] = {{true, 0, ""}};
    ASSERT_EQ(ORVASysbkpExport("/backup/configbackup.qbk", 0x17ffffb), 0);

    // 0x17ffffb on import is a mask like any other: the database server's bit is not in it.
    ASSERT_EQ(ORVASysbkpImport("/backup/configbackup.qbk", 0x17ffffb, 0), 0);
    // The export wrote 24 records, and the import mask lacks 0x800000, so 23 are applied.
    // Categories without values have empty bodies and are still counted.
    EXPECT_EQ(imported.size(), 23u);
    EXPECT_EQ(imported.front(), "0x1 v1 o0 stopped: S'Europe/Berlin' L1");
    // Searched for rather than indexed, because the position of 0x100 depends on the order of the
    // table.
    EXPECT_NE(std::find(imported.begin(), imported.end(), "0x100 v1 o0 stopped: S'alice' S'' L-5"),
              imported.end());
    EXPECT_EQ(serviceCalls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_FALSE(sandbox.exists("/tmp/importprocess"));

    imported.clear();
    // With its bit named in the mask, 0x800000 is applied too. The flag 2 reaches each category
    // unchanged, as "o2".
    ASSERT_EQ(ORVASysbkpImport("/backup/configbackup.qbk", 0x800100, 2), 0);
    EXPECT_EQ(imported, (std::vector<std::string>{"0x100 v1 o2 stopped: S'alice' S'' L-5",
                                                  "0x800000 v1 o2 stopped: L0"}));
    // The log covers the whole test: one export and two successful imports leave these two events.
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x12100042, 0x12100043}));
}

// The export and import that other modules call take a path as the exported functions do: an
// appliance path and a host path inside the root name the same file, and a path that climbs out of
// the root is refused before anything is written, read or stopped.
TEST_F(SysBackupTest, ModulesExportAndImportThroughTheRootAsTheExportedFunctionsDo) {
    exportValues[0x2] = {{false, 0, "nas"}};
    // The host path where a file would land if the climbing path were followed.
    const std::string outside = sandbox.root() + "/../escape.qbk";
    struct Case {
        const char *what;
        std::string path;          // empty: no path at all
        const char *applianceFile; // where the file lands; nullptr: refused
    };
    const std::vector<Case> cases = {
        {"appliance path", "/backup/a.qbk", "/backup/a.qbk"},
        {"host path inside the root", sandbox.path("/backup/b.qbk"), "/backup/b.qbk"},
        {"climbing out of the root", "/../escape.qbk", nullptr},
        {"no path", "", nullptr},
    };
    for (const Case &c : cases) {
        const char *path = c.path.empty() ? nullptr : c.path.c_str();
        imported.clear();
        serviceCalls.clear();
        OLIBErrSet(0);
        if (c.applianceFile == nullptr) {
            // Export and import must both refuse the path with the same error code, which is
            // cleared between them so that each has to set its own.
            EXPECT_EQ(sysbkp::exportBackup(path, 0x2), -1) << c.what;
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.what;
            OLIBErrSet(0);
            EXPECT_EQ(sysbkp::importBackup(path, 0x2, 1), -1) << c.what;
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.what;
            EXPECT_EQ(serviceCalls, std::vector<std::string>{}) << c.what;
            EXPECT_EQ(::access(outside.c_str(), F_OK), -1) << c.what;
            continue;
        }
        ASSERT_EQ(sysbkp::exportBackup(path, 0x2), 0) << c.what;
        // Both accepted spellings must give the same bytes under the appliance path, which is how
        // the test shows that they name one place.
        EXPECT_EQ(sandbox.read(c.applianceFile), header(0x2) + record(0x2, S("nas"))) << c.what;
        ASSERT_EQ(sysbkp::importBackup(path, 0x2, 1), 0) << c.what;
        EXPECT_EQ(imported, std::vector<std::string>{"0x2 v1 o1 stopped: S'nas'"}) << c.what;
        EXPECT_EQ(serviceCalls, (std::vector<std::string>{"stop", "start"})) << c.what;
    }
    EXPECT_EQ(sandbox.list("/backup"), (std::vector<std::string>{"a.qbk", "b.qbk"}));
}

TEST_F(SysBackupTest, HeaderOnlyFileAndVersionTwoImport) {
    // A header without records is a complete file. The services are still stopped and started
    // although there is nothing to apply.
    EXPECT_EQ(importFile(header(0), 0x1fffffb), 0);
    EXPECT_EQ(imported, std::vector<std::string>{});
    EXPECT_EQ(serviceCalls, (std::vector<std::string>{"stop", "start"}));

    // The table's own version is 1, but a record of version 2 is accepted and its number handed to
    // the category, which sees "v2".
    EXPECT_EQ(importFile(header(0x2) + record(0x2, S("nas"), 2), 0x2, 1), 0);
    EXPECT_EQ(imported, std::vector<std::string>{"0x2 v2 o1 stopped: S'nas'"});
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x12100042, 0x12100043}));
}

// Each fault is found before any category runs: the services stopped for the check come back, the
// result is -1 and no success event is logged.
TEST_F(SysBackupTest, MalformedFilesAreRefusedBeforeAnyCategoryIsApplied) {
    // Placed in front of the damage in several cases: a check that applied records as it read them
    // would import this one before finding the fault.
    const std::string good = record(0x1, S("UTC") + L(1));
    struct Case {
        const char *what;
        std::string bytes;
        int mask;
        const char *logged;
    };
    // Unknown ids count even when the mask skips their record. 0xfffffff0 is -16 as a signed
    // length and must not move the reader backwards. In "String past its body" the size is 9 while
    // the body has only 3 text bytes; 6 more follow in the file, so the size fits the file and
    // only the record's own limit catches it. Control bytes of a wrong magic are logged as
    // question marks.
    const std::vector<Case> cases = {
        {"empty file", "", 0x1, "fail to read magic"},
        {"short magic", "ORV", 0x1, "fail to read magic"},
        {"wrong magic", std::string("ORVB") + word(1) + word(0) + good, 0x1, "wrong magic [ORVB]"},
        {"magic with control bytes", std::string("\nOR\x01", 4) + word(1) + word(0), 0x1,
         "wrong magic [?OR?]"},
        {"category word 2", header(0x1, 2) + good, 0x1, "wrong category [2]"},
        {"no content type", "ORVA" + word(1) + std::string(2, '\0'), 0x1, "fail to read option"},
        {"id 0x4 after a good record", header(0x5) + good + record(0x4, ""), 0x1, "unknown command [4]"},
        {"unknown id in a skipped record", header(0x1) + good + record(0x2000000, ""), 0x1,
         "unknown command"},
        {"record header cut", header(0x1) + good + word(0x2) + word(1), 0x1, "record header cut"},
        {"length past the end", header(0x1) + word(0x1) + word(1) + word(40) + S("UTC"), 0x1,
         "runs past the end"},
        {"negative length", header(0x1) + word(0x1) + word(1) + word(0xfffffff0) + S("UTC"), 0x1,
         "runs past the end"},
        {"unknown value type", header(0x1) + record(0x1, word(3) + word(4) + word(0)), 0x1,
         "invalid value (3, 4)"},
        {"Long of 8 bytes", header(0x1) + record(0x1, word(2) + word(8) + word(0) + word(1)), 0x1,
         "invalid value (2, 8)"},
        {"String of size 0", header(0x1) + record(0x1, word(1) + word(0)), 0x1, "invalid value (1, 0)"},
        {"String without its NUL", header(0x1) + record(0x1, word(1) + word(3) + "abc"), 0x1, "terminator"},
        {"String past its body", header(0x1) + record(0x1, word(1) + word(9) + "abc") + std::string(6, '\0'),
         0x1, "invalid value (1, 9)"},
        {"bytes after the last value", header(0x1) + record(0x1, L(1) + std::string(3, '\0')), 0x1,
         "value header cut"},
        {"bad second record after a good one", header(0x3) + good + record(0x2, word(2) + word(4)), 0x3,
         "invalid value (2, 4)"},
    };
    for (const Case &c : cases) {
        serviceCalls.clear();
        imported.clear();
        EXPECT_EQ(importFile(c.bytes, c.mask), -1) << c.what;
        EXPECT_EQ(imported, std::vector<std::string>{}) << c.what;
        // The start must follow the stop even for a refused file, or a bad backup would leave the
        // network services down.
        EXPECT_EQ(serviceCalls, (std::vector<std::string>{"stop", "start"})) << c.what;
        EXPECT_NE(syslog().find(c.logged), std::string::npos) << c.what;
        EXPECT_FALSE(sandbox.exists("/tmp/importprocess")) << c.what;
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
    // A body that is not chosen is not read, only stepped over.
    EXPECT_EQ(importFile(header(0x3) + good + record(0x2, "junk"), 0x1), 0);
}

// A sample cut at every length: only a cut at a record boundary is a whole (shorter) file, and then
// exactly the records before the cut are applied.
TEST_F(SysBackupTest, SampleCutAtEveryOffset) {
    const std::string first = record(0x1, S("Asia/Tokyo") + L(0));
    const std::string second = record(0x2, S("nas"));
    const std::string third = record(0x100, L(3) + S("bob") + S(""));
    const std::string sample = header(0x103) + first + second + third;
    // Maps each valid length to the number of records before it. With a 12-byte header and records
    // of 43, 24 and 45 bytes, the valid cuts are 12, 55, 79 and 124. The header still names all
    // three categories at each cut, so missing records alone do not make a file invalid.
    const std::map<size_t, size_t> boundaries = {
        {12, 0}, {12 + first.size(), 1}, {12 + first.size() + second.size(), 2}, {sample.size(), 3}};
    // The bound is inclusive, so the last round imports the whole sample.
    for (size_t cut = 0; cut <= sample.size(); ++cut) {
        imported.clear();
        auto boundary = boundaries.find(cut);
        const int rc = importFile(sample.substr(0, cut), 0x103);
        if (boundary == boundaries.end()) {
            EXPECT_EQ(rc, -1) << cut;
            EXPECT_EQ(imported.size(), 0u) << cut;
        } else {
            EXPECT_EQ(rc, 0) << cut;
            EXPECT_EQ(imported.size(), boundary->second) << cut;
        }
    }
}

TEST_F(SysBackupTest, FailingCategoryDoesNotStopTheOthers) {
    // The body of 0x2 parses well and fails only when applied. By then 0x1 is already in place, so
    // the import carries on with 0x100 and reports -1 at the end.
    failingImports = {0x2};
    const std::string file = header(0x103) + record(0x1, L(1)) + record(0x2, S("nas")) + record(0x100, L(2));
    EXPECT_EQ(importFile(file, 0x103), -1);
    EXPECT_EQ(imported, (std::vector<std::string>{"0x1 v1 o0 stopped: L1", "0x2 v1 o0 stopped: S'nas'",
                                                  "0x100 v1 o0 stopped: L2"}));
    EXPECT_NE(syslog().find("Failed to restore hostname_desc"), std::string::npos);
    EXPECT_EQ(serviceCalls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

// Every chosen body is parsed before the first is applied: one body that its category refuses, even
// the last one, leaves every category unapplied.
TEST_F(SysBackupTest, RefusedBodyLeavesEveryCategoryUnapplied) {
    refusedBodies = {0x100};
    const std::string file = header(0x103) + record(0x1, L(1)) + record(0x2, S("nas")) + record(0x100, L(2));
    EXPECT_EQ(importFile(file, 0x103, 1), -1);
    // All three bodies are read although the last is refused, which places the refusal between the
    // parsing and the first apply step.
    EXPECT_EQ(parsedBodies, 3);
    EXPECT_EQ(imported, std::vector<std::string>{});
    EXPECT_NE(syslog().find("Failed to restore user_desc"), std::string::npos);
    EXPECT_EQ(serviceCalls, (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(events(), std::vector<uint32_t>{});

    // A category's own import function is the same two steps.
    sandbox.write("/backup/body", std::string());
    UniqueFd body(::open(sandbox.path("/backup/body").c_str(), O_RDONLY));
    // importWith turns the empty step of a refused body into -1. The second call parses the same
    // empty file and runs its step at once, with "running" because the import above has already
    // started the services again.
    EXPECT_EQ(sysbkp::importWith(recordingParse<0x100>, body.get(), 1, 1), -1);
    EXPECT_EQ(sysbkp::importWith(recordingParse<0x1>, body.get(), 1, 2), 0);
    EXPECT_EQ(imported, std::vector<std::string>{"0x1 v1 o2 running:"});
}

// A category that reads on past its own values meets the end of its body, never the bytes of an
// earlier, longer body left in the scratch file.
TEST_F(SysBackupTest, EachCategorySeesOnlyItsOwnBody) {
    // The first body is 3009 + 12 = 3021 bytes long and the second only 12. recordingParse reads
    // to the end of the file, so leftovers of the first body would show up behind L4 or make the
    // parse fail.
    const std::string file = header(0x3) + record(0x1, S(std::string(3000, 'x')) + L(9)) + record(0x2, L(4));
    EXPECT_EQ(importFile(file, 0x3), 0);
    ASSERT_EQ(imported.size(), 2u);
    EXPECT_EQ(imported[1], "0x2 v1 o0 stopped: L4");
}

TEST_F(SysBackupTest, ImportThatCannotStartIsRefusedWithServicesUntouched) {
    const std::string file = header(0x1) + record(0x1, L(1));
    sandbox.write("/backup/in.qbk", file);

    // Another import holds the scratch file: refused at once, its file left alone.
    {
        sandbox.write("/tmp/importprocess", "the other import's body");
        // flock locks belong to the open file description, so this separate open conflicts with
        // the import's own even within one process. Leaving the block closes the descriptor and
        // releases the lock.
        UniqueFd held(::open(sandbox.path("/tmp/importprocess").c_str(), O_RDWR));
        ASSERT_TRUE(held);
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        EXPECT_EQ(ORVASysbkpImport("/backup/in.qbk", 0x1, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
        EXPECT_EQ(sandbox.read("/tmp/importprocess"), "the other import's body");
    }
    ::unlink(sandbox.path("/tmp/importprocess").c_str());

    // The scratch name is a symlink: never opened through it.
    sandbox.write("/backup/victim", "keep me");
    // Following the link would overwrite the victim with a record body, so its content is checked
    // after the refused import.
    ASSERT_EQ(::symlink(sandbox.path("/backup/victim").c_str(), sandbox.path("/tmp/importprocess").c_str()),
              0);
    EXPECT_EQ(ORVASysbkpImport("/backup/in.qbk", 0x1, 0), -1);
    EXPECT_EQ(sandbox.read("/backup/victim"), "keep me");
    ::unlink(sandbox.path("/tmp/importprocess").c_str());

    // No file, a folder, a FIFO (never waited on) or no path at all.
    ASSERT_EQ(::mkfifo(sandbox.path("/backup/fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer appears. A regression there would
    // hang the test instead of failing it.
    for (const char *path : {"/backup/missing.qbk", "/backup", "/backup/fifo"})
        EXPECT_EQ(ORVASysbkpImport(path, 0x1, 0), -1) << path;
    EXPECT_EQ(ORVASysbkpImport(nullptr, 0x1, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    // The list is still empty after every refusal above, so the lock, the scratch file and the
    // input are all checked before the services are stopped.
    EXPECT_EQ(serviceCalls, std::vector<std::string>{});
    EXPECT_EQ(imported, std::vector<std::string>{});

    // And once nothing is in the way, the same file imports.
    EXPECT_EQ(ORVASysbkpImport("/backup/in.qbk", 0x1, 0), 0);
    EXPECT_EQ(imported, std::vector<std::string>{"0x1 v1 o0 stopped: L1"});
}

// The real service control: every service is stopped before the first category runs and started
// again after the last.
TEST_F(SysBackupTest, ImportRunsBetweenTheServiceControlsStopAndStart) {
    // Null pointers take out the recording pair that SetUp installed, so the import drives the
    // real control against the fakes.
    sysbkp::setServiceControl(nullptr, nullptr);
    test::ServiceFakes fakes(sandbox);
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nrunftpd=\"yes\"\n");
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n");
    // The lambdas below have no captures and can reach these two only because they are static. The
    // list is cleared by hand, since static variables survive a repeated run of the test.
    static const test::ServiceFakes *seen;
    static std::vector<std::string> callsDuringImport;
    seen = &fakes;
    callsDuringImport.clear();
    sysbkp::setCategoryFunctions(0x2, recordingExport<0x2>, [](int, int) -> sysbkp::ApplyStep {
        return [](int) {
            // A snapshot of the service calls made up to the moment when the category is applied.
            callsDuringImport = seen->calls();
            return 0;
        };
    });
    sandbox.write("/backup/in.qbk", header(0x2) + record(0x2, S("nas")));
    ASSERT_EQ(ORVASysbkpImport("/backup/in.qbk", 0x2, 0), 0);

    // Counts the calls containing the given text. The leading space in " stop" and " start" makes
    // it match an argument rather than the middle of a longer word.
    auto words = [](const std::vector<std::string> &calls, const std::string &word) {
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string &c) { return c.find(word) != std::string::npos; });
    };
    EXPECT_GT(words(callsDuringImport, " stop"), 0) << ::testing::PrintToString(callsDuringImport);
    EXPECT_EQ(words(callsDuringImport, " start"), 0) << ::testing::PrintToString(callsDuringImport);
    const std::vector<std::string> after = fakes.calls();
    ASSERT_GE(after.size(), callsDuringImport.size());
    // The snapshot must be a prefix of the final list. Only then is the remainder exactly what ran
    // after the category, and the start of smbd is looked for there.
    EXPECT_TRUE(std::equal(callsDuringImport.begin(), callsDuringImport.end(), after.begin()));
    EXPECT_GT(words(std::vector<std::string>(after.begin() + static_cast<long>(callsDuringImport.size()),
                                             after.end()),
                    "smbd -D"),
              0)
        << ::testing::PrintToString(after);
}

// Leaves serviceState alone, unlike recordStop, since nothing was stopped.
int failingStop() {
    serviceCalls.push_back("stop failed");
    return -1;
}

TEST_F(SysBackupTest, ServicesThatDoNotStopEndTheImportBeforeTheFileIsRead) {
    sysbkp::setServiceControl(failingStop, recordStart);
    EXPECT_EQ(importFile(header(0x1) + record(0x1, L(1)), 0x1), -1);
    // A failed stop is not followed by a start, and the scratch file is not left behind either.
    EXPECT_EQ(serviceCalls, std::vector<std::string>{"stop failed"});
    EXPECT_EQ(imported, std::vector<std::string>{});
    EXPECT_FALSE(sandbox.exists("/tmp/importprocess"));
    EXPECT_NE(syslog().find("failed to stop net service"), std::string::npos);
}

TEST_F(SysBackupTest, TableHoldsEveryCategoryOnce) {
    uint32_t ids = 0;
    for (int i = 0; i < kCategoryCount; ++i) {
        // An id that shares a bit with an earlier row would make one mask bit choose two
        // categories.
        EXPECT_EQ(ids & categoryTable[i].id, 0u) << categoryTable[i].descKey;
        ids |= categoryTable[i].id;
        EXPECT_EQ(sysbkp::ORVASysbkpIGetIdx(categoryTable[i].id), i);
        EXPECT_EQ(categoryTable[i].version, 1);
    }
    // All bits up to 0x1000000 except 0x4, which makes 24 ids.
    EXPECT_EQ(ids, 0x1fffffbu);
    // The row behind the last category is an end marker with a null export function, so the array
    // holds one row more than kCategoryCount.
    EXPECT_EQ(categoryTable[kCategoryCount].exportFn, nullptr);
    EXPECT_EQ(sysbkp::ORVASysbkpIGetIdx(0x4), -1);
    // Pins two rows by position, because exports, and so the records in a file, follow the table's
    // order.
    EXPECT_EQ(std::string(categoryTable[8].descKey), "share_desc");
    EXPECT_EQ(std::string(categoryTable[23].descKey), "user_quota_desc");
}

// The typed-value readers on their own: a bad value leaves the caller's variable as it was.
TEST_F(SysBackupTest, ValueReadersRefuseWhatTheyCannotReturnWhole) {
    struct Case {
        const char *what;
        std::string bytes;
        bool readsString;
    };
    // 0x7fffffff is the largest positive size and 0xffffffff is -1 when signed, so both ends of
    // the size check are covered. The two mismatched types show that a reader does not convert one
    // kind of value into the other.
    const std::vector<Case> cases = {
        {"String without its NUL", word(1) + word(3) + "abc", true},
        {"String of size 0", word(1) + word(0), true},
        {"String longer than the file", word(1) + word(0x7fffffff) + "abc", true},
        {"negative size", word(1) + word(0xffffffff), true},
        {"a Long read as a String", L(1), true},
        {"cut header", word(1) + "\0\0", true},
        {"a String read as a Long", S("abc"), false},
        {"Long of size 2", word(2) + word(2) + word(0), false},
        {"cut Long", word(2) + word(4) + "\0\0", false},
    };
    for (const Case &c : cases) {
        sandbox.write("/tmp/value", c.bytes);
        UniqueFd fd(::open(sandbox.path("/tmp/value").c_str(), O_RDONLY));
        ASSERT_TRUE(fd);
        char *text = nullptr;
        // 77 and the null pointer are marks that a failed read must leave in place, so a caller
        // can keep its default.
        long value = 77;
        if (c.readsString)
            EXPECT_EQ(sysbkp::ORVASysbkpIReadString(fd.get(), &text), -1) << c.what;
        else
            EXPECT_EQ(sysbkp::ORVASysbkpIReadLong(fd.get(), &value), -1) << c.what;
        EXPECT_EQ(text, nullptr) << c.what;
        EXPECT_EQ(value, 77) << c.what;
    }
    EXPECT_EQ(sysbkp::ORVASysbkpIWriteString(-1, "x"), -1);
    EXPECT_EQ(sysbkp::ORVASysbkpIWriteString(1, nullptr), -1);
    // The end offset 4 lies before the start 10, so the length would be negative.
    EXPECT_EQ(sysbkp::ORVASysbkpIWriteBlkSize(1, 10, 4), -1);
    // 0x4 has no row in the table, so there is no version to put in a header for it.
    EXPECT_EQ(sysbkp::ORVASysbkpIWriteHeader(1, 0x4), -1);
}

} // namespace
} // namespace orva
