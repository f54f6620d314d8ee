// Section files: reading one section, listing them, and the editors (golden files), refused input and
// failures of every file step; one key of a section set.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <orva/error.h>
#include <orva/section.h>
#include <orva/strlist.h>

#include "base/fileio.h"
#include "base/status.h"
#include "keyfile_support.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/section_reader.h"
#include "rewrite_support.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::kRewriteSteps;
using test::kUntouched;
using test::OwnedHash;
using test::SandboxTest;
using test::Step;

// SandboxTest is constructed before these members, so the sandbox already exists when hostPath
// turns the appliance path into the path the library functions are given. The sandbox's own calls
// take appliancePath instead. SetUp makes the directory but not the file, which leaves each test
// to choose the content or to leave the file out.
class SectionTest : public SandboxTest {
  protected:
    const std::string appliancePath = "/usr/orva/etc/smb.conf";
    const HostPath file = hostPath(appliancePath);
    void SetUp() override { sandbox.mkdir("/usr/orva/etc"); }
};

// Each line is a trap for the reader: blanks inside the brackets make another name, blanks after
// them do not, quotes around a value are dropped, and a line without an equals sign is no pair. A
// leading # does not stop a line from being a pair here. The unclosed [next ends the section
// without opening one, so z=9 belongs to none.
const char kShares[] = "[global]\n"
                       "\tworkgroup = HOME\n"
                       "[ share ]\n"
                       "x=0\n"
                       "[share]   \t\n"
                       "x = \"1\"\n"
                       "y=2\n"
                       "no pair\n"
                       "#c=3\n"
                       "[next\n"
                       "z=9\n"
                       "[share]\n"
                       "w=5\n";

TEST_F(SectionTest, GetSectionReadsThePairsOfTheFirstSectionOfThatName) {
    sandbox.write(appliancePath, kShares);
    struct Case {
        const char *section;
        std::vector<std::pair<const char *, const char *>> pairs;
    };
    const Case cases[] = {
        // Any line opening with '[' ends the section; a later section of the name is not read.
        {"share", {{"x", "1"}, {"y", "2"}, {"#c", "3"}}},
        {" share ", {{"x", "0"}}},
        {"global", {{"workgroup", "HOME"}}},
        {"missing", {}},
        {"Share", {}},
    };
    for (const auto &c : cases) {
        OwnedHash hash;
        // The marker value must still be there after the call, also for a section that is missing:
        // finding nothing gives 0 pairs and is not an error.
        OLIBErrSet(kUntouched);
        EXPECT_EQ(OLIBFileGetSection(file.c_str(), c.section, hash.ptr()), static_cast<int>(c.pairs.size()))
            << c.section;
        EXPECT_EQ(OLIBErrGet(), kUntouched) << c.section;
        EXPECT_EQ(hash.size(), static_cast<int>(c.pairs.size())) << c.section;
        for (const auto &[key, value] : c.pairs)
            EXPECT_EQ(hash.value(key), value) << c.section << " " << key;
    }

    // The result is the size of the whole hash, not the number of pairs read. The missing section
    // leaves the two entries and returns 2; share then replaces x and adds y and #c, which makes
    // 4, while keep survives.
    OwnedHash existing({{"x", "old"}, {"keep", "1"}});
    EXPECT_EQ(OLIBFileGetSection(file.c_str(), "missing", existing.ptr()), 2);
    EXPECT_EQ(OLIBFileGetSection(file.c_str(), "share", existing.ptr()), 4);
    EXPECT_EQ(existing.value("x"), "1");
    EXPECT_EQ(existing.value("keep"), "1");
}

// One line as the reader sorts it: "[name] n" for a section line, "n key=value" for a pair, "n other"
// for any other line, where n is the section the line stands in ("-" for none).
std::string sorted(const sections::Line &line) {
    // The section is an optional index counted from 0. It is empty before the first section line,
    // and in the library dialect also after a line that opens with a bracket but names no section.
    const std::string in = line.section ? std::to_string(*line.section) : "-";
    switch (line.kind) {
    case sections::Line::Kind::Section:
        return "[" + std::string(line.name) + "] " + in;
    case sections::Line::Kind::Pair:
        return in + " " + std::string(line.key) + "=" + std::string(line.value);
    case sections::Line::Kind::Other:
        break;
    }
    return in + " other";
}

