// A second opinion on the rsync server password: Debian's rsync daemon, run on loopback in a network
// namespace of the test's own with the secrets file as ORVANetBackupSetServerPasswd wrote it, lets
// the real rsync client in with the hash as password and refuses anything else.
#include <gtest/gtest.h>

#include <orva/netbkp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/shell.h"
#include "rsync_daemon_support.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/server_password.h"

namespace orva::test {
namespace {

// The exit status of the rsync client listing a folder of the module with this password.
int listWith(const Sandbox &sandbox, const std::string &password) {
    const std::string command = "RSYNC_PASSWORD=" + shellQuote(password) +
                                " rsync --list-only rsync://root@127.0.0.1/NetBackup/nas/ > " +
                                shellQuote(sandbox.path("/.rsyncd/listing")) + " 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NetBkpRsyncDaemon, TakesTheStoredHashAsTheRootPassword) {
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon and the namespace need root";
    Sandbox sandbox;
    sandbox.install(FakeTool("S84rsyncd.sh").at(SZF_RSYNCD_SCRIPT));
    netbkp::setRestartPause(std::chrono::milliseconds(0));
    sandbox.write(SZF_RSYNCD_CONF, "uid = root\ngid = root\nuse chroot = no\n");
    sandbox.write("/volume1/NetBackup/nas/music.tar", "backed up");
    ASSERT_EQ(ORVANetBackupSetServerPasswd("s3cret pass"), 0);
    netbkp::setRestartPause(std::chrono::milliseconds(2000));
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret pass", hash, sizeof hash), 0);

    // The daemon reads the appliance's configuration with its one appliance path made a host path,
    // and the module that other appliances back up into.
    std::string conf = sandbox.read(SZF_RSYNCD_CONF);
    const std::string secretsLine = "secrets file = " SZF_RSYNCD_SECRETS;
    const size_t at = conf.find(secretsLine);
    ASSERT_NE(at, std::string::npos) << conf;
    conf.replace(at, secretsLine.size(), "secrets file = " + sandbox.path(SZF_RSYNCD_SECRETS));
    conf += "pid file = " + sandbox.path("/.rsyncd/rsyncd.pid") +
            "\nlog file = " + sandbox.path("/.rsyncd/rsyncd.log") +
            "\nport = 873\naddress = 127.0.0.1\n[NetBackup]\n\tpath = " + sandbox.path("/volume1/NetBackup") +
            "\n\tread only = yes\n";
    sandbox.write("/.rsyncd/daemon.conf", conf);
    serveRsyncDaemon(sandbox.path("/.rsyncd/daemon.conf"), [&] {
        EXPECT_EQ(listWith(sandbox, hash), 0) << sandbox.read("/.rsyncd/listing");
        EXPECT_NE(sandbox.read("/.rsyncd/listing").find("music.tar"), std::string::npos);
        // Both sides use the hash: the plain password is a wrong one, and so is another's hash.
        char other[64];
        ASSERT_EQ(ORVANetBkpCryptPass("wrong", other, sizeof other), 0);
        for (const std::string &wrong : {std::string("s3cret pass"), std::string(other), std::string()}) {
            EXPECT_EQ(listWith(sandbox, wrong), 5) << wrong << ": " << sandbox.read("/.rsyncd/listing");
            EXPECT_EQ(sandbox.read("/.rsyncd/listing").find("music.tar"), std::string::npos);
        }
    });
}

} // namespace
} // namespace orva::test
