// The rewriters of a user change: the fixed temporary files and their commit, users' lines dropped
// from the password files, and user lists edited in "/etc/group" and smb.conf. Golden files: the
// file before, the call, the file after.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/user.h>

#include <string>
#include <unistd.h>

#include "account_support.h"
#include "accounts.h"
#include "base/fileio.h"
#include "base/status.h"
#include "sandbox.h"
#include "sdk/orvaaccount/rewriters.h"

namespace orva {
namespace {

using account::AccountFile;
using account::OwnedHash;
using account::TempFiles;
using test::fillIndex;

class AccountRewriterTest : public test::SandboxTest {
  protected:
    void SetUp() override { test::writeAccountTree(sandbox); }
};

// SDKIModUserInList works on strings alone, so this test uses no sandbox. The index decides what
// happens to a matching element: rename carries its new name, remove drops it.
TEST(UserListEdit, ReplacesOrRemovesEveryNamedElementAndNeverLeavesAnEmptyList) {
    OwnedHash rename, remove;
    // The key is spelled Jürgen here and JÜRGEN in the list below, so case folding has to cover
    // letters outside ASCII too.
    fillIndex(rename, {{"bob", "carol"}, {"Jürgen", "juergen"}});
    fillIndex(remove, {{"BOB", ""}, {"nobody", ""}});
    struct Case {
        const OwnedHash *index;
        const char *list;
        int result;
        const char *edited; // the new list when the result is 1
    };
    // Elements are compared whole, after a split at the commas. With remove, "@staff,bob,nobody"
    // loses two elements and becomes "@staff", while "nobody,bob,nobody" would lose all three, so
    // the result is 0 and the old list stands. With rename, "a,,bob," splits into a, an empty
    // element, bob and another empty one, and is rebuilt as "a,carol".
    const Case cases[] = {
        {&rename, "nobody,bob,@staff,nobody", 1, "nobody,carol,@staff,nobody"},
        {&rename, "nobody,BOB,nobody", 1, "nobody,carol,nobody"}, // names match case-lessly
        {&rename, "bob,nobody", 1, "carol,nobody"},               // the first element too
        {&rename, "bob", 1, "carol"},
        {&rename, "nobody,JÜRGEN,nobody", 1, "nobody,juergen,nobody"},
        {&rename, "nobody,@bob,bobby,nobody", 0, nullptr}, // a group, a longer name
        {&rename, "a,,bob,", 1, "a,carol"},                // empty elements go with the edit
        {&remove, "@staff,bob,nobody", 1, "@staff"},
        {&remove, "alice,bob", 1, "alice"},         // no trailing ','
        {&remove, "nobody,bob,nobody", 0, nullptr}, // nothing would be left: kept as it was
        {&remove, "", 0, nullptr},
        {&rename, "nobody,alice,nobody", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.list);
        // The marker shows that a result of 0 leaves the output string as the caller passed it, so
        // a caller must look at the result before using the string.
        std::string edited = "untouched";
        EXPECT_EQ(test::flagOrFail(account::SDKIModUserInList(c.index->get(), c.list, edited)), c.result);
        EXPECT_EQ(edited, c.result == 1 ? c.edited : "untouched");
    }
    std::string edited;
    // A null index is a failure with an error code, not an index that happens to match nobody: -1
    // here, where an unmatched list gives 0.
    EXPECT_EQ(test::flagOrFail(account::SDKIModUserInList(nullptr, "a,b", edited)), -1);
    EXPECT_EQ(OLIBErrGet(), err::BadArgument);
}

// The rewriter puts its result into a temporary file held by files; smb.conf itself changes when
// SDKIRenameTmpFiles commits the set. The second pass therefore works on what the first one
// committed.
TEST_F(AccountRewriterTest, SmbConfListsChangeInEveryListKeyAndNowhereElse) {
    // Lines that try the limits of the match: comment= holds the name but is no user list, the
    // "write list" line without a leading tab is left alone, "read list" ends in CR LF, "invalid
    // users" has no value, and the last line has no newline. What surrounds an edited list has to
    // come out byte for byte.
    sandbox.write("/usr/orva/etc/smb.conf", "[public]\n"
                                            "\tcomment=bob,bob\n"
                                            "\twrite list=nobody,bob,@staff,nobody\n"
                                            "\tread list=bob,nobody\r\n"
                                            "\tvalid users=bob\n"
                                            "\tinvalid users=\n"
                                            "write list=nobody,bob,nobody\n"
                                            "[bobs]\n"
                                            "\tvalid users=nobody,alice,BOB,nobody");
    OwnedHash rename;
    fillIndex(rename, {{"bob", "carol"}});
    TempFiles files;
    ASSERT_EQ(test::flagOrFail(account::SDKIModifySmbConf(rename.get(), files)), 1);
    ASSERT_TRUE(account::SDKIRenameTmpFiles(files).ok());
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), "[public]\n"
                                                      "\tcomment=bob,bob\n"
                                                      "\twrite list=nobody,carol,@staff,nobody\n"
                                                      "\tread list=carol,nobody\r\n"
                                                      "\tvalid users=carol\n"
                                                      "\tinvalid users=\n"
                                                      "write list=nobody,bob,nobody\n"
                                                      "[bobs]\n"
                                                      "\tvalid users=nobody,alice,carol,nobody");