// The raw text of each line is appended to the caller's string, so the caller must pass an empty
// one to compare it with the input. One Line object is reused, hence each result is turned into a
// string of its own before the next call.
std::vector<std::string> sortAll(std::string_view text, sections::Dialect dialect, std::string &raw) {
    keyfile::TextLines lines(text);
    sections::Reader reader(lines, dialect);
    std::vector<std::string> out;
    sections::Line line;
    while (reader.next(line)) {
        raw.append(line.raw);
        out.push_back(sorted(line));
    }
    return out;
}

TEST(SectionReader, BothDialectsSortEveryLineAsTheirReadersTakeIt) {
    // The last line holds a NUL byte, so it is built with an explicit length: 3 bytes of k=v, the
    // NUL and 6 bytes of tail=2 make 10. A plain literal would end at the NUL.
    const std::string text = std::string("; top=1\n"
                                         "[global]\n"
                                         "\tworkgroup = \"HOME\"\n"
                                         "  [ Photo ] ; old\n"
                                         "path=/volume1/p\v\n"
                                         "[next\n"
                                         "a=1\n"
                                         "[x]  \t\n"
                                         "= no key\n"
                                         "[y]z\n") +
                             std::string("k=v\0tail=2", 10);
    // The dialects part on the same lines. Library takes the indented [ Photo ] as an ordinary
    // line, lets [next and [y]z end the section, strips the quotes, keeps the \v and cuts the
    // value at the NUL. Server trims the name and opens section 1 there, stays in it after [next,
    // opens section 3 at [y]z, keeps the quotes, drops the \v and carries the NUL through, so its
    // last entry is 2 + 10 = 12 bytes long.
    struct Case {
        sections::Dialect dialect;
        std::vector<std::string> lines;
    } cases[] = {
        {sections::Dialect::Library,
         {"- ; top=1", "[global] 0", "0 workgroup=HOME", "0 other", "0 path=/volume1/p\v", "- other", "- a=1",
          "[x] 1", "1 other", "- other", "- k=v"}},
        {sections::Dialect::Server,
         {"- ; top=1", "[global] 0", "0 workgroup=\"HOME\"", "[Photo] 1", "1 path=/volume1/p", "1 other",
          "1 a=1", "[x] 2", "2 other", "[y] 3", std::string("3 k=v\0tail=2", 12)}},
    };
    for (const Case &c : cases) {
        std::string raw;
        EXPECT_EQ(sortAll(text, c.dialect, raw), c.lines);
        EXPECT_EQ(raw, text); // every byte is handed out once, in order
    }
}

TEST_F(SectionTest, GetSectionFailuresLeaveTheHashAsItWas) {
    sandbox.write(appliancePath, "[s]\na=1\nb=2\n");
    OwnedHash hash({{"a", "old"}});
    // The fault is set on the third read and not the first, so that a reader storing pairs as it
    // goes could already have replaced a. The old value and the size of 1 show that the hash is
    // only filled once the whole read has succeeded.
    io::failNth(io::Op::Read, 3);
    EXPECT_EQ(OLIBFileGetSection(file.c_str(), "s", hash.ptr()), -1);
    EXPECT_EQ(OLIBErrGet(), err::ReadFailed);
    EXPECT_EQ(hash.size(), 1);
    EXPECT_EQ(hash.value("a"), "old");

    struct Case {
        const char *name;
        std::function<int()> call;
        int code;
    };
    const Case cases[] = {
        {"missing file", [&] { return OLIBFileGetSection(sandbox.path("/none").c_str(), "s", hash.ptr()); },
         err::OpenFailed},
        {"NULL section", [&] { return OLIBFileGetSection(file.c_str(), nullptr, hash.ptr()); },
         err::BadArgument},
        {"NULL hash", [&] { return OLIBFileGetSection(file.c_str(), "s", nullptr); }, err::BadArgument},
        {"enum NULL list", [&] { return OLIBFileEnumSection(file.c_str(), nullptr); }, err::BadArgument},
        {"enum missing file",
         [&] {
             POLIBSZLIST list = PslOLIBSzListAlloc(0);
             int n = OLIBFileEnumSection(sandbox.path("/none").c_str(), &list);
             // The error code is read after the lambda returns, so freeing the list must leave the
             // code of the failed call alone.
             OLIBSzListFree(list);
             return n;
         },
         err::OpenFailed},
    };
    for (const auto &c : cases) {
        // Cleared for each case, or a code left by the case before could pass for this one's.
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name;
    }
}

