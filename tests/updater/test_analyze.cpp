// Package analysis: the version order rules, the model rule, the migration flags and the
// default-file-system step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "sandbox.h"
#include "updater/update_run.h"
#include "updater/updater.h"

using orva::updater::currentRun;
using orva::updater::startRun;

namespace orva::test {
namespace {

// The fields of a VERSION file; nullptr leaves the key out.
struct Version {
    const char *unique;
    const char *major;
    const char *minor;
    const char *phase;
    const char *build;
};

// A null field drops its line, while an empty string still writes the key, as in unique="". The
// cases rely on that difference: a missing model identifier and an empty one give different codes.
std::string versionText(const Version &v, bool withUnique) {
    std::string text;
    auto add = [&](const char *key, const char *value) {
        if (value != nullptr) text += std::string(key) + "=\"" + value + "\"\n";
    };
    // The model identifier belongs in a package's VERSION file only; for the installed system it
    // is written to orvainfo.conf instead.
    if (withUnique) add("unique", v.unique);
    add("majorversion", v.major);
    add("minorversion", v.minor);
    add("buildphase", v.phase);
    add("buildnumber", v.build);
    return text;
}

class AnalyzeTest : public SandboxTest {
  protected:
    // The run is restarted before its updateDir is set, and tests that restart it again in a loop
    // repeat the assignment. The directory is stored as a host path, because the updater code runs
    // directly on the host's files. The log folder is needed for the upgrade line of an accepted
    // package.
    void SetUp() override {
        startRun();
        sandbox.mkdir(kUpdateDir);
        currentRun().updateDir = hostPath(kUpdateDir);
        sandbox.mkdir("/var/log");
    }
    // The run is process-wide, so flags left by one test would otherwise be seen by the next.
    void TearDown() override { startRun(); }

    // Writes both files that describe the installed system. Without a model identifier
    // orvainfo.conf still exists, with an unrelated key, so the case tests a missing key and not a
    // missing file. The whole file is replaced, so a test that needs more keys in it must write
    // them after this call.
    void installed(const Version &v) const {
        sandbox.write("/etc.defaults/VERSION", versionText(v, false));
        sandbox.write("/etc.defaults/orvainfo.conf",
                      v.unique != nullptr ? "unique=\"" + std::string(v.unique) + "\"\n" : "other=\"1\"\n");
    }
    void package(const Version &v) const {
        sandbox.write(std::string(kUpdateDir) + "/VERSION", versionText(v, true));
    }
    std::string syslog() const { return sandbox.read("/.platform/syslog"); }
    // Emptying the log between cases keeps a message of an earlier case from satisfying a later
    // check.
    void clearSyslog() const { sandbox.write("/.platform/syslog", ""); }

