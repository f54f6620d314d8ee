// The web server's PHP switch: the orvainfo.conf key and the rewrite of php.ini.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/volservice.h>

#include "base/fileio.h"
#include "fault_sweep.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvaservice/service_internal.h"
#include "volservices.h"

namespace orva {
namespace {

// A line longer than 1023 bytes whose 1024th byte starts a comment and whose 2048th starts
// "register_globals": read in pieces, those pieces would be dropped or replaced.
std::string longLine() {
    std::string line = "include_path = \"";
    line.resize(1023, 'a');
    line += "#not-a-comment";
    line.resize(2047, 'b');
    return line + "register_globals = On\"\n";
}

std::string phpIni() {
    return "[PHP]\n"
           "; a comment\n"
           "# another comment\n"
           "\n"
           "\r\n"
           "engine = On\n"
           "register_globals = Off\n"
           "safe_mode = Off ; trailing remark stays\n" +
           longLine() +
           "  ; indented comment stays\n"
           "register_globals_strict=1\n"
           "last = line without end";
}

std::string expectedIni(const char *value) {
    const std::string registerLine = std::string("register_globals = ") + value + "\n";
    return "[PHP]\n"
           "engine = On\n" +
           registerLine + "safe_mode = Off ; trailing remark stays\n" + longLine() +
           "  ; indented comment stays\n" + registerLine + "last = line without end";
}

class PhpConfTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        service::orvainfoLockSeconds = 0;
        sandbox.mkdir("/tmp/lock");
        sandbox.write(SZF_ORVAINFO, "runweb=\"yes\"\nphpregisterglobal=\"no\"\n");
        sandbox.write(SZF_ORVA_PHP_CONF, phpIni());
    }
    void TearDown() override { service::orvainfoLockSeconds = 5; }
};

TEST_F(PhpConfTest, RewritesRegisterGlobalsAndDropsCommentAndEmptyLinesKeepingLongLinesWhole) {
    struct Case {
        int on;
        const char *value;
        const char *key;
    } cases[] = {{1, "On", "yes"}, {0, "Off", "no"}, {7, "On", "yes"}};
    for (const Case &c : cases) {
        sandbox.write(SZF_ORVA_PHP_CONF, phpIni());
        ASSERT_EQ(ORVASetPHPConf(c.on), 0) << c.on;
        EXPECT_EQ(sandbox.read(SZF_ORVA_PHP_CONF), expectedIni(c.value)) << c.on;
        EXPECT_EQ(sandbox.read(SZF_ORVAINFO),
                  std::string("runweb=\"yes\"\nphpregisterglobal=\"") + c.key + "\"\n");
    }
    // Running it again changes nothing more.
    ASSERT_EQ(ORVASetPHPConf(1), 0);
    ASSERT_EQ(ORVASetPHPConf(1), 0);
    EXPECT_EQ(sandbox.read(SZF_ORVA_PHP_CONF), expectedIni("On"));
}

TEST_F(PhpConfTest, AFileWithoutTheSwitchGetsNoSwitchLine) {
    sandbox.write(SZF_ORVA_PHP_CONF, "; only\nengine = On\n");
    ASSERT_EQ(ORVASetPHPConf(1), 0);
    EXPECT_EQ(sandbox.read(SZF_ORVA_PHP_CONF), "engine = On\n");
}

TEST_F(PhpConfTest, AMissingPhpIniFailsAndCreatesNothing) {
    ASSERT_EQ(::unlink(sandbox.path(SZF_ORVA_PHP_CONF).c_str()), 0);
    EXPECT_EQ(ORVASetPHPConf(1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_FALSE(sandbox.exists(SZF_ORVA_PHP_CONF));
}

// Every failing step of the rewrite leaves php.ini whole and no temporary copy (the sandbox checks
// that): the old file up to the rename; after it only the folder's sync and the lock's release can
// fail, which report the failure over the new file. A run whose fault never fired writes the new file.
TEST_F(PhpConfTest, AFailureAtAnyStepLeavesPhpIniWhole) {
    for (io::Op op : {io::Op::Open, io::Op::Read, io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Close,
                      io::Op::Rename}) {
        const bool mayFollowRename = op == io::Op::Sync || op == io::Op::Close;
        test::failAtEveryCall(test::FaultSweep<int>{
            .ops = {op},
            .prepare = [&] { sandbox.write(SZF_ORVA_PHP_CONF, phpIni()); },
            .call = [] { return ORVASetPHPConf(1); },
            .check =
                [&](const test::FaultStep &step, const int &result) {
                    const int nth = step.nth;
                    const std::string now = sandbox.read(SZF_ORVA_PHP_CONF);
                    if (result == 0 || (mayFollowRename && now != phpIni()))
                        EXPECT_EQ(now, expectedIni("On")) << static_cast<int>(op) << " " << nth;
                    else
                        EXPECT_EQ(now, phpIni()) << static_cast<int>(op) << " " << nth;
                    if (!step.fired) {
                        EXPECT_EQ(result, 0);
                    }
                },
            .maxRuns = 19});
    }
}

TEST_F(PhpConfTest, ABusyOrvainfoLockChangesNothing) {
    test::LockHolder holder(sandbox, "lock_orvainfo");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ORVASetPHPConf(1), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(sandbox.read(SZF_ORVA_PHP_CONF), phpIni());
    EXPECT_EQ(sandbox.read(SZF_ORVAINFO), "runweb=\"yes\"\nphpregisterglobal=\"no\"\n");
}

} // namespace
} // namespace orva