TEST_F(SectionTest, EnumSectionListsEveryNameInFileOrderHoweverLong) {
    const std::string longName(3000, 'n');
    // kShares ends with a line feed, so the long name starts a line of its own. The name of 3000
    // characters would show any fixed line buffer, and [] is a section with an empty name.
    sandbox.write(appliancePath, std::string(kShares) + "[" + longName + "]\n[]\n");
    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    // The entry pushed first proves that the names are appended to the list. It also counts in the
    // result: before, global, two spellings of share, the repeated share, the long name and the
    // empty one make 7. The unclosed [next is not listed.
    ASSERT_EQ(OLIBSzListPush(&list, "before"), 0);
    EXPECT_EQ(OLIBFileEnumSection(file.c_str(), &list), 7);
    std::vector<std::string> names;
    for (int i = 0; i < list->nItem; ++i)
        names.emplace_back(SzOLIBSzListGet(list, i));
    EXPECT_EQ(names,
              (std::vector<std::string>{"before", "global", " share ", "share", "share", longName, ""}));
    OLIBSzListFree(list);
}

// The typed readers that the modules use in place of the hash and the list must see a section as
// the C functions do: the same values (a later pair of a key wins, as in the hash), the same count
// of keys, the same names, and the same failures.
TEST_F(SectionTest, TypedReadersSeeWhatTheHashAndTheListSee) {
    // In dup the key k stands three times. The last line has a tab before the equals sign and
    // blanks around the value, so it has to be trimmed to the same key and to the value 4 before
    // it can win over 1 and 3.
    sandbox.write(appliancePath, std::string(kShares) + "[dup]\nk=1\nj=2\nk=3\nk\t= 4 \n");
    for (const char *section : {"share", " share ", "global", "dup", "missing", "next"}) {
        OwnedHash hash;
        const int count = OLIBFileGetSection(file.c_str(), section, hash.ptr());
        SectionPairs pairs;
        ASSERT_TRUE(readSection(file, section, pairs).ok()) << section;
        // The pairs may hold one key several times while the hash holds it once, so the count of
        // distinct keys is compared and not the size of pairs.
        EXPECT_EQ(sectionKeyCount(pairs), count) << section;
        // The comparison runs in both directions: this loop finds a key that the typed reader
        // lost, the next one a key that only the typed reader has.
        for (const auto &[key, value] : hash.pairs()) {
            const std::string *typed = sectionValue(pairs, key);
            ASSERT_NE(typed, nullptr) << section << " " << key;
            EXPECT_EQ(*typed, value) << section << " " << key;
        }
        // The value of the pair itself is not compared, because for a repeated key it may be an
        // earlier one. sectionValue picks the one that counts, as for k in dup, where 1 and 3 are
        // passed over for 4.
        for (const auto &[key, value] : pairs)
            EXPECT_EQ(hash.value(key.c_str()), *sectionValue(pairs, key)) << section << " " << key;
    }
    SectionPairs dup;
    ASSERT_TRUE(readSection(file, "dup", dup).ok());
    EXPECT_EQ(*sectionValue(dup, "k"), "4");
    EXPECT_EQ(sectionKeyCount(dup), 2);
    EXPECT_EQ(sectionValue(dup, "absent"), nullptr);

    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    ASSERT_GT(OLIBFileEnumSection(file.c_str(), &list), 0);
    std::vector<std::string> listed;
    for (int i = 0; i < list->nItem; ++i)
        listed.emplace_back(SzOLIBSzListGet(list, i));
    OLIBSzListFree(list);
    std::vector<std::string> names;
    ASSERT_TRUE(readSectionNames(file, names).ok());
    EXPECT_EQ(names, listed);

    struct Case {
        const char *name;
        std::function<Status()> read;
        int code;
    };
    const Case failures[] = {
        {"missing file", [&] { return readSection(hostPath("/none"), "s", dup); }, err::OpenFailed},
        {"NULL section", [&] { return readSection(file, nullptr, dup); }, err::BadArgument},
        {"names of a missing file", [&] { return readSectionNames(hostPath("/none"), names); },
         err::OpenFailed},
        // A NULL path can only come through the C edge: the reader takes a host path.
        {"names of NULL",
         [&] { return OLIBFileEnumSection(nullptr, &list) < 0 ? Status(OLIBErrGet()) : Status(); },
         err::BadArgument},
        {"read error",
         [&] {
             // Armed inside the lambda, just before the read it is meant for; set any earlier, the
             // fault could be used up by another case.
             io::failNth(io::Op::Read, 1);
             return readSection(file, "share", dup);
         },
         err::ReadFailed},
    };
    for (const auto &c : failures)
        EXPECT_EQ(c.read().code(), c.code) << c.name;
}

