// The sharing categories of the configuration backup: what each export writes, what each import
// changes for fOverConfig 0, 1 and 2, and the bodies each parse step refuses with nothing changed.
// The appliance is the share tests' one; Samba's checker reads every smb.conf a test leaves.
#include <gtest/gtest.h>

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/lock.h>
#include <orva/netserv.h>
#include <orva/sysbackup.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/fd.h"
#include "eventlog_support.h"
#include "lock_holder.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvanetserv/switches.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/sharing.h"
#include "services.h"
#include "share_support.h"
#include "sysbackup_support.h"

namespace orva::test {
namespace {

using namespace test::backupfile;

using sysbkp::ApplyStep;
using sysbkp::ParseFn;

// One share in the terms of a backup body. The two numbers are int64_t because they go straight to
// L(), and the defaults describe a plain read-write, browseable share, so a test names only what
// it varies.
struct ShareRow {
    std::string name, path, comment, writeList, readList, invalidUsers;
    int64_t right = ORVA_SHARE_RW;
    int64_t browseable = 1;
};
// The order here is the record's own: name, path, comment, write list, read list, denied list,
// right, browseable. Reading and writing both depend on it, and readShareRecord() returns its
// fields in a different order, so expectations cannot be copied from one to the other.
std::string shareValues(const ShareRow &r) {
    return S(r.name) + S(r.path) + S(r.comment) + S(r.writeList) + S(r.readList) + S(r.invalidUsers) +
           L(r.right) + L(r.browseable);
}
// A share body is a Long with the number of records, then the records end to end. The count is
// taken from the rows, so a body with a wrong count has to be put together by hand, as in L(2) +
// one.
std::string shareBody(const std::vector<ShareRow> &rows) {
    std::string body = L(static_cast<int64_t>(rows.size()));
    for (const ShareRow &r : rows)
        body += shareValues(r);
    return body;
}

// A body's values as "S:text" and "L:number", read independently of the library.
std::vector<std::string> decodeValues(const std::string &body) {
    std::vector<std::string> values;
    // A value is an eight-byte header, type then size, and its data. Fewer than eight bytes left
    // at the end finish the loop and are not reported, so a stray tail does not show in the
    // result.
    for (size_t at = 0; at + 8 <= body.size();) {
        const uint32_t type = get32(body, at), size = get32(body, at + 4);
        at += 8;
        if (type == 2) {
            // The number is read as signed 32 bits, so a value with the top bit set prints as
            // negative: 0xC0000205 becomes "L:-1073741307". Expected values have to go through the
            // same cast.
            values.push_back("L:" + std::to_string(static_cast<int32_t>(get32(body, at))));
        } else {
            // Going through c_str() ends the text at its first zero byte, so a terminator counted
            // in the stored size does not appear in the comparison. Types other than 2 are all
            // treated as text here.
            values.push_back(std::string("S:") + std::string(body.substr(at, size)).c_str());
        }
        at += size;
    }
    return values;
}

// Shared ground for the category tests below. A test runs an export through exported() and decodes
// the body, or builds a body and sends it through parse() or import(). It then looks at the three
// places an outcome shows: the return value, the event log and the files in the sandbox. The
// fixtures derived from this one add the files and fakes their own category needs.
class SharingBackupTest : public ShareTest {
  protected:
    using ImportFnPtr = int (*)(int, int, int);

    // The base class goes first because the writes after it need the sandbox's tree. The restart
    // pause and the lock wait are set to zero so that service restarts and a busy lock do not slow
    // the tests.
    void SetUp() override {
        ShareTest::SetUp();
        sandbox.mkdir("/var/log");
        sandbox.mkdir("/tmp");
        sandbox.mkdir("/var/run");
        setModel("maxshares=\"16\"\n");
        sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\n");
        netserv::setRestartPause(std::chrono::milliseconds(0));
        netserv::setSettingsLockSeconds(0);
    }
    // The pause and the lock wait are settings of the netserv module and outlive the fixture, so
    // 1000 ms and 5 seconds are put back for tests that run later in the same process. Locks are
    // closed before the base class clears up.
    void TearDown() override {
        netserv::setRestartPause(std::chrono::milliseconds(1000));
        netserv::setSettingsLockSeconds(5);
        OLIBFileLockCloseAll();
        ShareTest::TearDown();
    }

    // Writes the whole model file, so a second call drops the extra lines of the first. A test
    // that needs two extras passes both at once; setModel("") leaves a model with no "maxshares"
    // at all.
    void setModel(const std::string &extra) const {
        sandbox.write("/etc.defaults/orvainfo.conf",
                      "maxaccounts=\"16\"\nguestsupport=\"yes\"\nsupportraid=\"yes\"\n" + extra);
    }

