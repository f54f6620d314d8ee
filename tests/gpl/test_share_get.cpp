// Reading shares: one share into a packed record, the right of "users" from the lists and the guest
// keys, hostile sections, the listings by kind, the kinds of names.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "file_changes.h"
#include "share_test_support.h"

namespace orva::test {
namespace {

// Exercises how shares are read back from smb.conf through ORVAShareGet, the two listing calls and
// the parsed file underneath them. Most tests write a configuration into the sandbox, read it, and
// compare the result with a Record, where a failed read shows its error code in place of the name.
// The caching tests also run the volume listing and the path check, so that a kept parse is seen
// to serve those callers too. Sandbox files, the syslog and injected faults are shared state
// within a test, so the order of writes, settling and reads decides what each expectation proves.
constexpr size_t kRecord = sizeof(ORVASHARE);
// Signed, because the listing calls take and report their sizes as int.
const int kSlot = static_cast<int>(sizeof(char *));

TEST_F(ShareTest, EachFixtureShareReadsAsItsRecord) {
    // The columns are name, comment, path, denied users, write list, read list, right and
    // browseable. "music" gets its right 2 from "@users" in the write list, while "photo" names
    // only "@staff", so its 1 has to come from the guest keys.
    const std::vector<Record> expected = {
        {"public", "for everyone", "/volume1/public", "", "", "", 2, 1},
        {"music", "songs", "/volume1/music", "bob", "@users", "alice", 2, 1},
        {"photo", "", "/volume2/photo", "", "@staff", "", 1, 0},
        {"archive", "old data", "/volume2/archive", "", "admin", "", 4, 1},
        {"usbshare1", "USB disk", "/volumeUSB1/usbshare1", "", "", "", 2, 1},
        {"usbbackup", "", "/volumeUSB2/usbbackup", "", "admin", "", 4, 1},
        {"satashare", "eSATA disk", "/volumeSATA/satashare", "", "", "", 2, 1},
    };
    for (const Record &r : expected)
        EXPECT_EQ(getShare(r.name.c_str()), r);
}

TEST_F(ShareTest, TheRecordFillsTheBufferFromItsEndAndMissingKeysPointAtTheLastByte) {
    section("\tpath=/volume1/s\n\twrite list=nobody,alice,nobody\n\tguest ok=yes\n\twriteable=no\n");
    // The size is worked out after the "nobody" frame is gone: 2 bytes for the name, 11 for the
    // path and 6 for "alice", 19 in all after the record. Counting the raw list value would ask
    // for more than the call really needs.
    const size_t needed = kRecord + sizeof "s" + sizeof "/volume1/s" + sizeof "alice";
    int got = 0;
    // A null buffer together with size 0 is the size query: it returns 0, not 1, and only reports
    // the bytes needed.
    ASSERT_EQ(ORVAShareGet(1, "s", nullptr, 0, &got), 0);
    EXPECT_EQ(got, static_cast<int>(needed));

    // Exactly the size: the name ends at the last byte, the texts follow it downward.
    RecordBuffer exact(needed, 'X');
    ASSERT_EQ(ORVAShareGet(1, "s", exact.share(), exact.size(), &got), 1);
    EXPECT_EQ(exact.record(),
              (Record{"s", "<last byte>", "/volume1/s", "<last byte>", "alice", "<last byte>", 1, 1}));
    // From the end of the record, "alice" takes offsets 0 to 5, the path 6 to 16 and the name 17
    // to 18. Offset 18 is the name's terminator and also the last byte, so the missing comment and
    // lists that point there read as empty strings without taking any space.
    EXPECT_EQ(exact.share()->szName, exact.lastByte() - 1);
    EXPECT_EQ(exact.share()->szWriteList, exact.bytes() + kRecord);

    // Larger: the rest of the buffer is zeroed. Only the bytes after the record are counted: a
    // pointer's own bytes may hold 'X' (0x58) wherever the buffer happens to be allocated.
    RecordBuffer larger(needed + 40, 'X');
    ASSERT_EQ(ORVAShareGet(1, "s", larger.share(), larger.size(), &got), 1);
    EXPECT_EQ(larger.record().path, "/volume1/s");
    EXPECT_EQ(std::count(larger.bytes() + kRecord, larger.bytes() + larger.size(), 'X'), 0);

    // One byte short: -1 with the code, and the buffer as it was.
    RecordBuffer small(needed - 1, 'X');
    OLIBErrSet(0);
    // The needed size is reported even when the call fails, so a caller can allocate again from it
    // without a separate query.
    EXPECT_EQ(ORVAShareGet(1, "s", small.share(), small.size(), &got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(got, static_cast<int>(needed));
    EXPECT_EQ(std::count(small.bytes(), small.bytes() + small.size(), 'X'), small.size());
}

// The right of "users" and guests: the first list holding the element "@users" decides, else the
// two guest keys, compared exactly.
TEST_F(ShareTest, TheRightOfUsersComesFromTheListsBeforeTheGuestKeys) {
    // The lists are consulted in the order invalid, write, read, whatever their order in the file:
    // a denied "@USERS" beats a write list with "@users" and gives 4, and a write list beats a
    // read list standing above it and gives 2. Without such an element, yes/yes gives 2, yes/no
    // gives 1 and no/no gives 4. The pair no/yes, a missing key or another spelling such as "YES"
    // gives no right, and the whole read fails.
    struct Case {
        const char *lines;
        int right; // -1: the read fails with CONVERSION
    } cases[] = {
        {"\twrite list=nobody,@users,nobody\n\tguest ok=no\n\twriteable=no\n", 2},
        {"\tinvalid users=nobody,@USERS,nobody\n\twrite list=@users\n", 4},
        {"\tread list=@Users\n\twrite list=@users\n", 2},
        {"\tread list=@users\n", 1},
        // A group whose name begins with "users" is another group: the guest keys decide.
        {"\tinvalid users=nobody,@users2,nobody\n\tguest ok=yes\n\twriteable=no\n", 1},
        {"\twrite list=@users_old,x@users\n\tguest ok=yes\n\twriteable=yes\n", 2},
        {"\tinvalid users=@users2\n", -1},
        {"\tguest ok=yes\n\twriteable=yes\n", 2},
        {"\tguest ok=no\n\twriteable=no\n", 4},
        {"\tguest ok=no\n\twriteable=yes\n", -1},
        {"\tguest ok=YES\n\twriteable=no\n", -1},
        {"\tguest ok=yes\n", -1},
        {"\tpath=/volume1/s\n", -1},
    };
    for (const Case &c : cases) {
        section(c.lines);
        Record r = getShare("s");
        if (c.right < 0)
            EXPECT_EQ(r.name, "<0x8000>") << c.lines;
        else
            EXPECT_EQ(r.right, c.right) << c.lines;
    }
    section("\tguest ok=no\n\twriteable=yes\n");
    // The loop has already logged this same message for its own no/yes case, so the log is emptied
    // first. Otherwise the search below could be satisfied by an old entry.
    sandbox.write("/.platform/syslog", "");
    EXPECT_EQ(getShare("s").name, "<0x8000>");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("unknown error!, szTempName:no szTempName2:yes"),
              std::string::npos);
    // With neither guest key present, the log shows the text NULL for both values. The log was
    // emptied before the no/yes read, which logs other values, so this entry can only come from
    // the read here.
    section("\tpath=/x\n");
    EXPECT_EQ(getShare("s").name, "<0x8000>");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("szTempName:NULL szTempName2:NULL"), std::string::npos);
}

TEST_F(ShareTest, ListsLoseEveryNobodyAndKeepTheirOtherElements) {
    // The results match splitting at each comma, dropping the "nobody" elements, writing the
    // others with a comma after each and removing one final comma. So "nobody,,alice,,nobody"
    // leaves an empty element, "alice" and another empty one, which become ",alice,," and then
    // ",alice,". An element that merely begins with "nobody", such as "nobody2", is kept.
    struct Case {
        const char *value;
        const char *read;
    } cases[] = {
        {"nobody,nobody", ""},
        {"nobody,alice,@staff,nobody", "alice,@staff"},
        {"alice,bob", "alice,bob"},           // no frame at all
        {"NOBODY,alice,Nobody", "alice"},     // in any case
        {"nobody,,alice,,nobody", ",alice,"}, // empty elements stay
        {",", ","},                           // one trailing ',' goes
        {"", ""},
        {"nobody2,nobody", "nobody2"},
    };
    // Each section carries both guest keys because these lists never name "@users". Without the
    // keys no right could be found, and the read would fail before the list could be compared.
    for (const Case &c : cases) {
        section(std::string("\twrite list=") + c.value + "\n\tguest ok=yes\n\twriteable=yes\n");
        EXPECT_EQ(getShare("s").writeList, c.read) << c.value;
    }
}

TEST_F(ShareTest, BrowseableIsOffOnlyForNo) {
    for (const auto &[value, browseable] :
         std::vector<std::pair<std::string, int>>{{"no", 0}, {"yes", 1}, {"No", 1}, {"", 1}, {"0", 1}}) {
        section("\tbrowseable=" + value + "\n\tguest ok=yes\n\twriteable=yes\n");
        EXPECT_EQ(getShare("s").browseable, browseable) << value;
    }
    // A missing key counts as browseable, just like an unknown or empty value.
    section("\tguest ok=yes\n\twriteable=yes\n");
    EXPECT_EQ(getShare("s").browseable, 1);
}

TEST_F(ShareTest, ValuesAreReadAsTheSectionReaderReadsThem) {
    section("\tcomment = \"  quoted text  \" \n"
            "path=/volume1/first\n"
            "\tpath=/volume1/s\n"
            "# guest ok=no\n"
            "\tguest ok=yes\n"
            "\twriteable=yes\n"
            "\tPath=/volume1/other\n");
    const Record r = getShare("s");
    EXPECT_EQ(r.comment, "  quoted text  ");
    // "Path" differs from "path" in case and is therefore another key, so the last line of the
    // section does not replace "/volume1/s".
    EXPECT_EQ(r.path, "/volume1/s"); // a later pair replaces an earlier one; keys keep their case
    EXPECT_EQ(r.right, 2);
}

TEST_F(ShareTest, GetRefusesBadCallsAndFindsOnlyTheSectionOfThatExactName) {
    // An array of records gives storage that is aligned for ORVASHARE and has room for the texts
    // after it, so the rows for bad names fail because of the name and not the size.
    ORVASHARE buffer[4];
    int needed = 0;
    struct Case {
        int level;
        const char *name;
        PORVASHARE buffer;
        int size;
        int *needed;
        int code;
    } cases[] = {
        {2, "public", buffer, sizeof buffer, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, nullptr, buffer, sizeof buffer, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "public", buffer, sizeof buffer, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {1, "public", nullptr, 8, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "public", buffer, 0, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "public", buffer, -1, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "", buffer, sizeof buffer, &needed, OLIB_ERR_NO_SUCH_SECTION},
        {1, "homes", buffer, sizeof buffer, &needed, OLIB_ERR_NO_SUCH_SECTION},
        {1, "GLOBAL", buffer, sizeof buffer, &needed, OLIB_ERR_NO_SUCH_SECTION},
        {1, "Printers", buffer, sizeof buffer, &needed, OLIB_ERR_NO_SUCH_SECTION},
        {1, "Public", buffer, sizeof buffer, &needed, OLIB_ERR_NO_SUCH_SECTION},
        {1, "nothere", buffer, sizeof buffer, &needed, OLIB_ERR_NO_SUCH_SECTION},
    };
    for (const Case &c : cases) {
        // The code is cleared before every call, so one left by the previous row cannot pass for
        // this row's result.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAShareGet(c.level, c.name, c.buffer, c.size, c.needed), -1)
            << (c.name ? c.name : "NULL");
        EXPECT_EQ(OLIBErrGet(), c.code) << (c.name ? c.name : "NULL");
    }
    // "[homes]" holds pairs, but is never a share.
    EXPECT_NE(sandbox.read("/usr/orva/etc/smb.conf").find("[homes]\n\tcomment="), std::string::npos);
}

TEST_F(ShareTest, ASmbConfThatCannotBeReadIsNoMissingShare) {
    // A read fault, a missing file and a held lock each give their own code, and none gives the
    // 0x1400 of an unknown share. A caller can thus tell "no such share" from "could not look".
    io::failNth(io::Op::Read, 1);
    EXPECT_EQ(getShare("public").name, "<0x0A00>");
    io::clearFaults();
    const std::string before = sandbox.read("/usr/orva/etc/smb.conf");
    std::remove(sandbox.path("/usr/orva/etc/smb.conf").c_str());
    EXPECT_EQ(getShare("public").name, "<0x0900>");
    // The file is put back before the lock is taken, so the failures that follow have the lock as
    // their only cause. The holder lives to the end of the test, which keeps the listing call
    // locked out as well.
    sandbox.write("/usr/orva/etc/smb.conf", before);

    test::LockHolder holder(sandbox, "lock_smb");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(getShare("public").name, "<0x0400>");
    int needed = 0;
    EXPECT_EQ(ORVAShareEnum(nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
}

// The comment of "public" as a fresh read of smb.conf gives it, and whether the read took the
// sections of an earlier one.
std::pair<std::string, bool> publicComment() {
    // The object is new on every call, so when it reports a cached result the sections must have
    // outlived the object that first parsed them.
    share::SmbConf conf;
    if (!conf.read().ok()) return {"<unread>", false};
    const share::SmbConf::Section *section = conf.find("public");
    return {section ? std::string(section->value("comment").value_or("<none>")) : "<no section>",
            conf.fromCache()};
}

TEST_F(ShareTest, AnUnchangedSmbConfIsParsedOnceAndAChangedOneAgainHoweverItChanged) {
    const std::string file = sandbox.path("/usr/orva/etc/smb.conf");
    const std::string original = sandbox.read("/usr/orva/etc/smb.conf");
    ASSERT_NE(original.find("for everyone"), std::string::npos);
    // The same size and, but for the change time or the inode, the same look.
    auto spelled = [&](const char *comment) {
        // The length of the new comment also serves as the length of the text it replaces. That
        // holds because every spelling in the table has the 12 characters of "for everyone", which
        // also keeps the file size unchanged. A longer or shorter spelling would break both.
        std::string text = original;
        text.replace(text.find("for everyone"), std::strlen(comment), comment);
        return text;
    };
    struct Case {
        const char *what;
        bool settleFirst; // the file was read when it could be kept
        std::function<void(const std::string &)> change;
        const char *comment;
    } cases[] = {
        {"rewritten in place", true, [&](const std::string &t) { rewriteInPlace(file, t); }, "FOR everyone"},
        {"replaced by a rename", true, [&](const std::string &t) { replaceByRename(file, t); },
         "for EVERYONE"},
        // Read and rewritten within the same clock tick: the file's times may not change at all.
        {"rewritten in place at once", false, [&](const std::string &t) { rewriteInPlace(file, t); },
         "for everyONE"},
        {"replaced by a rename at once", false, [&](const std::string &t) { replaceByRename(file, t); },
         "FOR EVERYONE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write("/usr/orva/etc/smb.conf", original);
        if (c.settleFirst) {
            letTheFileSettle();
            EXPECT_EQ(publicComment(), std::make_pair(std::string("for everyone"), false));
            EXPECT_EQ(publicComment(), std::make_pair(std::string("for everyone"), true));
        } else {
            // Without settling, the parse may or may not be kept, so only the comment is checked
            // here and not where it came from.
            EXPECT_EQ(publicComment().first, "for everyone");
        }
        c.change(spelled(c.comment));
        EXPECT_EQ(getShare("public").comment, c.comment);
        EXPECT_EQ(publicComment().first, c.comment);
        // Once settled, the new file is kept in its turn. The reads above may already have kept it:
        // on a busy machine the file can settle before they run.
        letTheFileSettle();
        EXPECT_EQ(publicComment().first, c.comment);
        // The read just before this one has either parsed the settled file or found it already
        // kept. In both cases this second read must be served from the cache.
        EXPECT_EQ(publicComment(), std::make_pair(std::string(c.comment), true));
    }
    // A kept parse still goes through the seam's open and read, which tests fail as they fail the file.
    io::failNth(io::Op::Read, 1);
    EXPECT_EQ(getShare("public").name, "<0x0A00>");
    io::clearFaults();
}

// What the readers make of share "s": its right of "users" (or the code of the failure), the shares
// of volumes 1 and 2, and whether alice may use "/volume1/public".
struct ShareView {
    std::string right;
    std::vector<std::string> volume1, volume2;
    // Starts at a value that the checks here never expect from the path check, whose results are
    // -1, 0 and 1.
    int alicePublic = -2;
    bool operator==(const ShareView &) const = default;
};

// Lets gtest print a readable view when a comparison fails. The view with right 2, "s" on volume
// 1, nothing on volume 2 and access for alice prints as "{2|s,||1}".
std::ostream &operator<<(std::ostream &out, const ShareView &v) {
    auto names = [&out](const std::vector<std::string> &list) {
        for (const std::string &name : list)
            out << name << ",";
    };
    out << "{" << v.right << "|";
    names(v.volume1);
    out << "|";
    names(v.volume2);
    return out << "|" << v.alicePublic << "}";
}

ShareView viewOfS() {
    ShareView view;
    const Record record = getShare("s");
    // A failed read puts its code where the name would be, so any name other than "s" is passed on
    // as the right.
    view.right = record.name == "s" ? std::to_string(record.right) : record.name;
    for (int volume : {1, 2}) {
        std::vector<char *> buffer(64);
        const int count = ORVAShareEnumByVolume(volume, buffer.data(), 64 * kSlot, nullptr);
        (volume == 1 ? view.volume1 : view.volume2) =
            count < 0 ? std::vector<std::string>{"<" + hexCode() + ">"} : namesOf(buffer.data(), count);
    }
    view.alicePublic = ORVAShareIsUnderValidPath("alice", "/volume1/public");
    return view;
}

bool parseKept() {
    // Meaningful only after an earlier read of the settled file. On a file not yet kept, this call
    // parses it itself and returns false.
    share::SmbConf conf;
    return conf.read().ok() && conf.fromCache();
}

TEST_F(ShareTest, AKeptParseAnswersWithTheRightsPathsAndVolumesOfTheFileAsItIsNow) {
    const std::string file = sandbox.path("/usr/orva/etc/smb.conf");
    const std::string original = "\tpath=/volume1/public\n\twrite list=nobody,alice,nobody\n"
                                 "\tguest ok=yes\n\twriteable=yes\n";
    // The right is 2 because the write list names only alice, not "@users", which leaves the
    // decision to the guest keys. Alice's own access comes from the list.
    const ShareView before{"2", {"s"}, {}, 1};
    // Each row changes one input and shows which answers depend on it. Turning writeable off
    // lowers the right to 1 but leaves alice her access, because the list still names her.
    // Swapping alice for bobby does the reverse: the right stays 2 and her access goes. Moving the
    // path shifts the share to volume 2 and leaves nothing covering "/volume1/public". With an
    // unusable guest key the volume listings skip the share, while the path check fails with -1.
    struct Case {
        const char *from;
        const char *to;
        ShareView after;
    } cases[] = {
        {"writeable=yes", "writeable=no", {"1", {"s"}, {}, 1}},
        // Keys that give no right fail every call, the kept parse's too.
        {"guest ok=yes", "guest ok=yea", {"<0x8000>", {}, {}, -1}},
        {"path=/volume1/public", "path=/volume2/public", {"2", {}, {"s"}, 0}},
        {"alice", "bobby", {"2", {"s"}, {}, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        section(original);
        letTheFileSettle();
        EXPECT_EQ(viewOfS(), before);
        EXPECT_TRUE(parseKept());
        EXPECT_EQ(viewOfS(), before);
        // Rewritten in place with its modification time put back.
        std::string changed = "[global]\n\tworkgroup=WORKGROUP\n[s]\n" + original;
        changed.replace(changed.find(c.from), std::strlen(c.from), c.to);
        rewriteInPlace(file, changed);
        // This view is taken before the file settles, so it shows that the old parse is dropped at
        // once. The views after settling show the same answers once the new parse is kept.
        EXPECT_EQ(viewOfS(), c.after);
        letTheFileSettle();
        EXPECT_EQ(viewOfS(), c.after);
        EXPECT_TRUE(parseKept());
        EXPECT_EQ(viewOfS(), c.after);
    }
    section(original);
}

// Starts from the bare sandbox without the fixture shares, so a test sees only the sections it
// writes. Tests have to write smb.conf through write(), because TearDown compares the file with
// the text remembered there. The lock wait is set through a free function and would outlast the
// test, which is why TearDown sets it to 5 again.
class HostileSectionTest : public SandboxTest {
  protected:
    void SetUp() override { share::setLockSeconds(0); }
    void TearDown() override {
        share::setLockSeconds(5);
        // A read never changes the file.
        EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), written_);
    }
    void write(const std::string &text) {
        written_ = text;
        sandbox.write("/usr/orva/etc/smb.conf", text);
    }
    std::string written_;
};

TEST_F(HostileSectionTest, SectionsWithoutPairsOrEndedByABracketLineAreNoShares) {
    write("[empty]\n"
          "[cut]\n"
          "[not a section\n"
          "\tguest ok=yes\n"
          "\twriteable=yes\n"
          "[twice]\n"
          "\tpath=/volume1/first\n"
          "\tguest ok=yes\n"
          "\twriteable=no\n"
          "[twice]\n"
          "\tpath=/volume1/second\n"
          "\tguest ok=yes\n"
          "\twriteable=yes\n");
    // "[empty]" has no pairs. "[cut]" has none either, because the unclosed bracket line ends it
    // and the guest keys below that line belong to no share.
    EXPECT_EQ(getShare("empty").name, "<0x1400>");
    EXPECT_EQ(getShare("cut").name, "<0x1400>");
    // The first section of a name is the share.
    const Record twice = getShare("twice");
    EXPECT_EQ(twice.path, "/volume1/first");
    EXPECT_EQ(twice.right, 1);

    int needed = 0;
    std::vector<char *> names(32);
    const int count = ORVAShareEnum(names.data(), static_cast<int>(names.size() * sizeof(char *)), &needed);
    // The listing goes by section headers alone, so it names sections that ORVAShareGet refuses
    // and gives a repeated name once per section. A caller must expect a listed name to fail when
    // it is read.
    EXPECT_EQ(namesOf(names.data(), count), (std::vector<std::string>{"empty", "cut", "twice", "twice"}));
}

TEST_F(HostileSectionTest, HugeValuesControlCharactersAndNulBytesReadSafely) {
    const std::string huge(1 << 20, 'a');
    std::string text =
        "[big]\n\tcomment=" + huge + "\n\tpath=/volume1/big\n\tguest ok=yes\n\twriteable=yes\n";
    text += "[ctl]\n\tcomment=a\x01\x7f\tb\r\n\tpath=/volume1/c\x1b[0m\n\twrite list=nobody,\x02,nobody\n";
    text += "\tguest ok=yes\n\twriteable=no\n";
    // The NUL is added as a string of length 1, since a C literal would end at it and lose the
    // rest. The guest keys after it must still be read, or the share would have no right and fail,
    // so the byte cuts short its own line and not the file.
    text += "[nul]\n\tpath=/volume1/n" + std::string(1, '\0') + "tail\n\tguest ok=yes\n\twriteable=yes\n";
    write(text);
    const Record big = getShare("big");
    EXPECT_EQ(big.comment, huge);
    EXPECT_EQ(big.path, "/volume1/big");
    const Record ctl = getShare("ctl");
    EXPECT_EQ(ctl.comment, "a\x01\x7f\tb");
    EXPECT_EQ(ctl.path, "/volume1/c\x1b[0m");
    EXPECT_EQ(ctl.writeList, "\x02");
    // A NUL byte ends a line's text, as C text would.
    EXPECT_EQ(getShare("nul").path, "/volume1/n");
}

TEST_F(ShareTest, ListingsGiveTheSharesOfTheMaskedKindsInFileOrder) {
    const std::vector<std::string> ordinary = {"public", "music", "photo", "archive"};
    const std::vector<std::string> usb = {"usbshare1", "usbbackup"};
    const std::vector<std::string> sata = {"satashare"};
    auto list = [](int mask) {
        int needed = 0;
        if (ORVAShareEnum1(nullptr, 0, &needed, mask) != 0) return std::vector<std::string>{"<size>"};
        // The division rounds down, so one slot is added to cover the bytes left over when the
        // name texts do not fill a whole pointer.
        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
        int count = ORVAShareEnum1(buffer.data(), needed, &needed, mask);
        if (count < 0) return std::vector<std::string>{"<" + std::to_string(OLIBErrGet()) + ">"};
        // The slot after the last name holds a null pointer. For mask 0 that terminator is the
        // first slot and the count is 0.
        EXPECT_EQ(buffer[static_cast<size_t>(count)], nullptr);
        return namesOf(buffer.data(), count);
    };
    auto cat = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    EXPECT_EQ(list(ORVA_SHARE_KIND_ORDINARY), ordinary);
    EXPECT_EQ(list(ORVA_SHARE_KIND_USB), usb);
    EXPECT_EQ(list(ORVA_SHARE_KIND_SATA), sata);
    EXPECT_EQ(list(0), std::vector<std::string>{});
    EXPECT_EQ(list(ORVA_SHARE_KIND_USB | ORVA_SHARE_KIND_SATA), cat(usb, sata));

    int needed = 0;
    std::vector<char *> all(64);
    // The unmasked call returns names in file order and does not group them by kind. It equals the
    // three lists joined only because the fixture file has its ordinary, USB and SATA shares in
    // that order.
    const int count = ORVAShareEnum(all.data(), static_cast<int>(all.size() * sizeof(char *)), &needed);
    EXPECT_EQ(namesOf(all.data(), count), cat(cat(ordinary, usb), sata));
}

TEST_F(ShareTest, ListingSizes) {
    writeSmbConf(sandbox, {{"a", "/volume1/a"}, {"bb", "/volume1/bb"}});
    // Three slots, the last for the null terminator, plus 2 bytes for "a" and 3 for "bb". With
    // 8-byte pointers this makes 29.
    const int needed = kSlot + (kSlot + 2) + (kSlot + 3);
    int got = 0;
    EXPECT_EQ(ORVAShareEnum(nullptr, 0, &got), 0);
    EXPECT_EQ(got, needed);

    std::vector<char> bytes(static_cast<size_t>(needed), 'X');
    char **slots = reinterpret_cast<char **>(bytes.data());
    // One byte short fails the whole call and leaves the buffer untouched, unlike the volume
    // listing, which returns the names that fit.
    EXPECT_EQ(ORVAShareEnum(slots, needed - 1, &got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'X'), needed);
    EXPECT_EQ(ORVAShareEnum(slots, needed, &got), 2);
    EXPECT_EQ(namesOf(slots, 2), (std::vector<std::string>{"a", "bb"}));
    EXPECT_EQ(slots[2], nullptr);
    // Texts are packed downward from the end, so the first name lies last: with 8-byte pointers
    // "a" starts at offset 27 and "bb" at 24, right after the slots.
    EXPECT_EQ(std::string(bytes.data() + needed - 2), "a");

    char *buffer[4];
    // The refused calls are one with nowhere to put the needed size, a null buffer with a size,
    // and a buffer with size 0. A null buffer is accepted only together with size 0.
    for (auto [b, size, n] : {std::tuple<char **, int, int *>{buffer, sizeof buffer, nullptr},
                              {nullptr, 8, &got},
                              {buffer, 0, &got}}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAShareEnum1(b, size, n, 7), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
}

TEST(ShareKind, UsbAndSataNamesFollowTheirExactSpelling) {
    // "usbshare" matches in any letter case and may be followed by digits only. "usbbackup",
    // "satashare" and "satabackup" must match exactly, with no digits and no other case, so
    // "USBSHARE12" is a USB name but "USBBACKUP" is not.
    struct Case {
        const char *name;
        int usb;
        int sata;
    } cases[] = {
        {"usbshare", 1, 0},   {"usbshare1", 1, 0},  {"USBSHARE12", 1, 0}, {"UsbShare007", 1, 0},
        {"usbshare1a", 0, 0}, {"usbsharex", 0, 0},  {"usbshar", 0, 0},    {"usbbackup", 1, 0},
        {"USBBACKUP", 0, 0},  {"usbbackup1", 0, 0}, {"satashare", 0, 1},  {"satabackup", 0, 1},
        {"Satashare", 0, 0},  {"satashare1", 0, 0}, {"SATABACKUP", 0, 0}, {"", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BlORVAShareIsUSBName(c.name), c.usb) << c.name;
        EXPECT_EQ(BlORVAShareIsSATAName(c.name), c.sata) << c.name;
    }
    EXPECT_EQ(BlORVAShareIsUSBName(nullptr), 0);
    EXPECT_EQ(BlORVAShareIsSATAName(nullptr), 0);
}

} // namespace
} // namespace orva::test