TEST_F(SectionTest, SectionEditorsProduceTheGoldenFiles) {
    OwnedHash kv({{"k", "v"}});
    // The returned closure runs after addTo has ended, so section and format are captured by
    // value. The hash is captured by reference, which holds because kv lives until the end of the
    // test.
    auto addTo = [&](const char *section, const char *format = nullptr) {
        return [=, &kv](const char *path) { return ErrOLIBFileAddSection(path, section, kv.get(), format); };
    };
    // Without a new name the section keeps its own; the null format leaves the choice to the
    // library, which the golden files show to be key=value without indentation.
    auto setTo = [&](const char *section, const char *newName = nullptr) {
        return [=, &kv](const char *path) {
            return ErrOLIBFileSetSection(path, section, newName, kv.get(), nullptr);
        };
    };
    auto removeFrom = [](const char *section) {
        return [=](const char *path) { return ErrOLIBFileRemoveSection(path, section); };
    };
    // Setting s writes the new pairs directly below the section line, drops old=1 and the empty
    // line, and keeps #note and ;c in their order behind the pairs. The sections before and after
    // stay byte for byte.
    const std::string withComments = "[a]\nx=1\n[s]\n#note\nold=1\n\n;c\n[z]\nw=2\n";
    // Each row gives the content before, the edit, its result, the error code and the content
    // after; nullopt stands for no file. The result is 1 when the file was changed, 0 when there
    // was nothing to do (the section to add exists, or the one to set or remove does not) and -1
    // on failure. On 0 the content must be identical, down to a last line without line feed.
    test::runEdits(
        sandbox, appliancePath,
        {
            {"add appends", "[a]\nx=1\n", addTo("b"), 1, kUntouched, "[a]\nx=1\n[b]\nk=v\n"},
            {"add ends an open last line first", "[a]\nx=1", addTo("b"), 1, kUntouched,
             "[a]\nx=1\n[b]\nk=v\n"},
            {"add to an empty file starts after a blank line", "", addTo("b"), 1, kUntouched, "\n[b]\nk=v\n"},
            {"add keeps an existing section", "[b]  \nold=1\n", addTo("b"), 0, kUntouched, "[b]  \nold=1\n"},
            {"add with the smb.conf format", "[a]\n", addTo("b", "\t%s=%s\n"), 1, kUntouched,
             "[a]\n[b]\n\tk=v\n"},
            {"add needs the file", std::nullopt, addTo("b"), -1, err::OpenFailed, std::nullopt},
            {"set replaces the pairs and keeps the comments", withComments, setTo("s"), 1, kUntouched,
             "[a]\nx=1\n[s]\nk=v\n#note\n;c\n[z]\nw=2\n"},
            {"set renames", withComments, setTo("s", "t"), 1, kUntouched,
             "[a]\nx=1\n[t]\nk=v\n#note\n;c\n[z]\nw=2\n"},
            {"set of a missing section", withComments, setTo("q"), 0, kUntouched, withComments},
            {"set of the last section without line end", "[s]\nold=1", setTo("s"), 1, kUntouched,
             "[s]\nk=v\n"},
            {"set treats a second section of the name alike", "[s]\na=1\n[s]\nb=2\n", setTo("s"), 1,
             kUntouched, "[s]\nk=v\n[s]\nk=v\n"},
            {"remove", "[a]\nx=1\n[s]\ny=2\n#keep\n[z]\nw=3\n", removeFrom("s"), 1, kUntouched,
             "[a]\nx=1\n#keep\n[z]\nw=3\n"},
            {"remove a section line followed by blanks", "[s] \t\ny=2\n[z]\n", removeFrom("s"), 1, kUntouched,
             "[z]\n"},
            {"remove does not take a spaced name", "[ s ]\nx=1\n", removeFrom("s"), 0, kUntouched,
             "[ s ]\nx=1\n"},
            {"remove of a missing section", "[a]\nx=1", removeFrom("s"), 0, kUntouched, "[a]\nx=1"},
            {"remove needs the file", std::nullopt, removeFrom("s"), -1, err::OpenFailed, std::nullopt},
        });
}

