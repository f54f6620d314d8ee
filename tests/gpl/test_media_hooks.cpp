// The thumbnail and media-index hooks: which paths reach the thumbnail maker and the indexer, the
// model's switches read once per process, a path that stays one argument whatever it holds, and
// the indexer waited for also when the caller lets the kernel reap its children. The switches are
// process-wide, so every call that reads them runs in a fresh child process.
#include <gtest/gtest.h>

#include <orva/misc.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "gpl/orvamisc/media_hooks.h"
#include "netns.h"
#include "sandbox.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;

// The folder name is matched whatever its case and must be a whole path component:
// "/volume1/photo" counts with nothing after it, while "photos" and the shorter "phot" do not. The
// USB volume is refused although a photo folder lies deeper in its path.
TEST(MediaPaths, PhotoFolderOfAVolumeForThumbnails) {
    struct Case {
        const char *path;
        bool photo;
    };
    const Case cases[] = {
        {"/volume1/photo", true},
        {"/volume1/Photo/a.jpg", true},
        {"/volume2/PHOTO/x", true},
        {"/volume1/photos/a.jpg", false},
        {"/volume1/video/a.avi", false},
        {"/volumeUSB1/usbshare/photo/a.jpg", false},
        {"/volume1/phot", false},
        {"/volume1/", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(misc::isPhotoPath(c.path), c.photo) << c.path;
}

// Unlike the photo check above, a media folder counts only with a slash after it:
// "/volume1/music/" matches and "/volume1/music" does not. That slash also keeps
// "/volume1/musical/a.mp3" out, which otherwise begins the same way.
TEST(MediaPaths, PhotoVideoAndMusicFoldersForTheIndexer) {
    struct Case {
        const char *path;
        bool media;
    };
    const Case cases[] = {
        {"/volume1/music/a.mp3", true},
        {"/volume1/Video/b.avi", true},
        {"/volume3/PHOTO/2024/c.jpg", true},
        {"/volume1/music/", true},
        {"/volume1/music", false},
        {"/volume1/musical/a.mp3", false},
        {"/volume1/docs/a.mp3", false},
        // The character before the folder is not looked at.
        {"/volume1xmusic/a.mp3", true},
        {"/volume1/", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(misc::isMediaPath(c.path), c.media) << c.path;
}

class MediaHookTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.install(FakeTool("orvamkthumb").at("/usr/orva/bin/orvamkthumb"));
        // The indexer's standard streams are the null device, and it is waited for: what it writes
        // is there when the hook returns, and no child is left behind.
        sandbox.install(FakeTool("orvaindex")
                            .at("/usr/orva/bin/orvaindex")
                            .expects("standard input is the null device",
                                     "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]")
                            .runs("echo done >> \"$ORVA_ROOT/indexed\""));
    }
    // A tool's call with the file it was given, which it opens where the appliance keeps it.
    std::string call(const char *tool, const std::string &path) const {
        return commandLine({tool, "-a", sandbox.path(path)});
    }
    // Both switches are written on each call, so a test about one hook has to state the other's
    // switch too. The values go into the file as given, which lets tests try spellings such as
    // "Yes" and "YES".
    void defaults(const std::string &photo, const std::string &media) const {
        sandbox.write("/etc.defaults/orvainfo.conf",
                      "supportphoto=\"" + photo + "\"\nsupportmediaservice=\"" + media + "\"\n");
    }
};

// Of the six paths the first three lie in a photo folder, so exactly three calls are expected, in
// the order they were made. The null path must add none.
TEST_F(MediaHookTest, ThumbnailMakerRunsForPhotoPathsOnly) {
    defaults("Yes", "no");
    const std::vector<std::string> paths = {"/volume1/photo",       "/volume1/Photo/a.jpg",
                                            "/volume2/PHOTO/x",     "/volume1/photos/a.jpg",
                                            "/volume1/video/a.avi", "/volumeUSB1/usbshare/photo/a.jpg"};
    test::inChild(false, [&] {
        for (const std::string &path : paths)
            ORVAThumbAdd(path.c_str());
        ORVAThumbAdd(nullptr);
    });
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{call("orvamkthumb", "/volume1/photo"),
                                                             call("orvamkthumb", "/volume1/Photo/a.jpg"),
                                                             call("orvamkthumb", "/volume2/PHOTO/x")}));
}

TEST_F(MediaHookTest, ThumbnailPathIsOneArgumentWhateverItHoldsAndIsNeverCut) {
    defaults("yes", "no");
    // Were a shell to parse this path, the apostrophe would upset single quoting and either
    // substitution could create "ran" under the root. The test checks both that no such file
    // appears and that the tool received the text unchanged.
    const std::string quoted =
        "/volume1/photo/it's $(touch \"$ORVA_ROOT/ran\"); `touch \"$ORVA_ROOT/ran\"`.jpg";
    // The path is 15 + 5000 + 4 = 5019 characters, more than Linux's PATH_MAX of 4096, so a buffer
    // of that size would lose its end.
    const std::string longPath = "/volume1/photo/" + std::string(5000, 'p') + ".jpg";
    test::inChild(false, [&] {
        ORVAThumbAdd(quoted.c_str());
        ORVAThumbAdd(longPath.c_str());
    });
    EXPECT_FALSE(sandbox.exists("/ran"));
    EXPECT_EQ(sandbox.toolCalls(),
              (std::vector<std::string>{call("orvamkthumb", quoted), call("orvamkthumb", longPath)}));
}

