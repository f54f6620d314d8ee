/*
 * Puts a known set of account files into a sandbox, has the host's pwck and grpck judge them after
 * library calls, and finishes a change left half done. A test lays the tree first, since the
 * checks read the files from the sandbox and keep no state of their own. The files have to agree
 * with one another, so an account added to one usually needs a line in the others. Complaints come
 * back as text, so a test can compare them with "" and print what went wrong.
 */
#include "accounts.h"

#include <gtest/gtest.h>

#include <orva/lock.h>

#include <algorithm>
#include <filesystem>
#include <sys/file.h>

#include "base/shell.h"
#include "lib/orvafile/change.h"

namespace orva::test {

namespace fs = std::filesystem;

void writeAccountTree(const Sandbox &sandbox) {
    // The ids 1024 to 1027 return in smbpasswd, and gid 100 is "users" in the group file. Two
    // names share uid 21, and bob's comment field is empty.
    sandbox.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                 "nobody:x:99:99:nobody:/:/sbin/nologin\n"
                                 "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                 "anonymous:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
                                 "admin:x:1024:100:System default user:/:/bin/csh\n"
                                 "guest:x:1025:100:Guest;, visitor:/:/bin/csh\n"
                                 "alice:x:1026:100:Alice:/:/bin/csh\n"
                                 "bob:x:1027:100::/:/bin/csh\n");
    // One line for each passwd name, in the same order; alice alone has an expiry day (20500) in
    // the eighth field.
    sandbox.write("/etc/shadow",
                  "root:*:10933:0:99999:7:::\n"
                  "nobody:*:10933:0:99999:7:::\n"
                  "ftp:*:10933:0:99999:7:::\n"
                  "anonymous:*:10933:0:99999:7:::\n"
                  "admin:$1$Ab3dEf9h$Zf8eQ0pYq9bKp0H8q9tQk/:20000:0:99999:7:::\n"
                  "guest:$1$Gu3stSlt$3n4lY3s9xgq2lVn1Yw5dH/:20000:0:99999:7:::\n"
                  "alice:$1$AliceSlt$N0cQ5vH2iYbq2f5x1lK7e0:20000:0:99999:7::20500:\n"
                  "bob:$1$BobSalt1$5y8Hq2mVb0e1L3pQw4Zr9.:20000:0:99999:7:::\n",
                  0600);
    sandbox.write(
        "/usr/orva/etc/private/smbpasswd",
        "admin:1024:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
        "LCT-5F000000:\n"
        "guest:1025:AAD3B435B51404EEAAD3B435B51404EE:31D6CFE0D16AE931B73C59D7E0C089C0:[U          ]:"
        "LCT-5F000000:\n"
        "alice:1026:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:"
        "LCT-5F000000:\n"
        "bob:1027:E52CAC67419A9A224A3B108F3FA6CB6D:8846F7EAEE8FB117AD06BDD830B7586C:[U          ]:"
        "LCT-5F000000:\n",
        0600);
    // The index line stands one above the highest gid in use: sales has 65537, so it says 65538.
    // Member lists are framed by "nobody", so "nobody,nobody" is an empty one.
    sandbox.write("/etc/group", "#$_@GID__INDEX@_$65538$\n"
                                "root:x:0:\n"
                                "wheel:x:0:root\n"
                                "nobody:x:99:\n"
                                "ftp:x:21:nobody,ftp,nobody\n"
                                "users:x:100:nobody,nobody\n"
                                "staff:x:65536:nobody,alice,bob,nobody\n"
                                "sales:x:65537:nobody,bob,nobody:3:Sales:1001\n");
    // The highest uid given out so far, which is bob's.
    sandbox.write("/etc/curUID.conf", "UID=1027\n");
    // "valid users" is the union of the write and read lists: alice and @staff from the one, bob
    // from the other.
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n"
                                            "\tworkgroup=WORKGROUP\n"
                                            "\tsecurity=user\n"
                                            "[public]\n"
                                            "\tpath=/volume1/public\n"
                                            "\tcomment=everyone\n"
                                            "\twrite list=nobody,alice,@staff,nobody\n"
                                            "\tread list=nobody,bob,nobody\n"
                                            "\tvalid users=nobody,alice,bob,@staff,nobody\n"
                                            "\tinvalid users=nobody,nobody\n");
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\n"
                                                 "guestsupport=\"yes\"\n"
                                                 "allowanonymous=\"no\"\n");
    sandbox.write("/etc/orvainfo.conf", "codepage=\"1252\"\n");
}

namespace {

// Gives "" on exit status 0, dropping whatever was printed; otherwise the command, its status and
// its output, with stderr merged in.
std::string run(const std::string &command) {
    ShellOutput out = captureShell(command + " 2>&1");
    if (out.succeeded()) return "";
    return command + " (status " + std::to_string(out.status) + "):\n" + out.output;
}

} // namespace

std::string accountFileComplaints(const Sandbox &sandbox) {
    std::string complaints = run("pwck -q -r -R " + shellQuote(sandbox.root()));

    // grpck gets a root of its own holding the files it reads, with only the lines it knows.
    const fs::path copy = sandbox.path("/tmp/grpck-root");
    // A copy left by an interrupted check would make copy_file below throw, as it does not
    // overwrite.
    fs::remove_all(copy);
    fs::create_directories(copy / "etc");
    // grpck looks group members up in passwd, so without it the member names would be reported as
    // unknown.
    for (const char *name : {"passwd", "shadow"})
        fs::copy_file(sandbox.path(std::string("/etc/") + name), copy / "etc" / name);
    std::string kept;
    for (const std::string &line : splitLines(sandbox.read("/etc/group"))) {
        if (line.rfind("#$_@GID__INDEX@_$", 0) == 0) continue;
        // A plain group line has exactly three colons; the sales line has six and is dropped,
        // staff is kept.
        if (std::count(line.begin(), line.end(), ':') > 3) continue;
        kept += line + "\n";
    }
    sandbox.write("/tmp/grpck-root/etc/group", kept);
    complaints += run("grpck -r -R " + shellQuote(copy.string()));
    // Leaves no trace of the check in the sandbox, where a later look at its files would find it.
    fs::remove_all(copy);
    return complaints;
}

void completePendingChange(const Sandbox &sandbox, unsigned locks) {
    if (!sandbox.exists(change::kRecordDir) || sandbox.list(change::kRecordDir).empty()) return;
    // LOCK_NB makes a lock still held elsewhere fail the test instead of hanging it. A failed
    // ASSERT returns from this function only, so the caller runs on.
    ASSERT_EQ(ErrOLIBFileLock(locks | LOCK_EX | LOCK_NB, 0), 0);
    ASSERT_EQ(OLIBErrOLIBFileUnlock(locks), 0);
}

} // namespace orva::test