TEST_F(SectionTest, PairsAreWrittenInBucketOrder) {
    sandbox.write(appliancePath, "[s]\nold=1\n");
    OwnedHash hash({{"x", "1"}, {"y", "2"}, {"path", "/volume1/music"}});
    ASSERT_EQ(ErrOLIBFileSetSection(file.c_str(), "s", nullptr, hash.get(), "\t%s = %s\n"), 1);
    // The order of the pairs is the hash's own and not the order of insertion above, so the
    // expected text is built by walking the hash. A fixed text would tie the test to the hash
    // function.
    std::string expected = "[s]\n";
    for (const auto &[key, value] : hash.pairs())
        expected += "\t" + key + " = " + value + "\n";
    EXPECT_EQ(sandbox.read(appliancePath), expected);

    // Reading the file back shows that the tab and the blanks around the equals sign, which come
    // from the format, do not end up in keys or values.
    OwnedHash back;
    EXPECT_EQ(OLIBFileGetSection(file.c_str(), "s", back.ptr()), 3);
    EXPECT_EQ(back.value("path"), "/volume1/music");
}

TEST_F(SectionTest, WritersRefuseInputThatWouldInjectLinesAndChangeNothing) {
    const std::string before = "[s]\nk=1\n";
    // Used wherever another argument is the bad one, so that the refusal can only come from that
    // argument.
    OwnedHash good({{"k", "v"}});
    // Written as it stands, this value would end its line and open a section named evil.
    OwnedHash lfInValue({{"k", "v\n[evil]"}});
    OwnedHash crInKey({{"k\r", "v"}});
    // The line would become a=b=v, which leaves no way to tell where the key ends, so a key must
    // not contain the equals sign.
    OwnedHash equalsInKey({{"a=b", "v"}});
    struct Case {
        const char *name;
        std::function<int(const char *)> call;
    };
    // The format is checked as well as the names and pairs: it must have the equals sign between
    // its two %s, since the reader finds pairs by it, and no further conversion, for which no
    // argument would be passed.
    const Case cases[] = {
        {"add name with line feed",
         [&](const char *p) { return ErrOLIBFileAddSection(p, "t]\n[x", good.get(), nullptr); }},
        {"add value with line feed",
         [&](const char *p) { return ErrOLIBFileAddSection(p, "t", lfInValue.get(), nullptr); }},
        {"add NULL hash", [&](const char *p) { return ErrOLIBFileAddSection(p, "t", nullptr, nullptr); }},
        {"add NULL section",
         [&](const char *p) { return ErrOLIBFileAddSection(p, nullptr, good.get(), nullptr); }},
        {"add format without equals",
         [&](const char *p) { return ErrOLIBFileAddSection(p, "t", good.get(), "%s %s\n"); }},
        {"add format with another conversion",
         [&](const char *p) { return ErrOLIBFileAddSection(p, "t", good.get(), "%s=%s%d\n"); }},
        {"set new name with carriage return",
         [&](const char *p) { return ErrOLIBFileSetSection(p, "s", "t\r", good.get(), nullptr); }},
        {"set key with carriage return",
         [&](const char *p) { return ErrOLIBFileSetSection(p, "s", nullptr, crInKey.get(), nullptr); }},
        {"set key with equals",
         [&](const char *p) { return ErrOLIBFileSetSection(p, "s", nullptr, equalsInKey.get(), nullptr); }},
        {"set NULL hash",
         [&](const char *p) { return ErrOLIBFileSetSection(p, "s", nullptr, nullptr, nullptr); }},
        {"modify to write without hash",
         [&](const char *p) { return ErrOLIBIFileModifySection(p, "s", nullptr, nullptr, 1, nullptr); }},
        {"remove NULL section", [](const char *p) { return ErrOLIBFileRemoveSection(p, nullptr); }},
        {"remove NULL path", [](const char *) { return ErrOLIBFileRemoveSection(nullptr, "s"); }},
    };
    for (const auto &c : cases) {
        // The file is written anew for each case, so damage done by one writer cannot be blamed on
        // the next.
        sandbox.write(appliancePath, before);
        OLIBErrSet(0);
        EXPECT_EQ(c.call(file.c_str()), -1) << c.name;
        EXPECT_EQ(OLIBErrGet(), err::BadArgument) << c.name;
        EXPECT_EQ(sandbox.read(appliancePath), before) << c.name;
        EXPECT_FALSE(test::temporaryLeft(sandbox, appliancePath)) << c.name;
    }
}

