// Group queries: listing and counting, descriptions, and the membership of local and domain groups.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/fileio.h"
#include "fault_sweep.h"
#include "group_support.h"
#include "sandbox.h"

namespace orva::test {
namespace {

// One pointer's bytes, the unit listSize() adds once for the ending NULL slot and once for each
// name.
const int kSlot = static_cast<int>(sizeof(char *));

// Takes its argument by value, so the caller's list keeps its own order. It serves checks of which
// names came back; the tests of hash order compare the list unsorted.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The cast to unsigned char matters for bytes above 0x7f: where char is signed they are negative,
// and std::toupper() is undefined for such values.
std::string upper(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The room a name list takes: its NULL slot, and a slot, the text and its NUL per name.
int listSize(const std::vector<std::string> &names) {
    // Starts with the NULL slot, so an empty list still takes one pointer. With 8-byte pointers
    // {"users", "staff", "sales"} takes 8 + 3 * (8 + 5 + 1) = 50 bytes.
    int size = kSlot;
    for (const std::string &name : names)
        size += kSlot + static_cast<int>(name.size()) + 1;
    return size;
}

// Both helpers ask for the size first and then call again with exactly that many bytes, so each
// use also checks that the reported size is enough. A failure comes back as a single "<code>"
// entry, which makes a list comparison fail with the code in view. They return right at the
// failing call, so OLIBErrGet() can still be read after them.
class GroupQueryTest : public GroupTest {
  protected:
    // ORVAGroupEnum through its size query; {"<result>"} when either call fails.
    static std::vector<std::string> enumerate(int flags) {
        int needed = 0;
        if (int r = ORVAGroupEnum(flags, 0, nullptr, 0, &needed); r != 0)
            return {"<" + std::to_string(r) + ">"};
        // A vector of pointers gives the slots their alignment. The division rounds down, so one
        // more element covers the rest: 50 bytes become 6 + 1 slots, 56 bytes. The call is still
        // told 50, not 56.
        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
        int count = ORVAGroupEnum(flags, 0, buffer.data(), needed, &needed);
        if (count < 0) return {"<" + std::to_string(count) + ">"};
        std::vector<std::string> out = names(buffer.data());
        // The returned count and the names found in the buffer are two separate answers and must
        // agree.
        EXPECT_EQ(static_cast<int>(out.size()), count);
        return out;
    }

    // ORVAGroupGet through its size query: the group's name, then its members sorted.
    static std::vector<std::string> members(int flags, const char *name) {
        int needed = 0;
        if (int r = ORVAGroupGet(flags, 1, name, nullptr, 0, &needed); r != 0)
            return {"<" + std::to_string(r) + ">"};
        std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
        // Success is 1 here, not a count as in ORVAGroupEnum(). A 0 means the names did not fit,
        // and is reported as "<0>" just like an error.
        if (int r = ORVAGroupGet(flags, 1, name, buffer.data(), needed, &needed); r != 1)
            return {"<" + std::to_string(r) + ">"};
        std::vector<std::string> out = names(buffer.data());
        // The group's own name leads the list and has to stay there, so only the members behind it
        // are sorted.
        std::sort(out.begin() + 1, out.end());
        return out;
    }
};

// Three lines are added that must not lengthen the list: "STAFF" is "staff" in another case,
// "daemon" has the gid 500, and "+nis" starts with a plus sign although its gid is as high as a
// created group's.
TEST_F(GroupQueryTest, ListingShowsUsersAndTheGroupsTheSystemMadeOnceEach) {
    sandbox.write("/etc/group", groupBefore + "STAFF:x:65540:nobody,nobody\n"
                                              "daemon:x:500:\n"
                                              "+nis:x:70000:\n");
    std::vector<std::string> listed = enumerate(ORVA_GROUP_ENUM_LOCAL);
    // Upper-cased before comparing, because two spellings of staff are in the file and the test
    // leaves open which of them is listed.
    std::transform(listed.begin(), listed.end(), listed.begin(), upper);
    EXPECT_EQ(sorted(listed), (std::vector<std::string>{"SALES", "STAFF", "USERS"}));
    // Without a flag nothing is listed. ORVAGroupGet() differs: there 0 looks among local and
    // domain groups alike.
    EXPECT_EQ(enumerate(0), std::vector<std::string>{});
    // Not a domain member: no domain groups.
    EXPECT_EQ(enumerate(ORVA_GROUP_ENUM_DOMAIN), std::vector<std::string>{});
    EXPECT_EQ(enumerate(ORVA_GROUP_ENUM_LOCAL | ORVA_GROUP_ENUM_DOMAIN).size(), 3u);

    // The total has to follow the same rules as the listing, the doubled staff and the skipped
    // lines included, since callers may compare the two.
    EXPECT_EQ(ORVAGroupTotalNum(ORVA_GROUP_ENUM_LOCAL), 3);
    EXPECT_EQ(ORVAGroupTotalNum(ORVA_GROUP_ENUM_LOCAL | ORVA_GROUP_ENUM_DOMAIN), 3);
    EXPECT_EQ(ORVAGroupTotalNum(0), 0);
}

// The order in which a string hash made with the given room enumerates the keys set in this order.
std::vector<std::string> hashOrder(const std::vector<std::string> &keys, int room) {
    // The order depends on the room as well as on the keys, so callers pass the room whose order
    // they expect. The variable is handed over by address because setting a key can replace the
    // hash, which is why the loops below read it anew through the same variable.
    POLIBSZHASH hash = PshOLIBSzHashAlloc(room);
    for (const std::string &key : keys)
        EXPECT_GE(OLIBSzHashSetValue(&hash, key.c_str(), ""), 0);
    // Walks the buckets by index, skipping empty ones, and copies each key into a string before
    // the hash that holds it is freed.
    std::vector<std::string> order;
    for (int i = 0; i < hash->nBucket; ++i)
        if (hash->rgBucket[i].szKey != nullptr) order.emplace_back(hash->rgBucket[i].szKey);
    OLIBSzHashFree(hash);
    return order;
}

// Callers have always had the groups in the order of a string hash of their upper-case names, set
// in the order of "/etc/group": enough groups that the hash grows and names collide.
TEST_F(GroupQueryTest, ListingKeepsTheOrderOfAHashOfTheUpperCaseNames) {
    // Adds team0, team7 and so on up to team413 with the gids 65600 to 65659. Together with users,
    // staff and sales that makes the 63 names asserted below.
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += "team" + std::to_string(i * 7) + ":x:" + std::to_string(65600 + i) + ":\n";
    sandbox.write("/etc/group", groupBefore + lines);
    const std::vector<std::string> listed = enumerate(ORVA_GROUP_ENUM_LOCAL);
    ASSERT_EQ(listed.size(), 63u);

    // Rebuilds the order in which the names were set. The gid index line has no colon, so find()
    // gives npos and the whole line is taken as the name; it is not in the listing and drops out,
    // as do the system groups.
    std::vector<std::string> inFileOrder;
    for (const std::string &line : splitLines(sandbox.read("/etc/group"))) {
        const std::string name = line.substr(0, line.find(':'));
        if (std::find(listed.begin(), listed.end(), name) != listed.end()) inFileOrder.push_back(upper(name));
    }
    // The room is part of the expected order: another value here could spread the same names
    // differently.
    std::vector<std::string> expected = hashOrder(inFileOrder, 1024);
    std::vector<std::string> got = listed;
    std::transform(got.begin(), got.end(), got.begin(), upper);
    EXPECT_EQ(got, expected);
    // Guards the test itself. If the hash order happened to equal the file order, a listing that
    // simply followed the file would pass too.
    EXPECT_NE(expected, inFileOrder);
}

TEST_F(GroupQueryTest, ListingBufferSizes) {
    const int needed = listSize({"users", "staff", "sales"});
    int got = 0;
    EXPECT_EQ(ORVAGroupEnum(ORVA_GROUP_ENUM_LOCAL, 0, nullptr, 0, &got), 0);
    EXPECT_EQ(got, needed);

    // One byte short: the caller's buffer stays as it was.
    std::vector<char> buffer(static_cast<size_t>(needed), 'X');
    // The buffer is made of chars so that every byte can be compared with its 'X' afterwards.
    // Memory from the default allocator is aligned well enough to be used as pointer slots.
    char **slots = reinterpret_cast<char **>(buffer.data());
    // A short buffer is an error here, with a code and the full size in got, so a caller can
    // enlarge the buffer and retry. ORVAGroupGet() answers the same case with 0.
    EXPECT_EQ(ORVAGroupEnum(ORVA_GROUP_ENUM_LOCAL, 0, slots, needed - 1, &got), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(got, needed);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 'X'), needed);

    EXPECT_EQ(ORVAGroupEnum(ORVA_GROUP_ENUM_LOCAL, 0, slots, needed, &got), 3);
    EXPECT_EQ(sorted(names(slots)), (std::vector<std::string>{"sales", "staff", "users"}));
}

// A null buffer is accepted only together with size 0, as the size query. Either one without the
// other is refused, and so are unknown flag bits, a negative size and a missing place for the
// needed size.
TEST_F(GroupQueryTest, ListingErrors) {
    char *buffer[8];
    int needed = 0;
    struct Case {
        int flags;
        char **buffer;
        int size;
        int *needed;
    } cases[] = {
        {4, buffer, sizeof buffer, &needed},
        {-1, buffer, sizeof buffer, &needed},
        {1, nullptr, 8, &needed},
        {1, buffer, 0, &needed},
        {1, buffer, -8, &needed},
        {1, buffer, sizeof buffer, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " size " << c.size);
        EXPECT_EQ(ORVAGroupEnum(c.flags, 0, c.buffer, c.size, c.needed), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ORVAGroupTotalNum(4), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    // A group file that cannot be read to its end is no shorter list.
    io::failNth(io::Op::Read, 3);
    // The fault hits the third read, not the first, so the call has to notice a failure partway
    // through and drop what it has counted so far.
    EXPECT_EQ(ORVAGroupTotalNum(ORVA_GROUP_ENUM_LOCAL), -1);
    io::clearFaults();
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_READ);
}

// The colon separates name and text in the file, so it is stored as ";," and the semicolon itself
// as ";;". "a:b;c" becomes "a;,b;;c": 7 characters and a NUL, the 8 bytes asked for below.
TEST_F(GroupQueryTest, DescriptionsAreStoredColonEncodedAndReadBack) {
    EXPECT_EQ(ORVAGroupSetDesc("staff", "a:b;c"), 0);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "staff:a;,b;;c\n");
    int needed = 0;
    EXPECT_EQ(ORVAGroupGetDesc("STAFF", nullptr, 0, &needed), 0);
    // The room of the stored text, which the decoded one never exceeds.
    EXPECT_EQ(needed, 8);
    char text[32];
    // The decoded text would need only 6 bytes, yet 7 are refused: the check is made against the
    // stored length.
    EXPECT_EQ(ORVAGroupGetDesc("STAFF", text, 7, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ORVAGroupGetDesc("STAFF", text, 8, &needed), 1);
    EXPECT_STREQ(text, "a:b;c");

    // The writer matches names exactly, the reader case-less: another spelling is a line of its
    // own, put first, and both spellings read it.
    EXPECT_EQ(ORVAGroupSetDesc("staff", "replaced"), 0);
    EXPECT_EQ(ORVAGroupSetDesc("Staff", "other"), 0);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "Staff:other\nstaff:replaced\n");
    for (const char *name : {"staff", "Staff"}) {
        EXPECT_EQ(ORVAGroupGetDesc(name, text, sizeof text, &needed), 1);
        EXPECT_STREQ(text, "other");
    }

    // A null description removes the line, again by exact spelling, so "Staff" survives. Removing
    // "staff" a second time therefore finds nothing, although a reader asking for "staff" would
    // still get the text of "Staff".
    EXPECT_EQ(ORVAGroupSetDesc("staff", nullptr), 0);
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "Staff:other\n");
    EXPECT_EQ(ORVAGroupSetDesc("staff", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
}

TEST_F(GroupQueryTest, DescriptionLookupsThatFindNothingOrAMalformedLine) {
    char text[32];
    int needed = 0;
    EXPECT_EQ(ORVAGroupGetDesc("staff", text, sizeof text, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    // The comment and the longer name "staffers" must not be taken for staff. The third line is
    // staff's own, but its second colon is not encoded, which makes it malformed.
    sandbox.write("/etc/group_desc", "#staff:comment\nstaffers:x\nstaff:a:b\n");
    EXPECT_EQ(ORVAGroupGetDesc("staff", text, sizeof text, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MALFORMED_LINE);
    // The malformed line belongs to staff alone; a lookup of another name passes over it and ends
    // as not found.
    EXPECT_EQ(ORVAGroupGetDesc("sales", text, sizeof text, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
}

// A colon in the name or a line break in either argument would shift fields or add lines for later
// readers. Every case has to be refused before the file is touched, so one comparison after the
// loop covers them all.
TEST_F(GroupQueryTest, DescriptionArgumentsThatWouldBreakTheFileAreRefused) {
    sandbox.write("/etc/group_desc", "staff:kept\n");
    const std::string tooLong(1100, 'd');
    struct Case {
        const char *name;
        const char *description;
    } cases[] = {
        {nullptr, "x"},          {"", "x"},           {"st:aff", "x"}, {"staff\n", "x"},
        {"staff", "two\nlines"}, {"staff", "a\ttab"}, {"staff", "\r"}, {"staff", tooLong.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(ORVAGroupSetDesc(c.name, c.description), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(sandbox.read("/etc/group_desc"), "staff:kept\n");

    char text[8];
    int needed = 0;
    EXPECT_EQ(ORVAGroupGetDesc(nullptr, text, sizeof text, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAGroupGetDesc("st:aff", text, sizeof text, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // Null with a size above 0 is an error; only null with 0 asks for the size.
    EXPECT_EQ(ORVAGroupGetDesc("staff", nullptr, 8, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAGroupGetDesc("staff", text, sizeof text, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(GroupQueryTest, LocalGroupMembersAreItsLocalUsersAsPasswdSpellsThem) {
    // From this line alice and bob remain: "nobody" goes in either case, "ghost" has no account,
    // the empty element is skipped, and "BOB" and "bob" are one user, named as passwd has it. The
    // group answers to "DEV" but reports its own spelling.
    sandbox.write("/etc/group", groupBefore + "dev:x:65540:nobody,BOB,ghost,alice,,NOBODY,bob,nobody\n");
    EXPECT_EQ(members(0, "DEV"), (std::vector<std::string>{"dev", "alice", "bob"}));
    EXPECT_EQ(members(ORVA_GROUP_ENUM_LOCAL, "staff"), (std::vector<std::string>{"staff", "alice", "bob"}));
    // A system group can be asked for by name even though the listing leaves it out.
    EXPECT_EQ(members(0, "wheel"), (std::vector<std::string>{"wheel", "root"}));
}

// A local group's members come in the order of a string hash of their names as "/etc/passwd" spells
// them, set in the order of the group's line.
TEST_F(GroupQueryTest, LocalGroupMembersKeepTheOrderOfAHashOfTheirNames) {
    // The forty new users are added to passwd and shadow alike, since only names with an account
    // count as members. They are hand0, hand5 and so on up to hand195.
    std::string passwd = sandbox.read("/etc/passwd");
    std::string shadow = sandbox.read("/etc/shadow");
    std::string line = "crew:x:65610:";
    std::vector<std::string> crew;
    for (int i = 0; i < 40; ++i) {
        crew.push_back("hand" + std::to_string(i * 5));
        passwd += crew.back() + ":x:" + std::to_string(1100 + i) + ":100::/home:/bin/sh\n";
        shadow += crew.back() + ":*:20000:0:99999:7:::\n";
        line += (i == 0 ? "" : ",") + crew.back();
    }
    sandbox.write("/etc/passwd", passwd);
    sandbox.write("/etc/shadow", shadow);
    sandbox.write("/etc/group", groupBefore + line + "\n");

    int needed = 0;
    // Calls the library directly, because members() sorts its result and would hide the order
    // under test.
    ASSERT_EQ(ORVAGroupGet(0, 1, "crew", nullptr, 0, &needed), 0);
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    ASSERT_EQ(ORVAGroupGet(0, 1, "crew", buffer.data(), needed, &needed), 1);
    // The group's name is not part of the hash; it is put in front afterwards, where
    // ORVAGroupGet() has it.
    std::vector<std::string> expected = hashOrder(crew, 8192);
    expected.insert(expected.begin(), "crew");
    EXPECT_EQ(names(buffer.data()), expected);
    EXPECT_NE(hashOrder(crew, 8192), crew);
}

TEST_F(GroupQueryTest, UsersHoldsEveryUserOfItsGidOnceAndGuestOnlyWithGuestSupport) {
    sandbox.write("/etc/group",
                  replaced(groupBefore, "users:x:100:nobody,nobody", "users:x:100:nobody,alice,nobody"));
    // Only alice is named on the group's line. The others come in through their accounts, and
    // alice, who is found both ways, must appear once.
    EXPECT_EQ(members(0, "USERS"), (std::vector<std::string>{"users", "admin", "alice", "bob", "guest"}));
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\nguestsupport=\"no\"\n");
    EXPECT_EQ(members(0, "users"), (std::vector<std::string>{"users", "admin", "alice", "bob"}));
}

// The domain flag does not shut out local groups: "staff" has a domain entry here too, yet its
// local members are the answer. The local flag does shut out domain groups, so "DOM\dev" is then
// no such group.
TEST_F(GroupQueryTest, DomainGroupsAnswerOnlyWhenNoLocalGroupHasTheName) {
    sandbox.write("/usr/orva/etc/private/domain_group_member",
                  "staff = \"DOM\\eve\"\n"
                  "DOM\\dev = \"DOM\\bob,DOM\\pc1$,,DOM\\carol\"\n");
    EXPECT_EQ(members(ORVA_GROUP_ENUM_DOMAIN, "staff"), (std::vector<std::string>{"staff", "alice", "bob"}));
    EXPECT_EQ(members(0, "DOM\\dev"), (std::vector<std::string>{"DOM\\dev", "DOM\\bob", "DOM\\carol"}));
    EXPECT_EQ(members(ORVA_GROUP_ENUM_DOMAIN, "DOM\\dev"), members(0, "DOM\\dev"));
    EXPECT_EQ(members(ORVA_GROUP_ENUM_LOCAL, "DOM\\dev"), std::vector<std::string>{"<-1>"});
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_GROUP);
    EXPECT_EQ(members(0, "DOM\\none"), std::vector<std::string>{"<-1>"});
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_GROUP);
}

TEST_F(GroupQueryTest, MembershipBufferSizes) {
    // "nobody" takes room but is never listed.
    sandbox.write("/usr/orva/etc/private/domain_group_member", "g = \"nobody,DOM\\bob\"\n");
    // With 8-byte pointers this is 8 + (8 + 2) + (8 + 7) + (8 + 8) = 49 bytes. The two names
    // really returned would need 34, so the size is an upper bound.
    const int needed = listSize({"g", "nobody", "DOM\\bob"});
    int got = 0;
    EXPECT_EQ(ORVAGroupGet(0, 1, "g", nullptr, 0, &got), 0);
    EXPECT_EQ(got, needed);

    // One byte short answers 0 without a code and keeps what fitted.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    // Cleared first, so that the 0 read after the call shows that the call set no code.
    OLIBErrSet(0);
    EXPECT_EQ(ORVAGroupGet(0, 1, "g", buffer.data(), needed - 1, &got), 0);
    EXPECT_EQ(OLIBErrGet(), 0);
    EXPECT_EQ(got, needed);
    // The list is still ended properly after the group's name, so a caller that overlooks the 0
    // reads a short list, not stray pointers.
    EXPECT_EQ(names(buffer.data()), std::vector<std::string>{"g"});

    EXPECT_EQ(ORVAGroupGet(0, 1, "g", buffer.data(), needed, &got), 1);
    EXPECT_EQ(names(buffer.data()), (std::vector<std::string>{"g", "DOM\\bob"}));
}

TEST_F(GroupQueryTest, MembershipErrors) {
    char *buffer[8];
    int needed = 0;
    struct Case {
        int flags;
        int kind;
        const char *name;
        char **buffer;
        int size;
        int *needed;
    } cases[] = {
        {4, 1, "staff", buffer, sizeof buffer, &needed},
        {0, 2, "staff", buffer, sizeof buffer, &needed},
        {0, 1, nullptr, buffer, sizeof buffer, &needed},
        {0, 1, "staff", nullptr, 8, &needed},
        {0, 1, "staff", buffer, 0, &needed},
        {0, 1, "staff", buffer, sizeof buffer, nullptr},
        {0, 1, "staff:x:65536", buffer, sizeof buffer, &needed},
        {0, 1, "staff\n", buffer, sizeof buffer, &needed},
    };
    // The last two cases show that a name with a colon or a line break is refused as an argument,
    // not looked up and reported as no such group.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.name ? c.name : "(null)") << " flags " << c.flags << " size " << c.size);
        EXPECT_EQ(ORVAGroupGet(c.flags, c.kind, c.name, c.buffer, c.size, c.needed), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // A group file or a passwd file that cannot be read answers no such group, never fewer members.
    test::failAtEveryCall(test::FaultSweep<int>{
        .ops = {io::Op::Read},
        .call = [&] { return ORVAGroupGet(0, 1, "staff", buffer, sizeof buffer, &needed); },
        .check =
            [&](const test::FaultStep &step, const int &result) {
                // The run in which no fault fired had all its reads succeed, so it must give the
                // normal answer.
                if (!step.fired) {
                    EXPECT_EQ(result, 1);
                    return;
                }
                EXPECT_EQ(result, -1);
                EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_GROUP);
                // Stops a sweep that would otherwise go on: the call is expected to need fewer
                // than 100 reads.
                ASSERT_LT(step.nth, 100);
            }});
}

TEST_F(GroupQueryTest, DomainMembersSkipMachineAccountsAndNamesAlreadySeen) {
    const std::string file = "/usr/orva/etc/private/domain_group_member";
    // Asked before the test has written the file, the lookup reports a bad argument. Once the file
    // is there, a group without an entry reports no such group instead.
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\dev", nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    sandbox.write(file, "DOM\\dev = \"DOM\\bob,DOM\\pc1$,DOM\\carol\"\n");
    // With neither list nor seen set the call only counts: bob and carol make 2, and "DOM\pc1$" is
    // left out for its trailing dollar sign.
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\dev", nullptr, nullptr), 2);
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\ops", nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_GROUP);
    EXPECT_EQ(ORVAPushDGroupMember(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);

    POLIBSZLIST list = PslOLIBSzListAlloc(512);
    POLIBSZHASH seen = PshOLIBSzHashAlloc(512);
    ASSERT_TRUE(list != nullptr && seen != nullptr);
    ASSERT_GE(OLIBSzHashSetValue(&seen, "DOM\\bob", ""), 0);
    // Only carol is pushed, and she is added to the seen set as well. The same call again
    // therefore gives 0, which means nothing new and is not the -1 of an error.
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\dev", &list, &seen), 1);
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\dev", &list, &seen), 0);
    // Without a seen set nothing is left out.
    EXPECT_EQ(ORVAPushDGroupMember("DOM\\dev", &list, nullptr), 2);
    std::vector<std::string> pushed;
    for (int i = 0; i < list->nItem; ++i)
        pushed.emplace_back(SzOLIBSzListGet(list, i));
    // The first call gave carol, the second nothing, and the third, without a seen set, bob and
    // carol in the file's order.
    EXPECT_EQ(pushed, (std::vector<std::string>{"DOM\\carol", "DOM\\bob", "DOM\\carol"}));
    EXPECT_NE(SzOLIBSzHashGetValue(seen, "DOM\\carol"), nullptr);
    OLIBSzListFree(list);
    OLIBSzHashFree(seen);
}

} // namespace
} // namespace orva::test
