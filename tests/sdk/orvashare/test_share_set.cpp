// Creating, changing and renaming shares: the sections written (golden files), records refused
// before anything moves, folder moves on one volume and to another, the settings a rename carries
// along, failures at every write, and rebuilding shares from their sections.
#include <gtest/gtest.h>

#include <orva/lock.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fault_sweep.h"
#include "gpl/orvashare/share_lookup.h"
#include "share_support.h"
#include "volumes.h"

namespace orva::test {
namespace {

// A record whose strings live as long as the request.
struct Request {
    // The access lists have empty defaults, so a case may stop after the path and still be a full
    // record.
    std::string name, comment, path, invalid{}, write{}, read{};
    int right = ORVA_SHARE_RW;
    int browseable = 1;
    // The record holds pointers into this object's strings and owns nothing, so it is good only
    // while the Request stays alive and in place.
    ORVASHARE record() {
        return {name.data(),  comment.data(), path.data(), invalid.data(),
                write.data(), read.data(),    right,       browseable};
    }
};

// The request is taken by value, so the record points into a private copy that lives until the
// call returns, and the caller's case keeps its strings. A null oldName creates a share; otherwise
// it names the share to change.
int setShare(const char *oldName, Request request) {
    ORVASHARE record = request.record();
    return ORVAShareSet(1, oldName, &record);
}

const std::vector<MountedVolume> kWritableVolumes = {MountedVolume{1}, MountedVolume{2}};

// These slices let a test compare the whole file. [music] is the last section and directly follows
// [Photo], so kBeforePhoto, a new section and kMusic together make a full smb.conf in which the
// other shares must be untouched.
const std::string kBeforeMusic = std::string(kShareConf).substr(0, std::string(kShareConf).find("[music]"));
const std::string kBeforePhoto = std::string(kShareConf).substr(0, std::string(kShareConf).find("[Photo]"));
const std::string kMusic = std::string(kShareConf).substr(std::string(kShareConf).find("[music]"));

// The expected text shows how lists are built: unknown names are dropped, repeats removed, and the
// rest framed by "nobody". "valid users" is the read list followed by the write list: guest, then
// alice and @staff. The no-access right wins over read-write, giving both "guest ok=no" and
// "writeable=no", while read-only still lets guests in.
TEST_F(ShareTest, SetWritesTheShareSection) {
    struct Case {
        const char *what;
        const char *oldName;
        Request request;
        std::string expected;
    } cases[] = {
        {"create, lists filtered and framed",
         nullptr,
         {"docs", "my \"docs\"", "/volume1/docs", "bob,ghost", "alice,@staff,alice", "guest,@nogroup"},
         std::string(kShareConf) + "[docs]\n"
                                   "\tinvalid users=nobody,bob,nobody\n"
                                   "\tvalid users=nobody,guest,alice,@staff,nobody\n"
                                   "\tcomment=\"my \"docs\"\"\n"
                                   "\tpath=/volume1/docs\n"
                                   "\tguest ok=yes\n"
                                   "\tbrowseable=yes\n"
                                   "\tread list=nobody,guest,nobody\n"
                                   "\twrite list=nobody,alice,@staff,nobody\n"
                                   "\twriteable=yes\n"},
        {"create, no access for users, not browseable, empty lists",
         nullptr,
         {"Zed", "", "/volume2/zed", "", "", "", ORVA_SHARE_NA | ORVA_SHARE_RW, 0},
         std::string(kShareConf) + "[Zed]\n"
                                   "\tinvalid users=nobody,nobody\n"
                                   "\tvalid users=nobody,nobody\n"
                                   "\tcomment=\"\"\n"
                                   "\tpath=/volume2/zed\n"
                                   "\tguest ok=no\n"
                                   "\tbrowseable=no\n"
                                   "\tread list=nobody,nobody\n"
                                   "\twrite list=nobody,nobody\n"
                                   "\twriteable=no\n"},
        {"change in place",
         "music",
         {"music", "tunes", "/volume2/music", "", "bob", "", ORVA_SHARE_RO},
         kBeforeMusic + "[music]\n"
                        "\tinvalid users=nobody,nobody\n"
                        "\tvalid users=nobody,bob,nobody\n"
                        "\tcomment=\"tunes\"\n"
                        "\tpath=/volume2/music\n"
                        "\tguest ok=yes\n"
                        "\tbrowseable=yes\n"
                        "\tread list=nobody,nobody\n"
                        "\twrite list=nobody,bob,nobody\n"
                        "\twriteable=no\n"},
        {"rename, only the letter case",
         "music",
         {"Music", "", "/volume2/music", "", "", "", ORVA_SHARE_RW},
         kBeforeMusic + "[Music]\n"
                        "\tinvalid users=nobody,nobody\n"
                        "\tvalid users=nobody,nobody\n"
                        "\tcomment=\"\"\n"
                        "\tpath=/volume2/music\n"
                        "\tguest ok=yes\n"
                        "\tbrowseable=yes\n"
                        "\tread list=nobody,nobody\n"
                        "\twrite list=nobody,nobody\n"
                        "\twriteable=yes\n"},
        {"rename in the middle of the file",
         "Photo",
         {"Pictures", "holiday pictures", "/volume1/pictures", "bob", "alice,ALICE", "@staff", ORVA_SHARE_RO,
          0},
         // Names are de-duplicated byte for byte, as Samba's lists take them.
         kBeforePhoto +
             "[Pictures]\n"
             "\tinvalid users=nobody,bob,nobody\n"
             "\tvalid users=nobody,ALICE,alice,@staff,nobody\n"
             "\tcomment=\"holiday pictures\"\n"
             "\tpath=/volume1/pictures\n"
             "\tguest ok=yes\n"
             "\tbrowseable=no\n"
             "\tread list=nobody,@staff,nobody\n"
             "\twrite list=nobody,ALICE,alice,nobody\n"
             "\twriteable=no\n" +
             kMusic},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each expected text starts from kShareConf, so the sections written by the case before
        // must be gone.
        layShareAppliance(sandbox);
        EXPECT_EQ(setShare(c.oldName, c.request), 1);
        EXPECT_EQ(smbConf(), c.expected);
        EXPECT_TRUE(sandbox.exists(c.request.path));
        // The mode is checked for created shares only; a change keeps a folder that already
        // existed.
        EXPECT_TRUE(c.oldName != nullptr || modeOf(sandbox, c.request.path) == 0777u);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }
}

// Names clash without regard to case, so "PUBLIC" and "photo" are taken, whereas a share may
// change the case of its own name. Name and place must also agree: "new" can't live on a USB
// volume, nor "usbshare3" on an internal one.
TEST_F(ShareTest, SetRefusesABadRecordBeforeAnythingChanges) {
    // The path "/volume1/root/etc" looks as if it were on the volume but ends in /etc, so checking
    // the text of a path isn't enough.
    std::filesystem::create_symlink("/", sandbox.path("/volume1/root"));
    // This link leads to Photo's own folder, yet a record that reaches it through the link is
    // refused.
    std::filesystem::create_symlink("pictures", sandbox.path("/volume1/pics"));
    struct Case {
        const char *oldName;
        Request request;
        int code;
    } cases[] = {
        {nullptr, {".", "", "/volume1/dot"}, OLIB_ERR_BAD_SHARE_NAME},
        {nullptr, {"..", "", "/volume1/dots"}, OLIB_ERR_BAD_SHARE_NAME},
        {nullptr, {"HOMES", "", "/volume1/homes"}, OLIB_ERR_BAD_SHARE_NAME},
        {"Photo", {"global", "", "/volume1/pictures"}, OLIB_ERR_BAD_SHARE_NAME},
        {nullptr, {"a/b", "", "/volume1/ab"}, OLIB_ERR_BAD_SHARE_NAME},
        {nullptr, {"", "", "/volume1/empty"}, OLIB_ERR_BAD_SHARE_NAME},
        {nullptr, {"PUBLIC", "", "/volume1/other"}, OLIB_ERR_SHARE_EXISTS},
        {"music", {"photo", "", "/volume2/music"}, OLIB_ERR_SHARE_EXISTS},
        {"music", {"Photo", "", "/volume2/music"}, OLIB_ERR_SHARE_EXISTS},
        {nullptr, {"new", "", "/volume1"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/../etc"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/new/"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/etc/new"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "volume1/new"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/root/etc"}, OLIB_ERR_BAD_ARGUMENT},
        {"Photo", {"Photo", "", "/volume1/pics"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volumeUSB1/new"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"usbshare3", "", "/volume1/usb"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"satashare", "", "/volumeUSB1/sata"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "line\nbreak", "/volume1/new"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/new\tx"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/new", "", "alice\n[evil]"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", std::string(1021, 'c'), "/volume1/new"}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/new", "", "", "", 8}, OLIB_ERR_BAD_ARGUMENT},
        {nullptr, {"new", "", "/volume1/new", "", "", "", 0}, OLIB_ERR_BAD_ARGUMENT},
        {"nosuch", {"nosuch", "", "/volume1/nosuch"}, OLIB_ERR_NO_SUCH_SHARE},
        {"global", {"new", "", "/volume1/new"}, OLIB_ERR_NO_SUCH_SHARE},
        {"Photo", {"Photo", "", "/volume01/pictures2"}, OLIB_ERR_BAD_ARGUMENT},
        // A move on one volume never lands inside an existing folder.
        {"Photo", {"Photo", "", "/volume1/public"}, OLIB_ERR_MOVE_FAILED},
    };
    // The tree is read after the links are made, so they are part of what must stay. As no case
    // may change anything, one layout serves the whole table, and a case that did leave a trace
    // would fail here or in those after it.
    const Tree before = readTree(sandbox, "/volume1");
    for (Case &c : cases) {
        SCOPED_TRACE(c.request.name + " " + c.request.path);
        EXPECT_EQ(setShare(c.oldName, c.request), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(smbConf(), kShareConf);
        EXPECT_EQ(readTree(sandbox, "/volume1"), before);
    }
    // The log covers the whole table: none of the refused records got as far as running an outside
    // tool.
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    ORVASHARE record = Request{"x", "", "/volume1/x"}.record();
    EXPECT_EQ(ORVAShareSet(2, nullptr, &record), -1);
    EXPECT_EQ(ORVAShareSet(1, nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ShareTest, SetMovesTheFolderOnItsVolume) {
    // Only the letter case differs in the last: through a temporary name. The moves are steps of the
    // change (renames a kill can fall between), not runs of mv.
    for (const char *newPath : {"/volume1/photos", "/volume1/public/photos", "/volume1/Pictures"}) {
        SCOPED_TRACE(newPath);
        layShareAppliance(sandbox);
        // The log is emptied after the layout, so the calls counted below are those of this one
        // move.
        sandbox.write("/.fakebin/calls.log", "");
        EXPECT_EQ(setShare("Photo", {"Photo", "pictures", newPath, "bob", "alice", "", ORVA_SHARE_NA, 0}), 1);
        EXPECT_EQ(sandbox.read(std::string(newPath) + "/file.txt"), "data of /volume1/pictures\n");
        EXPECT_FALSE(sandbox.exists("/volume1/pictures"));
        // The "@@" name is a stopover for the change of case and must not outlive the call.
        EXPECT_FALSE(sandbox.exists("/volume1/pictures@@"));
        // The fields are name, comment, path, invalid, write and read list, right, browseable.
        // Here "4" is the no-access right and "0" means not browseable.
        EXPECT_EQ(readShareRecord("Photo"),
                  (std::vector<std::string>{"Photo", "pictures", newPath, "bob", "alice", "", "4", "0"}));
        EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
    }
}

TEST_F(ShareTest, SetMovesTheRecordedFolderToAnotherVolume) {
    mountVolumes(sandbox, kWritableVolumes);
    // The share's folder is not named after it; a folder that is stays untouched.
    makeTree(
        sandbox, "/volume1/pictures",
        {{"a.jpg", "jpeg"}, {"album", "/"}, {"album/b.jpg", "b"}, {"to-root", "->/"}, {"album/up", "->.."}});
    // A move that built its source from the share's name would take this folder, /volume1/Photo,
    // in place of the recorded /volume1/pictures.
    sandbox.write("/volume1/Photo/other", "not the share's");
    // The new path's parent has to exist beforehand; a move to another volume fails when it is
    // missing.
    sandbox.mkdir("/volume2/trips");
    // The tree is read back and not repeated as a literal, because the folder also holds the
    // file.txt of the layout.
    const Tree tree = readTree(sandbox, "/volume1/pictures");
    const mode_t mask = ::umask(022);
    // Name, volume and folder change in one call, so the data has to be found through the old
    // record while the section is written under the new name.
    EXPECT_EQ(setShare("Photo", {"Holiday", "", "/volume2/trips/holiday", "", "alice"}), 1);
    // This checks that the copy gave the 022 mask back and at the same time restores the one from
    // before the test.
    EXPECT_EQ(::umask(mask), 022u);
    EXPECT_EQ(readTree(sandbox, "/volume2/trips/holiday"), tree);
    EXPECT_FALSE(sandbox.exists("/volume1/pictures"));
    EXPECT_EQ(sandbox.read("/volume1/Photo/other"), "not the share's");
    EXPECT_EQ(readShareRecord("Holiday"),
              (std::vector<std::string>{"Holiday", "", "/volume2/trips/holiday", "", "alice", "", "2", "1"}));
    // The data passes through "@tmp" on the target volume, and nothing of it may remain there
    // after success.
    EXPECT_EQ(sandbox.list("/volume2/@tmp"), std::vector<std::string>{});
}

TEST_F(ShareTest, SetToAnotherVolumeKeepsEverythingWhenTheDataCannotFollow) {
    const std::string section = kShareConf;
    struct Case {
        const char *what;
        std::vector<MountedVolume> mounts;
        const char *newPath;
        int code;
    } cases[] = {
        {"target read-only",
         {MountedVolume{1}, MountedVolume{2, false}},
         "/volume2/pictures",
         OLIB_ERR_VOLUME_READONLY},
        {"target not mounted", {MountedVolume{1}}, "/volume2/pictures", OLIB_ERR_VOLUME_UNMOUNTED},
        {"target holds a folder", kWritableVolumes, "/volume2/music", OLIB_ERR_MOVE_FAILED},
        {"target's parent missing", kWritableVolumes, "/volume2/none/pictures", OLIB_ERR_MOVE_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        layShareAppliance(sandbox);
        // The mounts come after the fresh layout, so every case starts with the same shares and
        // differs just in its volumes and its target path.
        mountVolumes(sandbox, c.mounts);
        EXPECT_EQ(setShare("Photo", {"Photo", "", c.newPath}), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        // The old section must survive together with the old data. A section that already named
        // the new path would point at a folder without the share's files.
        EXPECT_EQ(smbConf(), kShareConf);
        EXPECT_EQ(sandbox.read("/volume1/pictures/file.txt"), "data of /volume1/pictures\n");
        // This matters most for the case that aims at /volume2/music: the folder of another share
        // must be neither replaced nor merged with.
        EXPECT_EQ(sandbox.read("/volume2/music/file.txt"), "data of /volume2/music\n");
    }
}

TEST_F(ShareTest, CreateOnAVolumeThatIsNotMountedStoresWrite) {
    mountVolumes(sandbox, kWritableVolumes);
    // Volume 4 is not mounted and has no mount point.
    std::filesystem::remove(sandbox.path("/volume4"));
    EXPECT_EQ(setShare(nullptr, {"new", "", "/volume4/new"}), -1);
    // Creating a share reports a failed write here, whereas moving one to an unmounted volume
    // reports OLIB_ERR_VOLUME_UNMOUNTED.
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_WRITE);
    EXPECT_EQ(smbConf(), kShareConf);
    // The missing mount point isn't made on the way. If it were, the share's data would land on
    // the file system that holds the mount points.
    EXPECT_FALSE(sandbox.exists("/volume4"));
}

// The lines of a section of smb.conf, sorted: the section writer puts the pairs in its hash's order.
std::vector<std::string> sectionLines(const std::string &conf, const std::string &name) {
    // The bracket and line end are part of the search, so "Photo" can't match a longer name that
    // begins with it.
    const size_t start = conf.find("[" + name + "]\n");
    if (start == std::string::npos) return {};
    // A section ends where the next line starts with a bracket. Without such a line it runs to the
    // end of the file, and npos is then passed on as the length, which substr takes as "the rest".
    const size_t end = conf.find("\n[", start);
    std::vector<std::string> lines =
        splitLines(conf.substr(start, end == std::string::npos ? end : end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(ShareTest, SetWhoseFinalMoveFailsPutsTheSectionBackOnTheOldPath) {
    mountVolumes(sandbox, kWritableVolumes);
    std::string conf = kShareConf;
    // The comment gets blanks, so a restore that loses its quotes or cuts it at a blank would be
    // noticed.
    conf.replace(conf.find("\tcomment=\"pictures\""), std::strlen("\tcomment=\"pictures\""),
                 "\tcomment=\"alice and bob\"");
    sandbox.write("/usr/orva/etc/smb.conf", conf);
    // Both the record and the raw text are kept from before the failure: the record shows that the
    // values return, the text that they are written the same way.
    const std::vector<std::string> before = readShareRecord("Photo");
    // The third rename is the move out of "@tmp", after the copy's record and the record of the
    // whole change.
    io::failNth(io::Op::Rename, 3);
    EXPECT_EQ(setShare("Photo", {"Pics", "", "/volume2/pics", "", "alice"}), -1);
    // A fault still pending would mean that fewer than three renames took place and the failure
    // under test never happened.
    EXPECT_FALSE(io::faultPending());
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_MOVE_FAILED);
    EXPECT_EQ(readShareRecord("Photo"), before);
    // The new name was already in smb.conf when the move failed, so putting the old section back
    // must also take this one out.
    EXPECT_EQ(readShareRecord("Pics"), std::vector<std::string>{});
    // The section is put back as it was, the comment's quotes included.
    EXPECT_EQ(sectionLines(smbConf(), "Photo"), sectionLines(conf, "Photo"));
    EXPECT_NE(smbConf().find("\tcomment=\"alice and bob\"\n"), std::string::npos) << smbConf();
    EXPECT_EQ(sandbox.read("/volume1/pictures/file.txt"), "data of /volume1/pictures\n");
    // The source still holds the data, so neither a half-placed folder nor a staged copy may stay
    // on the target volume.
    EXPECT_FALSE(sandbox.exists("/volume2/pics"));
    EXPECT_FALSE(sandbox.exists("/volume2/@tmp/pics"));
}

TEST_F(ShareTest, RenameCarriesTheDefaultShareAndRemovableDiskRights) {
    // "defshare" refers to a share by name, so it must follow a rename or it would point at
    // nothing. The codepage line is there to show that other keys stay as they are.
    sandbox.write("/etc/orvainfo.conf", "codepage=\"1252\"\ndefshare=\"Photo\"\n");
    EXPECT_EQ(setShare("Photo", {"Pictures", "", "/volume1/pictures"}), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\ndefshare=\"Pictures\"\n");
    // A second rename shows that the value is matched against the current name: Photo has become
    // Pictures, and that in turn becomes Pics.
    EXPECT_EQ(setShare("Pictures", {"Pics", "", "/volume1/pictures"}), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\ndefshare=\"Pics\"\n");
    // Another share's change leaves it; a missing key becomes the public share.
    EXPECT_EQ(setShare("music", {"music", "", "/volume2/music"}), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\ndefshare=\"Pics\"\n");
    // With the key gone there is no name to carry along, so even an unrelated change of music
    // fills in "public".
    sandbox.write("/etc/orvainfo.conf", "codepage=\"1252\"\n");
    EXPECT_EQ(setShare("music", {"music", "", "/volume2/music"}), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\ndefshare=\"public\"\n");

    sandbox.write("/volumeUSB1/usbshare/file", "usb");
    sandbox.write("/usr/orva/etc/smb.conf",
                  std::string(kShareConf) + "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n");
    // The map keeps rights for a removable disk beside smb.conf. Its guid isn't part of the
    // request, so the update has to keep that line and change the others.
    sandbox.write("/usr/orva/etc/share_right.map", "[usbshare1]\n\tguid=1234\n\tcomment=\"\"\n\twrite list=\n"
                                                   "\tread list=\n\tinvalid users=\n");
    EXPECT_EQ(setShare("usbshare1", {"usbshare1", "stick", "/volumeUSB1/usbshare", "bob", "alice,ghost"}), 1);
    const std::string map = sandbox.read("/usr/orva/etc/share_right.map");
    // The lists in the map are filtered but not framed: "alice,ghost" becomes "alice" with no
    // "nobody" around it. The lines are looked up one by one, so their order doesn't matter.
    for (const char *line : {"\tguid=1234\n", "\tcomment=\"stick\"\n", "\twrite list=alice\n",
                             "\tread list=\n", "\tinvalid users=bob\n"})
        EXPECT_NE(map.find(line), std::string::npos) << line;
}

TEST_F(ShareTest, DefaultShareIsWrittenOnlyUnderItsLock) {
    sandbox.write("/etc/orvainfo.conf", "defshare=\"Photo\"\n");
    // The child reports over "ready" that it has the lock, and waits on "release" until the parent
    // lets it go. Without the two signals the rename could run before the lock is taken or after
    // it is freed.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // The outcome is sent either way, so a lock that couldn't be taken fails the test with 'n'
        // and doesn't leave the parent waiting.
        char c = ErrOLIBFileLock(OLIB_LOCK_ORVAINFO | 0x6, 0) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char held = 0;
    // This read blocks until the child has tried the lock; the rename may not start earlier.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    // With no waiting time the rename gives up on the held lock at once. The holder lets go only
    // after the parent has finished, so waiting would gain nothing.
    share::setLockSeconds(0);
    // The rename itself goes through; "defshare" is left as it is while another process holds the lock.
    EXPECT_EQ(setShare("Photo", {"Pictures", "", "/volume1/pictures"}), 1);
    // Result 1 with an unchanged file shows that the default share is a follow-up: failing to
    // update it doesn't undo the rename.
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "defshare=\"Photo\"\n");
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    // The holder has been waited for, so its lock is gone and renaming back runs without a rival.
    // The short waiting time is still in force here.
    EXPECT_EQ(setShare("Pictures", {"Photo", "", "/volume1/pictures"}), 1);
    // The waiting time outlasts this test within the process, so it is set again for those that
    // follow.
    share::setLockSeconds(5);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

// One case adds a section and the other replaces one. Neither new name occurs in kShareConf, so
// finding its header is proof that the new file is in place.
TEST_F(ShareTest, SetFailingAtAnyWriteLeavesSmbConfOldOrNew) {
    struct Case {
        const char *oldName;
        Request request;
    } cases[] = {
        {nullptr, {"docs", "", "/volume1/docs", "", "alice"}},
        {"Photo", {"Pictures", "", "/volume1/pictures", "", "alice"}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.request.name);
        // The layout is laid again before each run, since an earlier one may have got as far as
        // changing the share. Writing, flushing, syncing and renaming are the steps through which
        // a new file comes into place.
        test::failAtEveryCall(test::FaultSweep<int>{
            .ops = {io::Op::Write, io::Op::Flush, io::Op::Sync, io::Op::Rename},
            .prepare = [&] { layShareAppliance(sandbox); },
            .call = [&] { return setShare(c.oldName, c.request); },
            .check =
                [&](const test::FaultStep &, const int &result) {
                    const std::string conf = smbConf();
                    // The header is enough to tell new from old; without it the file has to equal
                    // kShareConf byte for byte, which rules out a truncated or half-written one.
                    const bool changed = conf.find("[" + c.request.name + "]") != std::string::npos;
                    EXPECT_TRUE(changed || conf == kShareConf);
                    // This is an implication: success may be reported only with the new section in
                    // the file. The reverse isn't asked for, because a step after the file was
                    // replaced can still fail.
                    EXPECT_TRUE(result != 1 || changed);
                }});
    }
}

TEST_F(ShareTest, RebuildAppliesSharesAgainAndMakesMissingFolders) {
    // The folder goes but its section stays, which is the state a rebuild has to mend. It can make
    // the folder again, not the files that were in it.
    std::filesystem::remove_all(sandbox.path("/volume1/pictures"));
    // The record is read before the rebuild, as applying a share again must give back the same
    // values, with no name lost or doubled in its lists.
    const std::vector<std::string> photo = readShareRecord("Photo");
    EXPECT_EQ(ORVAShareRebuild("Photo"), 1);
    EXPECT_TRUE(sandbox.exists("/volume1/pictures"));
    EXPECT_EQ(readShareRecord("Photo"), photo);

    const std::vector<std::string> music = readShareRecord("music");
    // A null name asks for a rebuild without picking one share, while an unknown name is an error.
    EXPECT_EQ(ORVAShareRebuild(nullptr), 1);
    EXPECT_EQ(readShareRecord("music"), music);
    EXPECT_EQ(ORVAShareRebuild("nosuch"), -1);
}

// A path that reaches a command or a pattern unquoted would break at the blank in this root. The
// steps build on one another: a move on one volume, a move to another, then the deletion of what
// was moved.
TEST(ShareSetQuoting, MovesUnderARootWithABlankAndADot) {
    // The sandbox is made here and not by the ShareTest fixture, because the test needs its own
    // prefix for the root.
    Sandbox sandbox("root with blank.d-");
    layShareAppliance(sandbox);
    mountVolumes(sandbox, kWritableVolumes);
    EXPECT_EQ(setShare("Photo", {"Photo", "", "/volume1/photos"}), 1);
    EXPECT_EQ(setShare("Photo", {"Photo", "", "/volume2/photos"}), 1);
    // The file has been through both kinds of move, so its contents vouch for the rename as well
    // as for the copy between volumes.
    EXPECT_EQ(sandbox.read("/volume2/photos/file.txt"), "data of /volume1/pictures\n");
    EXPECT_FALSE(sandbox.exists("/volume1/photos"));
    EXPECT_EQ(ORVAIShareDeleteOne("Photo"), 1);
    // Deleting the share removes its folder at the new place, which shows that the record followed
    // the data.
    EXPECT_FALSE(sandbox.exists("/volume2/photos"));
    EXPECT_EQ(smbConfComplaints(sandbox), "");
}

} // namespace
} // namespace orva::test
