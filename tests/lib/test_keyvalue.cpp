// Key=value files: reading one value, the editors (golden files), refused input, failures of every
// file step, the many-key reader and writers, and the locked setter of "/etc/orvainfo.conf".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>

#include "base/fileio.h"
#include "base/status.h"
#include "keyfile_support.h"
#include "lib/orvafile/keyfile.h"
#include "rewrite_support.h"
#include "sandbox.h"
#include "shell_peer.h"

namespace orva {
namespace {

using test::EditCase;
using test::kRewriteSteps;
using test::kUntouched;
using test::OwnedHash;
using test::SandboxTest;
using test::Step;

// The tests write a small configuration file into a sandbox, run one reader or writer on its host
// path and compare the result, the error code and the exact bytes left behind. Faults armed
// through the io layer make a chosen file step fail, to show that a failed write leaves the old
// content and no temporary file. Armed faults and the error code outlive a call, so the loops
// reset them between rows. The C functions are also compared with the keyfile readers used by the
// modules and with a shell that sources the file.
class KeyValueTest : public SandboxTest {
  protected:
    // The member below is initialised from this one, so their order matters. Both name the same
    // file: the sandbox helpers take the appliance path, the functions under test the host path.
    const std::string appliancePath = "/etc/test.conf";
    const HostPath file = hostPath(appliancePath);
    void SetUp() override { sandbox.mkdir("/etc"); }

