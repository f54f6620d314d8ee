// The network-backup tasks seen from the share writers: a share renamed through ORVAShareSet takes
// its task and crontab line to the new name, a share deleted through ORVAShareDelete takes them
// along, and a model without network backup keeps its task file as it is.
#include <gtest/gtest.h>

#include <orva/netbkp.h>
#include <orva/share.h>
#include <orva/sys.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "eventlog_support.h"
#include "netbkp_support.h"
#include "share_support.h"

namespace orva::test {
namespace {

const char kTasks[] = "[music]\n"
                      "\tbkp_server=\"192.168.1.20\"\n"
                      "\tssh=\"0\"\n"
                      "[Photo]\n"
                      "\tbkp_server=\"nas2\"\n"
                      "\tserver_pass=\"wulztBCiKx4Fw\"\n"
                      "\tlast_bkp_time=\"2024/05/01\"\n"
                      "\tlast_bkp_status=\"0\"\n";
const char kMusicTask[] = "[music]\n"
                          "\tbkp_server=\"192.168.1.20\"\n"
                          "\tssh=\"0\"\n";

class ShareTaskTest : public ShareTest {
  protected:
    void SetUp() override {
        ShareTest::SetUp();
        netbkp::setCancelPause(std::chrono::milliseconds(0));
        sandbox.write("/etc.defaults/orvainfo.conf",
                      sandbox.read("/etc.defaults/orvainfo.conf") + "netbkp=\"yes\"\n");
        sandbox.write("/etc/orvainfo.conf", "codepage=\"1252\"\n");
        sandbox.write(SZF_NETBKP_CONF, kTasks);
        sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + taskLine("music") + taskLine("Photo"));
        sandbox.mkdir("/tmp/lock");
        // The rename's event goes to the network-backup log.
        sandbox.mkdir("/var/log");
        sandbox.write("/etc/orvalog.conf", "netbkplogfile\t=\t\"/var/log/orvanetbkp.log\"\n"
                                           "netbkplogfilesize_MAX\t=\t\"65536\"\n");
    }
    void TearDown() override {
        netbkp::setCancelPause(std::chrono::milliseconds(2000));
        ShareTest::TearDown();
    }
    int renameShare(const char *oldName, std::string name, std::string path) {
        std::string empty;
        ORVASHARE record = {name.data(),  empty.data(), path.data(),   empty.data(),
                            empty.data(), empty.data(), ORVA_SHARE_RW, 1};
        return ORVAShareSet(1, oldName, &record);
    }
    int deleteShares(std::vector<const char *> names) {
        return ORVAShareDelete(const_cast<char **>(names.data()), static_cast<int>(names.size()));
    }
    std::string conf() const { return sandbox.read(SZF_NETBKP_CONF); }
    std::string crontab() const { return sandbox.read(SZF_CRONTAB); }
};

TEST_F(ShareTaskTest, ARenamedShareTakesItsTaskAndScheduleAlong) {
    ASSERT_EQ(renameShare("Photo", "Pictures", "/volume1/pictures"), 1);
    // A task moved to a new name starts without a last run.
    EXPECT_EQ(conf(), std::string(kMusicTask) + "[Pictures]\n"
                                                "\tlast_bkp_time=\"\"\n"
                                                "\tlast_bkp_status=\"0\"\n"
                                                "\tssh=\"0\"\n"
                                                "\tserver_pass=\"wulztBCiKx4Fw\"\n"
                                                "\tbkp_ip=\"\"\n"
                                                "\tbkp_server=\"nas2\"\n");
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music") + taskLine("Pictures"));
    const auto records = readRing(sandbox.read("/var/log/orvanetbkp.log")).records;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(get32(records[0], 12), 0x12900012u);
    EXPECT_EQ(argsOf(records[0])[0], "Photo");
    EXPECT_EQ(argsOf(records[0])[1], "Pictures");

    // A share without a task has nothing to take along.
    const std::string before = conf();
    ASSERT_EQ(renameShare("public", "everyone", "/volume1/public"), 1);
    EXPECT_EQ(conf(), before);
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music") + taskLine("Pictures"));
}

TEST_F(ShareTaskTest, ADeletedShareTakesItsTaskAndScheduleAlong) {
    // The caller's letters differ from the task's: its section and its line go all the same.
    ASSERT_EQ(deleteShares({"PHOTO", "public"}), 2);
    EXPECT_EQ(conf(), kMusicTask);
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music"));
}

TEST_F(ShareTaskTest, AModelWithoutNetworkBackupKeepsItsTasks) {
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\nsupportraid=\"yes\"\n");
    ASSERT_EQ(renameShare("music", "songs", "/volume2/music"), 1);
    ASSERT_EQ(deleteShares({"Photo"}), 1);
    EXPECT_EQ(conf(), kTasks);
    EXPECT_EQ(crontab(), std::string(kCrontabTop) + taskLine("music") + taskLine("Photo"));
}

} // namespace
} // namespace orva::test