    // Deleting carol leaves no list empty: "valid users" without a name would admit everyone.
    OwnedHash remove;
    fillIndex(remove, {{"carol", ""}});
    TempFiles again;
    ASSERT_EQ(test::flagOrFail(account::SDKIModifySmbConf(remove.get(), again)), 1);
    ASSERT_TRUE(account::SDKIRenameTmpFiles(again).ok());
    // "read list=carol,nobody" shrinks to nobody, but "valid users=carol" would end up empty and
    // keeps the deleted name. The pass still returns 1, because other lists changed.
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), "[public]\n"
                                                      "\tcomment=bob,bob\n"
                                                      "\twrite list=nobody,@staff,nobody\n"
                                                      "\tread list=nobody\r\n"
                                                      "\tvalid users=carol\n"
                                                      "\tinvalid users=\n"
                                                      "write list=nobody,bob,nobody\n"
                                                      "[bobs]\n"
                                                      "\tvalid users=nobody,alice,nobody");
}

TEST_F(AccountRewriterTest, GroupMemberFieldsChangeAndWindowsTailsStay) {
    // The member list is the fourth field. bob also stands where a plain text replace would go
    // wrong: as the name of group 70, inside the group name bobs, and in the tail ":1:bob:1002".
    // The last line thus becomes "bobs:x:65538:carol,nobody:1:bob:1002", still without a final
    // newline.
    sandbox.write("/etc/group", "#$_@GID__INDEX@_$65538$\n"
                                "root:x:0:\n"
                                "bob:x:70:\n"
                                "solo:x:71:bob\n"
                                "staff:x:65536:nobody,alice,bob,nobody\n"
                                "sales:x:65537:nobody,bob,nobody:3:Sales:1001\n"
                                "bobs:x:65538:bob,nobody:1:bob:1002");
    OwnedHash rename;
    fillIndex(rename, {{"BOB", "carol"}});
    TempFiles files;
    ASSERT_EQ(test::flagOrFail(account::SDKIModifyGroup(rename.get(), files)), 1);
    ASSERT_TRUE(account::SDKIRenameTmpFiles(files).ok());
    EXPECT_EQ(sandbox.read("/etc/group"), "#$_@GID__INDEX@_$65538$\n"
                                          "root:x:0:\n"
                                          "bob:x:70:\n"
                                          "solo:x:71:carol\n"
                                          "staff:x:65536:nobody,alice,carol,nobody\n"
                                          "sales:x:65537:nobody,carol,nobody:3:Sales:1001\n"
                                          "bobs:x:65538:carol,nobody:1:bob:1002");
}