    static constexpr const char *kUpdateDir = "/volume1/upd@te";
};

constexpr const char *kModel = "orvandel_ixp420_1hd";

// Runs one table of version pairs through the whole analysis. In it 6 and 7 stand for an unusable
// version field of the installed system and of the package, 8 and 9 for their missing model
// identifiers, 10 for a version that may not follow the installed one, 12 for a model mismatch and
// 13 for the refused major versions.
TEST_F(AnalyzeTest, VersionAndModelRulesDecideWithTheirCodesAndLines) {
    struct Case {
        const char *name;
        Version installed;
        Version fresh;
        int code;
        const char *line; // expected syslog text; "" when the analysis logs nothing
    };
    // The logged levels show the order: beta is 2, rc is 3 and a plain "0" phase is 0. Going from
    // beta1 to rc1 raises the level from 2 to 3, so build 290 is accepted over 300; with BETA2 and
    // beta2 level and sub-level tie, and 301 against 300 decides. Numeric phases work alike: 2 to
    // 3 passes with build 100, while an equal phase needs a higher build. For the model prefix,
    // build 30 skips the rules and build 43 does not; the cases leave open where between them the
    // limit lies.
    const Case cases[] = {
        {"development level rises, build number not compared",
         {kModel, "2", "0", "beta1", "300"},
         {kModel, "2", "0", "rc1", "290"},
         0,
         ""},
        {"sub-level falls",
         {kModel, "2", "0", "alpha3", "300"},
         {kModel, "2", "0", "alpha2", "301"},
         10,
         "orgSubLvl = 3, newSubLvl=2"},
        {"equal levels and sub-levels fall to the build number",
         {kModel, "2", "0", "BETA2", "300"},
         {kModel, "2", "0", "beta2", "301"},
         0,
         ""},
        {"development level falls",
         {kModel, "2", "0", "rc1", "300"},
         {kModel, "2", "0", "beta5", "301"},
         10,
         "orgDevLvl = 3, newDevLvl=2"},
        {"a plain zero phase has no level",
         {kModel, "2", "0", "0", "300"},
         {kModel, "2", "0", "beta1", "301"},
         10,
         "orgDevLvl = 0, newDevLvl=2"},
        {"numeric phase falls, silently",
         {kModel, "2", "0", "1", "300"},
         {kModel, "2", "0", "0", "301"},
         10,
         ""},
        {"numeric phase rises", {kModel, "2", "0", "2", "300"}, {kModel, "2", "0", "3", "100"}, 0, ""},
        {"same build again",
         {kModel, "2", "0", "2", "120"},
         {kModel, "2", "0", "2", "120"},
         10,
         "orgBuildNumber = 120, newBuildNumber=120"},
        {"newer build", {kModel, "2", "0", "2", "120"}, {kModel, "2", "0", "2", "121"}, 0, ""},
        {"minor versions differ",
         {kModel, "2", "0", "2", "120"},
         {kModel, "2", "1", "2", "121"},
         10,
         "orgMinor=0, newMinor=1"},
        {"major versions not allowed",
         {kModel, "1", "0", "2", "120"},
         {kModel, "2", "0", "2", "121"},
         13,
         "orgMajorVersion=1, newMajorVersion=2"},
        {"model prefix skips the version rules",
         {"KVO_ixp420_1hd", "1", "5", "9", "30"},
         {"other_model", "2", "0", "0", "1"},
         0,
         "Skip OS build version checking..."},
        {"model prefix with a later build still meets the model rule",
         {"kvo_ixp420_1hd", "1", "5", "9", "43"},
         {"other_model", "2", "0", "0", "1"},
         12,
         "szOrgCompany = [kvo_ixp420_1hd], szNewCompany=[other_model]"},
        {"model identifiers compared without case",
         {kModel, "2", "0", "2", "120"},
         {"ORVANDEL_IXP420_1HD", "2", "0", "2", "121"},
         0,
         ""},
        {"another model",
         {kModel, "2", "0", "2", "120"},
         {"brenmar_ixp420_1hd", "2", "0", "2", "121"},
         12,
         "szOrgCompany = [orvandel_ixp420_1hd], szNewCompany=[brenmar_ixp420_1hd]"},
        {"empty model identifier",
         {"", "2", "0", "2", "120"},
         {"", "2", "0", "2", "121"},
         12,
         "szOrgCompany = []"},
        {"installed model missing", {nullptr, "2", "0", "2", "120"}, {kModel, "2", "0", "2", "121"}, 8, ""},
        {"installed minor missing",
         {kModel, "2", nullptr, "2", "120"},
         {kModel, "2", "0", "2", "121"},
         6,
         "fail to read minor version"},
        {"installed build phase missing",
         {kModel, "2", "0", nullptr, "120"},
         {kModel, "2", "0", "2", "121"},
         6,
         "fail to read buildphase"},
        {"installed build zero",
         {kModel, "2", "0", "2", "0"},
         {kModel, "2", "0", "2", "121"},
         6,
         "buildnumber or major version == 0"},
        {"package model missing", {kModel, "2", "0", "2", "120"}, {nullptr, "2", "0", "2", "121"}, 9, ""},
        {"package major missing",
         {kModel, "2", "0", "2", "120"},
         {kModel, nullptr, "0", "2", "121"},
         7,
         "fail to read new major version"},
        {"package build phase missing",
         {kModel, "2", "0", "2", "120"},
         {kModel, "2", "0", nullptr, "121"},
         7,
         "fail to read new build phase"},
        {"package build number missing",
         {kModel, "2", "0", "2", "120"},
         {kModel, "2", "0", "2", nullptr},
         7,
         "fail to read new build number"},
        {"package major zero",
         {kModel, "2", "0", "2", "120"},
         {kModel, "0", "0", "2", "121"},
         7,
         "buildnumber or major version == 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Flags and log are reset for each row, so the order of the rows does not matter. Both
        // version files are rewritten completely as well.
        startRun();
        currentRun().updateDir = hostPath(kUpdateDir);
        clearSyslog();
        installed(c.installed);
        package(c.fresh);
        // A nonfatal check, so one wrong row does not hide the results of the rows after it.
        EXPECT_EQ(ErrUPDTIAnalyze(), c.code);
        std::string log = syslog();
        if (*c.line != '\0') {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        } else {
            // Only lines of the whole-system step are ruled out here; other syslog text would not
            // fail the row.
            EXPECT_EQ(log.find("ErrUPDTIAnalyze_WholeSystem("), std::string::npos) << log;
        }
    }
}

TEST_F(AnalyzeTest, PartialPackagesAndUnusableFilesAreRefused) {
    // The versions alone would be accepted, so a 0 below means that the lists were ignored and the
    // whole-system rules applied.
    installed({kModel, "2", "0", "2", "120"});
    package({kModel, "2", "0", "2", "121"});
    const std::string dir = kUpdateDir;
    struct Case {
        const char *name;
        const char *updateList; // nullptr: no such file
        mode_t updateListMode;
        const char *dependency;
        int code;
    };
    // The lists are told apart by presence and usability: a usable UPDATELIST gives 6 with a
    // DEPENDENCY and 13 without, while an empty one or one with mode 0200, which grants its owner
    // writing but not reading, leads to the same 0 as no list.
    const Case cases[] = {
        {"whole-system package", nullptr, 0644, nullptr, 0},
        {"both lists: partial package", "zImage\n", 0644, "2.0.2.120\n", 6},
        {"list without its dependency", "zImage\n", 0644, nullptr, 13},
        {"empty list counts as absent", "", 0644, "2.0.2.120\n", 0},
        {"list its owner cannot read counts as absent", "zImage\n", 0200, nullptr, 0},
    };
    // Both files are removed at the start of each round, since the previous row may have left
    // them. In rows without files the unlink fails, and its result is ignored on purpose.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(sandbox.path(dir + "/UPDATELIST").c_str());
        ::unlink(sandbox.path(dir + "/DEPENDENCY").c_str());
        if (c.updateList != nullptr) sandbox.write(dir + "/UPDATELIST", c.updateList, c.updateListMode);
        if (c.dependency != nullptr) sandbox.write(dir + "/DEPENDENCY", c.dependency);
        EXPECT_EQ(ErrUPDTIAnalyze(), c.code);
    }
    // The log is not cleared between the rows, so this asks only that some row logged from the
    // entry function.
    EXPECT_NE(syslog().find("ErrUPDTIAnalyze("), std::string::npos);
    EXPECT_EQ(ErrUPDTIAnalyze_Partial(), 6);
}

TEST_F(AnalyzeTest, AnEmptyPackageVersionFileIsRefusedWithItsPath) {
    installed({kModel, "2", "0", "2", "120"});
    // The file exists but holds no key, which gives the same code as a missing version field, 7.
    sandbox.write(std::string(kUpdateDir) + "/VERSION", "");
    EXPECT_EQ(ErrUPDTIAnalyze(), 7);
    // The message is expected to hold the host path, as the run's updateDir is one.
    EXPECT_NE(syslog().find("the file [" + sandbox.path(kUpdateDir) + "/VERSION]"), std::string::npos);
}

// Each row installs one version and compares nine flags at once, so neighbouring rows bracket the
// build where a flag changes. Build 107 sets rcAtalk and 108 does not; driverBuffer is off at 350
// and on at 351. Wider gaps fix only a range: papdConf is set at 210 and clear at 229, and mtu is
// set at 300 and clear at 350.
TEST_F(AnalyzeTest, MigrationFlagsFollowTheInstalledVersion) {
    struct Case {
        const char *name;
        Version installed;
        // Copied into the run before the analysis. The two rows with the same model and build 284
        // differ only here, which shows that recoverFis depends on this value and not on the
        // identifier alone.
        int junior;
        // rcAtalk, papdConf, ftp, profile, jumbo, vacuum, recoverFis, mtu, driverBuffer
        int flags[9];
    };
    const char *m20 = "orvandel_powerpc_m20q+_1hd";
    const Case cases[] = {
        {"2.0 phase 0", {kModel, "2", "0", "0", "100"}, 0, {1, 1, 1, 1, 1, 1, 0, 1, 0}},
        {"2.0 phase 1 build 107", {kModel, "2", "0", "1", "107"}, 0, {1, 1, 1, 1, 1, 1, 0, 1, 0}},
        {"2.0 phase 1 build 108", {kModel, "2", "0", "1", "108"}, 0, {0, 1, 1, 1, 1, 1, 0, 1, 0}},
        {"2.0 phase 3 build 210", {kModel, "2", "0", "3", "210"}, 0, {0, 1, 1, 1, 1, 1, 0, 1, 0}},
        {"2.0 phase 3 build 229", {kModel, "2", "0", "3", "229"}, 0, {0, 0, 1, 1, 1, 1, 0, 1, 0}},
        {"2.0 phase 3 build 251", {kModel, "2", "0", "3", "251"}, 0, {0, 0, 0, 0, 1, 1, 0, 1, 0}},
        {"2.0 phase 3 build 272", {kModel, "2", "0", "3", "272"}, 0, {0, 0, 0, 0, 0, 1, 0, 1, 0}},
        {"2.0 phase 3 build 300", {kModel, "2", "0", "3", "300"}, 0, {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"2.0 phase 3 build 350", {kModel, "2", "0", "3", "350"}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"2.0 phase 3 build 351", {kModel, "2", "0", "3", "351"}, 0, {0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"2.0 phase 3 build 284 junior M20", {m20, "2", "0", "3", "284"}, 1, {0, 0, 0, 0, 0, 0, 1, 1, 0}},
        {"the same on a board that is no junior",
         {m20, "2", "0", "3", "284"},
         0,
         {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"model prefix skip", {"kvo_x", "1", "0", "5", "30"}, 0, {1, 1, 1, 1, 1, 0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startRun();
        currentRun().updateDir = hostPath(kUpdateDir);
        // This must follow startRun, which begins a new run, and precede the analysis that reads
        // it.
        currentRun().junior = c.junior;
        installed(c.installed);
        // A higher phase is always newer; the identifier matches (or is irrelevant after a skip).
        package({c.installed.unique, "2", "0", "4", "400"});
        // Fatal, unlike the checks below: after a refused package the flags would say nothing
        // about the migration rules.
        ASSERT_EQ(ErrUPDTIAnalyze(), 0) << syslog();
        // The order must match the columns named at the flags field of Case. Comparing whole
        // vectors makes a failure print all nine values together.
        const int actual[9] = {
            currentRun().fRemoveRcAtalk, currentRun().fRemovePapdConf,   currentRun().fFixFtpAccounts,
            currentRun().fRemoveProfile, currentRun().fRemoveJumboFrame, currentRun().fAddVacuumDb,
            currentRun().fRecoverFISDir, currentRun().fFixMtuValue,      currentRun().fMtdDriverBuffer};
        EXPECT_EQ(std::vector<int>(actual, actual + 9), std::vector<int>(c.flags, c.flags + 9));
        EXPECT_EQ(currentRun().fMigrateDefaultFs, 0); // no "/writeable"
    }
}

TEST_F(AnalyzeTest, AcceptedPackageWritesTheUpgradeLine) {
    // The build number falls from 300 to 290, but the rise from beta to rc makes the package
    // acceptable, so the line is written.
    installed({kModel, "2", "0", "beta1", "300"});
    package({kModel, "2", "0", "rc1", "290"});
    ASSERT_EQ(ErrUPDTIAnalyze(), 0);
    std::string log = sandbox.read("/var/log/orvaupdate.log");
    // Each version is printed as major, minor, phase and build joined by dots, with the phase word
    // kept as given.
    EXPECT_NE(log.find("\tUpgrade from version 2.0.beta1.300 to version 2.0.rc1.290\n"), std::string::npos)
        << log;
}

// Sets up the conditions under which the default-file-system step runs: a "/writeable" folder, 100
// MiB reported free there, a model the step applies to and a newer build. The base SetUp must come
// first, as installed and package write into the sandbox it prepares. The package's identifier
// differs in case only, so it still matches.
class DefaultFsTest : public AnalyzeTest {
  protected:
    void SetUp() override {
        AnalyzeTest::SetUp();
        sandbox.mkdir("/writeable");
        sandbox.write("/.platform/free/writeable", "104857600\n");
        installed({kModel, "2", "0", "3", "261"});
        package({"Orvandel_IXP420_1hd", "2", "0", "3", "262"});
    }
};

// The rows follow the order of lookup: a value in "/etc/orvainfo.conf" wins, then the one in the
// defaults, then reiserfs. Whichever is found ends up in "/etc/orvainfo.conf", with the other keys
// kept.
TEST_F(DefaultFsTest, TheDefaultFileSystemIsKeptInOrvainfo) {
    struct Case {
        const char *name;
        const char *orvainfo;
        const char *defaults;
        const char *expected;
        bool logsMissingInOrvainfo;
    };
    const Case cases[] = {
        {"already set: left alone", "a=\"1\"\ndefaultfs=\"xfs\"\n",
         "unique=\"orvandel_ixp420_1hd\"\ndefaultfs=\"ext3\"\n", "a=\"1\"\ndefaultfs=\"xfs\"\n", false},
        {"taken from the defaults", "a=\"1\"\n", "unique=\"orvandel_ixp420_1hd\"\ndefaultfs=\"ext3\"\n",
         "a=\"1\"\ndefaultfs=\"ext3\"\n", true},
        {"nowhere: reiserfs", "a=\"1\"\n", "unique=\"orvandel_ixp420_1hd\"\n",
         "a=\"1\"\ndefaultfs=\"reiserfs\"\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearSyslog();
        sandbox.write("/etc/orvainfo.conf", c.orvainfo);
        // This replaces the file that installed wrote in SetUp, so each row's text must repeat the
        // unique key; without it the analysis would end with code 8.
        sandbox.write("/etc.defaults/orvainfo.conf", c.defaults);
        ASSERT_EQ(ErrUPDTIAnalyze(), 0) << syslog();
        EXPECT_EQ(currentRun().fMigrateDefaultFs, 1);
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), c.expected);
        // The two parts are searched for separately, because the text between them is not fixed by
        // this test.
        bool logged =
            syslog().find("updater:") != std::string::npos &&
            syslog().find("(ErrUPDTIAnalyze_WholeSystem): can not get [defaultfs] in [/etc/orvainfo.conf]") !=
                std::string::npos;
        EXPECT_EQ(logged, c.logsMissingInOrvainfo) << syslog();
    }
}

TEST_F(DefaultFsTest, OnlyListedModelsWithAWriteableDirectoryMigrate) {
    sandbox.write("/etc/orvainfo.conf", "a=\"1\"\n");
    package({"orvandel_ixp420_2hd", "2", "0", "3", "262"});
    // Both sides change to the 2hd model together, otherwise the model rule would refuse the
    // package first. The "/writeable" folder from SetUp is present, so it is the model alone that
    // keeps the flag at 0 and the file unchanged.
    installed({"orvandel_ixp420_2hd", "2", "0", "3", "261"});
    ASSERT_EQ(ErrUPDTIAnalyze(), 0);
    EXPECT_EQ(currentRun().fMigrateDefaultFs, 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "a=\"1\"\n");
}

TEST_F(DefaultFsTest, LowSpaceOrAFailedWriteEndTheAnalysisBeforeTheLaterFlags) {
    struct Case {
        const char *name;
        const char *freeBytes;
        bool failRename;
        int code;
    };
    // The limit is inclusive: 2 MiB are 2 * 1024 * 1024 = 2097152 bytes, which pass, and one byte
    // less ends with 16.
    const Case cases[] = {
        {"just under 2 MiB free", "2097151", false, 16},
        {"2 MiB free", "2097152", false, 0},
        {"orvainfo cannot be rewritten", "104857600", true, 22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startRun();
        currentRun().updateDir = hostPath(kUpdateDir);
        // Rewritten for each row, since a successful one adds defaultfs and the next would then
        // find the key already set.
        sandbox.write("/etc/orvainfo.conf", "a=\"1\"\n");
        sandbox.write("/.platform/free/writeable", c.freeBytes);
        // Makes the first rename fail, which is the step that puts the rewritten orvainfo.conf in
        // place.
        if (c.failRename) io::failNth(io::Op::Rename, 1);
        EXPECT_EQ(ErrUPDTIAnalyze(), c.code);
        // Faults are process-wide too, so they are cleared before anything else touches files.
        io::clearFaults();
        // The flag is 1 even in the failing rows: it records that the step applied, not that it
        // succeeded.
        EXPECT_EQ(currentRun().fMigrateDefaultFs, 1);
        // fAddVacuumDb would be set for 2.0.3.261; it comes after the default-file-system step.
        EXPECT_EQ(currentRun().fAddVacuumDb, c.code == 0 ? 1 : 0);
    }
    EXPECT_NE(syslog().find("can not set [defaultfs=reiserfs] to /etc/orvainfo.conf"), std::string::npos)
        << syslog();
    // The last row is the one with the failed rename, so this shows that the old file survives it
    // intact.
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "a=\"1\"\n");
}

TEST(CompareVersionTest, ComponentsAndDevelopmentWordsDecide) {
    struct Case {
        const char *a;
        const char *b;
        int result;
    };
    const Case cases[] = {
        {"2.0.3.300", "2.0.3.300", 0},
        {"2.0.3.301", "2.0.3.300", 1},
        {"2.0.3", "2.0.3.0", -1},
        {"2.0.3.0", "2.0.3", 1},
        {"2.0.beta", "2.0.rc", -1},
        {"2.0.ALPHA", "2.0.beta", -1},
        {"2.0.rc", "2.0.0", -1},
        {"2.0.x", "2.0.0", 0},
        {"", "1", -1},
        {"1", "", 1},
        {"", "", 0},
        {nullptr, "1", 0},
        {"1", nullptr, 0},
        {"1..2", "1.2", 0},
        // Only the first 32 characters count.
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.2", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.3", 0},
    };
    for (const Case &c : cases) {
        // Null is replaced before the text is built, since constructing a std::string from a null
        // pointer is undefined.
        SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " vs " + (c.b ? c.b : "NULL"));
        EXPECT_EQ(UPDTCompareVersion(c.a, c.b), c.result);
    }
}

} // namespace
} // namespace orva::test