TEST_F(MediaHookTest, SwitchesAreReadOncePerProcess) {
    defaults("no", "no");
    test::inChild(false, [&] {
        ORVAThumbAdd("/volume1/photo/a.jpg");
        ORVAMediaIndexAdd("/volume1/music/a.mp3");
        // The two calls above have already read both switches as "no" in this process, so the new
        // file must change nothing for the two calls below.
        defaults("yes", "yes");
        ORVAThumbAdd("/volume1/photo/a.jpg");
        ORVAMediaIndexAdd("/volume1/music/a.mp3");
    });
    EXPECT_TRUE(sandbox.toolCalls().empty());
    // A fresh process reads the changed file.
    test::inChild(false, [&] {
        ORVAThumbAdd("/volume1/photo/a.jpg");
        ORVAMediaIndexAdd("/volume1/music/a.mp3");
    });
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{call("orvamkthumb", "/volume1/photo/a.jpg"),
                                                             call("orvaindex", "/volume1/music/a.mp3")}));
}

TEST_F(MediaHookTest, MissingOrUnreadableSwitchesAreOff) {
    // An empty entry means the file is removed. The other holds a 20-character value that merely
    // begins with "yes", which must not turn thumbnails on, and it lacks supportmediaservice, so
    // the indexer meets a missing key.
    for (const std::string &file : {std::string(), std::string("supportphoto=\"yes-and-more-than-16\"\n")}) {
        if (file.empty())
            std::remove(sandbox.path("/etc.defaults/orvainfo.conf").c_str());
        else
            sandbox.write("/etc.defaults/orvainfo.conf", file);
        test::inChild(false, [&] {
            ORVAThumbAdd("/volume1/photo/a.jpg");
            ORVAMediaIndexAdd("/volume1/music/a.mp3");
        });
    }
    EXPECT_TRUE(sandbox.toolCalls().empty());
}

TEST_F(MediaHookTest, IndexerRunsForMediaPathsAndIsWaitedFor) {
    defaults("no", "YES");
    const std::vector<std::string> paths = {"/volume1/music/a.mp3", "/volume1/Video/b.avi", "/volume1/music",
                                            "/volume1/musical/a.mp3", "/volume1/photo/it's.jpg"};
    test::inChild(false, [&] {
        for (const std::string &path : paths)
            ORVAMediaIndexAdd(path.c_str());
        ORVAMediaIndexAdd(nullptr);
        // Read straight after the calls, without a pause: three lines mean that the indexer had
        // finished for each of the three accepted paths.
        EXPECT_EQ(sandbox.read("/indexed"), "done\ndone\ndone\n");
        // With WNOHANG, 0 would mean a child still running and a process id one that had ended
        // unreaped; -1 with ECHILD means no child is left.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    });
    EXPECT_EQ(sandbox.toolCalls(), (std::vector<std::string>{call("orvaindex", "/volume1/music/a.mp3"),
                                                             call("orvaindex", "/volume1/Video/b.avi"),
                                                             call("orvaindex", "/volume1/photo/it's.jpg")}));
}

TEST_F(MediaHookTest, IndexerIsWaitedForWhenTheCallerLetsTheKernelReapChildren) {
    defaults("no", "yes");
    test::inChild(false, [&] {
        struct sigaction reaping = {};
        reaping.sa_handler = SIG_DFL;
        // Under this flag the kernel keeps no exit status: waitpid blocks until all children are
        // gone and then fails with ECHILD. The handler stays the default one, so the flag alone
        // causes the reaping.
        reaping.sa_flags = SA_NOCLDWAIT;
        ASSERT_EQ(::sigaction(SIGCHLD, &reaping, nullptr), 0);
        ORVAMediaIndexAdd("/volume1/music/a.mp3");
        EXPECT_EQ(sandbox.read("/indexed"), "done\n");
        struct sigaction after = {};
        ASSERT_EQ(::sigaction(SIGCHLD, nullptr, &after), 0);
        EXPECT_NE(after.sa_flags & SA_NOCLDWAIT, 0) << "the caller's flag is set again";
    });
}

TEST_F(MediaHookTest, AnIndexerThatCannotRunIsLogged) {
    defaults("no", "yes");
    std::remove(sandbox.path("/usr/orva/bin/orvaindex").c_str());
    test::inChild(false, [&] { ORVAMediaIndexAdd("/volume1/music/a.mp3"); });
    // Asserted first, so that a missing log ends the test before it is read. The text searched for
    // is that of ENOENT, which exec gives once the indexer's file is removed.
    ASSERT_TRUE(sandbox.exists("/.platform/syslog"));
    EXPECT_NE(sandbox.read("/.platform/syslog").find("Failed to run exec. (No such file or directory)"),
              std::string::npos);
}

} // namespace
} // namespace orva