TEST_F(AccountRewriterTest, APassThatChangesNothingLeavesNoTemporaryFile) {
    const std::string group = sandbox.read("/etc/group");
    const std::string smb = sandbox.read("/usr/orva/etc/smb.conf");
    OwnedHash rename;
    fillIndex(rename, {{"dave", "erin"}});
    TempFiles files;
    EXPECT_EQ(test::flagOrFail(account::SDKIModifyGroup(rename.get(), files)), 0);
    EXPECT_EQ(test::flagOrFail(account::SDKIModifySmbConf(rename.get(), files)), 0);
    // files is still alive here, so the missing temporaries are the doing of the rewriters
    // themselves, not of the end of the set.
    EXPECT_FALSE(sandbox.exists("/etc/group.tmp"));
    EXPECT_FALSE(sandbox.exists("/usr/orva/etc/smb.conf.tmp"));
    // Committing a set with nothing in it succeeds, so a caller need not ask first whether any
    // pass changed something.
    EXPECT_TRUE(account::SDKIRenameTmpFiles(files).ok());
    EXPECT_EQ(sandbox.read("/etc/group"), group);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), smb);
}

TEST_F(AccountRewriterTest, DroppingAUsersLinesFromEveryFileLeavesFilesTheCheckersAccept) {
    const std::string passwd = sandbox.read("/etc/passwd");
    OwnedHash remove;
    fillIndex(remove, {{"Bob", ""}});
    {
        // Nobody named: the copy is the file, byte for byte, and waits for the caller.
        OwnedHash nobody;
        fillIndex(nobody, {{"dave", ""}});
        TempFiles files;
        // Unlike SDKIModifyGroup and SDKIModifySmbConf, which leave no temporary when they return
        // 0, SDKIDelPasswd keeps its copy in /etc/passwd.tmp even when no line was dropped. The
        // result tells whether a line went, not whether a file is waiting.
        EXPECT_EQ(test::flagOrFail(account::SDKIDelPasswd(nobody.get(), files)), 0);
        EXPECT_EQ(sandbox.read("/etc/passwd.tmp"), passwd);
    }
    // The set went out of scope without a commit, and that took its temporary away. Were it still
    // there, the next SDKIDelPasswd below would find the name taken and fail with OpenFailed.
    EXPECT_FALSE(sandbox.exists("/etc/passwd.tmp"));

    // The added lines are a blank one and a commented record of bob. The name after "# " must not
    // be taken for a record's user field, or the comment would vanish with bob's line.
    sandbox.write("/etc/passwd", passwd + "\n# bob:x:1027:100::/:/bin/csh\n");
    TempFiles files;
    EXPECT_EQ(test::flagOrFail(account::SDKIModifySmbConf(remove.get(), files)), 1);
    EXPECT_EQ(test::flagOrFail(account::SDKIDelSmbpasswd(remove.get(), files)), 1);
    EXPECT_EQ(test::flagOrFail(account::SDKIModifyGroup(remove.get(), files)), 1);
    EXPECT_EQ(test::flagOrFail(account::SDKIDelShadow(remove.get(), files)), 1);
    EXPECT_EQ(test::flagOrFail(account::SDKIDelPasswd(remove.get(), files)), 1);
    // Nothing is touched before the commit.
    EXPECT_EQ(sandbox.read("/etc/passwd"), passwd + "\n# bob:x:1027:100::/:/bin/csh\n");
    ASSERT_TRUE(account::SDKIRenameTmpFiles(files).ok());

    // Blank and comment lines stay; pwck does not take them, so they go again for its look.
    EXPECT_EQ(sandbox.read("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\n"
                                           "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                                           "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                           "admin:x:1024:100:System default user:/:/bin/csh\n"
                                           "guest:x:1025:100:Guest;, visitor:/:/bin/csh\n"
                                           "alice:x:1026:100:Alice:/:/bin/csh\n"
                                           "\n# bob:x:1027:100::/:/bin/csh\n");
    EXPECT_EQ(sandbox.read("/etc/shadow").find("bob:"), std::string::npos);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/private/smbpasswd").find("bob:"), std::string::npos);
    // A rename puts a new file in place of the old one, so the new files have to carry 0600
    // themselves; a wider mode would open the password hashes to other users.
    EXPECT_EQ(test::modeOf(sandbox.path("/etc/shadow")), 0600u);
    EXPECT_EQ(test::modeOf(sandbox.path("/usr/orva/etc/private/smbpasswd")), 0600u);
    // nobody is not in the index, so its elements stay at both ends of a list. In the users line
    // nothing but "nobody,nobody" remains, and that still counts as a list with members.
    EXPECT_EQ(sandbox.read("/etc/group"), "#$_@GID__INDEX@_$65538$\n"
                                          "root:x:0:\n"
                                          "wheel:x:0:root\n"
                                          "nobody:x:99:\n"
                                          "ftp:x:21:nobody,ftp,nobody\n"
                                          "users:x:100:nobody,nobody\n"
                                          "staff:x:65536:nobody,alice,nobody\n"
                                          "sales:x:65537:nobody,nobody:3:Sales:1001\n");
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), "[global]\n"
                                                      "\tworkgroup=WORKGROUP\n"
                                                      "\tsecurity=user\n"
                                                      "[public]\n"
                                                      "\tpath=/volume1/public\n"
                                                      "\tcomment=everyone\n"
                                                      "\twrite list=nobody,alice,@staff,nobody\n"
                                                      "\tread list=nobody,nobody\n"
                                                      "\tvalid users=nobody,alice,@staff,nobody\n"
                                                      "\tinvalid users=nobody,nobody\n");
    // The cut falls at the newline right before "#", which is the blank line itself, so alice's
    // record keeps its own line end and the file is made of plain records again.
    sandbox.write("/etc/passwd",
                  sandbox.read("/etc/passwd").substr(0, sandbox.read("/etc/passwd").find("\n#")));
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
}

