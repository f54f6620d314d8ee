// The copier that walks a share's tree itself: links copied as links (one to "/", one to an
// ancestor), a file whose read fails, a full disk, the running byte count, the target folder's
// preparation, and the copy into another volume's "@tmp".
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "share_support.h"

namespace orva::test {
namespace {

// Copies files and folder trees between the volumes of a sandbox, then compares source, target and
// progress file. ShareDirCopy readies the target folder, walks the source and adds the bytes it
// copied to the progress count; the single-file copy, the folder's preparation and the copy into
// "@tmp" are also tested alone. A Tree maps a path to what stands there: "/" for a folder, "->"
// and a target for a link, other text for a file's content.
const Tree kSourceTree = {
    {"a.txt", "alpha\n"},
    {".hidden", "dot file\n"},
    {"sub", "/"},
    {"sub/b.txt", "beta beta\n"},
    {"sub/deeper", "/"},
    {"sub/deeper/c.txt", "gamma gamma gamma\n"},
    {"empty", "/"},
    {"to-root", "->/"},
    {"sub/to-parent", "->.."},
    {"to-share", "->/volume1/src/sub"},
};
// Only the four files count, from 6 bytes for "alpha\n" to 43 in all; folders and links add
// nothing.
constexpr size_t kSourceBytes = 6 + 9 + 10 + 18;

std::string progress(const Sandbox &sandbox) {
    return sandbox.read("/tmp/progress");
}

TEST_F(ShareTest, DirCopyCopiesTheTreeAndLinksAsLinks) {
    makeTree(sandbox, "/volume1/src", kSourceTree);
    sandbox.write("/volume2/dst/old", "wiped first");
    EXPECT_EQ(ShareDirCopy("/volume1/src", "/volume2/dst", "/tmp/progress"), 0);
    // The trees must be equal, so this also proves that "old" is gone and that to-root came over
    // as a link; following it would have dragged in the whole root.
    EXPECT_EQ(readTree(sandbox, "/volume2/dst"), kSourceTree);
    EXPECT_EQ(modeOf(sandbox, "/volume2/dst/sub/deeper/c.txt"), 0777u);
    EXPECT_EQ(progress(sandbox), "COPY_FILE_SIZE=\"" + std::to_string(kSourceBytes) + "\"\n");
    // The source is as it was.
    EXPECT_EQ(readTree(sandbox, "/volume1/src"), kSourceTree);
}

TEST_F(ShareTest, DirCopyThatFailsAnEntryCopiesTheRestAndFails) {
    makeTree(sandbox, "/volume1/src", {{"one", "1"}, {"two", "2"}, {"sub", "/"}, {"sub/three", "3"}});
    // The first read of a file's data fails (no progress file exists to be read before it).
    io::failNth(io::Op::Read, 1);
    EXPECT_EQ(ShareDirCopy("/volume1/src", "/volume2/dst", "/tmp/progress"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_COPY_FAILED);
    // Which file is hit depends on the order of the walk, so the test counts files instead of
    // naming them: two of three remain, one byte each, which gives the 2 in the progress file.
    const Tree copied = readTree(sandbox, "/volume2/dst");
    // Every file but the failed one, which leaves no half copy.
    size_t files = 0;
    for (const auto &[name, content] : copied)
        files += content != "/" ? 1 : 0;
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(copied.count("sub"));
    EXPECT_EQ(progress(sandbox), "COPY_FILE_SIZE=\"2\"\n");
}

TEST_F(ShareTest, DirCopyStopsAtAFullDisk) {
    makeTree(sandbox, "/volume1/src", {{"one", "1"}, {"two", "2"}, {"three", "3"}});
    // Just the first write fails and later ones would work, so an empty target shows that the walk
    // stopped there. A failed read, by contrast, costs only its own file.
    io::failNth(io::Op::Write, 1, ENOSPC);
    EXPECT_EQ(ShareDirCopy("/volume1/src", "/volume2/dst", "/tmp/progress"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NO_SPACE);
    EXPECT_EQ(sandbox.list("/volume2/dst"), std::vector<std::string>{});
}

TEST_F(ShareTest, DirCopyRefusesOverlappingAndMissingFolders) {
    makeTree(sandbox, "/volume1/src", {{"sub", "/"}, {"file", "x"}});
    std::filesystem::create_symlink("src", sandbox.path("/volume1/link"));
    // Overlap is refused both ways: a target inside the source would be copied into itself, and a
    // source inside the target would be wiped before the copy. A trailing slash, a source that is
    // a link and a bare volume as target are turned down too.
    struct Case {
        const char *source;
        const char *target;
        int code;
    } cases[] = {
        {"/volume1/src", "/volume1/src", OLIB_ERR_BAD_ARGUMENT},
        {"/volume1/src", "/volume1/src/sub/copy", OLIB_ERR_BAD_ARGUMENT},
        {"/volume1/src/sub", "/volume1/src", OLIB_ERR_BAD_ARGUMENT},
        {"/volume1/src/", "/volume2/dst", OLIB_ERR_BAD_ARGUMENT},
        {"/volume1/missing", "/volume2/dst", OLIB_ERR_NO_SHARE_PATH},
        {"/volume1/link", "/volume2/dst", OLIB_ERR_NO_SHARE_PATH},
        {"/volume1/src", "/volume2", OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(ShareDirCopy(c.source, c.target, "/tmp/progress"), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
        EXPECT_EQ(readTree(sandbox, "/volume1/src"), (Tree{{"sub", "/"}, {"file", "x"}}));
        // The refusal has to come before the target is emptied, or the case with "/volume2" would
        // take the music folder with it.
        EXPECT_TRUE(sandbox.exists("/volume2/music/file.txt"));
    }
}

TEST_F(ShareTest, CopyFileTruncatesTheTargetAndAddsToTheCount) {
    sandbox.write("/volume1/src", "short\n");
    sandbox.write("/volume2/dst", "a much longer old content\n");
    sandbox.write("/tmp/progress", "COPY_FILE_SIZE=\"100\"\n");
    EXPECT_EQ(CpFileWithCount("/volume1/src", "/volume2/dst", "/tmp/progress", "COPY_FILE_SIZE"), 0);
    EXPECT_EQ(sandbox.read("/volume2/dst"), "short\n");
    // The count is carried on from the file: 100 plus the 6 bytes of "short\n" gives 106.
    EXPECT_EQ(progress(sandbox), "COPY_FILE_SIZE=\"106\"\n");

    // Never written through a link; a missing source leaves no target.
    std::filesystem::create_symlink("/volume1/public/file.txt", sandbox.path("/volume2/link"));
    EXPECT_EQ(CpFileWithCount("/volume1/src", "/volume2/link", "/tmp/progress", "COPY_FILE_SIZE"), -1);
    EXPECT_EQ(sandbox.read("/volume1/public/file.txt"), "data of /volume1/public\n");
    EXPECT_EQ(CpFileWithCount("/volume1/none", "/volume2/new", "/tmp/progress", "COPY_FILE_SIZE"), -1);
    EXPECT_FALSE(sandbox.exists("/volume2/new"));
    // A file copied onto itself, or onto a hard link of it, keeps its content.
    std::filesystem::create_hard_link(sandbox.path("/volume1/src"), sandbox.path("/volume1/hard"));
    // Both names lead to the same data, so truncating the target would empty the source before it
    // is read.
    for (const char *target : {"/volume1/src", "/volume1/hard"}) {
        EXPECT_EQ(CpFileWithCount("/volume1/src", target, "/tmp/progress", "COPY_FILE_SIZE"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(sandbox.read("/volume1/src"), "short\n");
    }
    EXPECT_EQ(CpFileWithCount(nullptr, "/volume2/new", "/tmp/progress", "COPY_FILE_SIZE"), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

TEST_F(ShareTest, DestFolderIsMadeAnewUnlessKept) {
    sandbox.write("/volume2/target/old", "old");
    EXPECT_EQ(ORVAShareSetDestFolder("/volume2/target", 1, 0777), 0);
    EXPECT_TRUE(sandbox.exists("/volume2/target/old"));
    EXPECT_EQ(ORVAShareSetDestFolder("/volume2/target", 0, 0777), 0);
    EXPECT_EQ(sandbox.list("/volume2/target"), std::vector<std::string>{});

    // Only the last folder of a path is made, so "/volume2/no/such" fails for want of its parent.
    struct Case {
        const char *path;
        int code;
    } cases[] = {
        {"/volume2", OLIB_ERR_BAD_ARGUMENT},
        {"/volume2/music/../music", OLIB_ERR_BAD_ARGUMENT},
        {"/volume2/no/such", OLIB_ERR_MKDIR},
        {"", OLIB_ERR_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ORVAShareSetDestFolder(c.path, 0, 0777), -1);
        EXPECT_EQ(OLIBErrGet(), c.code);
    }
    EXPECT_TRUE(sandbox.exists("/volume2/music/file.txt"));
}

TEST_F(ShareTest, CopyToNewVolumeTmpReturnsTheNewPath) {
    makeTree(sandbox, "/volume1/src", kSourceTree);
    char out[64];
    EXPECT_EQ(DirCp2NewVolTmp(2, 1, "src", "moved", out, sizeof out, "/tmp/progress"), 0);
    EXPECT_STREQ(out, "/volume2/@tmp/moved");
    EXPECT_EQ(readTree(sandbox, "/volume2/@tmp/moved"), kSourceTree);

    // A size of 15 is one short: "/volume2/@tmp/x" has 15 characters and needs a sixteenth place
    // for the closing zero. Copying within one volume is refused, and so are names with a slash or
    // "..".
    struct Case {
        int target, source;
        const char *name, *targetName;
        int size;
    } cases[] = {
        {1, 1, "src", "x", 64},  {2, 1, "src", "x", 15}, {2, 1, "../etc", "x", 64},
        {2, 1, "src", "..", 64}, {9, 1, "src", "x", 64}, {2, 1, "src", "a/b", 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.targetName);
        EXPECT_EQ(DirCp2NewVolTmp(c.target, c.source, c.name, c.targetName, out, c.size, "/tmp/progress"),
                  -1);
        // out still holds the path of the copy that worked, as a failed call leaves it alone.
        EXPECT_STREQ(out, "/volume2/@tmp/moved");
    }
    // A failed copy leaves nothing in "@tmp".
    EXPECT_EQ(DirCp2NewVolTmp(3, 1, "missing", "gone", out, sizeof out, "/tmp/progress"), -1);
    EXPECT_FALSE(sandbox.exists("/volume3/@tmp/gone"));
}

TEST(ShareCopyQuoting, CopyUnderARootWithABlankAndADot) {
    // The root's name is the point here, so the test makes its own sandbox and lays the appliance
    // itself.
    Sandbox sandbox("root with blank.d-");
    layShareAppliance(sandbox);
    makeTree(sandbox, "/volume1/src", kSourceTree);
    sandbox.write("/volume2/dst/old", "wiped first");
    EXPECT_EQ(ShareDirCopy("/volume1/src", "/volume2/dst", "/tmp/progress"), 0);
    EXPECT_EQ(readTree(sandbox, "/volume2/dst"), kSourceTree);
}

} // namespace
} // namespace orva::test
