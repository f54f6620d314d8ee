// User queries: one user's record, expiry, listing and counting, the user limit and the model
// switches.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/user.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "accounts.h"
#include "sandbox.h"
#include "sdk/orvauser/user_query.h"

namespace orva::test {
namespace {

// Each test starts from the account tree that writeAccountTree puts into the sandbox and then
// rewrites only the files whose content it is about, so the tests do not depend on each other's
// order.
class UserQueryTest : public SandboxTest {
  protected:
    void SetUp() override { writeAccountTree(sandbox); }

    // Lists the names in two calls: the first, with no buffer, only reports the bytes needed, and
    // the second fills a buffer of that size. The names are copied into strings because the buffer
    // ends with this method.
    std::vector<std::string> enumerate(int flags) {
        int needed = 0;
        EXPECT_EQ(ORVAUserEnum(flags, nullptr, 0, &needed), 0);
        // Elements of pointer type keep the array at the buffer's start aligned. The division
        // rounds down, so one is added: with 8-byte pointers, 45 needed bytes give 45 / 8 + 1 = 6
        // elements, or 48 bytes.
        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
        int count = ORVAUserEnum(flags, buffer.data(), needed, &needed);
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.emplace_back(buffer[static_cast<size_t>(i)]);
        // A null pointer must follow the last name. A failed call gives -1, which as an index
        // would lie far outside the buffer, so the look at the end is left out then.
        if (count >= 0) {
            EXPECT_EQ(buffer[static_cast<size_t>(count)], nullptr);
        }
        return names;
    }
};

TEST_F(UserQueryTest, UserGetPacksNameHashDescriptionAndExpiry) {
    int needed = 0;
    EXPECT_EQ(ORVAUserGet(0, 1, "GUEST", nullptr, 0, &needed), 0);
    const std::string hash = "$1$Gu3stSlt$3n4lY3s9xgq2lVn1Yw5dH/";
    // The size counts the description as passwd stores it, with the colon written as two
    // characters: "Guest;, visitor" has 15 characters, while the decoded "Guest: visitor" read
    // below has 14.
    EXPECT_EQ(needed, static_cast<int>(sizeof(ORVAUSERINFO) + 5 + hash.size() +
                                       std::string("Guest;, visitor").size() + 4));
    std::vector<char *> storage(static_cast<size_t>(needed) / sizeof(char *) + 1);
    auto *info = reinterpret_cast<PORVAUSERINFO>(storage.data());
    OLIBErrSet(0);
    EXPECT_EQ(ORVAUserGet(0, 1, "guest", info, needed - 1, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    // The name is looked up without regard to case, but the record carries it as the file spells
    // it: "GUEST" is asked for and "guest" comes back.
    ASSERT_EQ(ORVAUserGet(0, 1, "GUEST", info, needed, &needed), 1);
    EXPECT_STREQ(info->szName, "guest");
    EXPECT_EQ(info->szPasswd, hash);
    EXPECT_STREQ(info->szDesc, "Guest: visitor");
    EXPECT_EQ(info->expireDay, 0);

    // The size belongs to one user's strings, so it is asked for again before another user is
    // read.
    ASSERT_EQ(ORVAUserGet(0, 1, "alice", nullptr, 0, &needed), 0);
    std::vector<char *> more(static_cast<size_t>(needed) / sizeof(char *) + 1);
    info = reinterpret_cast<PORVAUSERINFO>(more.data());
    ASSERT_EQ(ORVAUserGet(0, 1, "alice", info, needed, &needed), 1);
    EXPECT_EQ(info->expireDay, 20500);
}

TEST_F(UserQueryTest, UserGetErrors) {
    int needed = 0;
    char buffer[256];
    auto *info = reinterpret_cast<PORVAUSERINFO>(buffer);
    // Buffer and size must be given together or left out together. The third and fourth rows break
    // this in each direction, and the last two rows lack the size output and name an unknown user.
    struct Case {
        int kind;
        const char *name;
        PORVAUSERINFO buffer;
        int size;
        int *needed;
        int code;
    } cases[] = {
        {2, "alice", nullptr, 0, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, nullptr, nullptr, 0, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "alice", info, 0, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "alice", nullptr, 8, &needed, OLIB_ERR_BAD_ARGUMENT},
        {1, "alice", nullptr, 0, nullptr, OLIB_ERR_BAD_ARGUMENT},
        {1, "nosuch", nullptr, 0, &needed, OLIB_ERR_NO_SUCH_USER},
    };
    for (const Case &c : cases) {
        // Without the reset, the code left by the row before could pass for this row's answer, as
        // several rows in a run expect the same one.
        OLIBErrSet(0);
        EXPECT_EQ(ORVAUserGet(0, c.kind, c.name, c.buffer, c.size, c.needed), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    // The shadow line must begin with the name exactly as passwd writes it.
    sandbox.write("/etc/shadow", "ALICE:h:1:0:99999:7:::\n", 0600);
    EXPECT_EQ(ORVAUserGet(0, 1, "alice", nullptr, 0, &needed), -1);
    // This line has eight fields where a shadow line has nine: one colon is missing at its end.
    // The name matches, so the failure comes from the field count.
    sandbox.write("/etc/shadow", "alice:h:1:0:99999:7::\n", 0600);
    EXPECT_EQ(ORVAUserGet(0, 1, "alice", nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MALFORMED_LINE);
}

TEST_F(UserQueryTest, ExpiryEndsAtTheLocalMidnightAfterTheExpiryDay) {
    const char *savedTz = std::getenv("TZ");
    // The text is copied because setenv may overwrite what getenv's pointer refers to. Afterwards
    // the pointer only tells whether TZ was set at all.
    const std::string saved = savedTz == nullptr ? "" : savedTz;
    // Five hours west of UTC.
    setenv("TZ", "XST5", 1);
    tzset();
    const long now = static_cast<long>(std::time(nullptr));
    // The day whose local midnight lies ahead, and the one whose midnight has passed.
    const long localDay = (now - 5 * 3600) / 86400;
    auto shadowWith = [&](long day) {
        sandbox.write("/etc/shadow",
                      "root:*:10933:0:99999:7:::\nalice:h:20000:0:99999:7::" + std::to_string(day) + ":\n",
                      0600);
    };
    shadowWith(localDay);
    EXPECT_EQ(ORVAUserCheckExpired("alice"), 0);
    // The expiry day itself is still a valid day. One that was yesterday ended at the last local
    // midnight, so the account is expired; a day of 0, tried next, means no expiry.
    shadowWith(localDay - 1);
    EXPECT_EQ(ORVAUserCheckExpired("alice"), 1);
    shadowWith(0);
    EXPECT_EQ(ORVAUserCheckExpired("alice"), 0);
    EXPECT_EQ(ORVAUserCheckExpired("nosuch"), -1);
    EXPECT_EQ(ORVAUserCheckExpired(nullptr), -1);
    // An unset TZ and an empty one mean different zones to the C library, so the two are put back
    // differently. The process goes on to run other tests with whatever is left here.
    if (savedTz == nullptr)
        unsetenv("TZ");
    else
        setenv("TZ", saved.c_str(), 1);
    tzset();
}

TEST_F(UserQueryTest, EnumerationListsLocalUsersFromUid1024AndGuestOnlyWithGuestSupport) {
    // The names come in the order of passwd. Accounts below uid 1024, such as root and ftp, are
    // left out.
    EXPECT_EQ(enumerate(ORVA_USER_LOCAL), (std::vector<std::string>{"admin", "guest", "alice", "bob"}));
    EXPECT_EQ(enumerate(0), enumerate(ORVA_USER_LOCAL)); // no domain users while not a member
    EXPECT_EQ(ORVAUserTotalNum(0x7), 4);
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\nguestsupport=\"no\"\n");
    EXPECT_EQ(enumerate(ORVA_USER_LOCAL), (std::vector<std::string>{"admin", "alice", "bob"}));
    EXPECT_EQ(ORVAUserTotalNum(ORVA_USER_LOCAL), 3);
    EXPECT_EQ(ORVAUserTotalNum(0x2), 0);
    EXPECT_EQ(enumerate(ORVA_USER_DOMAIN), std::vector<std::string>{});
}

TEST_F(UserQueryTest, EnumerationErrors) {
    int needed = 0;
    char *buffer[64];
    OLIBErrSet(0);
    EXPECT_EQ(ORVAUserEnum(0x40, nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAUserEnum(1, buffer, 3, &needed), -1);
    EXPECT_EQ(ORVAUserEnum(1, nullptr, 8, &needed), -1);
    EXPECT_EQ(ORVAUserEnum(1, buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(ORVAUserTotalNum(0x40), -1);

    // The size is asked for first so that the next call is exactly one byte short.
    ASSERT_EQ(ORVAUserEnum(1, nullptr, 0, &needed), 0);
    EXPECT_EQ(ORVAUserEnum(1, buffer, needed - 1, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    // The lock was released: a change can take it at once.
    EXPECT_EQ(ErrOLIBFileLock(OLIB_LOCK_PW | 0x6, 0), 0);
    EXPECT_EQ(OLIBErrOLIBFileUnlock(OLIB_LOCK_PW), 0);

    // A passwd file with no more than root (and guest, with guest support) is corrupt.
    sandbox.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nguest:x:1025:100::/:/bin/csh\n");
    EXPECT_EQ(ORVAUserEnum(1, nullptr, 0, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_SYSTEM_CALL);
    // The same passwd file is accepted once guest support is off: the guest's line then counts as
    // a line beyond root's.
    sandbox.write("/etc.defaults/orvainfo.conf", "guestsupport=\"no\"\n");
    EXPECT_EQ(ORVAUserEnum(1, nullptr, 0, &needed), 0);
}

TEST_F(UserQueryTest, UserLimitAndSwitches) {
    EXPECT_EQ(valueOrFail(user::SDKIGetUserLimit()), 16 - 4);
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"0\"\nguestsupport=\"no\"\n");
    // The result is the limit less the users counted, and it may be negative: 0 - 3 = -3, with
    // guest left out of the count because his support is off.
    EXPECT_EQ(valueOrFail(user::SDKIGetUserLimit()), -3);
    sandbox.write("/etc.defaults/orvainfo.conf", "guestsupport=\"No\"\nallowanonymous=\"yes\"\n");
    EXPECT_EQ(valueOrFail(user::SDKIGetUserLimit()), 0); // no "maxaccounts": no room
    EXPECT_EQ(BlORVAGuestSupport(), 1);                  // only exactly "no" turns it off
    EXPECT_EQ(BlORVAAllowAnonymous(), 1);
    // Here the value must be exactly "yes": "YES" leaves anonymous access off. Guest support works
    // the other way round and stays on when its line is missing.
    sandbox.write("/etc.defaults/orvainfo.conf", "allowanonymous=\"YES\"\n");
    EXPECT_EQ(BlORVAAllowAnonymous(), 0);
    EXPECT_EQ(BlORVAGuestSupport(), 1);
}

} // namespace
} // namespace orva::test
