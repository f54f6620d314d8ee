// The access lists of a share write: the filter of known names, de-duplication, the right-list
// parser and its conflict check; and the one-key setter of smb.conf-style files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <orva/strhash.h>

#include "share_support.h"

namespace orva::test {
namespace {

// Items are cut at the commas and empty ones are kept, so "a,,b" gives {"", "a", "b"} and a stray
// comma shows up as an extra "". Since a set folds repeats together, a comparison of tokens alone
// can't reveal a name that was left in twice.
std::set<std::string> tokens(const std::string &list) {
    std::set<std::string> out;
    size_t start = 0;
    for (size_t comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
        out.insert(list.substr(start, comma - start));
    // The last item has no comma behind it, so the loop leaves it over. An empty list therefore
    // yields one empty string, not an empty set.
    out.insert(list.substr(start));
    return out;
}

// The exact string is compared because order and spelling count: BOB is accepted although its case
// differs, and it comes back as the caller wrote it. Unknown names and empty items fall out
// together with their commas.
TEST_F(ShareTest, ValidUserListKeepsLocalUsersAndGroupsInTheirOrder) {
    struct Case {
        const char *list;
        const char *kept;
    } cases[] = {
        {"alice,nosuch,@staff,@nogroup,BOB,,admin", "alice,@staff,BOB,admin"},
        {"ghost,@", ""},
        {"alice,", "alice"},
        // A domain account is kept only on a domain member that knows it.
        {"DOMAIN\\carol,@DOMAIN\\staff,bob", "bob"},
        {"ali\nce,bob\tx", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        // Filtering can only shorten the list, so its own length plus the terminator is room
        // enough. The 'x' filling makes the empty results meaningful: "" can be read back only if
        // the call wrote a terminator.
        std::string out(std::string(c.list).size() + 1, 'x');
        EXPECT_EQ(SHAREIGetValidUserList(c.list, out.data()), 1);
        EXPECT_STREQ(out.c_str(), c.kept);
    }
    // A null list counts as an empty one: the result is 0 and the buffer is emptied. A null buffer
    // is an argument error.
    char out[8] = "x";
    EXPECT_EQ(SHAREIGetValidUserList(nullptr, out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(SHAREIGetValidUserList("alice", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ShareTest, ValidUserListFailsInsteadOfDroppingNamesItCannotCheck) {
    char out[32] = "before";
    std::filesystem::remove(sandbox.path("/etc/passwd"));
    // A directory in place of the file makes the lookup itself fail, which must be told apart from
    // a name that isn't listed. With "before" still in the buffer, a caller can't take a failed
    // check for an empty access list.
    std::filesystem::create_directory(sandbox.path("/etc/passwd"));
    EXPECT_EQ(SHAREIGetValidUserList("alice,bob", out), -1);
    EXPECT_STREQ(out, "before");

    // The directory has to go before the layout can put a regular file back under that name. With
    // the accounts restored, the next failure comes from the missing smb.conf alone.
    std::filesystem::remove(sandbox.path("/etc/passwd"));
    layShareAppliance(sandbox);
    std::filesystem::remove(sandbox.path("/usr/orva/etc/smb.conf"));
    EXPECT_EQ(SHAREIGetValidUserList("alice,bob", out), -1);
    EXPECT_STREQ(out, "before");
}

TEST_F(ShareTest, RemoveSameUsersKeepsEachNameOnce) {
    char list[] = "bob,alice,bob,,@staff,alice,Bob";
    EXPECT_EQ(RemoveSameUsers(list), 1);
    EXPECT_EQ(tokens(list), (std::set<std::string>{"alice", "bob", "Bob", "@staff"}));
    // The set can't show a repeat, so the length does: four names and three commas make 20
    // characters, and a second "bob" would make it 24.
    EXPECT_EQ(std::string(list).size(), std::string("alice,bob,Bob,@staff").size());

    char empty[] = "";
    EXPECT_EQ(RemoveSameUsers(empty), 0);
    EXPECT_EQ(RemoveSameUsers(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

// Callers have always had the names in the order of a string hash of them, set in the list's order.
TEST_F(ShareTest, RemoveSameUsersKeepsTheOrderOfAHashOfTheNames) {
    std::string list;
    std::vector<std::string> names;
    // Every second item repeats a name already in the list: i = 5 adds "user15,user6,". First
    // occurrences thus come in the order of names, which is the order in which the table below is
    // filled.
    for (int i = 0; i < 50; ++i) {
        names.push_back("user" + std::to_string(i * 3));
        list += names.back() + "," + names[static_cast<size_t>(i / 2)] + ",";
    }
    POLIBSZHASH hash = PshOLIBSzHashAlloc(1024);
    for (const std::string &name : names)
        ASSERT_GE(OLIBSzHashSetValue(&hash, name.c_str(), ""), 0);
    std::string expected;
    // Buckets are walked by index and unused ones, with a null key, are passed over. A table of
    // another size could put the same names in another order.
    for (int i = 0; i < hash->nBucket; ++i)
        if (hash->rgBucket[i].szKey != nullptr)
            expected += (expected.empty() ? "" : ",") + std::string(hash->rgBucket[i].szKey);
    OLIBSzHashFree(hash);

    // The list is rewritten in place, so the call gets a writable, terminated copy.
    std::vector<char> text(list.begin(), list.end());
    text.push_back('\0');
    EXPECT_EQ(RemoveSameUsers(text.data()), 1);
    EXPECT_EQ(std::string(text.data()), expected);
}

// Result 1 reports a user reached by two items, 0 none; the three lists are filled in both cases.
// Items are ordered without regard to case (adam, Bob, Zed, where byte order would put adam last),
// and a comma follows each.
TEST_F(ShareTest, RightListSortsItemsAndFindsUsersNamedTwice) {
    struct Case {
        const char *list;
        int result;
        const char *noAccess;
        const char *readWrite;
        const char *readOnly;
    } cases[] = {
        // alice is named and is a member of staff: named twice.
        {"alice - RW,@staff - RO,", 1, "", "alice,", "@staff,"},
        {"bob - NA,Carol - RO,alice - RW", 0, "bob,", "alice,", "Carol,"},
        {"Zed - RO,adam - RO,Bob - RO", 0, "", "", "adam,Bob,Zed,"},
        // Suffixes are case-sensitive; short items and others are ignored.
        {"x - rw,ab,alice - RW,carol - XX", 0, "", "alice,", ""},
        {"bob - RW,bob - RO", 1, "", "bob,", "bob,"},
        // Members of two groups: bob is in staff and in sales.
        {"@staff - NA,@sales - RW", 1, "@staff,", "@sales,", ""},
        // A group that cannot be read counts no members.
        {"@nogroup - RO,alice - RW", 0, "", "alice,", "@nogroup,"},
        {"", 0, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        std::string list = c.list;
        char *na = nullptr, *rw = nullptr, *ro = nullptr;
        EXPECT_EQ(ORVAShareParseRightList(list.data(), &na, &rw, &ro), c.result);
        // A right that nobody has still gives an allocated empty string, not null. The three
        // strings belong to the caller and are released with free.
        ASSERT_TRUE(na && rw && ro);
        EXPECT_STREQ(na, c.noAccess);
        EXPECT_STREQ(rw, c.readWrite);
        EXPECT_STREQ(ro, c.readOnly);
        std::free(na);
        std::free(rw);
        std::free(ro);
    }
    char *na = nullptr, *rw = nullptr, *ro = nullptr;
    EXPECT_EQ(ORVAShareParseRightList(nullptr, &na, &rw, &ro), -1);
    EXPECT_EQ(na, nullptr);
}

TEST_F(ShareTest, ModifySmbLikeConfSetsOneKeyOfAnExistingSection) {
    const std::string file = sandbox.path("/usr/orva/etc/smb.conf");
    EXPECT_EQ(ModifySmbLikeConf(file.c_str(), "music", "comment", "\"tunes\"", nullptr), 0);
    const std::string after = smbConf();
    EXPECT_NE(after.find("[music]\n"), std::string::npos);
    EXPECT_NE(after.find("\tcomment=\"tunes\"\n"), std::string::npos);
    // The text ahead of the section must come through byte for byte, so the setter may not
    // reformat its neighbours.
    EXPECT_EQ(after.substr(0, after.find("[music]")),
              std::string(kShareConf).substr(0, std::string(kShareConf).find("[music]")));
    EXPECT_EQ(smbConfComplaints(sandbox), "");

    // A missing section, a value that would end the line and missing arguments change nothing.
    EXPECT_EQ(ModifySmbLikeConf(file.c_str(), "nosuch", "comment", "x", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SUCH_SECTION);
    EXPECT_EQ(ModifySmbLikeConf(file.c_str(), "music", "comment", "a\n[global]", nullptr), -1);
    EXPECT_EQ(ModifySmbLikeConf(file.c_str(), "music", nullptr, "x", nullptr), -1);
    EXPECT_EQ(smbConf(), after);
}

TEST_F(ShareTest, IsDirTellsDirectoriesFromEverythingElse) {
    // The link's target is relative, so it resolves inside the sandbox. The call follows it and
    // reports 1, while a relative path or "/" itself is an error and not a plain 0.
    std::filesystem::create_symlink("public", sandbox.path("/volume1/link"));
    struct Case {
        const char *path;
        int result;
    } cases[] = {
        {"/volume1/public", 1}, {"/volume1/link", 1},   {"/volume1/public/file.txt", 0},
        {"/volume1/none", 0},   {"volume1/public", -1}, {"/", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ORVAIsDir(c.path), c.result);
    }
    EXPECT_EQ(ORVAIsDir(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

} // namespace
} // namespace orva::test