TEST_F(AccountRewriterTest, LeftoverTemporariesAreRemovedAndNeverCommitted) {
    // What a change that died left behind, a planted link among it.
    sandbox.write("/etc/group.tmp", "stale:x:1:\n");
    sandbox.write("/victim", "precious\n");
    // passwd.tmp points at /victim; a rewriter that opened the name and followed the link would
    // overwrite that file, whose text is checked at the end.
    ASSERT_EQ(::symlink(sandbox.path("/victim").c_str(), sandbox.path("/etc/passwd.tmp").c_str()), 0);
    const std::string group = sandbox.read("/etc/group");

    OwnedHash remove;
    fillIndex(remove, {{"bob", ""}});
    {
        // Taken names cannot be opened, so no rewriter writes through them ...
        TempFiles files;
        // The failure concerns passwd alone: the same set goes on to take shadow's temporary, and
        // its commit succeeds.
        EXPECT_EQ(test::flagOrFail(account::SDKIDelPasswd(remove.get(), files)), -1);
        EXPECT_EQ(OLIBErrGet(), err::OpenFailed);
        // ... and a commit renames only what this set wrote.
        EXPECT_EQ(test::flagOrFail(account::SDKIDelShadow(remove.get(), files)), 1);
        ASSERT_TRUE(account::SDKIRenameTmpFiles(files).ok());
        EXPECT_EQ(sandbox.read("/etc/group"), group);
        EXPECT_EQ(sandbox.read("/etc/group.tmp"), "stale:x:1:\n");
    }
    // This call takes no set. It goes by the fixed names, which is how it reaches files that no
    // living TempFiles knows of.
    EXPECT_TRUE(account::SDKIRemoveTmpFiles().ok());
    for (AccountFile file : {AccountFile::SmbConf, AccountFile::Smbpasswd, AccountFile::Group,
                             AccountFile::Shadow, AccountFile::Passwd})
        EXPECT_FALSE(sandbox.exists(account::accountTempPath(file))) << account::accountTempPath(file);
    EXPECT_EQ(sandbox.read("/victim"), "precious\n");
    EXPECT_EQ(sandbox.read("/etc/group"), group);
}