    // The body an export appended, after checking its record header.
    std::string exported(int (*exportFn)(int), uint32_t id, int expectRc = 0) const {
        // O_TRUNC gives each call an empty file, so what is read back is from this export alone
        // and one test may export several times.
        const std::string file = sandbox.path("/tmp/export");
        UniqueFd out(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
        EXPECT_EQ(exportFn(out.get()), expectRc);
        const std::string bytes = sandbox.read("/tmp/export");
        // An empty file means the export added no record. That is the expected outcome for a
        // missing feature or a failed export, so it is returned as "" without a header check.
        if (bytes.empty()) return bytes;
        EXPECT_GE(bytes.size(), 12u);
        // EXPECT_GE does not end the function, so this return keeps get32() from reading past a
        // short header. The header is three 32-bit words: the category id at 0, the body's length
        // at 8, and the body starting at 12.
        if (bytes.size() < 12) return "";
        EXPECT_EQ(get32(bytes, 0), id);
        EXPECT_EQ(get32(bytes, 8), bytes.size() - 12);
        return bytes.substr(12);
    }

    // The parse step on a body alone in its file, as the driver hands it over.
    ApplyStep parse(ParseFn parseFn, const std::string &body) const {
        // The file holds the body without its record header, and the descriptor closes when this
        // function returns. The step handed back therefore has to carry what it parsed, as a test
        // may run it much later or twice.
        sandbox.write("/tmp/body", body);
        UniqueFd in(::open(sandbox.path("/tmp/body").c_str(), O_RDONLY));
        return parseFn(in.get(), 1);
    }
    // Parse and apply: the apply step's result, or -2 when the body was refused.
    int import(ParseFn parseFn, const std::string &body, int fOverConfig) const {
        // An empty step is a refusal by the parser. It is reported as -2 so that a test can tell
        // it from -1, a body that was accepted but could not be applied.
        ApplyStep step = parse(parseFn, body);
        return step ? step(fOverConfig) : -2;
    }

    std::vector<eventlog::EventRecord> eventRecords() const {
        std::vector<eventlog::EventRecord> out;
        // No log file counts as no events, which is what lets clearEvents() simply delete it.
        if (!sandbox.exists("/var/log/orvasys.log")) return out;
        for (const std::string &raw : readRing(sandbox.read("/var/log/orvasys.log")).records) {
            auto rec = eventlog::decodeRecord(raw);
            // A record that does not decode is left out of the result, so a test sees it as a
            // missing event.
            if (!rec) continue;
            // Only the event id and the four arguments are copied; any other field of the returned
            // records keeps its default and should not be compared.
            eventlog::EventRecord copy;
            copy.eventId = rec->eventId;
            for (size_t i = 0; i < 4; ++i)
                copy.args[i] = std::string(rec->args[i]);
            out.push_back(copy);
        }
        return out;
    }
    std::vector<uint32_t> events() const {
        std::vector<uint32_t> ids;
        for (const auto &rec : eventRecords())
            ids.push_back(rec.eventId);
        return ids;
    }
    void clearEvents() const { std::filesystem::remove(sandbox.path("/var/log/orvasys.log")); }

    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
    // The value of a key of "/etc/orvainfo.conf", "<none>" without it.
    std::string infoValue(const std::string &key) const {
        // The prefix includes the equals sign and the opening quote, so a key does not match a
        // longer one that starts the same. For runsamba="yes", 14 characters with a key of 8, the
        // value starts at 10 and is 14 - 8 - 3 = 3 long. The first matching line wins.
        for (const std::string &line : splitLines(info()))
            if (line.rfind(key + "=\"", 0) == 0)
                return line.substr(key.size() + 2, line.size() - key.size() - 3);
        return "<none>";
    }

    // What a refused body must leave as it was: smb.conf, the settings, the volumes' trees and modes.
    std::string snapshot() const {
        // Modes are included as well as contents because an import may alter a folder's
        // permissions without touching any file. The event log and afpd.conf are not included;
        // tests that care about them check them separately.
        std::string all = smbConf() + "\n--\n" + info() + "\n--\n";
        for (const char *volume : {"/volume1", "/volume2", "/volume3"}) {
            for (const auto &[name, content] : readTree(sandbox, volume))
                all += std::string(volume) + "/" + name + " " +
                       std::to_string(modeOf(sandbox, volume + ("/" + name))) + " " + content + "\n";
        }
        return all;
    }

    // Every malformed body: refused by the parse step and by the import function, with the
    // category's failure event and nothing changed.
    void expectRefused(ParseFn parseFn, ImportFnPtr importFn, uint32_t event,
                       const std::vector<std::pair<std::string, std::string>> &bodies) const {
        // Each body goes through two entry points. The parse step is tried first and its event
        // checked at once, while the log holds nothing else; the import function then runs on the
        // same body and may log again. One snapshot, taken before both, covers the pair.
        for (const auto &[what, body] : bodies) {
            SCOPED_TRACE(what);
            clearEvents();
            const std::string before = snapshot();
            EXPECT_FALSE(parse(parseFn, body));
            EXPECT_EQ(events(), std::vector<uint32_t>{event});
            // The import function gets a descriptor of its own, which starts at the body's first
            // byte whatever the parse step read.
            sandbox.write("/tmp/body", body);
            UniqueFd in(::open(sandbox.path("/tmp/body").c_str(), O_RDONLY));
            EXPECT_EQ(importFn(in.get(), 1, 1), -1);
            EXPECT_EQ(snapshot(), before);
        }
    }
};

// ----- shares -----

TEST_F(SharingBackupTest, ShareExportWritesTheOrdinarySharesInFileOrderAndRecordOrder) {
    // The USB share is appended to show that the export passes it over: the count below stays 3
    // and no values of usbshare1 appear.
    sandbox.write("/usr/orva/etc/smb.conf", smbConf() + "[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n");
    // 25 values in all: the count, then eight for each of the three shares in the order they have
    // in smb.conf. An empty list still takes its place as "S:", since the reader finds the fields
    // by position.
    const std::vector<std::string> want = {
        "L:3",
        // name, path, comment, write list, read list, denied list, right, browseable
        "S:public",
        "S:/volume1/public",
        "S:everyone",
        "S:alice,@staff",
        "S:bob",
        "S:",
        "L:1",
        "L:1", //
        "S:Photo",
        "S:/volume1/pictures",
        "S:pictures",
        "S:alice",
        "S:",
        "S:bob",
        "L:4",
        "L:0", //
        "S:music",
        "S:/volume2/music",
        "S:",
        "S:",
        "S:",
        "S:",
        "L:2",
        "L:1",
    };
    EXPECT_EQ(decodeValues(exported(sysbkp::ORVASysbkpShareExport, 0x20)), want);
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(SharingBackupTest, ShareRecordReadsBackWhatWasWritten) {
    const ShareRow row{"docs", "/volume3/docs", "papers", "alice", "bob", "@staff", ORVA_SHARE_RO, 0};
    // The extra Long lies behind the record on purpose. The first read must stop right before it,
    // and the second read then finds a number where the next record's name should be and fails.
    sandbox.write("/tmp/body", shareValues(row) + L(7));
    UniqueFd in(::open(sandbox.path("/tmp/body").c_str(), O_RDONLY));
    // The record is value-initialised, so its pointers start as null. The check on the second
    // record relies on that to show that a failed read stored nothing.
    sysbkp::OwnedShareRecord record(new ORVASHARE{});
    ASSERT_EQ(sysbkp::ORVASysbkpIReadShare(in.get(), record.get()), 0);
    EXPECT_STREQ(record->szName, "docs");
    EXPECT_STREQ(record->szPath, "/volume3/docs");
    EXPECT_STREQ(record->szComment, "papers");
    EXPECT_STREQ(record->szWriteList, "alice");
    EXPECT_STREQ(record->szReadList, "bob");
    EXPECT_STREQ(record->szInvalidUsers, "@staff");
    EXPECT_EQ(record->nUsersRight, ORVA_SHARE_RO);
    EXPECT_EQ(record->blBrowseable, 0);
    // A cut record leaves the caller's record as it was.
    sysbkp::OwnedShareRecord cut(new ORVASHARE{});
    EXPECT_EQ(sysbkp::ORVASysbkpIReadShare(in.get(), cut.get()), -1);
    EXPECT_EQ(cut->szName, nullptr);
}

// An existing share matches in any letter case and keeps its folder; a new one is created where the
// file says. The existing "public" lies on volume 2 here.
TEST_F(SharingBackupTest, ShareImportChangesExistingSharesOnlyWhenAskedAndCreatesNewOnes) {
    // Both paths are 15 characters long, so the replacement changes the volume and nothing else in
    // the file.
    std::string conf = kShareConf;
    conf.replace(conf.find("/volume1/public"), 15, "/volume2/public");
    // The backup spells the name with a capital and puts the folder on volume 1, while the
    // existing share is lower case on volume 2. The import therefore has to match by name without
    // regard to case, and its path must not win.
    const ShareRow backedPublic{"Public", "/volume1/Public", "from backup", "bob",
                                "",       "alice",           ORVA_SHARE_RW, 0};
    const ShareRow backedDocs{"docs", "/volume3/docs", "papers", "alice", "@staff", "", ORVA_SHARE_RO, 1};
    // readShareRecord() gives name, comment, path, denied list, write list, read list, right,
    // browseable. In the changed record "alice" is thus the denied list and "bob" the write list,
    // although the body carries them the other way round.
    const std::vector<std::string> publicBefore = {
        "public", "everyone", "/volume2/public", "", "alice,@staff", "bob", "1", "1"};
    const std::vector<std::string> publicChanged = {
        "Public", "from backup", "/volume2/public", "alice", "bob", "", "2", "0"};
    const std::vector<std::string> docs = {"docs", "papers", "/volume3/docs", "", "alice", "@staff",
                                           "1",    "1"};
    struct Case {
        int fOverConfig;
        const char *publicName;
        std::vector<std::string> publicRecord;
    };
    // With 0 the existing share keeps even the spelling of its name; 1 and 2 give the same result.
    // The new share docs is expected in all three cases, because fOverConfig decides about
    // existing shares and not about missing ones.
    const std::vector<Case> cases = {
        {0, "public", publicBefore}, {1, "Public", publicChanged}, {2, "Public", publicChanged}};
    for (const Case &c : cases) {
        SCOPED_TRACE("fOverConfig " + std::to_string(c.fOverConfig));
        // Each case starts from the same state. Without removing the folder, docs would still
        // exist from the case before and its creation would go unproved.
        sandbox.write("/usr/orva/etc/smb.conf", conf);
        std::filesystem::remove_all(sandbox.path("/volume3/docs"));
        sandbox.write("/volume2/public/file.txt", "kept\n");
        clearEvents();

        EXPECT_EQ(import(sysbkp::parseShareBody, shareBody({backedPublic, backedDocs}), c.fOverConfig), 0);
        EXPECT_EQ(readShareRecord(c.publicName), c.publicRecord);
        EXPECT_EQ(readShareRecord("docs"), docs);
        // The file in the old folder and the absence of /volume1/Public together show that the
        // share was changed in place: its folder was neither moved nor replaced, and no second one
        // was made.
        EXPECT_EQ(sandbox.read("/volume2/public/file.txt"), "kept\n");
        EXPECT_FALSE(sandbox.exists("/volume1/Public"));
        EXPECT_TRUE(std::filesystem::is_directory(sandbox.path("/volume3/docs")));
        EXPECT_EQ(events(), std::vector<uint32_t>{});
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
}

TEST_F(SharingBackupTest, ShareImportCreatesNoMoreSharesThanTheModelHasRoomFor) {
    const std::vector<ShareRow> newShares = {
        {"a1", "/volume3/a1", "", "", "", "", ORVA_SHARE_RW, 1},
        {"a2", "/volume3/a2", "", "", "", "", ORVA_SHARE_RW, 1},
        {"a3", "/volume3/a3", "", "", "", "", ORVA_SHARE_RW, 1},
    };
    struct Case {
        const char *model; // three ordinary shares exist
        int result;
        std::vector<std::string> created;
        std::vector<std::string> refusedNames; // events 0x12100051
    };
    // Three shares exist, so the room is maxshares - 3. With 6 all three new shares fit; with 5
    // the room is 2, so a1 and a2 are created and a3 is turned away; with 3 it is 0. A missing or
    // empty limit leaves no room either.
    const std::vector<Case> cases = {
        {"maxshares=\"6\"\n", 0, {"a1", "a2", "a3"}, {}},  {"maxshares=\"5\"\n", -1, {"a1", "a2"}, {"a3"}},
        {"maxshares=\"3\"\n", -1, {}, {"a1", "a2", "a3"}}, {"", -1, {}, {"a1", "a2", "a3"}},
        {"maxshares=\"\"\n", -1, {}, {"a1", "a2", "a3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        sandbox.write("/usr/orva/etc/smb.conf", kShareConf);
        // Volume 3 is emptied as well as smb.conf restored, so that folders made in an earlier
        // case cannot help a later one.
        std::filesystem::remove_all(sandbox.path("/volume3"));
        sandbox.mkdir("/volume3");
        setModel(c.model);
        clearEvents();
        EXPECT_EQ(import(sysbkp::parseShareBody, shareBody(newShares), 1), c.result);
        std::vector<std::string> created;
        for (const ShareRow &r : newShares)
            if (!readShareRecord(r.name.c_str()).empty()) created.push_back(r.name);
        EXPECT_EQ(created, c.created);
        std::vector<std::string> refusedNames;
        std::vector<uint32_t> others;
        // The event for a share turned away carries the share's name as its first argument, so its
        // records are gathered by name and the others by id.
        for (const auto &rec : eventRecords()) {
            if (rec.eventId == 0x12100051)
                refusedNames.push_back(rec.args[0]);
            else
                others.push_back(rec.eventId);
        }
        EXPECT_EQ(refusedNames, c.refusedNames);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
        // The category's own failure event comes once, however many shares were turned away, and
        // not at all when everything fitted.
        EXPECT_EQ(others, c.result == 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x1210000C});
    }
}

// A room of exactly -1 cannot be told from a failed limit query: nothing is applied, not even the
// change of an existing share.
TEST_F(SharingBackupTest, ShareImportFailsAtOnceWhenTheRoomIsMinusOne) {
    setModel("maxshares=\"2\"\n");
    const std::string before = smbConf();
    // This share exists already and would need no room, so only the failed limit query can keep
    // its comment from changing.
    const ShareRow music{"music", "/volume2/music", "changed", "", "", "", ORVA_SHARE_RO, 1};
    EXPECT_EQ(import(sysbkp::parseShareBody, shareBody({music}), 1), -1);
    EXPECT_EQ(smbConf(), before);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1210000C});
    // The room is the limit less the shares that exist: 2 - 3 = -1 here and 1 - 3 = -2 below. Both
    // are plain shortages, but -1 is also the query's failure value, which is why the import above
    // gave up at once.
    EXPECT_EQ(sysbkp::IMCIShareGetLimit(), -1);
    setModel("maxshares=\"1\"\n");
    EXPECT_EQ(sysbkp::IMCIShareGetLimit(), -2);
}

// A share the setter cannot create fails the category after the others are applied.
TEST_F(SharingBackupTest, ShareImportGoesOnPastAShareThatCannotBeSet) {
    // A file at /volume3/taken means no folder can be made below it, so the setter fails for a
    // reason the parse step does not check.
    sandbox.write("/volume3/taken", "a file where the folder would go\n");
    const ShareRow blocked{"blocked", "/volume3/taken/inner", "", "", "", "", ORVA_SHARE_RW, 1};
    const ShareRow docs{"docs", "/volume3/docs", "", "", "", "", ORVA_SHARE_RW, 1};
    // The blocked share comes first in the body. That docs exists afterwards shows that the loop
    // went on, while the result is still -1.
    EXPECT_EQ(import(sysbkp::parseShareBody, shareBody({blocked, docs}), 1), -1);
    EXPECT_TRUE(readShareRecord("blocked").empty());
    EXPECT_FALSE(readShareRecord("docs").empty());
    EXPECT_EQ(sandbox.read("/volume3/taken"), "a file where the folder would go\n");
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1210000C});
}

TEST_F(SharingBackupTest, MalformedShareBodiesAreRefusedWithNothingChanged) {
    ::chmod(sandbox.path("/volume1/pictures").c_str(), 0700);
    const ShareRow good{"docs", "/volume3/docs", "", "alice", "", "", ORVA_SHARE_RW, 1};
    // Puts a sound record in front of the edited one, so the parser accepts something before it
    // meets the fault. If shares were applied as they were read, docs would exist afterwards.
    auto with = [&](const std::function<void(ShareRow &)> &edit) {
        ShareRow row = good;
        edit(row);
        return shareBody({good, row});
    };
    // The name is changed along with the path; otherwise the second row would repeat "docs" and be
    // refused as a duplicate, whatever its path was.
    auto path = [&](const std::string &p) { return with([p](ShareRow &r) { r.name = "new", r.path = p; }); };
    const std::string one = shareValues(good);
    // The cuts follow from the sizes: a Long takes 12 bytes, header and number. Dropping 5 leaves
    // 7 bytes of the last one, less than a header. Dropping 24 removes the right and the
    // browseable flag, so that a String can be put where the right belongs. "DOCS" counts as the
    // same share as "docs" because names match in any letter case.
    expectRefused(
        sysbkp::parseShareBody, sysbkp::ORVASysbkpShareImport, 0x1210000C,
        {
            {"empty body", ""},
            {"count above the records", L(2) + one},
            {"negative count", L(-1)},
            {"record cut", L(1) + one.substr(0, one.size() - 5)},
            {"a Long in place of the path",
             L(1) + S("docs") + L(1) + one.substr(S("docs").size() + S("/volume3/docs").size())},
            {"a String in place of the right", L(1) + one.substr(0, one.size() - 24) + S("2") + L(1)},
            {"values after the last record", L(1) + one + L(0)},
            {"path outside the volumes", path("/etc/new")},
            {"path on a volume's root", path("/volume1")},
            {"path with ..", path("/volume1/new/../pictures")},
            {"path with .", path("/volume1/./pictures")},
            {"path ending in /", path("/volume1/pictures/")},
            {"path with a control character", path("/volume1/new\nfolder")},
            {"relative path", path("volume1/new")},
            {"ordinary share on a USB volume", path("/volumeUSB1/new")},
            {"empty name", with([](ShareRow &r) { r.name = ""; })},
            {"name with a slash", with([](ShareRow &r) { r.name = "a/b"; })},
            {"reserved name", with([](ShareRow &r) { r.name = "global"; })},
            {"comment with a line end", with([](ShareRow &r) { r.name = "new", r.comment = "a\nb"; })},
            {"list with a line end", with([](ShareRow &r) { r.name = "new", r.writeList = "alice\n[x]"; })},
            {"no right", with([](ShareRow &r) { r.name = "new", r.right = 0; })},
            {"the same share twice", with([](ShareRow &r) { r.name = "DOCS"; })},
        });
    // Several of the refused paths, such as /volume1/./pictures, lead to this existing folder. Its
    // mode was set to 0700 before the bodies ran, so an import that had prepared the folder would
    // show here.
    EXPECT_EQ(modeOf(sandbox, "/volume1/pictures"), 0700u);
    EXPECT_FALSE(sandbox.exists("/volume3/docs"));
}

// ----- Windows networking -----

class WindowsBackupTest : public SharingBackupTest {
  protected:
    // The WINS line goes in just ahead of the first security line and so lands in the same
    // section. The settings file is replaced by one that also says wins="manual", which matches an
    // address given by hand.
    void SetUp() override {
        SharingBackupTest::SetUp();
        std::string conf = kShareConf;
        conf.insert(conf.find("\tsecurity"), "\twins server=192.0.2.5\n");
        sandbox.write("/usr/orva/etc/smb.conf", conf);
        sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nwins=\"manual\"\n");
        sandbox.write("/etc/sysconfig/network-scripts/ifcfg-eth0", "DEVICE=eth0\nBOOTPROTO=static\n");
    }
    // Built in the constructor, so the fakes exist before SetUp() runs.
    ServiceFakes fakes{sandbox};
};

// The address is written as its number, as the big-endian appliance writes it.
TEST_F(WindowsBackupTest, ExportWritesTheWorkgroupAndTheWinsAddressAsANumber) {
    EXPECT_EQ(
        decodeValues(exported(sysbkp::ORVASysbkpWindowsExport, 0x80)),
        (std::vector<std::string>{"S:WORKGROUP", "L:" + std::to_string(static_cast<int32_t>(0xC0000205))}));
}

TEST_F(WindowsBackupTest, ImportSetsOnlyWhatDiffersAndOnlyWhenAsked) {
    const std::string original = smbConf();
    struct Case {
        int fOverConfig;
        const char *workgroup;
        uint32_t wins;
        const char *wantWorkgroup;
        const char *wantWins;
        bool restarted;
    };
    const std::vector<Case> cases = {
        {0, "OFFICE", 0xC6336409, "WORKGROUP", "192.0.2.5", false},
        {1, "WORKGROUP", 0xC0000205, "WORKGROUP", "192.0.2.5", false},
        {1, "OFFICE", 0xC0000205, "OFFICE", "192.0.2.5", true},
        {2, "WORKGROUP", 0xC6336409, "WORKGROUP", "198.51.100.9", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fOverConfig) + " " + c.workgroup);
        // Both resets are needed: smb.conf because an earlier case may have changed it, and the
        // call log because the restart check asks whether it is empty.
        sandbox.write("/usr/orva/etc/smb.conf", original);
        sandbox.write("/.fakebin/calls.log", "");
        EXPECT_EQ(import(sysbkp::parseWindowsBody, S(c.workgroup) + L(c.wins), c.fOverConfig), 0);
        const std::string conf = smbConf();
        EXPECT_NE(conf.find(std::string("\tworkgroup=") + c.wantWorkgroup + "\n"), std::string::npos) << conf;
        EXPECT_NE(conf.find(std::string("\twins server=") + c.wantWins + "\n"), std::string::npos) << conf;
        EXPECT_EQ(fakes.calls().empty(), !c.restarted);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

// What an appliance without a workgroup exports: nothing to do where it matches, a failure where the
// empty workgroup would have to be set.
TEST_F(WindowsBackupTest, AnEmptyWorkgroupFailsOnlyWhereItWouldBeSet) {
    const std::string original = smbConf();
    EXPECT_EQ(import(sysbkp::parseWindowsBody, S("") + L(0), 0), 0);
    EXPECT_EQ(events(), std::vector<uint32_t>{});
    // The configuration still has a workgroup, so the empty one differs and would have to be set.
    // The parser accepts such a body; the failure comes from the apply step, under the same event
    // as a refused body, and leaves smb.conf alone.
    EXPECT_EQ(import(sysbkp::parseWindowsBody, S("") + L(0), 1), -1);
    EXPECT_EQ(events(), std::vector<uint32_t>{0x12100010});
    EXPECT_EQ(smbConf(), original);

    // With both lines gone, the empty workgroup and the address 0 equal what is configured. The
    // same body that failed above now succeeds, because there is nothing to set.
    std::string none = original;
    for (const std::string line : {"\tworkgroup=WORKGROUP\n", "\twins server=192.0.2.5\n"})
        none.erase(none.find(line), line.size());
    sandbox.write("/usr/orva/etc/smb.conf", none);
    clearEvents();
    EXPECT_EQ(import(sysbkp::parseWindowsBody, S("") + L(0), 1), 0);
    EXPECT_EQ(smbConf(), none);
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(WindowsBackupTest, MalformedBodiesAreRefused) {
    // A NetBIOS name has room for 15 characters and the one here has 16. A line end must be
    // refused because the name goes into a single line of smb.conf, where the rest would be read
    // as a line of its own.
    expectRefused(sysbkp::parseWindowsBody, sysbkp::ORVASysbkpWindowsImport, 0x12100010,
                  {
                      {"empty body", ""},
                      {"no WINS value", S("OFFICE")},
                      {"a String for the WINS value", S("OFFICE") + S("192.0.2.5")},
                      {"values after the WINS value", S("OFFICE") + L(0) + L(0)},
                      {"workgroup of 16 characters", S("ABCDEFGHIJKLMNOP") + L(0)},
                      {"workgroup with a comma", S("A,B") + L(0)},
                      {"workgroup with a line end", S("A\nB") + L(0)},
                  });
}

// ----- AppleTalk -----

class AppleBackupTest : public SharingBackupTest {
  protected:
    void SetUp() override {
        SharingBackupTest::SetUp();
        sandbox.write(kConf, kLine);
    }
    static constexpr char kConf[] = "/usr/orva/etc/afpd.conf";
    // The line has TCP on and DDP off, which the export and the query both report as 1. DDP is the
    // bit of value 2, so the valid settings run from 0 to 3.
    static constexpr char kLine[] = "Orva:AFPServer@Office -tcp -noddp -uamlist uams_guest.so -nouservol\n";
    // Tells whether the file was replaced even if its text came out the same: putting a new file
    // in place gives a new inode number. A writer that changed the file in place would not be
    // noticed here.
    ino_t inode() const {
        struct stat st {};
        ::stat(sandbox.path(kConf).c_str(), &st);
        return st.st_ino;
    }
};

TEST_F(AppleBackupTest, ExportWritesTheProtocolsOn) {
    EXPECT_EQ(decodeValues(exported(sysbkp::ORVASysbkpAppleExport, 0x40)), std::vector<std::string>{"L:1"});
    // A line that cannot be understood makes the export fail with -1 and add no record, not even
    // an empty one. The event differs from the import's, which is 0x1210000E.
    sandbox.write(kConf, "broken\n");
    EXPECT_EQ(exported(sysbkp::ORVASysbkpAppleExport, 0x40, -1), "");
    EXPECT_EQ(events(), std::vector<uint32_t>{0x1210000D});
}

// The setting is written with fOverConfig non-zero even when it is the current one.
TEST_F(AppleBackupTest, ImportWritesTheProtocolsWhenAsked) {
    struct Case {
        int fOverConfig;
        int bits;
        int want;
        bool written;
    };
    // The file starts at 1 each time. The second case imports that same 1 and still expects a new
    // file, and the fourth shows that 0, both protocols off, is a valid setting.
    const std::vector<Case> cases = {
        {0, 3, 1, false}, {1, 1, 1, true}, {1, 2, 2, true}, {2, 0, 0, true}, {1, 3, 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fOverConfig) + " " + std::to_string(c.bits));
        sandbox.write(kConf, kLine);
        // Taken after the file is written afresh, so the comparison sees only what the import did.
        const ino_t before = inode();
        EXPECT_EQ(import(sysbkp::parseAppleBody, L(c.bits), c.fOverConfig), 0);
        EXPECT_EQ(ORVAAppleQueryNetwork(), c.want);
        EXPECT_EQ(inode() != before, c.written);
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(AppleBackupTest, MalformedBodiesAreRefused) {
    expectRefused(sysbkp::parseAppleBody, sysbkp::ORVASysbkpAppleImport, 0x1210000E,
                  {
                      {"empty body", ""},
                      {"a String", S("3")},
                      {"bit 2", L(4)},
                      {"every bit", L(-1)},
                      {"two values", L(1) + L(1)},
                  });
    // afpd.conf is not part of snapshot(), so its text is compared here.
    EXPECT_EQ(sandbox.read(kConf), kLine);
}

// ----- FTP -----

class FtpBackupTest : public SharingBackupTest {
  protected:
    void SetUp() override {
        SharingBackupTest::SetUp();
        setFtp("2121", false);
    }
    // Puts settings, process list, script state and call log into one agreed state, so a loop can
    // call it for each case. Old processes go before the new one is added, and the call log is
    // emptied last so that the preparation does not count as a call.
    void setFtp(const std::string &port, bool running) {
        sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nrunftpd=\"" +
                                                std::string(running ? "yes" : "no") + "\"\nftpport=\"" +
                                                port +
                                                "\"\nftpflowcontrol=\"yes\"\nftpmaxuploadrate=\"100\"\n"
                                                "ftpmaxdownloadrate=\"200\"\nftpanonymouslogin=\"no\"\n");
        std::filesystem::remove_all(sandbox.path("/.services/procs"));
        fakes.setRunning("S99ftpd.sh", running);
        if (running) fakes.addProcess("/usr/orva/sbin/ftpd -D");
        sandbox.write("/.fakebin/calls.log", "");
    }
    // The order is state, port, flow control, upload rate, download rate, anonymous login. The
    // fixed values and the default upload rate equal what setFtp() writes, so with port 2121 a
    // body differs from the settings only if a test asks for another upload rate.
    static std::string body(int64_t running, const std::string &port, int64_t upload = 100) {
        return L(running) + S(port) + L(1) + L(upload) + L(200) + L(0);
    }
    // Keeps the calls of the FTP script alone and takes the last word of each, so a call ending in
    // "S99ftpd.sh stop" becomes "stop". Calls of other tools do not disturb the comparison.
    std::vector<std::string> scriptCalls() const {
        std::vector<std::string> out;
        for (const std::string &call : fakes.calls())
            if (call.find("S99ftpd.sh") != std::string::npos) out.push_back(call.substr(call.rfind(' ') + 1));
        return out;
    }
    ServiceFakes fakes{sandbox};
};

TEST_F(FtpBackupTest, ExportWritesTheStateAndTheFiveSettings) {
    setFtp("2121", true);
    EXPECT_EQ(decodeValues(exported(sysbkp::ORVASysbkpRunFtpdExport, 0x800)),
              (std::vector<std::string>{"L:1", "S:2121", "L:1", "L:100", "L:200", "L:0"}));
}

TEST_F(FtpBackupTest, ImportStopsAndStartsTheServiceAsTheStateAndTheChangeSay) {
    struct Case {
        const char *what;
        int fOverConfig;
        bool wasRunning;
        int64_t backupRunning;
        int64_t upload; // 100 is the current rate
        std::vector<std::string> calls;
        const char *runftpd;
    };
    // Two rules make up the table. A changed setting gives one stop first, whether or not the
    // service runs. The wanted state then gives a start, unless nothing changed and it runs
    // already, or a stop if it was running. A changed backup that wants a running service off
    // therefore gives two stops.
    const std::vector<Case> cases = {
        {"not asked", 0, true, 0, 999, {}, "yes"},
        {"changed, to run, running", 1, true, 1, 999, {"stop", "start"}, "yes"},
        {"changed, to run, stopped", 2, false, 1, 999, {"stop", "start"}, "yes"},
        {"same, to run, running", 1, true, 1, 100, {}, "yes"},
        {"same, to run, stopped", 1, false, 1, 100, {"start"}, "yes"},
        {"changed, to stop, stopped", 1, false, 0, 999, {"stop"}, "no"},
        {"changed, to stop, running", 1, true, 0, 999, {"stop", "stop"}, "no"},
        {"same, to stop, running", 1, true, 0, 100, {"stop"}, "no"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setFtp("2121", c.wasRunning);
        const std::string before = info();
        EXPECT_EQ(import(sysbkp::parseRunFtpdBody, body(c.backupRunning, "2121", c.upload), c.fOverConfig),
                  0);
        EXPECT_EQ(scriptCalls(), c.calls);
        // Without permission to change, the settings must be equal to the last character. The
        // checks after this would look for the backup's rate of 999, which must not have been
        // stored.
        if (c.fOverConfig == 0) {
            EXPECT_EQ(info(), before);
            continue;
        }
        EXPECT_EQ(infoValue("runftpd"), c.runftpd);
        EXPECT_EQ(infoValue("ftpmaxuploadrate"), std::to_string(c.upload));
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

// The port field holds seven characters: a longer text is cut, and what is left must be a port.
TEST_F(FtpBackupTest, PortIsCutToItsFieldAndMustBeAPort) {
    struct Case {
        const char *port;
        const char *stored; // nullptr: refused
    };
    // An empty port is stored as 21. "123456789" is cut to "1234567", which is past 65535, and
    // "000002121" to "0000021", which is refused although it would count as 21. Signs, blanks and
    // letters are refused too, not skipped.
    const std::vector<Case> cases = {
        {"21", "21"},           {"", "21"},       {"000002121", nullptr}, {"65535", "65535"},
        {"123456789", nullptr}, {"0", nullptr},   {"65536", nullptr},     {"21a", nullptr},
        {"-21", nullptr},       {" 21", nullptr}, {"2\n1", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        setFtp("2121", false);
        clearEvents();
        const std::string before = info();
        // -2 from import() shows that the port is judged by the parser, before any setting is
        // written.
        const int rc = import(sysbkp::parseRunFtpdBody, body(0, c.port), 1);
        if (c.stored == nullptr) {
            EXPECT_EQ(rc, -2);
            EXPECT_EQ(events(), std::vector<uint32_t>{0x12100018});
            EXPECT_EQ(info(), before);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(infoValue("ftpport"), c.stored);
        }
    }
}

TEST_F(FtpBackupTest, MalformedBodiesAreRefused) {
    const std::string whole = body(1, "21");
    // The state may be 0 or 1, so 2 is refused. Taking two bytes off the whole body leaves the
    // last Long with a full header but half its number, which tests the size check and not the
    // header check.
    expectRefused(sysbkp::parseRunFtpdBody, sysbkp::ORVASysbkpRunFtpdImport, 0x12100018,
                  {
                      {"empty body", ""},
                      {"cut after the port", L(1) + S("21")},
                      {"last value cut", whole.substr(0, whole.size() - 2)},
                      {"state 2", body(2, "21")},
                      {"a String for a rate", L(1) + S("21") + L(1) + S("100") + L(200) + L(0)},
                      {"values after the last", whole + L(0)},
                  });
    // A refused body must not touch the service either, and snapshot() would not show a restart.
    EXPECT_EQ(scriptCalls(), std::vector<std::string>{});
}

// ----- USB-backup share list -----

// The appliance's own settings normally hold no "maxshares": the list is exported however long it is.
TEST_F(SharingBackupTest, BackupShareListExportNeedsNoShareLimit) {
    struct Case {
        std::string settings;
        std::string want;
    };
    // The list is 619 characters long, so a short fixed buffer on the way out would show up as a
    // cut value. The limit of 1 beside it is also below the number of names.
    const std::string many = "public,Photo,music," + std::string(600, 'x');
    // A missing key and an empty one export the same thing, a record with an empty String. The
    // import of such a record clears the list.
    const std::vector<Case> cases = {
        {"usbbkpshares=\"public,Photo\"\n", "public,Photo"},
        {"maxshares=\"1\"\nusbbkpshares=\"" + many + "\"\n", many},
        {"usbbkpshares=\"\"\n", ""},
        {"runsamba=\"yes\"\n", ""},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", c.settings);
        EXPECT_EQ(decodeValues(exported(sysbkp::ORVASysbkpUSBBkpShareListExport, 0x4000)),
                  std::vector<std::string>{"S:" + c.want})
            << c.settings;
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(SharingBackupTest, BackupShareListKeepsTheSharesThatExistWhateverFOverConfigSays) {
    sandbox.write("/usr/orva/etc/smb.conf",
                  std::string(kShareConf) + "[usbshare1]\n\tpath=/volumeUSB1/usbshare1\n\tguest ok=yes\n");
    struct Case {
        std::string list;
        int fOverConfig;
        std::string want;
    };
    // Empty entries, unknown names and the USB share are dropped. "PHOTO" matches the share Photo
    // and is stored as the backup spells it. An empty list replaces "public" even with fOverConfig
    // 0.
    const std::vector<Case> cases = {
        {"music,,PHOTO,gone", 1, "music,PHOTO"},
        {"music,,PHOTO,gone", 0, "music,PHOTO"},
        {",usbshare1,Public,", 2, "Public"},
        {"", 0, ""},
        {"gone", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list + " " + std::to_string(c.fOverConfig));
        sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nusbbkpshares=\"public\"\n");
        EXPECT_EQ(import(sysbkp::parseUSBBkpShareListBody, S(c.list), c.fOverConfig), 0);
        EXPECT_EQ(infoValue("usbbkpshares"), c.want);
        EXPECT_EQ(infoValue("runsamba"), "yes");
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

// The list is written under the settings' lock, as every other writer of them does.
TEST_F(SharingBackupTest, BackupShareListWaitsForTheSettingsLock) {
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"public\"\n");
    // Parsing is done before the lock is taken, so the failure inside the block can come only from
    // the apply step.
    ApplyStep step = parse(sysbkp::parseUSBBkpShareListBody, S("music"));
    ASSERT_TRUE(step);
    {
        LockHolder holder(sandbox, "lock_orvainfo");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(step(1), -1);
        // Five seconds are expected although SetUp() set netserv's settings lock wait to 0, so
        // this write is not governed by that value.
        EXPECT_EQ(holder.waited(), std::chrono::seconds(5));
        EXPECT_EQ(infoValue("usbbkpshares"), "public");
        EXPECT_EQ(events(), std::vector<uint32_t>{0x1210001E});
    }
    // The holder is gone once its block ends, and the same step now succeeds: a failed attempt
    // does not use up the parsed list.
    EXPECT_EQ(step(1), 0);
    EXPECT_EQ(infoValue("usbbkpshares"), "music");
}

TEST_F(SharingBackupTest, MalformedBackupShareListsAreRefused) {
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"public\"\n");
    // The body is exactly one String. A second value is refused, not ignored, so a longer body
    // cannot pass as a valid list.
    expectRefused(sysbkp::parseUSBBkpShareListBody, sysbkp::ORVASysbkpUSBBkpShareListImport, 0x1210001E,
                  {
                      {"empty body", ""},
                      {"a Long", L(1)},
                      {"two lists", S("music") + S("public")},
                  });
}

// ----- USB-copy folder -----

class UsbCopyBackupTest : public SharingBackupTest {
  protected:
    void SetUp() override {
        SharingBackupTest::SetUp();
        // setModel() replaces the whole file, so the share limit is given again beside the
        // feature. The capitals show that the value "YES" is accepted in any letter case.
        setModel("maxshares=\"16\"\nusbcopy=\"YES\"\n");
        sandbox.write("/tmp/usbdiskapplying", "");
        sandbox.install(FakeTool("orvausbcam").at("/usr/orva/bin/orvausbcam"));
        setDestination("public");
    }
    void setDestination(const std::string &folder) const {
        sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\nusbcopyfolder=\"" + folder + "\"\n");
    }
};

// Three different outcomes: a folder gives its name, a missing setting gives a record with an
// empty String, and a model without the feature gives no record at all. None of them is an error,
// so no event is logged.
TEST_F(UsbCopyBackupTest, ExportWritesTheFolderOnlyWithTheFeature) {
    EXPECT_EQ(decodeValues(exported(sysbkp::ORVASysbkpUSBCopySetExport, 0x80000)),
              std::vector<std::string>{"S:public"});
    sandbox.write("/etc/orvainfo.conf", "runsamba=\"yes\"\n");
    EXPECT_EQ(decodeValues(exported(sysbkp::ORVASysbkpUSBCopySetExport, 0x80000)),
              std::vector<std::string>{"S:"});
    setModel("usbcopy=\"no\"\n");
    EXPECT_EQ(exported(sysbkp::ORVASysbkpUSBCopySetExport, 0x80000), "");
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(UsbCopyBackupTest, ImportSetsADifferentFolderWhenAsked) {
    struct Case {
        int fOverConfig;
        const char *backup;
        const char *want;
    };
    // An empty folder is a value like any other and replaces "public" when asked.
    const std::vector<Case> cases = {
        {0, "music", "public"},
        {1, "public", "public"},
        {1, "music", "music"},
        {2, "", ""},
        // What names no share here is stored; the USB-copy module falls back to its default.
        {1, "/volume1/usbcopy", "/volume1/usbcopy"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fOverConfig) + " " + c.backup);
        setDestination("public");
        EXPECT_EQ(import(sysbkp::parseUSBCopySetBody, S(c.backup), c.fOverConfig), 0);
        EXPECT_EQ(infoValue("usbcopyfolder"), c.want);
    }
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(UsbCopyBackupTest, WithoutTheFeatureTheBodyIsPassedOver) {
    setModel("usbcopy=\"no\"\n");
    const std::string before = info();
    EXPECT_EQ(import(sysbkp::parseUSBCopySetBody, S("music"), 1), 0);
    // A Long would be refused on a model that has the feature. Here it gives 0 as well, so the
    // body is not checked at all and a backup from a model with USB copy does not fail on one
    // without.
    EXPECT_EQ(import(sysbkp::parseUSBCopySetBody, L(5), 1), 0);
    EXPECT_EQ(info(), before);
    EXPECT_EQ(events(), std::vector<uint32_t>{});
}

TEST_F(UsbCopyBackupTest, MalformedBodiesAreRefused) {
    // The folder is stored as a quoted value on one line. A quote would end the value early, and a
    // line end would start a new line: the text after "music" here would read as a setting of its
    // own, usbcopy="no". At 492 characters the name no longer fits its field.
    expectRefused(sysbkp::parseUSBCopySetBody, sysbkp::ORVASysbkpUSBCopySetImport, 0x12100108,
                  {
                      {"empty body", ""},
                      {"a Long", L(1)},
                      {"two folders", S("music") + S("public")},
                      {"a line end", S("music\nusbcopy=\"no\"")},
                      {"a quote", S("mu\"sic")},
                      {"longer than its field", S(std::string(492, 'm'))},
                  });
}

// ----- the whole file -----

// One malformed body keeps every category of the file from changing anything.
TEST_F(AppleBackupTest, AFileWithOneMalformedShareChangesNothing) {
    // The full import goes through the service control hooks, so they are replaced by functions
    // that report success and do nothing. They are put back right after the import, ahead of the
    // checks.
    sysbkp::setServiceControl([] { return 0; }, [] { return 0; });
    // The same three-word header that exported() takes apart: the id, a word that is 1 here, and
    // the body's length.
    auto record = [](uint32_t id, const std::string &body) {
        return word(id) + word(1) + word(static_cast<uint32_t>(body.size())) + body;
    };
    const ShareRow bad{"new", "/volume1/../etc", "", "", "", "", ORVA_SHARE_RW, 1};
    // 0x60 is 0x40 and 0x20 together, the two categories in the file. The valid AppleTalk record
    // comes first and would change the protocols from 1 to 3, so an import that applied each
    // record as it was read would have altered afpd.conf before it reached the bad share.
    const std::string file =
        "ORVA" + word(1) + word(0x60) + record(0x40, L(3)) + record(0x20, shareBody({bad}));
    sandbox.mkdir("/backup");
    sandbox.write("/backup/in.qbk", file);
    const std::string before = snapshot();
    EXPECT_EQ(ORVASysbkpImport("/backup/in.qbk", 0x60, 1), -1);
    sysbkp::setServiceControl(nullptr, nullptr);
    // Checked on its own because snapshot() does not cover afpd.conf, and this is the file the
    // valid record would have changed.
    EXPECT_EQ(sandbox.read(kConf), kLine);
    EXPECT_EQ(snapshot(), before);
}

} // namespace
} // namespace orva::test