TEST_F(SectionTest, EveryFailingStepIsReportedAndLeavesTheFileAsItWas) {
    const std::string before = "[a]\nx=1\n[s]\ny=2\n";
    OwnedHash hash({{"k", "v"}});
    struct Writer {
        const char *name;
        // Tells the append in place from the writers that go through a temporary copy, because
        // some of the steps below do not occur in an append.
        bool appends;
        std::function<int()> call;
    };
    const Writer writers[] = {
        {"set", false, [&] { return ErrOLIBFileSetSection(file.c_str(), "s", "t", hash.get(), nullptr); }},
        {"remove", false, [&] { return ErrOLIBFileRemoveSection(file.c_str(), "s"); }},
        {"add", true, [&] { return ErrOLIBFileAddSection(file.c_str(), "b", hash.get(), nullptr); }},
    };
    for (const auto &w : writers) {
        for (const auto &step : kRewriteSteps) {
            // An append in place is one write: no stream to flush, no temporary copy to close or rename.
            if (w.appends &&
                (step.op == io::Op::Flush || step.op == io::Op::Close || step.op == io::Op::Rename))
                continue;
            // The file is prepared before the fault is armed, so the fault is left for the writer
            // under test.
            sandbox.write(appliancePath, before);
            io::failNth(step.op, 1);
            OLIBErrSet(0);
            EXPECT_EQ(w.call(), -1) << w.name << " " << step.name;
            EXPECT_EQ(OLIBErrGet(), step.code) << w.name << " " << step.name;
            // A fault still pending would mean that the writer never reached this step and that
            // the -1 had another cause.
            EXPECT_FALSE(io::faultPending()) << w.name << " " << step.name;
            // Cleared before the file is looked at, so that a fault left over after a failed check
            // cannot spoil the comparison or the next step.
            io::clearFaults();
            EXPECT_EQ(sandbox.read(appliancePath), before) << w.name << " " << step.name;
            EXPECT_FALSE(test::temporaryLeft(sandbox, appliancePath)) << w.name << " " << step.name;
        }
    }
}

using SectionKeyTest = test::SandboxTest;

TEST_F(SectionKeyTest, SetsTheKeyInItsSectionOrAppendsTheSection) {
    struct Case {
        const char *name;
        std::string before;
        const char *section;
        const char *key;
        const char *value;
        std::string after;
    };
    // The first row names a section the file lacks, which is appended at the end with its one key.
    // The second finds the key and rewrites its line in place, leaving the music section behind it
    // alone. Both count as a change and return 1.
    const std::vector<Case> cases = {
        {"new section", "[global]\n\tworkgroup=HOME\n", "music", "path", "/volume1/music",
         "[global]\n\tworkgroup=HOME\n[music]\n\tpath=/volume1/music\n"},
        {"key replaced, others kept", "[global]\n\tworkgroup=HOME\n[music]\n\tpath=/old\n", "global",
         "workgroup", "OFFICE", "[global]\n\tworkgroup=OFFICE\n[music]\n\tpath=/old\n"},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/test.conf", c.before);
        EXPECT_EQ(ErrOLIBFileSetSectionKey(sandbox.path("/etc/test.conf").c_str(), c.section, c.key, c.value,
                                           "\t%s=%s\n"),
                  1)
            << c.name;
        EXPECT_EQ(sandbox.read("/etc/test.conf"), c.after) << c.name;
    }
}

TEST_F(SectionKeyTest, RefusesPairsTheFileCannotHoldWithoutAppendingTheSection) {
    const std::string before = "[global]\n\tworkgroup=HOME\n";
    // Written once and not per pair: the section new does not exist yet, so a writer that appended
    // the section line before checking the pair would leave a bare [new] behind, and each later
    // round would see it too.
    sandbox.write("/etc/test.conf", before);
    const std::string path = sandbox.path("/etc/test.conf");
    const std::vector<std::pair<const char *, const char *>> pairs = {
        {"a=b", "x"}, {"", "x"}, {"key", "two\nlines"}, {nullptr, "x"}, {"key", nullptr}};
    for (const auto &[key, value] : pairs) {
        EXPECT_EQ(ErrOLIBFileSetSectionKey(path.c_str(), "new", key, value, "\t%s=%s\n"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(sandbox.read("/etc/test.conf"), before);
    }
    // A missing file is an error, and setting a key must not create it.
    EXPECT_EQ(ErrOLIBFileSetSectionKey(sandbox.path("/etc/missing.conf").c_str(), "new", "k", "v", nullptr),
              -1);
    EXPECT_FALSE(sandbox.exists("/etc/missing.conf"));
}

} // namespace
} // namespace orva
