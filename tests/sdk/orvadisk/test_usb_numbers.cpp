// USB disk numbers: the free number for a "used" list, a returning disk's GUID, registration and its
// roll-back (golden tables), the "used" rewrite in hash order, the refusals and the lock.
#include <gtest/gtest.h>

#include <orva/disk.h>
#include <orva/error.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include <chrono>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "sandbox.h"

namespace orva {
namespace {

// The tests feed the number functions three key="value" files in a sandbox: one maps numbers to
// GUIDs, one maps device names to GUIDs, and one holds the "used" list. A device name leads to its
// GUID, and the GUID to a number it already owns; failing that, the lowest number that "used" does
// not list is chosen. Registration writes both the map and the list, and hands out the number and
// the GUID it replaced, which are what the roll-back needs to undo it. Each test writes the files
// first, makes the call, then compares the result, the error code and the whole text of the files.
constexpr char kMap[] = "/usr/orva/etc/usbno_guid.map";
constexpr char kApplying[] = "/tmp/usbdiskapplying";
constexpr char kGuidTab[] = "/tmp/usbguidtab";

class UsbNumbersTest : public test::SandboxTest {
  protected:
    void SetUp() override { sandbox.mkdir("/usr/orva/etc"); }

    // A missing log reads as empty text, so a test can compare with "" to show that nothing was
    // logged.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    std::string readOr(const char *path) const {
        return sandbox.exists(path) ? sandbox.read(path) : "<none>";
    }
};

// The keys of a hash given these items one after the other, one key removed at the end, in the
// order the hash enumerates them.
std::string hashOrder(const std::vector<std::string> &items, const std::string &removed = "") {
    // The expected text comes from the same hash and list functions instead of a fixed string,
    // because the order of the keys depends on the hash. Items must be given in the order the list
    // is rebuilt: the old entries first, the added number last. A repeated item sets the same key
    // again and so appears once.
    POLIBSZHASH hash = PshOLIBSzHashAlloc(512);
    for (const std::string &item : items)
        OLIBSzHashSetValue(&hash, item.c_str(), "1");
    // The key goes out after all were set, so the expected order is that of a hash that once held
    // it, not of one that never did.
    if (!removed.empty()) SzOLIBSzHashRemoveKey(hash, removed.c_str());
    POLIBSZLIST list = PslOLIBSzListAlloc(512);
    OLIBSzHashEnumKey(hash, &list);
    std::string joined;
    for (int i = 0; i < list->nItem; ++i)
        joined += std::string(joined.empty() ? "" : ",") + list->pszItem[i];
    OLIBSzListFree(list);
    OLIBSzHashFree(hash);
    return joined;
}

TEST_F(UsbNumbersTest, FreeNumberIsTheLowestThatUsedDoesNotList) {
    struct Case {
        const char *applying; // nullptr: no file
        int expected;
        std::vector<std::string> logged;
    };
    // Traced by example: "1,2,4" leaves 3 as the lowest gap. In "0,16,1" the entries 0 and 16 lie
    // outside 1 to 15, so each is logged and ignored, 1 is taken and 2 is free. Empty items
    // between commas are skipped without a log line. With all fifteen listed the result is -1, and
    // a descending list that lacks 1 still gives 1.
    const std::vector<Case> cases = {
        {nullptr, 1, {}},
        {"used=\"\"\n", 1, {}},
        {"sdb=\"success\"\n", 1, {}},
        {"used=\"1,2,4\"\n", 3, {}},
        {"used=\"0,16,1\"\n",
         2,
         {"Find an unreasonable share number 0", "Find an unreasonable share number 16"}},
        {"used=\",,2,,1,\"\n", 3, {}},
        {"used=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\"\n", -1, {}},
        {"used=\"15,14,13,12,11,10,9,8,7,6,5,4,3,2\"\n", 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.applying != nullptr ? c.applying : "no file");
        // Both files would carry over from the case before: an old list would change the number,
        // an old log line would break the check for silence. Removing a file that is not there
        // does no harm.
        std::remove(sandbox.path(kApplying).c_str());
        std::remove(sandbox.path("/.platform/syslog").c_str());
        if (c.applying != nullptr) sandbox.write(kApplying, c.applying);
        // No GUID table is written in this test, so "sdb" has no remembered number and the answer
        // rests on the "used" list alone.
        EXPECT_EQ(ORVAIUSBGetFreePostfixNumber("sdb"), c.expected);
        for (const std::string &line : c.logged)
            EXPECT_NE(syslog().find(line), std::string::npos) << line;
        if (c.logged.empty()) {
            EXPECT_EQ(syslog(), "");
        }
    }
}

TEST_F(UsbNumbersTest, ReturningGuidGetsItsNumberEvenWhileUsedListsIt) {
    // "sdb" leads to GUID-B and so to 7, although 7 is listed as used. GUID-NEW has no entry in
    // the map, so "sdc" gets the lowest number missing from "1,7", which is 2.
    sandbox.write(kMap, "1=\"OTHER\"\n7=\"GUID-B\"\n");
    sandbox.write(kGuidTab, "sdb=\"GUID-B\"\nsdc=\"GUID-NEW\"\n");
    sandbox.write(kApplying, "used=\"1,7\"\n");
    EXPECT_EQ(ORVAIUSBGetFreePostfixNumber("sdb"), 7);
    EXPECT_EQ(ORVAIUSBGetFreePostfixNumber("/dev/sdb"), 7);
    EXPECT_EQ(ORVAIUSBGetFreePostfixNumber("sdc"), 2);

    int number = 0;
    // This call looks up and does not choose: "sdc", which was offered 2 above, fails here because
    // its GUID is not in the map. On failure the output is overwritten with -1, so the 7 from the
    // call before does not survive.
    EXPECT_EQ(ORVAIUSBDevGetPostfixNumber("sdb", &number), 0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(ORVAIUSBDevGetPostfixNumber("sdc", &number), -1);
    EXPECT_EQ(number, -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ORVAIUSBDevGetPostfixNumber("sdd", &number), -1); // no GUID at all
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
}

TEST_F(UsbNumbersTest, GuidLookupMatchesWholeStoredGuidsOfRealNumbersOnly) {
    const std::string longGuid(100, 'G');
    // A rolled-back number keeps an empty GUID, and keys that are no disk number must not be handed
    // out as numbers.
    sandbox.write(kMap,
                  "2=\"\"\n0=\"ZERO\"\nabc=\"WORD\"\n4=\"ABC\"\n9=\"" + longGuid.substr(0, 63) + "\"\n");
    struct Case {
        std::string guid;
        int result;
        int number;
    };
    // "AB" and "ABCD" show that neither a prefix nor a longer text matches the stored "ABC", and
    // "" must not match the empty GUID of number 2. The 100-character GUID is found under 9, where
    // its first 63 characters are stored, so the lookup cuts before it compares. Control
    // characters are dropped, which turns the last GUID into "ABC". Its literal is split because
    // "\x01B" would be read as one hex escape.
    const std::vector<Case> cases = {
        {"ABC", 0, 4},
        {"AB", -1, -1},
        {"ABCD", -1, -1},
        {"", -1, -1},
        {"ZERO", -1, -1},
        {"WORD", -1, -1},
        {longGuid, 0, 9},
        {"A\x01"
         "B\nC",
         0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.guid);
        // Starting from 0 shows that a failed lookup really writes -1.
        int number = 0;
        EXPECT_EQ(ORVAIUSBGuidGetPostfixNumber(c.guid.c_str(), &number), c.result);
        EXPECT_EQ(number, c.number);
    }
}

TEST_F(UsbNumbersTest, RegistrationRecordsTheNumberAndRollBackRestoresTheMap) {
    // "used" lists only 2, so the new disk gets 1, although the map still remembers OLD-A there.
    // That GUID is replaced by NEW and handed back in the buffer.
    sandbox.write(kMap, "1=\"OLD-A\"\n2=\"OLD-B\"\n");
    sandbox.write(kGuidTab, "sdb=\"NEW\"\n");
    // The "sdb" line stands for the other keys of this file, which have to survive each rewrite of
    // "used".
    sandbox.write(kApplying, "sdb=\"init\"\nused=\"2\"\n");

    int number = 0;
    char previous[64] = "junk";
    ASSERT_EQ(ORVAUSBRegisterPostFixNumber("sdb", &number, previous, sizeof previous), 0);
    EXPECT_EQ(number, 1);
    EXPECT_STREQ(previous, "OLD-A");
    EXPECT_EQ(sandbox.read(kMap), "1=\"NEW\"\n2=\"OLD-B\"\n");
    EXPECT_EQ(sandbox.read(kApplying), "sdb=\"init\"\nused=\"" + hashOrder({"2", "1"}) + "\"\n");

    // The roll-back takes exactly what registration returned: it writes OLD-A back under 1 and
    // takes 1 out of "used", which leaves "2".
    ASSERT_EQ(ORVAUSBRollBackPostFixNumberMap(number, previous), 0);
    EXPECT_EQ(sandbox.read(kMap), "1=\"OLD-A\"\n2=\"OLD-B\"\n");
    EXPECT_EQ(sandbox.read(kApplying), "sdb=\"init\"\nused=\"2\"\n");

    // A forced number onto a number without a GUID: the previous GUID is empty, and rolling back
    // leaves the key with an empty value, which no disk's lookup finds.
    ASSERT_EQ(ORVAUSBRegisterPostFixNumberEx("sdb", &number, previous, sizeof previous, 5), 0);
    EXPECT_EQ(number, 5);
    EXPECT_STREQ(previous, "");
    ASSERT_EQ(ORVAUSBRollBackPostFixNumberMap(5, previous), 0);
    EXPECT_EQ(sandbox.read(kMap), "1=\"OLD-A\"\n2=\"OLD-B\"\n5=\"\"\n");
    EXPECT_EQ(sandbox.read(kApplying), "sdb=\"init\"\nused=\"2\"\n");

    // A small buffer gets the previous GUID cut; null ones are allowed.
    char small[4] = "xyz";
    // Four bytes hold three characters and the terminator, so "OLD-B" arrives as "OLD". The forced
    // number 2 is accepted although "used" already lists it.
    ASSERT_EQ(ORVAUSBRegisterPostFixNumberEx("sdb", nullptr, small, sizeof small, 2), 0);
    EXPECT_STREQ(small, "OLD");
    EXPECT_EQ(sandbox.read(kMap), "1=\"OLD-A\"\n2=\"NEW\"\n5=\"\"\n");
}

TEST_F(UsbNumbersTest, SixteenthDiskAndDiskWithoutGuidGetNoNumber) {
    const std::string full = "used=\"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\"\n";
    sandbox.write(kMap, "3=\"THREE\"\n");
    sandbox.write(kGuidTab, "sdq=\"SIXTEENTH\"\n");
    sandbox.write(kApplying, full);
    int number = 0;
    char previous[64] = "junk";
    // The GUID is unknown and no number from 1 to 15 is free. The buffer is emptied even on
    // failure, so a caller does not find "junk" there, and neither file changes.
    EXPECT_EQ(ORVAUSBRegisterPostFixNumber("sdq", &number, previous, sizeof previous), -1);
    EXPECT_STREQ(previous, "");
    EXPECT_EQ(sandbox.read(kMap), "3=\"THREE\"\n");
    EXPECT_EQ(sandbox.read(kApplying), full);

    // Now every number is free, but "sdr" has no line in the GUID table, and a number cannot be
    // recorded without a GUID.
    sandbox.write(kApplying, "");
    EXPECT_EQ(ORVAUSBRegisterPostFixNumber("sdr", &number, nullptr, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sandbox.read(kMap), "3=\"THREE\"\n");
    EXPECT_EQ(sandbox.read(kApplying), "");
}

TEST_F(UsbNumbersTest, UsedListIsRewrittenInHashOrderWithoutDuplicates) {
    struct Case {
        const char *used;
        int number;
        int remove;
        std::string after;
    };
    // The flag is 0 to add and 1 to remove. Adding 5 to "12,3,3,,9" drops the second 3 and the
    // empty item, leaving the keys 12, 3, 9 and 5. Adding 7 to "7,7" leaves one 7, and removing
    // the last entry leaves an empty value, not a missing key. Removing 0 keeps the equally stale
    // 16, since only the named number goes.
    const std::vector<Case> cases = {
        {"", 4, 0, "4"},
        {"12,3,3,,9", 5, 0, hashOrder({"12", "3", "9", "5"})},
        {"12,3,9,5,11,1,14", 3, 1, hashOrder({"12", "3", "9", "5", "11", "1", "14"}, "3")},
        {"7", 7, 1, ""},
        {"7,7", 7, 0, "7"},
        {"0,16,2", 0, 1, hashOrder({"0", "16", "2"}, "0")}, // a stale entry can be removed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.used);
        sandbox.write(kApplying, std::string("sdb=\"success\"\nused=\"") + c.used + "\"\n");
        ASSERT_EQ(ORVAIModifyUSBUsedList(c.number, c.remove), 0);
        EXPECT_EQ(sandbox.read(kApplying), "sdb=\"success\"\nused=\"" + c.after + "\"\n");
    }
    // With no file at all, adding a number creates it with just the "used" line.
    std::remove(sandbox.path(kApplying).c_str());
    ASSERT_EQ(ORVAIModifyUSBUsedList(15, 0), 0);
    EXPECT_EQ(sandbox.read(kApplying), "used=\"15\"\n");
}

TEST_F(UsbNumbersTest, BadArgumentsChangeNothing) {
    sandbox.write(kMap, "1=\"A\"\n");
    sandbox.write(kGuidTab, "sdb=\"B\"\n");
    sandbox.write(kApplying, "used=\"1\"\n");
    int number = 0;
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile. Refused are null, empty, path steps, a digit inside the name, a trailing slash and
    // a name of 16 letters.
    for (const char *device : {static_cast<const char *>(nullptr), "", "../sdb", "sd1b", "/dev/../sdb",
                               "sdb/", "abcdefghijklmnop"}) {
        SCOPED_TRACE(device != nullptr ? device : "NULL");
        EXPECT_EQ(ORVAIUSBGetFreePostfixNumber(device), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(ORVAIUSBDevGetPostfixNumber(device, &number), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(ORVAUSBRegisterPostFixNumber(device, &number, nullptr, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ORVAUSBRegisterPostFixNumberEx("sdb", &number, nullptr, 0, 16), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAIUSBGuidGetPostfixNumber(nullptr, &number), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Adding and rolling back accept 1 to 15 only. Removing is more lenient: the test above takes
    // a stale 0 out of the list.
    for (int bad : {0, 16, -1}) {
        EXPECT_EQ(ORVAIModifyUSBUsedList(bad, 0), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(ORVAUSBRollBackPostFixNumberMap(bad, "A"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ORVAIModifyUSBUsedList(2, 2), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAUSBRollBackPostFixNumberMap(1, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(sandbox.read(kMap), "1=\"A\"\n");
    EXPECT_EQ(sandbox.read(kApplying), "used=\"1\"\n");
}

TEST_F(UsbNumbersTest, ChangesWaitForLockUsbidmapAndGiveUpAfterFiveSeconds) {
    sandbox.write(kGuidTab, "sdb=\"B\"\n");
    sandbox.write(kApplying, "used=\"1\"\n");
    test::LockHolder holder(sandbox, "lock_usbidmap");
    // Without the lock really held, the calls below would succeed and the test would show nothing.
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(ORVAIModifyUSBUsedList(2, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    // Read before the second refused call, so that just the first call's wait is measured.
    EXPECT_EQ(holder.waited(), std::chrono::seconds(5));
    EXPECT_NE(syslog().find("ORVAIModifyUSBUsedList("), std::string::npos);
    EXPECT_EQ(ORVAUSBRegisterPostFixNumber("sdb", nullptr, nullptr, 0), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(sandbox.read(kApplying), "used=\"1\"\n");
    // "sdb" has a GUID and 2 is free, so only the lock stops the registration; it must not even
    // create the map.
    EXPECT_FALSE(sandbox.exists(kMap));
}

} // namespace
} // namespace orva