    // The value of a key, or the result and code when there is none.
    std::string get(const char *key, int flags = 0) {
        char buffer[256];
        int n = OLIBFileGetKeyValue(file.c_str(), key, buffer, sizeof buffer, flags);
        // The count includes the terminator, so a present but empty value gives 1 and is returned
        // as an empty text. Zero and below are turned into a marker with result and code, which
        // makes a failed comparison readable.
        if (n <= 0) return "<" + std::to_string(n) + "/" + std::to_string(OLIBErrGet()) + ">";
        return buffer;
    }
    bool noTemporary() { return !test::temporaryLeft(sandbox, appliancePath); }
};

TEST_F(KeyValueTest, GetKeyValueFollowsTheLineRules) {
    struct Case {
        const char *name;
        // A std::string, because one row holds a NUL byte in the middle of a line and gives its
        // length of 10 explicitly.
        std::string content;
        const char *key;
        int flags;
        int result; // 0: not found
        const char *value;
    };
    // Results count the terminator, so "a b" gives 4. The first line of the key decides even when
    // it has no value: "key" followed by "key=1" is not found. With OLIB_KV_LAST such lines are
    // passed over instead. "key=" counts as no value, whereas "key= " holds a blank one and gives
    // 1. Equals signs that open a line are skipped before the key is read.
    const Case cases[] = {
        {"nothing after equals", "key=\n", "key", 0, 0, ""},
        {"no equals", "key\n", "key", 0, 0, ""},
        {"blank value", "key= \n", "key", 0, 1, ""},
        {"blanks and quotes trimmed", "key = \"a b\" \n", "key", 0, 4, "a b"},
        {"value holds equals", "a=b=c\n", "a", 0, 4, "b=c"},
        {"hash comment", "#key=1\n", "key", 0, 0, ""},
        {"semicolon comment", ";key=1\n", "key", 0, 0, ""},
        {"case sensitive", "KEY=1\n", "key", 0, 0, ""},
        {"first line decides", "key=1\nkey=22\n", "key", 0, 2, "1"},
        {"last line decides", "key=1\nkey=22\n", "key", OLIB_KV_LAST, 3, "22"},
        {"last without value passed over", "key=1\nkey\n", "key", OLIB_KV_LAST, 2, "1"},
        {"first without value ends the scan", "key\nkey=1\n", "key", 0, 0, ""},
        {"leading equals skipped", "=key=v\n", "key", 0, 2, "v"},
        {"indented with tabs", "\tkey\t=\tv\t\n", "key", 0, 2, "v"},
        {"carriage return", "key=v\r\n", "key", 0, 2, "v"},
        {"open last line", "a=1\nkey=v", "key", 0, 2, "v"},
        {"NUL ends the line's text", std::string("key=ab\0cd\n", 10), "key", 0, 3, "ab"},
    };
    for (const auto &c : cases) {
        sandbox.write(appliancePath, c.content);
        // The start text shows that a lookup that finds nothing does not write to the buffer, not
        // even a terminator.
        char buffer[64] = "untouched";
        OLIBErrSet(kUntouched);
        int n = OLIBFileGetKeyValue(file.c_str(), c.key, buffer, sizeof buffer, c.flags);
        EXPECT_EQ(n, c.result) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(OLIBErrGet(), err::NotFound) << c.name;
            EXPECT_STREQ(buffer, "untouched") << c.name;
        } else {
            EXPECT_EQ(OLIBErrGet(), kUntouched) << c.name;
            EXPECT_STREQ(buffer, c.value) << c.name;
        }
    }
}

TEST_F(KeyValueTest, GetKeyValueSizesTheBufferAndNeverWritesATooSmallOne) {
    sandbox.write(appliancePath, "key=value\n");
    // A null buffer with size 0 asks for the size needed: five characters and the terminator make
    // 6.
    EXPECT_EQ(OLIBFileGetKeyValue(file.c_str(), "key", nullptr, 0, 0), 6);

    char exact[6];
    EXPECT_EQ(OLIBFileGetKeyValue(file.c_str(), "key", exact, sizeof exact, 0), 6);
    EXPECT_STREQ(exact, "value");

    // Five bytes would hold the characters of "value" but not the terminator. The call must fail
    // and leave the old text, not deliver a shortened value.
    char small[5] = "xxxx";
    EXPECT_EQ(OLIBFileGetKeyValue(file.c_str(), "key", small, sizeof small, 0), -1);
    EXPECT_EQ(OLIBErrGet(), err::BufferTooSmall);
    EXPECT_STREQ(small, "xxxx");
}

TEST_F(KeyValueTest, LongLinesAreReadAndWrittenWhole) {
    // Both lengths lie far above common line buffers, so a reader working in fixed pieces would
    // split the junk line or shorten the value.
    const std::string filler(100000, 'f');
    const std::string value(20000, 'v');
    sandbox.write(appliancePath, "junk=" + filler + "\nkey=old\n");
    ASSERT_EQ(OLIBFileSetKeyValue(file.c_str(), "key", value.c_str(), nullptr), 1);
    EXPECT_EQ(sandbox.read(appliancePath), "junk=" + filler + "\nkey=" + value + "\n");
    ASSERT_EQ(OLIBFileGetKeyValue(file.c_str(), "key", nullptr, 0, 0), 20001);
    std::vector<char> buffer(20001);
    ASSERT_EQ(OLIBFileGetKeyValue(file.c_str(), "key", buffer.data(), 20001, 0), 20001);
    EXPECT_EQ(std::string(buffer.data()), value);
}

TEST_F(KeyValueTest, GetKeyValueRefusesBadArgumentsAndReportsOpenAndReadFailures) {
    sandbox.write(appliancePath, "key=1\n");
    char buffer[8];
    struct Case {
        const char *name;
        // The calls are stored and run later by the loop, so a row can prepare something that must
        // happen right before its own call.
        std::function<int()> call;
        int code;
    };
    const Case cases[] = {
        {"NULL path", [&] { return OLIBFileGetKeyValue(nullptr, "key", buffer, 8, 0); }, err::BadArgument},
        {"NULL key", [&] { return OLIBFileGetKeyValue(file.c_str(), nullptr, buffer, 8, 0); },
         err::BadArgument},
        {"size without buffer", [&] { return OLIBFileGetKeyValue(file.c_str(), "key", nullptr, 8, 0); },
         err::BadArgument},
        {"negative flags", [&] { return OLIBFileGetKeyValue(file.c_str(), "key", buffer, 8, -1); },
         err::BadArgument},
        {"missing file",
         [&] { return OLIBFileGetKeyValue(sandbox.path("/none").c_str(), "key", buffer, 8, 0); },
         err::OpenFailed},
        {"read error",
         [&] {
             // Armed inside the call: if it were armed while the table is built, an earlier row
             // that reads the file could use the fault up.
             io::failNth(io::Op::Read, 1);
             return OLIBFileGetKeyValue(file.c_str(), "key", buffer, 8, 0);
         },
         err::ReadFailed},
    };
    for (const auto &c : cases) {
        // Several neighbouring rows expect the same code, so one left over from the row before
        // could hide a call that set none.
        OLIBErrSet(0);
        EXPECT_EQ(c.call(), -1) << c.name;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name;
    }
}

// The helpers turn an editor and its arguments into a function of the path, which the tables can
// run on the file they prepare. The lambdas copy the pointers and not the texts, so arguments must
// outlive the table; string literals do.
auto set(const char *key, const char *value, const char *format = nullptr) {
    return [=](const char *path) { return OLIBFileSetKeyValue(path, key, value, format); };
}
auto setOrAdd(const char *key, const char *value, const char *format = nullptr) {
    return [=](const char *path) { return OLIBFileSetOrAddKeyValue(path, key, value, format); };
}
auto add(const char *key, const char *value, const char *format = nullptr) {
    return [=](const char *path) { return OLIBFileAddKeyValue(path, key, value, format); };
}
auto removeKey(const char *key) {
    return [=](const char *path) { return OLIBFileRemoveKey(path, key); };
}

TEST_F(KeyValueTest, SingleKeyEditorsProduceTheGoldenFiles) {
    const char *quoted = "%s=\"%s\"\n";
    // A row gives the content before, where nullopt means no file, then the edit, its result, its
    // code and the exact content after. Editors report the lines or keys handled: removing k from
    // "k=1\na=2\n k = 3\n#k=4\nk" gives 3, for the plain, the indented and the open last line,
    // while the comment stays. With a caller's format, "\tk = old" keeps all that stands before
    // its equals sign and becomes "\tk =new"; the default format writes the plain key.
    test::runEdits(
        sandbox, appliancePath,
        {
            {"set creates a missing file", std::nullopt, set("k", "v"), 1, kUntouched, "k=v\n"},
            {"set replaces the first line and drops later ones", "a=1\nk=old\nb=2\nk=dup\n", set("k", "new"),
             1, kUntouched, "a=1\nk=new\nb=2\n"},
            {"set appends a missing key", "a=1\n", set("k", "v"), 1, kUntouched, "a=1\nk=v\n"},
            {"set ends an open last line first", "a=1", set("k", "v"), 1, kUntouched, "a=1\nk=v\n"},
            {"set replaces an open last line", "a=1\nk=1", set("k", "2"), 1, kUntouched, "a=1\nk=2\n"},
            {"set with quotes", "k=old\n", set("k", "two words", quoted), 1, kUntouched, "k=\"two words\"\n"},
            {"caller's format keeps the line's spelling of the key", "\tk = old\n",
             set("k", "new", "%s=%s\n"), 1, kUntouched, "\tk =new\n"},
            {"default format writes the caller's key", "\tk = old\n", set("k", "new"), 1, kUntouched,
             "k=new\n"},
            {"a line opening with '=' keeps its key", "=k=old\n", set("k", "new", "%s=%s\n"), 1, kUntouched,
             "k=new\n"},
            {"comments never match", "#k=1\n;k=2\n", set("k", "v"), 1, kUntouched, "#k=1\n;k=2\nk=v\n"},
            {"a format without line end keeps the next line apart", "k=1\nb=2\n", set("k", "v", "%s: %s"), 1,
             kUntouched, "k: v\nb=2\n"},
            {"percent signs of the format", "k=1\n", set("k", "v", "%s=%s %%\n"), 1, kUntouched, "k=v %\n"},
            {"set-or-add creates", std::nullopt, setOrAdd("k", "v"), 1, kUntouched, "k=v\n"},
            {"set-or-add appends after an open line", "a=1", setOrAdd("k", "v"), 1, kUntouched, "a=1\nk=v\n"},
            {"set-or-add replaces", "k=1\n", setOrAdd("k", "2", quoted), 1, kUntouched, "k=\"2\"\n"},
            {"add keeps a present key", "a=1\nk=1\n", add("k", "2"), 0, err::AlreadyPresent, "a=1\nk=1\n"},
            {"add counts a key without value as present", "k\n", add("k", "2"), 0, err::AlreadyPresent,
             "k\n"},
            {"add passes over comments", "#k=1\n", add("k", "v"), 1, kUntouched, "#k=1\nk=v\n"},
            {"add appends", "a=1\n", add("k", "v", quoted), 1, kUntouched, "a=1\nk=\"v\"\n"},
            {"add ends an open last line first", "a=1", add("k", "v"), 1, kUntouched, "a=1\nk=v\n"},
            {"add to an empty file", "", add("k", "v"), 1, kUntouched, "k=v\n"},
            {"add creates a missing file", std::nullopt, add("k", "v"), 1, kUntouched, "k=v\n"},
            {"remove drops every line of the key", "k=1\na=2\n k = 3\n#k=4\nk", removeKey("k"), 3, kUntouched,
             "a=2\n#k=4\n"},
            {"remove without the key", "a=1\n#k=2\n", removeKey("k"), 0, err::NotFound, "a=1\n#k=2\n"},
        });
}

TEST_F(KeyValueTest, WritersRefuseInputThatWouldInjectOrLoseLinesAndChangeNothing) {
    const std::string before = "k=old\n";
    // The hashes are named objects, since the rows below hold references to them and run after the
    // table has been built.
    OwnedHash crInKey({{"a\rb", "1"}});
    OwnedHash lfInValue({{"k", "x\ny=1"}});
    OwnedHash equalsInKey({{"a=b", "1"}});
    OwnedHash emptyKey({{"", "1"}});
    // Nothing is wrong with this pair, so the rows that use it can only be refused for their
    // format. "%s %s" has the right two conversions but no equals sign, and OLIBFileWriteKeys
    // refuses it, while OLIBFileSetKeyValue accepts "%s: %s" in the table of edits above.
    OwnedHash good({{"k", "v"}});
    sandbox.mkdir("/etc/dir");
    const std::string dir = sandbox.path("/etc/dir");
    struct Case {
        const char *name;
        std::function<int(const char *)> call;
    };
    // Each row would change more than the one pair asked for, or write a line that cannot be read
    // back. The value "v\nroot=1" would add a second setting; the key "a=b" would be read back as
    // a; a key with blanks, quotes or a leading # would not be found again under its name. A
    // format must have exactly two %s, because any other conversion would make the formatting read
    // an argument that does not exist or has another type.
    const Case cases[] = {
        {"NULL path", [](const char *) { return OLIBFileSetKeyValue(nullptr, "k", "v", nullptr); }},
        {"NULL key", set(nullptr, "v")},
        {"NULL value", set("k", nullptr)},
        {"empty key", set("", "v")},
        {"equals in key", set("a=b", "v")},
        {"line feed in key", set("a\nb", "v")},
        {"carriage return in key", set("k\r", "v")},
        {"line feed in value", set("k", "v\nroot=1")},
        {"carriage return in value", set("k", "v\r")},
        {"blank around key", set(" k", "v")},
        {"quoted key", set("\"k\"", "v")},
        {"comment key", set("#k", "v")},
        {"integer conversion", set("k", "v", "%s=%d\n")},
        {"store conversion", set("k", "v", "%s=%s%n\n")},
        {"one conversion", set("k", "v", "%s\n")},
        {"three conversions", set("k", "v", "%s=%s=%s\n")},
        {"set-or-add line feed in value", setOrAdd("k", "a\nb")},
        {"add line feed in key", add("x\ny", "v")},
        {"add equals in key", add("x=y", "v")},
        {"add bad format", add("x", "v", "%s=%x\n")},
        {"set on a directory",
         [&](const char *) { return OLIBFileSetKeyValue(dir.c_str(), "k", "v", nullptr); }},
        {"set-keys carriage return in a key",
         [&](const char *p) { return OLIBFileSetKeys(p, crInKey.get(), nullptr); }},
        {"set-keys line feed in a value",
         [&](const char *p) { return OLIBFileSetKeys(p, lfInValue.get(), nullptr); }},
        {"set-keys equals in a key",
         [&](const char *p) { return OLIBFileSetKeys(p, equalsInKey.get(), nullptr); }},
        {"set-keys empty key", [&](const char *p) { return OLIBFileSetKeys(p, emptyKey.get(), nullptr); }},
        {"set-keys bad format", [&](const char *p) { return OLIBFileSetKeys(p, good.get(), "%s=%s%s\n"); }},
        {"set-key-values line feed in a value",
         [&](const char *p) { return OLIBFileSetKeyValues(p, lfInValue.get(), nullptr); }},
        {"write-keys line feed in a value",
         [&](const char *p) { return OLIBFileWriteKeys(p, lfInValue.get(), nullptr); }},
        {"write-keys format that does not read back as pairs",
         [&](const char *p) { return OLIBFileWriteKeys(p, good.get(), "%s %s\n"); }},
        {"write-keys NULL hash", [](const char *p) { return OLIBFileWriteKeys(p, nullptr, nullptr); }},
    };
    for (const auto &c : cases) {
        // The file is written anew for each row, so a row that wrongly changed it cannot spoil the
        // ones after it.
        sandbox.write(appliancePath, before);
        OLIBErrSet(0);
        EXPECT_EQ(c.call(file.c_str()), -1) << c.name;
        EXPECT_EQ(OLIBErrGet(), err::BadArgument) << c.name;
        EXPECT_EQ(sandbox.read(appliancePath), before) << c.name;
        EXPECT_TRUE(noTemporary()) << c.name;
    }
}

TEST_F(KeyValueTest, AFileThatCannotBeOpenedIsNeverCreatedInItsPlace) {
    sandbox.write("/etc/plain", "x\n");
    // A path below a regular file fails to open for another reason than a missing file. An editor
    // that took any failed open for "missing" would go on to create the file.
    const std::string underFile = sandbox.path("/etc/plain/test.conf");
    EXPECT_EQ(OLIBFileSetKeyValue(underFile.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(OLIBFileAddKeyValue(underFile.c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(sandbox.read("/etc/plain"), "x\n");

    // Missing is no reason to create for the editors that need the file.
    const std::string missing = sandbox.path("/etc/none.conf");
    OwnedHash hash({{"k", "v"}});
    // There is nothing to remove from a missing file, and OLIBFileSetKeys expects one to edit, so
    // both report the failed open where the single-key setters would create the file.
    EXPECT_EQ(OLIBFileRemoveKey(missing.c_str(), "k"), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(OLIBFileSetKeys(missing.c_str(), hash.get(), nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_FALSE(sandbox.exists("/etc/none.conf"));
}

TEST_F(KeyValueTest, ARewriteKeepsTheFilesModeAndNeverFollowsAPlantedTemporary) {
    sandbox.write("/etc/shadow", "root=x\n", 0600);
    sandbox.write("/victim", "precious\n");
    const std::string shadow = sandbox.path("/etc/shadow");
    // The link stands at an easily guessed temporary name. A rewrite that opened that name without
    // care would follow it and overwrite the other file, which is why the content of /victim is
    // checked afterwards.
    ASSERT_EQ(::symlink(sandbox.path("/victim").c_str(), (shadow + ".tmp").c_str()), 0);
    ASSERT_EQ(OLIBFileSetKeyValue(shadow.c_str(), "root", "y", nullptr), 1);
    EXPECT_EQ(sandbox.read("/etc/shadow"), "root=y\n");
    EXPECT_EQ(sandbox.read("/victim"), "precious\n");
    struct stat st;
    ASSERT_EQ(::stat(shadow.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. A rewrite that replaces the file
    // must carry them over, or a file with mode 0600 could become readable to others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(KeyValueTest, EveryFailingStepOfARewriteIsReportedAndLeavesTheFileAsItWas) {
    const std::string before = "a=1\nk=old\nb=2\n";
    OwnedHash hash({{"k", "new"}, {"c", "3"}});
    struct Writer {
        const char *name;
        // False for the writer that replaces the whole content and so does not read the old one. A
        // read fault would not fire there, and the row is skipped.
        bool reads;
        std::function<int()> call;
    };
    const Writer writers[] = {
        {"set", true, [&] { return OLIBFileSetKeyValue(file.c_str(), "k", "new", nullptr); }},
        {"remove", true, [&] { return OLIBFileRemoveKey(file.c_str(), "k"); }},
        {"set-keys", true, [&] { return OLIBFileSetKeys(file.c_str(), hash.get(), nullptr); }},
        {"set-key-values", true, [&] { return OLIBFileSetKeyValues(file.c_str(), hash.get(), nullptr); }},
        {"write-keys", false, [&] { return OLIBFileWriteKeys(file.c_str(), hash.get(), nullptr); }},
    };
    for (const auto &w : writers) {
        for (const auto &step : kRewriteSteps) {
            if (step.op == io::Op::Read && !w.reads) continue;
            sandbox.write(appliancePath, before);
            io::failNth(step.op, 1);
            OLIBErrSet(0);
            EXPECT_EQ(w.call(), -1) << w.name << " " << step.name;
            EXPECT_EQ(OLIBErrGet(), step.code) << w.name << " " << step.name;
            // A fault that is still pending would mean that the call failed for some other reason
            // and the step was not tested at all.
            EXPECT_FALSE(io::faultPending()) << w.name << " " << step.name;
            // Faults are cleared before the sandbox looks at the file, so that a leftover one
            // cannot disturb the check itself.
            io::clearFaults();
            EXPECT_EQ(sandbox.read(appliancePath), before) << w.name << " " << step.name;
            EXPECT_TRUE(noTemporary()) << w.name << " " << step.name;
        }
        // The set-keys call removes the keys it wrote from the hash only on success.
        EXPECT_EQ(hash.size(), 2) << w.name;
    }
}

TEST_F(KeyValueTest, FailingToCreateAMissingFileLeavesNothingBehind) {
    for (const auto &step : kRewriteSteps) {
        // With no file there is no old content, so no read takes place that could fail.
        if (step.op == io::Op::Read) continue;
        io::failNth(step.op, step.op == io::Op::Open ? 2 : 1); // the first open finds the file missing
        OLIBErrSet(0);
        EXPECT_EQ(OLIBFileSetKeyValue(file.c_str(), "k", "v", nullptr), -1) << step.name;
        EXPECT_EQ(OLIBErrGet(), step.code) << step.name;
        io::clearFaults();
        EXPECT_FALSE(sandbox.exists(appliancePath)) << step.name;
        EXPECT_TRUE(noTemporary()) << step.name;
    }
}

TEST_F(KeyValueTest, AFailedAppendIsUndone) {
    const std::string before = "a=1\nb=2\n";
    // The list differs from the one for rewrites and has no rename. An added key goes to the end
    // of the existing file, so undoing a failure means bringing that same file back to its old
    // content, even when the write went through and the sync failed.
    const Step steps[] = {{io::Op::Open, err::OpenFailed, "open"},
                          {io::Op::Read, err::ReadFailed, "read"},
                          {io::Op::Write, err::WriteFailed, "write"},
                          {io::Op::Sync, err::WriteFailed, "sync"}};
    for (const auto &step : steps) {
        sandbox.write(appliancePath, before);
        io::failNth(step.op, 1);
        OLIBErrSet(0);
        EXPECT_EQ(OLIBFileAddKeyValue(file.c_str(), "k", "v", nullptr), -1) << step.name;
        EXPECT_EQ(OLIBErrGet(), step.code) << step.name;
        io::clearFaults();
        EXPECT_EQ(sandbox.read(appliancePath), before) << step.name;
    }
}

// A value between the format's double quotes gets a backslash before '$', '`', '"' and '\\', from
// every writer, so that the shell sourcing the file and both readers read back what was written.
TEST_F(KeyValueTest, QuotedValuesAreEscapedForTheShellAndReadBackAsGiven) {
    // The value stands between double quotes here, and that is what turns the escaping on. The
    // same value under the default format has no quotes around it.
    const char *quoted = "%s=\"%s\"\n";
    struct Case {
        std::string value;
        std::string line;
    };
    // Take the value a";touch x;OTHER=1;" as an example. Written as it is, its first quote would
    // close the string, and a shell sourcing the file would run touch and set OTHER. With a
    // backslash before both quotes the whole text remains one value. Single quotes and semicolons
    // need no escape inside double quotes.
    const std::vector<Case> cases = {
        {"two words", "k=\"two words\"\n"},
        {"a\";touch x;OTHER=1;\"", "k=\"a\\\";touch x;OTHER=1;\\\"\"\n"},
        {"$(touch y)", "k=\"\\$(touch y)\"\n"},
        {"`touch z`", "k=\"\\`touch z\\`\"\n"},
        {"a\\", "k=\"a\\\\\"\n"},
        {"C:\\dir 'x'", "k=\"C:\\\\dir 'x'\"\n"},
        {"\"quoted\"", "k=\"\\\"quoted\\\"\"\n"},
    };
    using Write = std::function<int(const std::string &)>;
    // All of these add one line to a file that already holds "a=1" and return 1, so one loop can
    // check them alike. OLIBFileWriteKeys replaces the whole file and returns 0, so it is checked
    // separately after the loop.
    const std::vector<std::pair<const char *, Write>> writers = {
        {"set",
         [&](const std::string &v) { return OLIBFileSetKeyValue(file.c_str(), "k", v.c_str(), quoted); }},
        {"add",
         [&](const std::string &v) { return OLIBFileAddKeyValue(file.c_str(), "k", v.c_str(), quoted); }},
        {"set keys",
         [&](const std::string &v) {
             OwnedHash hash({{"k", v.c_str()}});
             return OLIBFileSetKeys(file.c_str(), hash.get(), quoted);
         }},
        {"line key move",
         [&](const std::string &v) {
             OwnedHash hash({{"k", v.c_str()}});
             // Append mode keeps the "a=1" line that the loop has written; the moved line goes
             // behind it.
             io::File stream(io::openStream(file, "a"));
             // The line passed in only supplies the key to look up in the hash. It is not in the
             // file, and its old value appears nowhere.
             const int moved = OLIBILineKeyMoveHash2File(stream.get(), "k=old\n", hash.get(), quoted);
             // Closing flushes what the stream still holds, so a failed close means the line may
             // not have reached the file and counts as a failure.
             return stream.close() ? moved : -1;
         }},
    };
    for (const Case &c : cases) {
        for (const auto &[name, write] : writers) {
            SCOPED_TRACE(std::string(name) + " [" + c.value + "]");
            sandbox.write(appliancePath, "a=1\n");
            ASSERT_EQ(write(c.value), 1);
            EXPECT_EQ(sandbox.read(appliancePath), "a=1\n" + c.line);
            EXPECT_EQ(get("k"), c.value);
            OwnedHash read;
            EXPECT_EQ(OLIBFileGetKeys(file.c_str(), read.ptr()), 2);
            EXPECT_EQ(read.value("k"), c.value);
            // Besides the two readers a shell sources the file, since it has its own rules for
            // quotes and must arrive at the same value.
            const test::Sourced sourced = test::sourceAndRead(sandbox, appliancePath, "k");
            EXPECT_TRUE(sourced.ok) << sourced.errors;
            EXPECT_FALSE(sourced.otherSet);
            EXPECT_EQ(sourced.value, c.value);
        }
        OwnedHash hash({{"k", c.value.c_str()}});
        ASSERT_EQ(OLIBFileWriteKeys(file.c_str(), hash.get(), quoted), 0);
        EXPECT_EQ(sandbox.read(appliancePath), c.line);
    }
    // This is asked once at the end, after all values have been written by all writers and
    // sourced.
    EXPECT_FALSE(test::hostileCommandRan(sandbox));
}

// Only a value that stood between double quotes has escapes to undo, and only those four: a
// backslash before anything else stays, as the shell keeps it, so files without them read as ever.
TEST_F(KeyValueTest, ReadersUndoOnlyTheEscapesOfAQuotedValue) {
    struct Case {
        const char *line;
        const char *value;
    };
    // In "a\b\nc" the backslashes stand before ordinary letters and stay. In "a\\b" the pair
    // becomes one. Without quotes, or with an opening quote alone, nothing is undone, so a\$b
    // keeps its backslash. Just the outer pair of quotes is removed, which leaves a"b whole, and a
    // single backslash between quotes has nothing after it to escape and stays.
    const Case cases[] = {
        {"k=\"a\\b\\nc\"", "a\\b\\nc"}, {"k=\"a\\\\b\"", "a\\b"}, {"k=\"\\$HOME\\`\"", "$HOME`"},
        {"k = \"x\\\"y\" ", "x\"y"},    {"k=a\\$b", "a\\$b"},     {"k=\"a\\$b", "\"a\\$b"},
        {"k=\"a\"b\"", "a\"b"},         {"k=\"\\\"", "\\"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        sandbox.write(appliancePath, std::string(c.line) + "\n");
        EXPECT_EQ(get("k"), c.value);
        OwnedHash read;
        EXPECT_EQ(OLIBFileGetKeys(file.c_str(), read.ptr()), 1);
        EXPECT_EQ(read.value("k"), c.value);
    }
}

TEST_F(KeyValueTest, GetKeysAddsEveryPairAndLaterLinesWin) {
    // Six lines count as pairs, the two for a included; "no pair" and "=novalue" are passed over.
    // This reader does not know comments, so "#c" and ";d" become keys, unlike in
    // OLIBFileGetKeyValue. "f=" is stored with an empty value, where the single lookup would
    // report not found.
    sandbox.write(appliancePath, "a=1\n#c=2\n;d = \"3\"\nno pair\n=novalue\n a = 4 \ne=x=y\nf=\n");
    // The hash starts with entries to show that the call adds to it: an unrelated key survives and
    // one that the file also holds is overwritten.
    OwnedHash hash({{"pre", "kept"}, {"a", "old"}});
    OLIBErrSet(kUntouched);
    EXPECT_EQ(OLIBFileGetKeys(file.c_str(), hash.ptr()), 6);
    EXPECT_EQ(OLIBErrGet(), kUntouched);
    const std::vector<std::pair<const char *, const char *>> expected = {
        {"pre", "kept"}, {"a", "4"}, {"#c", "2"}, {";d", "3"}, {"e", "x=y"}, {"f", ""}};
    for (const auto &[key, value] : expected)
        EXPECT_EQ(hash.value(key), value) << key;
}

// The modules read through keyfile::readValue and keyfile::readKeys; the C functions are their edge.
// Both must give the same values and codes for the same file.
TEST_F(KeyValueTest, TheModulesReaderGivesWhatTheCFunctionGives) {
    const std::string contents[] = {
        "key=\n",
        "key= \n",
        "key = \"a \\\"b\\\"\" \n",
        "#key=1\n;key=2\nkey=3\n",
        "key\nkey=1\n",
        "key=1\nkey=22\n",
        "=key=v=w\n",
        "KEY=1\n",
        std::string("key=ab\0cd\n", 10),
        "other=1\n",
    };
    for (const std::string &content : contents) {
        sandbox.write(appliancePath, content);
        char buffer[64] = "";
        OLIBErrSet(kUntouched);
        const int n = OLIBFileGetKeyValue(file.c_str(), "key", buffer, sizeof buffer, 0);
        // The code is saved at once because the calls below reset the shared slot. It is then the
        // expected value for both forms of the module reader.
        const int code = OLIBErrGet();
        ASSERT_GE(n, 0) << content;
        // The first round passes the limit 64, equal to the buffer of the C call, and the second
        // reads without a limit. For these short values the two must agree.
        for (const bool whole : {false, true}) {
            OLIBErrSet(kUntouched);
            const auto read = whole ? keyfile::readValue(file, "key") : keyfile::readValue(file, "key", 64);
            ASSERT_TRUE(read.has_value()) << content;
            EXPECT_EQ(read->found, n > 0) << content;
            EXPECT_EQ(read->value, n > 0 ? std::string(buffer) : "") << content;
            EXPECT_EQ(OLIBErrGet(), code) << content;
        }
    }
}

TEST_F(KeyValueTest, TheModulesReaderReadsAValueWholeOrRefusesItForASmallerBuffer) {
    const std::string value(20000, 'v');
    sandbox.write(appliancePath, "key=" + value + "\n");
    const auto whole = keyfile::readValue(file, "key");
    ASSERT_TRUE(whole.has_value());
    EXPECT_TRUE(whole->found);
    EXPECT_EQ(whole->value, value);
    // The limit counts a terminator as the C buffer does: 20000 characters need 20001, so a limit
    // of 20000 is refused and 20001 is just enough.
    EXPECT_FALSE(keyfile::readValue(file, "key", 20000).has_value());
    EXPECT_EQ(OLIBErrGet(), err::BufferTooSmall);
    EXPECT_EQ(keyfile::readValue(file, "key", 20001)->value, value);

    const HostPath missing = hostPath("/none");
    // Both forms have to report a missing file and a null key with the same codes, whether or not
    // a limit is given.
    for (const bool wholeRead : {false, true}) {
        OLIBErrSet(kUntouched);
        EXPECT_FALSE((wholeRead ? keyfile::readValue(missing, "key") : keyfile::readValue(missing, "key", 8))
                         .has_value());
        EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
        OLIBErrSet(kUntouched);
        EXPECT_FALSE((wholeRead ? keyfile::readValue(file, nullptr) : keyfile::readValue(file, nullptr, 8))
                         .has_value());
        EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    }

    sandbox.write(appliancePath, "a=1\n a = \"2\" \n#c=3\n");
    OwnedHash hash({{"pre", "kept"}});
    // The result counts lines and not keys: a appears twice and "#c" once, which makes 3. The
    // later line of a wins, with its quotes removed.
    EXPECT_EQ(keyfile::readKeys(file, hash.ptr()), 3);
    EXPECT_EQ(hash.value("a"), "2");
    EXPECT_EQ(hash.value("#c"), "3");
    EXPECT_EQ(keyfile::readKeys(missing, hash.ptr()), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    // The entries are pre, a and "#c". The failed read of the missing file in between has neither
    // added nor dropped one.
    EXPECT_EQ(hash.size(), 3);
}

TEST(KeyFileLines, ALineIsCutAtItsFirstEqualsAndOnlyThePairReaderTrims) {
    struct Case {
        std::string_view line;
        bool cut;
        std::string_view before, after; // as cutAtEquals gives them
        bool pair;
        std::string_view key, value; // as splitPair gives them
    };
    // For the line " a = \"b c\" " the cut keeps all blanks and quotes on both sides, while the
    // pair comes out as a and b c. A line with nothing or only blanks before the equals sign can
    // be cut but is no pair, since its key would be empty. "a=" is a pair with an empty value.
    const Case cases[] = {
        {"a=b", true, "a", "b", true, "a", "b"},
        {" a = \"b c\" ", true, " a ", " \"b c\" ", true, "a", "b c"},
        {"a=b=c", true, "a", "b=c", true, "a", "b=c"},
        {"=b", true, "", "b", false, "", ""},
        {" \t=b", true, " \t", "b", false, "", ""},
        {"a=", true, "a", "", true, "a", ""},
        {"no pair", false, "", "", false, "", ""},
        {"", false, "", "", false, "", ""},
    };
    for (const Case &c : cases) {
        const auto cut = keyfile::cutAtEquals(c.line);
        ASSERT_EQ(cut.has_value(), c.cut) << c.line;
        if (cut) {
            EXPECT_EQ(cut->before, c.before) << c.line;
            EXPECT_EQ(cut->after, c.after) << c.line;
        }
        const auto pair = keyfile::splitPair(c.line);
        ASSERT_EQ(pair.has_value(), c.pair) << c.line;
        if (pair) {
            EXPECT_EQ(pair->key, c.key) << c.line;
            EXPECT_EQ(pair->value, c.value) << c.line;
        }
    }
}

TEST_F(KeyValueTest, GetKeysFailuresLeaveTheHashAsItWas) {
    sandbox.write(appliancePath, "a=1\nb=2\n");
    OwnedHash hash({{"a", "old"}});
    // The second read fails and not the first, so a reader that stored pairs while still reading
    // could already have replaced the old value of a. The hash may change only once the whole file
    // has been read.
    io::failNth(io::Op::Read, 2);
    EXPECT_EQ(OLIBFileGetKeys(file.c_str(), hash.ptr()), -1);
    EXPECT_EQ(OLIBErrGet(), err::ReadFailed);
    EXPECT_EQ(hash.size(), 1);
    EXPECT_EQ(hash.value("a"), "old");

    EXPECT_EQ(OLIBFileGetKeys(sandbox.path("/none").c_str(), hash.ptr()), -1);
    EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
    EXPECT_EQ(OLIBFileGetKeys(file.c_str(), nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
}

TEST_F(KeyValueTest, SetKeysReplacesInPlaceDropsStaleDuplicatesAndAppendsTheRest) {
    // The first line of a takes the new value and the later one is dropped, since a stale
    // duplicate would win for a reader that goes by the last line. c has no equals sign and still
    // counts as its key's line. The comment is kept, and d, which has no line, goes to the end.
    // The result 3 is the number of keys written.
    sandbox.write(appliancePath, "# a=0\na=1\nb=2\n a = 3\nc\n");
    OwnedHash hash({{"a", "10"}, {"c", "30"}, {"d", "40"}});
    EXPECT_EQ(OLIBFileSetKeys(file.c_str(), hash.get(), nullptr), 3);
    EXPECT_EQ(sandbox.read(appliancePath), "# a=0\na=10\nb=2\nc=30\nd=40\n");
    // Keys that replaced a line leave the hash; the appended one stays.
    EXPECT_EQ(hash.size(), 1);
    EXPECT_EQ(hash.value("d"), "40");
    EXPECT_EQ(hash.value("a"), "<absent>");
    EXPECT_TRUE(noTemporary());

    // The last line has no line end, so the writer has to close it first; otherwise the new pair
    // would run on from "a=1".
    sandbox.write(appliancePath, "a=1");
    OwnedHash quoted({{"b", "two words"}});
    EXPECT_EQ(OLIBFileSetKeys(file.c_str(), quoted.get(), "%s=\"%s\"\n"), 1);
    EXPECT_EQ(sandbox.read(appliancePath), "a=1\nb=\"two words\"\n");

    sandbox.write(appliancePath, "a=1\n");
    // An empty hash is no error here: nothing is to be set, the result is 0 and the file keeps its
    // content.
    OwnedHash empty;
    EXPECT_EQ(OLIBFileSetKeys(file.c_str(), empty.get(), nullptr), 0);
    EXPECT_EQ(sandbox.read(appliancePath), "a=1\n");
    EXPECT_TRUE(noTemporary());
}

TEST_F(KeyValueTest, LineKeyMoveWritesOnlyLinesWhoseKeyTheHashHolds) {
    struct Case {
        const char *line;
        int result;
        const char *written;
    };
    // Blanks, leading equals signs and a missing value do not hide the key, and the line is
    // written anew from the hash. Comments, empty lines, lines of equals signs alone and keys that
    // the hash lacks give 0 and write nothing, so a caller can tell which lines it still has to
    // copy itself.
    const Case cases[] = {
        {"  a = 1\n", 1, "a=X\n"}, {"=a=1\n", 1, "a=X\n"}, {"a\n", 1, "a=X\n"}, {"#a=1\n", 0, ""},
        {";a=1\n", 0, ""},         {"\n", 0, ""},          {"z=1\n", 0, ""},    {"===\n", 0, ""},
    };
    const HostPath out = hostPath("/out");
    for (const auto &c : cases) {
        OwnedHash hash({{"a", "X"}});
        io::File stream(io::openStream(out, "w"));
        ASSERT_TRUE(stream);
        EXPECT_EQ(OLIBILineKeyMoveHash2File(stream.get(), c.line, hash.get(), nullptr), c.result) << c.line;
        // The stream must be closed before the file is read, or the text might still sit in its
        // buffer.
        ASSERT_TRUE(stream.close());
        EXPECT_EQ(sandbox.read("/out"), c.written) << c.line;
        // A key that has been written leaves the hash. What remains at the end of a file is what
        // has no line yet, and a second line of the same key no longer matches.
        EXPECT_EQ(hash.size(), c.result == 1 ? 0 : 1) << c.line;
    }
    OwnedHash hash({{"a", "X"}});
    EXPECT_EQ(OLIBILineKeyMoveHash2File(nullptr, "a=1\n", hash.get(), nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
}

TEST_F(KeyValueTest, SetKeyValuesSetsEveryKeyAndRefusesAnEmptyHash) {
    sandbox.write(appliancePath, "a=1\nb=2\n");
    OwnedHash hash({{"a", "10"}, {"c", "30"}});
    // This call reports success as 0 and not as a count. It also leaves the hash whole, with both
    // keys still in it afterwards, whereas OLIBFileSetKeys takes out the keys that replaced a
    // line.
    EXPECT_EQ(OLIBFileSetKeyValues(file.c_str(), hash.get(), "%s=\"%s\"\n"), 0);
    EXPECT_EQ(get("a"), "10");
    EXPECT_EQ(get("b"), "2");
    EXPECT_EQ(get("c"), "30");
    EXPECT_EQ(hash.size(), 2);

    OwnedHash empty;
    // An empty hash is refused here, in contrast to OLIBFileSetKeys, which answers 0 for it.
    EXPECT_EQ(OLIBFileSetKeyValues(file.c_str(), empty.get(), nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), err::CommandFailed);
}

TEST_F(KeyValueTest, WriteKeysReplacesTheWholeFileInBucketOrder) {
    sandbox.write(appliancePath, "old=1\nstuff\n", 0640);
    OwnedHash hash({{"x", "1"}, {"y", "two"}, {"z", ""}});
    EXPECT_EQ(OLIBFileWriteKeys(file.c_str(), hash.get(), "%s=\"%s\"\n"), 0);
    // The order of the lines is that of the hash and not that of insertion, so the expected text
    // is built by walking the same hash and not written down as a constant.
    std::string expected;
    for (const auto &[key, value] : hash.pairs())
        expected += key + "=\"" + value + "\"\n";
    EXPECT_EQ(sandbox.read(appliancePath), expected);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The old lines are gone, but the mode stays as it was.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A missing file is simply created, since this writer does not need any old content.
    const std::string fresh = sandbox.path("/etc/fresh.conf");
    OwnedHash one({{"k", "v"}});
    EXPECT_EQ(OLIBFileWriteKeys(fresh.c_str(), one.get(), nullptr), 0);
    EXPECT_EQ(sandbox.read("/etc/fresh.conf"), "k=v\n");
}

TEST_F(KeyValueTest, SettingDefaultfsIsLogged) {
    sandbox.write(appliancePath, "");
    ASSERT_EQ(OLIBFileSetKeyValue(file.c_str(), "defaultfs", "ext3", nullptr), 1);
    // The line is searched for within the log instead of compared with all of it, so other text
    // around it does not matter.
    EXPECT_NE(sandbox.read("/.platform/syslog").find("<3> szKey=defaultfs, szValue=ext3\n"),
              std::string::npos);
}

// The fixture tests the setter of one fixed file, which takes a lock around its rewrite. It asks
// about the lock from a child process, because a question from the process that may hold it would
// prove little.
class InfoSetTest : public SandboxTest {
  protected:
    // Whether another process could take lock_orvainfo exclusively right now.
    bool lockIsFree() {
        pid_t child = ::fork();
        if (child == 0) {
            // The child opens the lock file itself, because a flock belongs to the open file and a
            // descriptor inherited from the parent would share the parent's lock. LOCK_NB makes it
            // answer at once and not wait. A lock file that cannot be opened counts as not free.
            int fd = ::open(sandbox.path("/tmp/lock/lock_orvainfo").c_str(), O_RDONLY);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that was killed by a signal has given no answer, so that too counts as not free.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(InfoSetTest, WritesQuotedUnderTheLockAndReleasesIt) {
    sandbox.write("/etc/orvainfo.conf", "a=\"1\"\nb=\"old\"\n");
    EXPECT_EQ(ORVAInfoSetKeyValue("b", "two words"), 0);
    // An empty value is allowed and is written as a pair of quotes, so the key stays present in
    // the file.
    EXPECT_EQ(ORVAInfoSetKeyValue("c", ""), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "a=\"1\"\nb=\"two words\"\nc=\"\"\n");
    EXPECT_TRUE(lockIsFree());
}

TEST_F(InfoSetTest, FailsWithoutTheLockOrWithBadInputAndChangesNothing) {
    const std::string before = "a=\"1\"\n";
    sandbox.write("/etc/orvainfo.conf", before);

    // If this value were accepted, its line feed would start a second line that sets root.
    EXPECT_EQ(ORVAInfoSetKeyValue("a", "2\nroot=\"x\""), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
    EXPECT_EQ(ORVAInfoSetKeyValue(nullptr, "2"), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);

    // Held shared by this process: asking for it exclusively fails at once.
    ASSERT_EQ(ErrOLIBFileLock(OLIB_LOCK_ORVAINFO | 0x5u, 0), 0);
    EXPECT_EQ(ORVAInfoSetKeyValue("a", "2"), -1);
    EXPECT_EQ(OLIBErrGet(), err::LockFailed);
    // The shared lock of the test has to be given back before the last check, or the child would
    // find the lock taken by the test and not by the setter.
    ASSERT_EQ(OLIBErrOLIBFileUnlock(OLIB_LOCK_ORVAINFO), 0);

    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before);
    EXPECT_TRUE(lockIsFree());
}

// The scripts source the file: a key that is no shell variable name would make its line a command.
TEST_F(InfoSetTest, RefusesKeysThatAreNoShellVariableNames) {
    const std::string before = "a=\"1\"\n";
    sandbox.write("/etc/orvainfo.conf", before);
    // A shell name starts with a letter or an underscore and goes on with letters, digits and
    // underscores. "1a" breaks the first part, while "a-b", "a b" and "a.b" break the second. The
    // others carry a command that sourcing the file would run.
    for (const char *key : {"a;touch x;b", "$(touch y)", "1a", "a-b", "a b", "a.b", "`touch z`"}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAInfoSetKeyValue(key, "v"), -1) << key;
        EXPECT_EQ(OLIBErrGet(), err::BadArgument) << key;
    }
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before);
    // An accepted key with an underscore, a capital and a digit shows that the rule is not
    // stricter than the shell's.
    EXPECT_EQ(ORVAInfoSetKeyValue("_Key_2", "v"), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before + "_Key_2=\"v\"\n");
    EXPECT_FALSE(test::hostileCommandRan(sandbox));
}

TEST_F(InfoSetTest, AFailedWriteKeepsItsCodeAndStillReleasesTheLock) {
    sandbox.write("/etc/orvainfo.conf", "a=\"1\"\n");
    // The rename comes late in the rewrite, while the lock is held. The setter must still release
    // the lock, and doing so may not replace the rename's code, because that code is what tells
    // the caller why it failed.
    io::failNth(io::Op::Rename, 1);
    EXPECT_EQ(ORVAInfoSetKeyValue("a", "2"), -1);
    EXPECT_EQ(OLIBErrGet(), err::RenameFailed);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "a=\"1\"\n");
    EXPECT_TRUE(lockIsFree());
}

} // namespace
} // namespace orva