TEST_F(AccountRewriterTest, AReadErrorOrAFailedStepLeavesTheFileAndNoTemporary) {
    const std::string passwd = sandbox.read("/etc/passwd");
    OwnedHash remove;
    fillIndex(remove, {{"bob", ""}});
    // nth picks the call that fails: with Read and 3, two reads succeed first, so the error
    // arrives in the middle of the work. A failed Sync or Close is reported as WriteFailed, since
    // the data may not have reached the disk.
    const struct {
        io::Op op;
        int nth;
        int code;
    } faults[] = {{io::Op::Read, 3, err::ReadFailed},
                  {io::Op::Open, 1, err::OpenFailed},
                  {io::Op::Write, 2, err::WriteFailed},
                  {io::Op::Sync, 1, err::WriteFailed},
                  {io::Op::Close, 1, err::WriteFailed}};
    for (const auto &fault : faults) {
        SCOPED_TRACE(static_cast<int>(fault.op));
        TempFiles files;
        io::failNth(fault.op, fault.nth);
        EXPECT_EQ(test::flagOrFail(account::SDKIDelPasswd(remove.get(), files)), -1);
        EXPECT_EQ(OLIBErrGet(), fault.code);
        // A fault still pending would mean that the rewriter did not get to that operation and
        // that the -1 came from something else.
        EXPECT_FALSE(io::faultPending());
        // The set is still in scope, so the failing rewriter has removed its own temporary before
        // returning.
        EXPECT_FALSE(sandbox.exists("/etc/passwd.tmp"));
        EXPECT_EQ(sandbox.read("/etc/passwd"), passwd);
    }
    // A rename that fails half-way (the record's own rename comes first) keeps what was committed
    // before it, and the change stays recorded: the next holder of the account locks completes it.
    const std::string shadow = sandbox.read("/etc/shadow");
    {
        TempFiles files;
        ASSERT_EQ(test::flagOrFail(account::SDKIDelSmbpasswd(remove.get(), files)), 1);
        ASSERT_EQ(test::flagOrFail(account::SDKIDelShadow(remove.get(), files)), 1);
        ASSERT_EQ(test::flagOrFail(account::SDKIDelPasswd(remove.get(), files)), 1);
        // Rename 1 is the record, 2 puts smbpasswd in place and 3 fails, so shadow and passwd are
        // still the old files when the call returns -1.
        io::failNth(io::Op::Rename, 3);
        EXPECT_EQ(zeroOrFail(account::SDKIRenameTmpFiles(files)), -1);
        EXPECT_EQ(OLIBErrGet(), err::RenameFailed);
    }
    EXPECT_EQ(sandbox.read("/usr/orva/etc/private/smbpasswd").find("bob:"), std::string::npos);
    EXPECT_EQ(sandbox.read("/etc/shadow"), shadow);
    EXPECT_EQ(sandbox.read("/etc/passwd"), passwd);
    // Between the failed commit and the checks below the test does no more than take and release
    // the locks, so the missing renames happen there. Until then the files disagree: bob is gone
    // from smbpasswd but still has his lines in shadow and passwd.
    ASSERT_EQ(ErrOLIBFileLock(0x76, 0), 0);
    ASSERT_EQ(OLIBErrOLIBFileUnlock(0x70), 0);
    EXPECT_EQ(sandbox.read("/etc/shadow").find("bob:"), std::string::npos);
    EXPECT_EQ(sandbox.read("/etc/passwd").find("bob:"), std::string::npos);
}

} // namespace
} // namespace orva
