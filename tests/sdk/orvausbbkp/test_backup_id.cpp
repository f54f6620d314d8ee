// The backup id: made from the local time and eth0's MAC, kept under "usbbkpid" (written under the
// settings lock) and in the online disk's identification sector; and the backup result.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/usbbkp.h>

#include <cstring>
#include <ctime>
#include <string>

#include "lan.h"
#include "local_zone.h"
#include "lock_holder.h"
#include "net_support.h"
#include "netns.h"

namespace orva::test {
namespace {

// Checks a generated id against one rebuilt from the clock and a fixed MAC, then follows an id
// through the settings file: stored, compared with the file's exact text and read back. Both tests
// rest on one size rule: an id is 27 characters and a terminator, so 28 bytes are accepted and 27
// refused. Refused writes are proved by comparing the whole file with its earlier text.
class BackupIdTest : public NetTest {};

// Gives 14 digits of local time, a hyphen and 12 hex digits, 27 characters in all. The MAC must
// match the address the test sets on eth0. The time follows the zone in force, so call this while
// LocalZone is alive.
std::string idAt(time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return std::string(text) + "-0200A0B1C2FE";
}

TEST_F(BackupIdTest, IdIsTheLocalTimeAndTheMacOfEth0) {
    inChild(true, [&] {
        LocalZone zone(sandbox, "Asia/Kathmandu"); // +05:45: a zone offset in minutes shows
        Lan lan(sandbox);
        ASSERT_NO_FATAL_FAILURE(lan.eth0WithPeer());
        runOrFail("ip link set dev eth0 address 02:00:a0:b1:c2:fe");
        lan.takeProcFiles();

        char id[40];
        // The fill keeps a leftover zero byte from passing for the terminator that the length
        // check needs.
        std::memset(id, 'Z', sizeof id);
        // The second may turn during the call, so the id may match the reading on either side of
        // it.
        const time_t before = std::time(nullptr);
        ASSERT_EQ(ORVAUSBGetBackupID(id, 28), 0) << std::hex << OLIBErrGet();
        const time_t after = std::time(nullptr);
        EXPECT_EQ(std::strlen(id), 27u);
        EXPECT_TRUE(id == idAt(before) || id == idAt(after)) << id << " " << idAt(before);

        for (int size : {27, 0})
            EXPECT_EQ(ORVAUSBGetBackupID(id, size), -1) << size;
        EXPECT_EQ(ORVAUSBGetBackupID(nullptr, 28), -1);
        runOrFail("ip link set eth0 down");
        EXPECT_EQ(ORVAUSBGetBackupID(id, 28), -1) << "no interface up";
        EXPECT_STREQ(id, "") << "the buffer is cleared";
    });
}

TEST_F(BackupIdTest, LocalIdAndResultAreKeysOfTheSettings) {
    char id[28];
    std::memset(id, 'Z', sizeof id);
    ASSERT_EQ(USBBKPGetBkpIDFromLocal(id, sizeof id), 0);
    EXPECT_STREQ(id, "") << "no key: empty";

    const char kId[] = "20261213193100-0011322A3B4C";
    ASSERT_EQ(USBBKPSetBkpIDToLocal(kId), 0);
    ASSERT_EQ(USBBKPSetBkpResult(0x8000002AUL), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"),
              std::string(kNetInfo) + "usbbkpid=\"" + kId + "\"\nusbbkpresult=\"0x8000002A\"\n");
    ASSERT_EQ(USBBKPGetBkpIDFromLocal(id, sizeof id), 0);
    EXPECT_STREQ(id, kId);
    EXPECT_EQ(USBBKPGetBkpIDFromLocal(id, 27), -1) << "ids take 28 bytes";

    // Values the key or the sector field cannot hold change nothing.
    const std::string before = sandbox.read("/etc/orvainfo.conf");
    // A quote or line feed would break the quoted one-line value; the third has 29 characters, two
    // more than an id.
    for (const char *bad : {"id\"x", "id\nx", "2026121319310000-0011322A3B4C"}) {
        EXPECT_EQ(USBBKPSetBkpIDToLocal(bad), -1) << bad;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(USBBKPSetBkpID(bad), -1);
    }
    EXPECT_EQ(USBBKPSetBkpIDToLocal(nullptr), -1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before);

    {
        LockHolder holder(sandbox, "lock_orvainfo");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(USBBKPSetBkpIDToLocal("other"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before);
    }
}

} // namespace
} // namespace orva::test
