// The FTP server's settings record: read from "/etc/orvainfo.conf" as the server means the keys,
// written back whole under lock_orvainfo, and refused when it is no record.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/netserv.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "sdk/orvanetserv/switches.h"

namespace orva {
namespace {

// These lines stand in front of the FTP keys in many of the files below. The Set tests compare the
// whole file, so a changed, moved or dropped byte of another service's key or of the comment line
// shows up as a failure.
constexpr char kOther[] = "runftpd=\"YES\"\n# kept as it is\nrunsamba=\"yes\"\n";

// Zeroing first gives the bytes behind the port's terminator a defined value. snprintf cuts a port
// that is too long for the field without a word: "1234567" still fits, one character more does
// not.
ORVAFTPCONF record(const char *port, int flow, int upload, int download, int anonymous) {
    ORVAFTPCONF conf;
    std::memset(&conf, 0, sizeof conf);
    std::snprintf(conf.szPort, sizeof conf.szPort, "%s", port);
    conf.blFlowControl = flow;
    conf.nMaxUploadRate = upload;
    conf.nMaxDownloadRate = download;
    conf.blAnonymousLogin = anonymous;
    return conf;
}

// Compares field by field instead of byte by byte, so padding and whatever follows the port's
// terminator do not count. The port in both records must be terminated.
void expectRecord(const ORVAFTPCONF &got, const ORVAFTPCONF &want, const std::string &what) {
    EXPECT_STREQ(got.szPort, want.szPort) << what;
    EXPECT_EQ(got.blFlowControl, want.blFlowControl) << what;
    EXPECT_EQ(got.nMaxUploadRate, want.nMaxUploadRate) << what;
    EXPECT_EQ(got.nMaxDownloadRate, want.nMaxDownloadRate) << what;
    EXPECT_EQ(got.blAnonymousLogin, want.blAnonymousLogin) << what;
}

class FtpConfTest : public test::SandboxTest {
  protected:
    // A wait of zero seconds makes the call that meets a held lock fail at once instead of
    // stalling the test.
    void SetUp() override { netserv::setSettingsLockSeconds(0); }
    void TearDown() override {
        OLIBFileLockCloseAll();
        // The wait is a setting of the whole process, so it is put back for tests that run later.
        netserv::setSettingsLockSeconds(5);
    }
    std::string info() const { return sandbox.read("/etc/orvainfo.conf"); }
};

TEST_F(FtpConfTest, GetReadsTheKeysAsTheServerMeansThem) {
    struct Case {
        std::string file;
        ORVAFTPCONF want;
    };
    // Numbers are taken from the front of the value: leading blanks are skipped, "12kb" gives 12,
    // "fast" gives 0, and a number outside the int range ends at INT_MAX or INT_MIN. A missing or
    // empty port reads as "21", other missing keys as 0.
    const std::vector<Case> cases = {
        {"ftpport=\"2121\"\nftpflowcontrol=\"yes\"\nftpmaxuploadrate=\"120\"\nftpmaxdownloadrate=\"80\"\n"
         "ftpanonymouslogin=\"yes\"\n",
         record("2121", 1, 120, 80, 1)},
        // The record compares exactly: capitals are off, unlike the service switch.
        {"ftpflowcontrol=\"YES\"\nftpanonymouslogin=\"Yes\"\n", record("21", 0, 0, 0, 0)},
        {"ftpport=\"\"\nftpmaxuploadrate=\"  35 \"\nftpmaxdownloadrate=\"-5\"\n", record("21", 0, 35, -5, 0)},
        {"ftpmaxuploadrate=\"fast\"\nftpmaxdownloadrate=\"12kb\"\n", record("21", 0, 0, 12, 0)},
        {"ftpmaxuploadrate=\"99999999999\"\nftpmaxdownloadrate=\"-99999999999\"\n",
         record("21", 0, INT_MAX, INT_MIN, 0)},
        {"ftpport=\"1234567\"\n", record("1234567", 0, 0, 0, 0)},
        {"", record("21", 0, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", std::string(kOther) + c.file);
        ORVAFTPCONF got;
        // The fill makes a field that Get leaves alone show up as 0x5A5A5A5A, where a zeroed
        // record would pass for a default.
        std::memset(&got, 0x5A, sizeof got);
        ASSERT_EQ(ORVAFTPConfGet(&got), 0) << c.file;
        expectRecord(got, c.want, c.file);
    }
}

TEST_F(FtpConfTest, GetStopsAtAKeyItCannotReadKeepingWhatItRead) {
    ORVAFTPCONF got;
    // A port that does not fit its field: nothing is read.
    sandbox.write("/etc/orvainfo.conf", "ftpport=\"12345678\"\nftpflowcontrol=\"yes\"\n");
    // Zeros are expected although the record was filled with 0x5A, so Get has to clear it before
    // the first key can fail.
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(ORVAFTPConfGet(&got), -1);
    expectRecord(got, record("", 0, 0, 0, 0), "long port");

    // Eighty digits are too many for the reader. Port, flow control and upload rate were read
    // before that and stay; anonymous login stays 0 although the file says "yes", because reading
    // ended at the download rate.
    sandbox.write("/etc/orvainfo.conf", "ftpport=\"990\"\nftpflowcontrol=\"yes\"\nftpmaxuploadrate=\"7\"\n"
                                        "ftpmaxdownloadrate=\"" +
                                            std::string(80, '9') + "\"\nftpanonymouslogin=\"yes\"\n");
    EXPECT_EQ(ORVAFTPConfGet(&got), -1);
    expectRecord(got, record("990", 1, 7, 0, 0), "long download rate");

    std::remove(sandbox.path("/etc/orvainfo.conf").c_str());
    // Clearing the error first ties the code checked next to this call and not to the failures
    // above.
    OLIBErrSet(0);
    EXPECT_EQ(ORVAFTPConfGet(&got), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_EQ(ORVAFTPConfGet(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

TEST_F(FtpConfTest, SetWritesTheFiveKeysAndReadsBack) {
    // Two of the five keys are there already, in an order of their own. They are replaced where
    // they stand, and the three missing ones are added at the end.
    sandbox.write("/etc/orvainfo.conf", std::string(kOther) + "ftpmaxdownloadrate=\"1\"\nftpport=\"2121\"\n");
    // Flow control 5 is stored as "yes" and therefore reads back as 1, while the negative rate
    // goes through the file unchanged.
    ASSERT_EQ(ORVAFTPConfSet(record("990", 5, 300, -1, 1)), 0);
    EXPECT_EQ(info(), std::string(kOther) +
                          "ftpmaxdownloadrate=\"-1\"\nftpport=\"990\"\nftpflowcontrol=\"yes\"\n"
                          "ftpmaxuploadrate=\"300\"\nftpanonymouslogin=\"yes\"\n");
    ORVAFTPCONF got;
    ASSERT_EQ(ORVAFTPConfGet(&got), 0);
    expectRecord(got, record("990", 1, 300, -1, 1), "read back");

    // An empty port is stored as the FTP port.
    ASSERT_EQ(ORVAFTPConfSet(record("", 0, 0, 0, 0)), 0);
    EXPECT_EQ(info(), std::string(kOther) +
                          "ftpmaxdownloadrate=\"0\"\nftpport=\"21\"\nftpflowcontrol=\"no\"\n"
                          "ftpmaxuploadrate=\"0\"\nftpanonymouslogin=\"no\"\n");
    // It starts and stops nothing.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

TEST_F(FtpConfTest, SetRefusesAPortThatIsNoTextOfTheFileAndWritesNothing) {
    sandbox.write("/etc/orvainfo.conf", kOther);
    ORVAFTPCONF unterminated = record("", 1, 1, 1, 1);
    // Fills the field to its last byte, so no terminator is left in it.
    std::memset(unterminated.szPort, '2', sizeof unterminated.szPort);
    // The second port fits its field, but its line break would put a line "x=y" of its own into
    // the settings file.
    for (const ORVAFTPCONF &bad : {unterminated, record("21\nx=y", 1, 1, 1, 1)}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAFTPConfSet(bad), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    EXPECT_EQ(info(), kOther);
}

TEST_F(FtpConfTest, SetHoldsTheLockAndKeepsWhatItWroteBeforeAFailure) {
    sandbox.write("/etc/orvainfo.conf", kOther);
    {
        // The holder lives only in this block. The second half needs the lock free, or Set would
        // fail with 0x0400 before it reached the rename that is made to fail.
        test::LockHolder holder(sandbox, "lock_orvainfo");
        ASSERT_TRUE(holder.holding());
        OLIBErrSet(0);
        EXPECT_EQ(ORVAFTPConfSet(record("990", 1, 1, 1, 1)), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0400);
        EXPECT_EQ(info(), kOther);
    }
    // The keys go to disk one after another, with a rename for each. The first rename stores
    // ftpport, the second fails, and the file keeps the new port without the four keys that would
    // follow. Set is therefore not all or nothing.
    io::failNth(io::Op::Rename, 2);
    OLIBErrSet(0);
    EXPECT_EQ(ORVAFTPConfSet(record("990", 1, 1, 1, 1)), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2800);
    EXPECT_EQ(info(), std::string(kOther) + "ftpport=\"990\"\n");
    // The failure let the lock go.
    test::LockHolder after(sandbox, "lock_orvainfo");
    EXPECT_TRUE(after.holding());
}

} // namespace
} // namespace orva
