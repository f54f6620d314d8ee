// Restoring shared folders from a backup server: the listing reader (names the server sends are
// decoded and checked before they become shares), the shares to restore recorded in the progress
// file, and their data copied back by the real rsync client from Debian's rsync daemon on loopback.
#include <gtest/gtest.h>

#include <orva/check.h>
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/lock.h>
#include <orva/netbkp.h>
#include <orva/share.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/sysbackup.h>
#include <orva/unicode.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"
#include "rsync_daemon_support.h"
#include "sandbox.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvanetbkp/status.h"
#include "services.h"
#include "share_support.h"
#include "smtp_peer.h"

namespace orva::test {
namespace {

// Set before calls that should fail, so that the code read afterwards is known to come from them
// and not from an earlier call.
constexpr int kSentinelCode = 0x7700;

using ListOwner = std::unique_ptr<OLIBSZLIST, decltype(&OLIBSzListFree)>;
using HashOwner = std::unique_ptr<OLIBSZHASH, decltype(&OLIBSzHashFree)>;

std::vector<std::string> itemsOf(POLIBSZLIST list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->nItem; ++i)
        items.emplace_back(list->pszItem[i]);
    return items;
}

// Buckets without a key are unused and skipped. The ordered map makes the result independent of
// where the hash put its entries.
std::map<std::string, std::string> pairsOf(POLIBSZHASH hash) {
    std::map<std::string, std::string> pairs;
    for (int i = 0; i < hash->nBucket; ++i)
        if (hash->rgBucket[i].szKey != nullptr) pairs[hash->rgBucket[i].szKey] = hash->rgBucket[i].szValue;
    return pairs;
}

// Builds one line as rsync's --list-only prints a folder: mode, size with thousands commas, date,
// time and name. The leading "d" is what makes it a folder; the file and link lines in the listing
// below differ there.
std::string dirLine(const std::string &name) {
    return "drwxr-xr-x          4,096 2024/05/01 03:00:00 " + name + "\n";
}

TEST_F(SandboxTest, ListingKeepsOnlyFoldersThatCanBeShares) {
    const std::string longEscaped = "a\\101" + std::string(489, 'b'); // 494 bytes with a backslash
    const std::string longPlain = std::string(200, 'c');
    // Names are decoded first and checked after. "M\303\274sik" becomes the UTF-8 bytes of "Müsik"
    // and is kept, while "a\057b" becomes "a/b" and "\056\056" becomes "..", which a check on the
    // raw text would let through. Blanks before the mode do not spoil a line, but a missing time
    // does.
    sandbox.write("/tmp/listing",
                  dirLine(".") + dirLine("..") + dirLine("@eaDir") + dirLine("music") +
                      "-rw-r--r--             12 2024/05/01 03:00:00 configbackup.qbk\n" +
                      "lrwxrwxrwx              4 2024/05/01 03:00:00 link -> music\n" +
                      dirLine("M\\303\\274sik") + dirLine("two words") + "  " + dirLine("trimmed") +
                      "drwxr-xr-x no time here\n" + dirLine("a\\057b") + // "a/b"
                      dirLine("c\\072d") +                               // "c:d"
                      dirLine("nul\\000") +                              // a NUL
                      dirLine("\\056\\056") +                            // ".."
                      dirLine("back\\slash") +                           // no escape: kept, then refused
                      dirLine("bad\\777") +                              // not a byte
                      dirLine("x\\#303") + // Debian rsync's form is not the appliance's
                      dirLine("semi;colon") + dirLine(longEscaped) + dirLine(longPlain) + dirLine(" "));
    ListOwner list(PslOLIBSzListAlloc(1024), &OLIBSzListFree);
    // The reader takes the address of the list pointer and may change it, so the owner lets go
    // before the call and takes back whatever pointer comes out. Keeping ownership meanwhile could
    // free a stale list.
    POLIBSZLIST raw = list.release();
    ASSERT_EQ(ORVANetBkpParseListFile("/tmp/listing", &raw), 0);
    list.reset(raw);
    // A share name has at most 32 characters: the long names are refused by that check.
    EXPECT_EQ(itemsOf(list.get()),
              (std::vector<std::string>{"music", "M\xC3\xBCsik", "two words", "trimmed"}));
    const std::string syslog = sandbox.read("/.platform/syslog");
    EXPECT_NE(syslog.find("format error!!"), std::string::npos);
    // The log shows the name as the server sent it, still escaped, so a decoded control byte or
    // slash does not get into the line.
    EXPECT_NE(syslog.find("skipped: [a\\057b]"), std::string::npos) << syslog;

    OLIBErrSet(kSentinelCode);
    // raw still points at the list that its owner took back, so these failing calls are given a
    // valid pointer and can only fail for the missing file or the null argument.
    EXPECT_EQ(ORVANetBkpParseListFile("/tmp/none", &raw), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0900);
    EXPECT_EQ(ORVANetBkpParseListFile(nullptr, &raw), -1);
    EXPECT_EQ(ORVANetBkpParseListFile("/tmp/listing", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

// The share appliance (shares public, Photo and music) with event logs, the service stand-ins the
// reload after a restore drives, and a backup server holding the folder "nas1".
class RestoreTest : public ShareTest {
  protected:
    // The base fixture makes the share appliance first and the rest is laid over it. On the
    // server, MUSIC and public meet local shares that differ from them in case or not at all,
    // NewShare is new, configbackup.qbk is a plain file and not a folder, and "other" belongs to
    // another appliance and must never turn up. The two strings are the texts that the failure
    // events quote.
    void SetUp() override {
        ShareTest::SetUp();
        services = std::make_unique<ServiceFakes>(sandbox);
        sandbox.mkdir("/tmp/lock");
        sandbox.mkdir("/var/run");
        sandbox.write("/etc/orvainfo.conf", "codepage=\"1252\"\n");
        sandbox.write("/etc/orvalog.conf", "netbkplogfile\t=\t\"/var/log/orvanetbkp.log\"\n"
                                           "netbkplogfilesize_MAX\t=\t\"65536\"\n"
                                           "manlogfile\t=\t\"/var/log/orvaman1.log\"\n"
                                           "manlogfilesize_MAX\t=\t\"65536\"\n");
        sandbox.write("/usr/orva/orvaman/texts/enu/strings", "netbkp_e_vanished=\"Files vanished\"\n"
                                                             "usbbkp_err_cancel=\"Cancelled\"\n");
        sandbox.write("/server/NetBackup/nas1/NewShare/b.txt", "b of the server\n");
        sandbox.write("/server/NetBackup/nas1/NewShare/sub/c.txt", "c\n");
        sandbox.write("/server/NetBackup/nas1/MUSIC/m.txt", "music of the server\n");
        sandbox.write("/server/NetBackup/nas1/public/p.txt", "public of the server\n");
        sandbox.write("/server/NetBackup/nas1/configbackup.qbk", "not a folder");
        sandbox.write("/server/NetBackup/other/Else/e.txt", "another appliance's\n");
    }
    void TearDown() override {
        // Locks still open in this process are closed before the base fixture takes its part down,
        // so none is carried into the next test.
        OLIBFileLockCloseAll();
        ShareTest::TearDown();
    }

    // Upper-cased name -> name on the server, as GetRestoreShare leaves it.
    std::map<std::string, std::string> restoreShares(int overwrite, int *result) const {
        // The hash is lent in the same way as the lists: released, passed by address, then owned
        // again through whatever pointer came back, whether the call succeeded or not.
        HashOwner hash(PshOLIBSzHashAlloc(1024), &OLIBSzHashFree);
        POLIBSZHASH raw = hash.release();
        *result = ORVANetBkpGetRestoreShare("127.0.0.1", "nas1", &raw, overwrite);
        hash.reset(raw);
        return pairsOf(hash.get());
    }

    std::vector<std::array<std::string, 4>> events(const char *log, unsigned id) const {
        std::vector<std::array<std::string, 4>> out;
        // A log that was never written counts as no events, so a test can expect an empty answer
        // without making the file.
        if (!sandbox.exists(log)) return out;
        // The four bytes from offset 12 of a record hold its event number, by which records are
        // picked. The four arguments come back in the order of the records, and unused ones show
        // as a single blank in the expectations.
        for (const std::string &raw : readRing(sandbox.read(log)).records)
            if (get32(raw, 12) == id) out.push_back(argsOf(raw));
        return out;
    }

    // Declared in the derived class, so it is destroyed before the inherited sandbox it was built
    // on.
    std::unique_ptr<ServiceFakes> services;
};

TEST_F(RestoreTest, SharesToRestoreAreRecordedInTheProgressFile) {
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret", hash, sizeof hash), 0);
    // The hash itself serves as the rsync password: it goes into the client's password file here
    // and is what the daemon asks for below.
    ASSERT_EQ(ORVANetBkpGenPassfile(hash, SZF_NETBKP_RESTORE_PASS), 0);
    RsyncDaemon daemon(sandbox, "/server/NetBackup");
    daemon.requirePassword(hash);
    daemon.serve([&] {
        struct Case {
            int overwrite;
            std::map<std::string, std::string> shares;
            // Filled only for the case with a single share. With three, the order of the lines in
            // the file is not pinned: the section stays empty and each line is looked for by
            // itself.
            std::string section;
        };
        const std::vector<Case> cases = {
            // "MUSIC" and "public" are this appliance's shares music and public in another case.
            {0, {{"NEWSHARE", "NewShare"}}, "\n[share_list]\n\tNEWSHARE=NewShare\n"},
            {1, {{"NEWSHARE", "NewShare"}, {"MUSIC", "MUSIC"}, {"PUBLIC", "public"}}, ""},
        };
        for (const Case &c : cases) {
            // The progress file must exist and be without a share list before the call. Writing it
            // empty each time gives both cases the same start.
            sandbox.write(SZF_NETBKP_DO_RECOVER, "");
            // A value that the call does not return, so the check below cannot pass on a result
            // that was never set.
            int result = -2;
            EXPECT_EQ(restoreShares(c.overwrite, &result), c.shares) << c.overwrite;
            EXPECT_EQ(result, 0);
            const std::string progress = sandbox.read(SZF_NETBKP_DO_RECOVER);
            if (!c.section.empty()) {
                EXPECT_EQ(progress, c.section);
            }
            for (const auto &[upper, name] : c.shares)
                EXPECT_NE(progress.find("\t" + upper + "=" + name + "\n"), std::string::npos) << progress;
            EXPECT_FALSE(sandbox.exists("/tmp/netbkphost.list"));
        }
        // The section is added once: a progress file that has it, or none, is refused.
        int result = 0;
        OLIBErrSet(kSentinelCode);
        // The file still holds the section from the last case, so this call is refused without any
        // further arranging. The next one is refused because the file is gone.
        restoreShares(0, &result);
        EXPECT_EQ(result, -1);
        ::unlink(sandbox.path(SZF_NETBKP_DO_RECOVER).c_str());
        restoreShares(0, &result);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(OLIBErrGet(), 0x0900);

        // A wrong password lists nothing.
        sandbox.write(SZF_NETBKP_DO_RECOVER, "");
        ASSERT_EQ(ORVANetBkpGenPassfile("wrong", SZF_NETBKP_RESTORE_PASS), 0);
        ListOwner list(PslOLIBSzListAlloc(1024), &OLIBSzListFree);
        POLIBSZLIST raw = list.release();
        // A refused login still answers 0 with an empty list. The failure shows only in the system
        // log, so a caller cannot tell it from an empty folder by the result.
        EXPECT_EQ(ORVANetBkpListDir("127.0.0.1", "NetBackup/nas1", &raw), 0);
        list.reset(raw);
        EXPECT_EQ(list->nItem, 0);
        EXPECT_NE(sandbox.read("/.platform/syslog").find("list backup host dir(s) failed!!"),
                  std::string::npos);
    });
}

TEST_F(RestoreTest, DataIsCopiedBackIntoVolume1TwiceInARow) {
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret", hash, sizeof hash), 0);
    RsyncDaemon daemon(sandbox, "/server/NetBackup");
    daemon.requirePassword(hash);
    daemon.serve([&] {
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(ORVANetBkpGenPassfile(hash, SZF_NETBKP_RESTORE_PASS), 0);
            // Emptied in each round because the share list may be added only once: left as it was,
            // the second round's call to fetch the shares would be refused.
            sandbox.write(SZF_NETBKP_DO_RECOVER, "");
            HashOwner shares(PshOLIBSzHashAlloc(1024), &OLIBSzHashFree);
            POLIBSZHASH raw = shares.release();
            const int listed = ORVANetBkpGetRestoreShare("127.0.0.1", "nas1", &raw, 1);
            shares.reset(raw);
            ASSERT_EQ(listed, 0) << round;
            // public exists; NewShare and MUSIC are made ("MUSIC" clashes with music: refused).
            EXPECT_EQ(ORVANetBkpRestoreData("127.0.0.1", "nas1", shares.get()), -1) << round;
            EXPECT_EQ(readTree(sandbox, "/volume1/NewShare"),
                      (Tree{{"b.txt", "b of the server\n"}, {"sub", "/"}, {"sub/c.txt", "c\n"}}));
            EXPECT_EQ(sandbox.read("/volume1/public/p.txt"), "public of the server\n");
            // The file that public held before the restore is still there beside the copied one.
            // The copy adds and overwrites but does not delete what the server lacks.
            EXPECT_EQ(sandbox.read("/volume1/public/file.txt"), "data of /volume1/public\n");
            EXPECT_FALSE(sandbox.exists("/volume1/MUSIC"));
            EXPECT_NE(smbConf().find("[NewShare]"), std::string::npos);
            EXPECT_NE(sandbox.read(SZF_NETBKP_DO_RECOVER).find("share=\"public\""), std::string::npos);
        }
        // One event for two rounds: the share NewShare is made in the first and already found in
        // the second.
        EXPECT_EQ(events("/var/log/orvaman1.log", 0x11800D01),
                  (std::vector<std::array<std::string, 4>>{{"NewShare", " ", " ", " "}}));
        // The refusal of MUSIC leaves nothing behind, so it happens again in the second round and
        // is logged again.
        EXPECT_EQ(
            events("/var/log/orvanetbkp.log", 0x11800D07),
            (std::vector<std::array<std::string, 4>>{{"MUSIC", " ", " ", " "}, {"MUSIC", " ", " ", " "}}));
    });
}

TEST_F(RestoreTest, AFailedCopyIsLoggedAndTheNextShareFollows) {
    // The appliance's rsync: vanished files for "public", killed for "Photo", fine otherwise.
    sandbox.install(
        FakeTool("rsync").runs("case \"$*\" in *nas1/public*) exit 24;; *nas1/Photo*) kill -9 $$;; "
                               "esac; exit 0"));
    ASSERT_EQ(ORVANetBkpGenPassfile("x", SZF_NETBKP_RESTORE_PASS), 0);
    sandbox.write(SZF_NETBKP_DO_RECOVER, "");
    HashOwner shares(PshOLIBSzHashAlloc(1024), &OLIBSzHashFree);
    POLIBSZHASH raw = shares.release();
    // Added neither in sorted order nor with valid names only. The last two must be stopped by the
    // name check before rsync is run, as the expected command lines below hold just three copies.
    for (const char *name : {"public", "Photo", "music", "a;b", "../x"}) {
        char upper[64];
        ASSERT_GT(OLIBUnicodeUTF8StrUpper(name, upper, sizeof upper), -1);
        // Takes the address of the pointer since the hash may move when it grows. The owner gets
        // it only after the last entry.
        ASSERT_GE(OLIBSzHashSetValue(&raw, upper, name), 0);
    }
    shares.reset(raw);
    OLIBErrSet(kSentinelCode);
    EXPECT_EQ(ORVANetBkpRestoreData("127.0.0.1", "nas1", shares.get()), -1);
    std::vector<std::string> copies;
    // The fakes share one record of calls, and the reload of the services after the restore adds
    // its own. Only the rsync lines are kept.
    for (const std::string &call : sandbox.toolCalls())
        if (call.starts_with("rsync ")) copies.push_back(call);
    const std::string pass = sandbox.path(SZF_NETBKP_RESTORE_PASS);
    const std::string target = sandbox.path("/volume1") + "/";
    std::vector<std::string> expected;
    // The copies run in the order of the upper-cased names, MUSIC, PHOTO, PUBLIC, and not in the
    // order of insertion. public comes after the killed Photo, which shows that the loop goes on.
    for (const char *name : {"music", "Photo", "public"})
        expected.push_back(commandLine({"rsync", "-a", "--timeout=60", "--password-file=" + pass,
                                        std::string("root@127.0.0.1::NetBackup/nas1/") + name, target}));
    EXPECT_EQ(copies, expected);
    // A client ended by a signal is reported with the text for a cancelled run, and exit code 24,
    // rsync's code for source files that vanished, with its own text. The good copy of music
    // leaves no such event.
    EXPECT_EQ(events("/var/log/orvanetbkp.log", 0x12900015),
              (std::vector<std::array<std::string, 4>>{{"Photo", "[5] Cancelled", " ", " "},
                                                       {"public", "[7] Files vanished", " ", " "}}));
    const std::string syslog = sandbox.read("/.platform/syslog");
    EXPECT_NE(syslog.find("bad share name [a;b]"), std::string::npos) << syslog;
    EXPECT_NE(syslog.find("bad share name [../x]"), std::string::npos) << syslog;
    EXPECT_EQ(ORVANetBkpRestoreData(nullptr, "nas1", shares.get()), -1);
    EXPECT_EQ(ORVANetBkpRestoreData("h", "nas1", nullptr), -1);
}

// Links planted at the fixed names in "/tmp" that the backup status and restore use: one to a file
// outside the root, one to a name outside it that must not come to exist. The tools here write their
// output by name, as a shell redirect would; every call still gives its answer.
TEST_F(RestoreTest, LinksPlantedAtTheFixedNamesInTmpAreNeverFollowed) {
    sandbox.install(FakeTool("nmblookup")
                        .at("/usr/orva/bin/nmblookup")
                        .expects("no operand taken for an option", takesOnlyOptions(""))
                        .prints("192.0.2.5 NAS2#00\n"));
    // The explicit length 8 keeps the NUL bytes, at the first of which a plain literal would end.
    // These 12 bytes are enough for the import to accept the file, as the expected 0 for the
    // configuration case shows.
    sandbox.write("/server/empty.qbk", std::string("ORVA") + std::string("\0\0\0\1\0\0\0\0", 8));
    // The empty for loop leaves the last argument, the target, in $last. A call that starts with
    // --list-only prints a listing with one folder; any other call puts the backup file into the
    // target folder, wherever the code under test chose to have it.
    sandbox.install(
        FakeTool("rsync").runs("for last; do :; done\n"
                               "case \"$1\" in\n"
                               "  --list-only) echo 'drwxr-xr-x 4,096 2024/05/01 03:00:00 NewShare' ;;\n"
                               "  *) cat \"$ORVA_ROOT/server/empty.qbk\" > \"$last/configbackup.qbk\" ;;\n"
                               "esac"));

    // Joins result and error code into one text, so that cases with different kinds of answer can
    // share one comparison.
    const auto code = [](int result) { return std::to_string(result) + " " + std::to_string(OLIBErrGet()); };
    // The name is where the link is planted, and the call is what would use that name. The answer
    // is a text so that addresses, lists and error codes compare alike; a name can come up in more
    // than one case.
    struct Case {
        std::string name;
        std::function<std::string()> call;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"/tmp/netbkp_lookup_ip",
         [] {
             // 16 bytes hold the longest dotted IPv4 address, 15 characters, and its terminator.
             // Zeroed first, so a failed lookup would print as an empty address.
             char address[16] = {};
             return std::to_string(ORVANetBkpLookupIP("NAS2", address, sizeof address)) + " " + address;
         },
         "0 192.0.2.5"},
        {"/tmp/netbkp_lookup_ip", [] { return std::to_string(BlORVANetBkpServerReachable("NAS2")); }, "1"},
        {"/tmp/netbkphost.list",
         [] {
             ListOwner list(PslOLIBSzListAlloc(1024), &OLIBSzListFree);
             POLIBSZLIST raw = list.release();
             const int result = ORVANetBkpListDir("127.0.0.1", "NetBackup/nas1", &raw);
             list.reset(raw);
             std::string answer = std::to_string(result);
             for (const std::string &item : itemsOf(list.get()))
                 answer += " " + item;
             return answer;
         },
         "0 NewShare"},
        // The progress file is written in place: a link there is no progress file (as none is).
        {SZF_NETBKP_DO_RECOVER,
         [&] {
             HashOwner hash(PshOLIBSzHashAlloc(1024), &OLIBSzHashFree);
             POLIBSZHASH raw = hash.release();
             const int result = ORVANetBkpGetRestoreShare("127.0.0.1", "nas1", &raw, 0);
             hash.reset(raw);
             return code(result);
         },
         "-1 " + std::to_string(OLIB_ERR_OPEN)},
        {"/tmp/configbackup.qbk",
         [] { return std::to_string(ORVANetBkpRestoreConfig("127.0.0.1", "nas1", 0)); }, "0"},
    };
    // Both names extend the sandbox root's own name, so they lie beside the root and not in it.
    // The sandbox does not know of them, hence the removal at the end of the test.
    const std::string outside = sandbox.root() + "-outside-file";
    const std::string absent = sandbox.root() + "-outside-absent";
    for (const Case &c : cases) {
        for (const std::string &target : {outside, absent}) {
            SCOPED_TRACE(c.name + " -> " + target);
            // Each round starts anew, whatever an earlier one did. The block around the ofstream
            // on the next line closes the file, so "keep" is on disk before the call under test
            // runs.
            std::filesystem::remove(absent);
            { std::ofstream(outside) << "keep\n"; }
            // Clears the name first, since creating a link fails where something exists. remove
            // acts on a link itself and not on its target, so the file outside is not touched by
            // this.
            std::filesystem::remove(sandbox.path(c.name));
            std::filesystem::create_symlink(target, sandbox.path(c.name));
            EXPECT_EQ(c.call(), c.answer);
            std::ifstream in(outside);
            // Catches a write through the link as well as a mere truncation. The check on the
            // absent name catches the other way to follow a link: creating its target.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep\n");
            EXPECT_FALSE(std::filesystem::exists(absent));
            std::filesystem::remove(sandbox.path(c.name));
        }
    }
    std::filesystem::remove(outside);
    std::filesystem::remove(absent);
}

// A file planted where the configuration used to be fetched, with the size and time of the
// server's, is never imported: rsync takes such a file for a copy already up to date.
TEST_F(RestoreTest, AConfigurationPlantedInTmpIsNeverImported) {
    const std::string serverCopy = "/server/NetBackup/nas1/configbackup.qbk";
    sandbox.write(serverCopy, std::string("ORVA") + std::string("\0\0\0\1\0\0\0\0", 8));
    // Twelve bytes, just as many as the server's copy: four of "ORVA" and eight after it. With
    // equal size and, below, equal time, rsync's quick check would skip the transfer and leave
    // this text in place.
    sandbox.write("/tmp/configbackup.qbk", "not a backup");
    const timespec times[2] = {{1714532400, 0}, {1714532400, 0}};
    for (const char *file : {serverCopy.c_str(), "/tmp/configbackup.qbk"})
        ASSERT_EQ(::utimensat(AT_FDCWD, sandbox.path(file).c_str(), times, 0), 0);
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret", hash, sizeof hash), 0);
    ASSERT_EQ(ORVANetBkpGenPassfile(hash, SZF_NETBKP_RESTORE_PASS), 0);
    RsyncDaemon daemon(sandbox, "/server/NetBackup");
    daemon.requirePassword(hash);
    daemon.serve([&] {
        // Success alone shows that the server's file was imported, since the planted text is no
        // backup. The planted file must also stay untouched, and the listing of /tmp shows that
        // nothing of the fetch is left beside it.
        EXPECT_EQ(ORVANetBkpRestoreConfig("127.0.0.1", "nas1", 0), 0);
        EXPECT_EQ(sandbox.read("/tmp/configbackup.qbk"), "not a backup");
        EXPECT_EQ(sandbox.list("/tmp"), (std::vector<std::string>{"configbackup.qbk", "lock"}));
    });
}

// The configuration the recovery fetches goes to the import it is handed, as the file the server
// holds, with the categories a recovered appliance needs; a failed import is the recovery's failure
// and its event. The fetched copy is gone afterwards either way.
struct RecordingImport {
    // run is a static function and has no object to keep things in, so what it records and answers
    // sits in static members. They outlast a test, and each use has to set them up.
    static inline std::vector<std::array<std::string, 4>> calls; // path, content, mask, overwrite
    static inline int answer = 0;
    // Must point at the running test's sandbox before run is called, as run reads through it
    // without a check.
    static inline const Sandbox *sandbox = nullptr;
    static Status run(const char *path, int mask, int overwrite) {
        // The content is read here and not later, because the fetched file no longer exists once
        // the restore returns.
        calls.push_back({path, sandbox->read(path), std::to_string(mask), std::to_string(overwrite)});
        return answer == 0 ? Status::Ok() : Status(err::ConversionFailed);
    }
};

TEST_F(RestoreTest, TheFetchedConfigurationGoesToTheImportTheRecoveryIsGiven) {
    const std::string backup = std::string("ORVA") + std::string("\0\0\0\1\0\0\0\0", 8) + "records";
    sandbox.write("/server/NetBackup/nas1/configbackup.qbk", backup);
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret", hash, sizeof hash), 0);
    ASSERT_EQ(ORVANetBkpGenPassfile(hash, SZF_NETBKP_RESTORE_PASS), 0);
    RecordingImport::sandbox = &sandbox;
    const std::string mask =
        std::to_string(ORVA_SYSBKP_USER | ORVA_SYSBKP_GROUP | ORVA_SYSBKP_SHARE | ORVA_SYSBKP_USER_QUOTA);
    RsyncDaemon daemon(sandbox, "/server/NetBackup");
    daemon.requirePassword(hash);
    daemon.serve([&] {
        // Both outcomes run against the same server file, so the path, content, mask and overwrite
        // flag are shown not to depend on how the import ends.
        for (const int answer : {0, -1}) {
            RecordingImport::calls.clear();
            RecordingImport::answer = answer;
            EXPECT_EQ(netbkp::restoreConfig("127.0.0.1", "nas1", 1, RecordingImport::run).ok() ? 0 : -1,
                      answer)
                << answer;
            ASSERT_EQ(RecordingImport::calls.size(), 1u) << answer;
            const auto &[path, content, maskGiven, overwrite] = RecordingImport::calls[0];
            // rfind with position 0 tests for a prefix. The part after the dot is not pinned: the
            // fetch goes into a folder of its own, with the server's file name kept inside it.
            EXPECT_EQ(path.rfind("/tmp/netbkp_config.", 0), 0u) << path;
            EXPECT_EQ(path.substr(path.rfind('/')), "/configbackup.qbk") << path;
            EXPECT_EQ(content, backup);
            EXPECT_EQ(maskGiven, mask);
            EXPECT_EQ(overwrite, "1");
            // Only the lock folder remains after success and after failure, so the folder made for
            // the fetch is removed along with the file.
            EXPECT_EQ(sandbox.list("/tmp"), (std::vector<std::string>{"lock"})) << answer;
        }
    });
    // The loop ran one good and one failing import, so a single event shows that success logs none
    // of this kind.
    EXPECT_EQ(events("/var/log/orvanetbkp.log", ORVA_EVENT_NETBKP_CONFIG_IMPORT_FAILED).size(), 1u);
}

// A whole recovery, twice in a row against the real daemon, each ending with its mail to the real
// SMTP server; then one whose password file cannot be written, which still records its end.
TEST_F(RestoreTest, RecoveryRunsAgainAndAlwaysRecordsItsEnd) {
    // The setting stays in force beyond this test, so the last line sets it to -1.
    mail::setLockSeconds(0);
    sandbox.write("/.platform/hostname", "nas01");
    // Replaces the file from SetUp, so the code page has to be given again beside the mail
    // settings.
    sandbox.write("/etc/orvainfo.conf",
                  "codepage=\"1252\"\neventsmtp=\"127.0.0.1\"\n"
                  "eventmail1=\"admin@example.com\"\neventmail2=\"\"\neventauth=\"no\"\n"
                  "maillang=\"\"\n");
    // Adds to the defaults already there; writing only the two new keys would drop the rest of the
    // file.
    sandbox.write("/etc.defaults/orvainfo.conf",
                  sandbox.read("/etc.defaults/orvainfo.conf") + "mailfrom=\"Storage\"\nsupportweb=\"no\"\n");
    sandbox.write(
        "/usr/orva/orvaman/texts/enu/mails",
        "[NetRecoverFinished]\nSubject: %HOSTNAME% recovered from %SRC_SERVER%\n\nFolder %SRC_FOLDER%\n"
        "[NetRecoverError]\nSubject: %HOSTNAME% recovery from %SRC_SERVER% failed\n\nFolder %SRC_FOLDER%\n");
    char hash[64];
    ASSERT_EQ(ORVANetBkpCryptPass("s3cret", hash, sizeof hash), 0);
    RsyncDaemon daemon(sandbox, "/server/NetBackup");
    daemon.requirePassword(hash);
    daemon.serve([&] {
        SmtpPeer peer = SmtpPeer::real(sandbox, "mailer", "secret");
        for (int round = 1; round <= 2; ++round) {
            // The round must work with the progress file the one before it left. The share list
            // can be added only to a file without one, so the recovery has to start that file
            // anew, and the exact text below holds nothing from the earlier round.
            EXPECT_EQ(ORVANetBkpRecovery("127.0.0.1", hash, "nas1", 0, 0, 0), 0) << round;
            // The second round finds NewShare there: with the data not to be overwritten, nothing
            // is left to restore.
            const std::string restored = round == 1 ? "\tNEWSHARE=NewShare\n" : "";
            const std::string copied = round == 1 ? "share=\"NewShare\"\n" : "";
            // The share list is written even when it has no entries: the second round has its
            // heading followed at once by the stage, with no line for a copied share, and still
            // ends with error 0.
            EXPECT_EQ(sandbox.read(SZF_NETBKP_DO_RECOVER), "\n[share_list]\n" + restored +
                                                               "stage=\"share\"\n" + copied +
                                                               "done=\"1\"\nerror=\"0\"\n")
                << round;
            EXPECT_EQ(sandbox.exists("/volume1/NewShare/b.txt"), round == 1) << round;
            const std::string mail = peer.received(round);
            EXPECT_NE(mail.find("Subject: nas01 recovered from 127.0.0.1\r\n"), std::string::npos) << mail;
            EXPECT_NE(mail.find("Folder nas1"), std::string::npos) << mail;
            if (round == 1) {
                // Moves the restored file aside while the share stays. If the second round copied
                // the data again, b.txt would be back, which the check above would catch.
                ASSERT_EQ(::rename(sandbox.path("/volume1/NewShare/b.txt").c_str(),
                                   sandbox.path("/volume1/NewShare/b.old").c_str()),
                          0);
            }
        }
        EXPECT_EQ(events("/var/log/orvanetbkp.log", 0x12900014).size(), 2u);

        // The configuration fetched is no backup file: the import refuses it and the fetched file goes.
        EXPECT_EQ(ORVANetBkpRecovery("127.0.0.1", hash, "nas1", 1, 1, 0), -1);
        const std::string progress = sandbox.read(SZF_NETBKP_DO_RECOVER);
        EXPECT_NE(progress.find("stage=\"config\"\ndone=\"1\"\nerror=\"1\"\n"), std::string::npos)
            << progress;
        EXPECT_FALSE(sandbox.exists("/tmp/configbackup.qbk"));
        EXPECT_EQ(events("/var/log/orvanetbkp.log", 0x11600021).size(), 1u);
        // The third mail: the two good rounds each sent one, and this failure uses the other
        // template.
        const std::string failed = peer.received(3);
        EXPECT_NE(failed.find("Subject: nas01 recovery from 127.0.0.1 failed\r\n"), std::string::npos)
            << failed;
    });

    // A folder where the password file goes: nothing is restored, the end is still recorded.
    ASSERT_EQ(::unlink(sandbox.path(SZF_NETBKP_RESTORE_PASS).c_str()), 0);
    sandbox.mkdir(SZF_NETBKP_RESTORE_PASS);
    // A file inside keeps the folder from being replaced by a rename or removed as an empty one.
    // It must survive, so the failed recovery may not clear its way by deleting the folder.
    sandbox.write(SZF_NETBKP_RESTORE_PASS "/keep", "kept");
    EXPECT_EQ(ORVANetBkpRecovery("127.0.0.1", hash, "nas1", 0, 0, 0), -1);
    // The progress file holds the two closing lines and nothing else: the recovery stopped before
    // any stage or share list, and what earlier runs wrote is gone.
    EXPECT_EQ(sandbox.read(SZF_NETBKP_DO_RECOVER), "done=\"1\"\nerror=\"1\"\n");
    EXPECT_EQ(sandbox.read(SZF_NETBKP_RESTORE_PASS "/keep"), "kept");
    EXPECT_EQ(ORVANetBkpRecovery(nullptr, hash, "nas1", 0, 0, 0), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
    EXPECT_EQ(sandbox.read(SZF_NETBKP_DO_RECOVER), "done=\"1\"\nerror=\"1\"\n");
    mail::setLockSeconds(-1);
}

} // namespace
} // namespace orva::test
