// Every public function that takes a path, called with paths that lie outside the simulated
// appliance or lead out of it, under a guard: a tree beside the root that must stay byte for byte as
// it was. An absolute path outside the root names the appliance's file of that path; a path that
// climbs out of the root, or a relative one from a working directory outside it, is refused.
#include <gtest/gtest.h>

#include <orva/orva.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "eventlog_support.h"
#include "sandbox.h"
#include "volumes.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

// One text serves the key=value, section and line functions alike: it has a section header, an
// indented key and a plain line. The rows search it for "global", "key", "value" and "line", so
// changing it can turn their calls into lookups that find nothing.
constexpr char kFileText[] = "[global]\n\tkey=value\nline 1\n";

// Lets unique_ptr release a hash through the library's own free function instead of delete.
struct HashOwner {
    void operator()(POLIBSZHASH hash) const { OLIBSzHashFree(hash); }
};
using Hash = std::unique_ptr<OLIBSZHASH, HashOwner>;
struct ListOwner {
    void operator()(POLIBSZLIST list) const { OLIBSzListFree(list); }
};
using List = std::unique_ptr<OLIBSZLIST, ListOwner>;

// The hash stays a raw pointer until the value is set, because OLIBSzHashSetValue takes its
// address and may replace it; wrapping it earlier could leave the owner with a stale pointer.
// Callers write pairs().get(), which is valid because the temporary owner lives until the end of
// the full expression, and so past the call that uses it.
Hash pairs() {
    POLIBSZHASH hash = PshOLIBSzHashAlloc(16);
    OLIBSzHashSetValue(&hash, "key", "changed");
    return Hash(hash);
}

// A list of one item.
List listOf(const char *item) {
    // As in pairs(), the owner takes the list only after the push, which works through the
    // pointer's address.
    POLIBSZLIST list = PslOLIBSzListAlloc(1);
    OLIBSzListPush(&list, item);
    return List(list);
}

// Calls fill with a fresh hash or list to fill (it may move the hash or list), and frees it after.
template <class Fill> long long intoHash(Fill &&fill) {
    // The callback gets the address of this local, so the pointer freed below is the current one
    // even if the callback moved the hash. The free happens whatever the result was, so refused
    // calls leak nothing.
    POLIBSZHASH hash = PshOLIBSzHashAlloc(16);
    const long long result = fill(&hash);
    OLIBSzHashFree(hash);
    return result;
}
template <class Fill> long long intoList(Fill &&fill) {
    POLIBSZLIST list = PslOLIBSzListAlloc(4);
    const long long result = fill(&list);
    OLIBSzListFree(list);
    return result;
}

// Every entry under a directory with its mode and its content (a link's target), one line each.
std::string treeState(const std::string &dir) {
    // Two states are compared as plain strings. Paths are cut to the part after dir, so an
    // untouched tree gives lines such as "/dir 750" and "/file 640 [...]". Times, owners and the
    // mode of dir itself are not recorded, so a change to those alone goes unnoticed.
    std::vector<std::string> lines;
    std::error_code ec;
    // The error_code overloads end the walk on an error instead of throwing, so a missing
    // directory gives an empty string, which differs from the state of a filled tree. The iterator
    // does not descend into linked directories by default.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st;
        // lstat describes a link itself, not its target, so replacing a file by a link to an equal
        // file still changes the state.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        std::ostringstream line;
        // The mask keeps the permission bits together with setuid, setgid and sticky, and drops
        // the file type.
        line << it->path().string().substr(dir.size()) << " " << std::oct << (st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) line << " -> " << fs::read_symlink(it->path(), ec).string();
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            line << " [" << in.rdbuf() << "]";
        }
        lines.push_back(line.str());
    }
    // Directory order is unspecified, so without sorting two walks of the same tree could give
    // different strings.
    std::sort(lines.begin(), lines.end());
    std::string state;
    for (const std::string &line : lines)
        state += line + "\n";
    return state;
}

// One public function with a path parameter: the rest of its arguments are such that the call gets
// to its file work.
struct Row {
    // Used in the failure trace; functions with several path parameters have one row for each,
    // told apart by a word after the function's name.
    const char *name;
    // An appliance folder that the path must lie in for the function to use it ("/" for any).
    std::string folder;
    // What of the tree outside the path names: "file", "dir", or "new" (nothing there yet).
    const char *leaf;
    // The function's result for a refused path.
    long long refused;
    // Results are widened to long long so that codes, counts, sizes and process ids fit one table.
    // Functions that return pointers are adapted by their row to 1 or 0.
    std::function<long long(const char *)> call;
    // False for a module that reports through its own code and keeps the library code.
    bool storesCode = true;
};

// SetUp gives the appliance the volumes, log and tools that the calls in the table work with. For
// each row, guard() rebuilds the trees, records the outer one, makes the call and compares. The
// outer tree lies beside the sandbox root and not in it, so this fixture removes it itself.
class PathRuleTest : public SandboxTest {
  protected:
    void SetUp() override {
        // Saved before anything changes directory, because guard() moves into other folders and
        // returns here after each call.
        here_ = fs::current_path();
        makeRaidModel(sandbox);
        sandbox.mkdir("/volume1/src");
        sandbox.write("/volume1/src/a", "a\n");
        sandbox.mkdir("/volume2");
        sandbox.mkdir("/volumeUSB1/usbshare");
        sandbox.mkdir("/var/log");
        sandbox.write("/proc/mounts", "");
        // The log holds one record, so a log export has something to read.
        sandbox.write("/var/log/orvasys.log", ringOf({Rec{}}));
        sandbox.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod", "chown"});
        sandbox.install(FakeTool("du").at("/usr/bin/du").prints("4\tx\n"));
        sandbox.fakeTool("rsync", "", 5);
        sandbox.install(FakeTool("ps").at("/bin/ps"));
    }
    void TearDown() override {
        // Repeated here because an exception from a row's call would skip the restore in guard(),
        // leaving the process inside a folder that is about to be deleted.
        fs::current_path(here_);
        std::error_code ec;
        fs::remove_all(outside, ec);
    }

    // The tree beside the root, and its copy at the same appliance path inside the root, where an
    // absolute path outside the root lands.
    void makeTrees() const {
        // Both trees are rebuilt, not only the outer one: a call given the absolute outside path
        // may rename, truncate or delete the copy inside the root, and the next call needs that
        // copy whole again.
        std::error_code ec;
        fs::remove_all(outside, ec);
        fs::create_directories(outside + "/dir");
        ::chmod((outside + "/dir").c_str(), 0750);
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the mode is set. Modes are set explicitly because those given at creation depend
        // on the umask.
        std::ofstream(outside + "/file") << kFileText;
        ::chmod((outside + "/file").c_str(), 0640);
        // With a root of /tmp/box, outside is /tmp/box.outside and its copy lies at
        // /tmp/box/tmp/box.outside.
        fs::remove_all(sandbox.path(outside), ec);
        sandbox.mkdir(outside + "/dir");
        sandbox.write(outside + "/file", kFileText, 0640);
    }

    // Calls the row with each kind of path outside the appliance; the tree outside is made afresh
    // for each call and must come out of it as it went in.
    void guard(const Row &row) {
        // Only the last component is needed, since the climbing paths arrive in the root's parent
        // folder, where the outside tree lies.
        const std::string name = fs::path(outside).filename().string();
        // From inside the folder, one ".." more than the folder is deep leads out of the root.
        const bool top = row.folder == "/";
        // Slashes count the folder's levels: "/volume1/photo" has two. "/" also contains one slash
        // but is no level deep, hence its special case.
        const long depth = top ? 0 : std::count(row.folder.begin(), row.folder.end(), '/');
        std::string climb = (top ? "" : row.folder) + "/";
        // The loop runs depth + 1 times. For "/volume1/photo" and a tree named box.outside it
        // gives "/volume1/photo/../../../box.outside/file": two steps reach the root and the third
        // leaves it. For "/" it gives "/../box.outside/file". Starting inside the folder gets the
        // path past a function that looks only at its prefix.
        for (long i = 0; i <= depth; ++i)
            climb += "../";
        climb += name + "/" + row.leaf;

        struct Form {
            const char *what;
            std::string path;
            // Working directory for the call; empty means the one the test started in.
            std::string cwd;
            // False only for the absolute outside path, which names a file inside the root. The
            // function may succeed or fail on that file for its own reasons, so its result is not
            // checked, only that the outer tree is unchanged. The relative climb starts in
            // /volume1/src, two levels deep, so its third ".." is the one that leaves the root.
            bool refused;
        } forms[] = {
            {"a host path outside the root", outside + "/" + row.leaf, "", false},
            {"a host path climbing out of the root", root + "/../" + name + "/" + row.leaf, "", true},
            {"an appliance path climbing out of the root", climb, "", true},
            {"a relative path climbing out of the root", "../../../" + name + "/" + row.leaf,
             sandbox.path("/volume1/src"), true},
            {"a relative path from a folder outside the root", row.leaf, outside, true},
        };
        for (const Form &form : forms) {
            SCOPED_TRACE(std::string(row.name) + " with " + form.what + ": " + form.path);
            makeTrees();
            // Taken after the rebuild and separately for each form, so one call's damage is
            // reported once and not carried into the next comparison.
            const std::string before = treeState(outside);
            if (!form.cwd.empty()) fs::current_path(form.cwd);
            // Without this, a bad-argument code left by the previous refused call would let a
            // function pass that refuses but stores nothing.
            OLIBErrSet(0);
            const long long result = row.call(form.path.c_str());
            // Read straight after the call, before anything else can touch the library's code.
            const int code = OLIBErrGet();
            // Must come before the next makeTrees(), which deletes the outside folder that the
            // last form uses as its working directory.
            fs::current_path(here_);
            // Checked for refused and accepted paths alike: a function that reports a refusal but
            // has already written outside still fails here.
            EXPECT_EQ(treeState(outside), before);
            if (form.refused) {
                EXPECT_EQ(result, row.refused);
                // For the other modules the code is neither expected to be set nor expected to
                // stay clear; only the result counts.
                if (row.storesCode) {
                    EXPECT_EQ(code, OLIB_ERR_BAD_ARGUMENT);
                }
            }
        }
    }

    const std::string root = sandbox.root();
    // A sibling whose full path begins with the root's own path. A check that compared leading
    // characters without requiring a slash after the root would take it for the inside, so the
    // name itself is part of the test. Both members are initialised from the base class's sandbox,
    // which is constructed first.
    const std::string outside = sandbox.root() + ".outside";

  private:
    fs::path here_;
};

// Turns a stream into a number for the table and closes it. Null gives 0, which is the refused
// value of the rows that use it. Opening with "w" already truncates, so nothing needs to be
// written for a stray open to show in the tree.
long long opened(FILE *stream) {
    if (stream == nullptr) return 0;
    std::fclose(stream);
    return 1;
}

// Lets a table entry leave out the last flag. The name is kept as a bare pointer, so it must
// outlive the row, as a string literal does.
Row row(const char *name, std::string folder, const char *leaf, long long refused,
        std::function<long long(const char *)> call, bool storesCode = true) {
    return Row{name, std::move(folder), leaf, refused, std::move(call), storesCode};
}

// A started child is reaped at once.
long long started(int pid) {
    // Only a positive id names a single child. Passing a failed call's -1 to waitpid would wait
    // for any child of the test process. The id is returned unchanged, so -1 still reaches the
    // comparison with the refused value.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(PathRuleTest, NoPublicFunctionReachesOutsideTheRoot) {
    // Shared by the rows that need room for output. They capture it by reference, which holds
    // because the table is used only within this function. The contents are never checked.
    char buffer[512];
    const int size = sizeof buffer;
    ORVAWINJOIN join = {1, const_cast<char *>("DOMAIN"), const_cast<char *>("admin"),
                        const_cast<char *>("secret")};
    // Each row varies one path; a function's other paths, where it has any, name places inside the
    // appliance, so a refusal can only come from the path under test. All rows share one sandbox,
    // and only the two trees are rebuilt between calls, so other files that a call leaves inside
    // the root are still there for later rows.
    const std::vector<Row> rows = {
        // Key=value files.
        row("OLIBFileGetKeyValue", "/", "file", -1,
            [&](const char *p) { return OLIBFileGetKeyValue(p, "key", buffer, size, 0); }),
        row("OLIBFileSetKeyValue", "/", "file", -1,
            [](const char *p) { return OLIBFileSetKeyValue(p, "key", "changed", nullptr); }),
        row("OLIBFileSetOrAddKeyValue", "/", "new", -1,
            [](const char *p) { return OLIBFileSetOrAddKeyValue(p, "key", "x", nullptr); }),
        row("OLIBFileAddKeyValue", "/", "file", -1,
            [](const char *p) { return OLIBFileAddKeyValue(p, "added", "x", nullptr); }),
        row("OLIBFileRemoveKey", "/", "file", -1, [](const char *p) { return OLIBFileRemoveKey(p, "key"); }),
        row("OLIBFileGetKeys", "/", "file", -1,
            [](const char *p) {
                // The refused value is the function's own result, passed through intoHash
                // unchanged.
                return intoHash([&](POLIBSZHASH *hash) { return OLIBFileGetKeys(p, hash); });
            }),
        row("OLIBFileSetKeys", "/", "file", -1,
            [](const char *p) { return OLIBFileSetKeys(p, pairs().get(), nullptr); }),
        row("OLIBFileSetKeyValues", "/", "file", -1,
            [](const char *p) { return OLIBFileSetKeyValues(p, pairs().get(), nullptr); }),
        row("OLIBFileWriteKeys", "/", "new", -1,
            [](const char *p) { return OLIBFileWriteKeys(p, pairs().get(), nullptr); }),
        row("ORVANetBackupEnumByKey", "/", "file", -1,
            [](const char *p) {
                return intoHash([&](POLIBSZHASH *hash) { return ORVANetBackupEnumByKey(p, "key", hash); });
            }),
        // Line files.
        row("OLIBFileGetLine", "/", "file", -1,
            [&](const char *p) { return OLIBFileGetLine(p, "line", buffer, size, 0); }),
        row("OLIBFileSetLine", "/", "file", -1,
            [](const char *p) { return OLIBFileSetLine(p, "line", "changed", 0); }),
        row("OLIBFileAddLine", "/", "new", -1,
            [](const char *p) { return OLIBFileAddLine(p, nullptr, "added", 0); }),
        row("OLIBFileAppendLine", "/", "file", -1,
            [](const char *p) { return OLIBFileAppendLine(p, "added"); }),
        row("OLIBFileTruncate", "/", "file", -1, [](const char *p) { return OLIBFileTruncate(p); }),
        row("OLIBFileGetLines", "/", "file", -1,
            [](const char *p) {
                return intoList([&](POLIBSZLIST *list) { return OLIBFileGetLines(p, list); });
            }),
        row("OLIBFileFindLine", "/", "file", -1, [](const char *p) { return OLIBFileFindLine(p, "line 1"); }),
        row("OLIBFileReverseLines", "/", "file", -1, [](const char *p) { return OLIBFileReverseLines(p); }),
        row("OLIBFileGetTempName", "/", "file", -1,
            [&](const char *p) { return OLIBFileGetTempName(p, buffer, size); }),
        row("OLIBFileReplaceSubStr", "/", "file", -1,
            [](const char *p) { return OLIBFileReplaceSubStr(p, "value", "changed"); }),
        row("OLIBFileReplaceLineByFields", "/", "file", -1,
            [](const char *p) {
                return OLIBFileReplaceLineByFields(p, listOf("line").get(), "changed", " ");
            }),
        row("OLIBFileInsertLineByFields", "/", "new", -1,
            [](const char *p) {
                return OLIBFileInsertLineByFields(p, nullptr, "added", OLIB_LINE_AFTER, "");
            }),
        row("OLIBFileGetLinesByFields", "/", "file", -1,
            [](const char *p) {
                // Two lists take part: the outer one receives the lines, the inner one holds the
                // field to look for and is freed when the call's statement ends.
                return intoList([&](POLIBSZLIST *lines) {
                    return OLIBFileGetLinesByFields(p, listOf("line").get(), lines, " ");
                });
            }),
        row("ErrOLIBFileComment", "/", "file", -1,
            [](const char *p) { return ErrOLIBFileComment(p, "line", OLIB_LINE_COMMENT); }),
        // Section files.
        row("OLIBFileGetSection", "/", "file", -1,
            [](const char *p) {
                // "global" is the one section in the test text, so the accepted path has a section
                // to read.
                return intoHash([&](POLIBSZHASH *hash) { return OLIBFileGetSection(p, "global", hash); });
            }),
        row("OLIBFileEnumSection", "/", "file", -1,
            [](const char *p) {
                return intoList([&](POLIBSZLIST *list) { return OLIBFileEnumSection(p, list); });
            }),
        row("ErrOLIBFileAddSection", "/", "file", -1,
            [](const char *p) { return ErrOLIBFileAddSection(p, "added", pairs().get(), nullptr); }),
        row("ErrOLIBIFileModifySection", "/", "file", -1,
            [](const char *p) {
                return ErrOLIBIFileModifySection(p, "global", "renamed", pairs().get(), 1, nullptr);
            }),
        row("ErrOLIBFileRemoveSection", "/", "file", -1,
            [](const char *p) { return ErrOLIBFileRemoveSection(p, "global"); }),
        row("ErrOLIBFileSetSection", "/", "file", -1,
            [](const char *p) {
                return ErrOLIBFileSetSection(p, "global", nullptr, pairs().get(), nullptr);
            }),
        row("ErrOLIBFileSetSectionKey", "/", "file", -1,
            [](const char *p) { return ErrOLIBFileSetSectionKey(p, "global", "key", "changed", nullptr); }),
        row("ModifySmbLikeConf", "/", "file", -1,
            [](const char *p) { return ModifySmbLikeConf(p, "global", "key", "changed", nullptr); }),
        // File-system wrappers and queries.
        row("OLIBDirEnumSubDirs", "/", "dir", -1,
            [](const char *p) {
                return intoList([&](POLIBSZLIST *list) { return OLIBDirEnumSubDirs(p, nullptr, list, 0); });
            }),
        row("OLIBSysRename from", "/", "file", -1,
            [&](const char *p) { return OLIBSysRename(p, sandbox.path("/volume1/moved").c_str()); }),
        row("OLIBSysRename to", "/", "new", -1,
            [&](const char *p) {
                // Written anew for each call, because a rename that succeeds uses up the source,
                // and the refused forms that follow must fail because of the target and not
                // because the source is missing.
                sandbox.write("/volume1/moving", "x");
                return OLIBSysRename(sandbox.path("/volume1/moving").c_str(), p);
            }),
        row("OLIBSysUnlink", "/", "file", -1, [](const char *p) { return OLIBSysUnlink(p); }),
        row("OLIBSysRemove", "/", "file", -1, [](const char *p) { return OLIBSysRemove(p); }),
        row("OLIBSysRmdir", "/", "dir", -1, [](const char *p) { return OLIBSysRmdir(p); }),
        row("OLIBSysFOpen", "/", "file", 0, [](const char *p) { return opened(OLIBSysFOpen(p, "w")); }),
        row("OLIBSysFReopen", "/", "file", 0,
            [](const char *p) {
                // A reopen needs an open stream to start from; a temporary file supplies one
                // without touching either tree.
                FILE *stream = std::tmpfile();
                FILE *again = OLIBSysFReopen(p, "w", stream);
                if (again == nullptr) std::fclose(stream);
                return opened(again);
            }),
        row("OLIBFsGetFreeSize", "/", "dir", 0, [](const char *p) { return OLIBFsGetFreeSize(p); }),
        row("OLIBFsGetDirSize", "/", "dir", 0, [](const char *p) { return OLIBFsGetDirSize(p); }),
        row("BlOLIBFileIsRegular", "/", "file", 0, [](const char *p) { return BlOLIBFileIsRegular(p); }),
        row("OLIBFileGetNumber", "/", "file", -1, [](const char *p) { return OLIBFileGetNumber(p); }),
        row("OLIBProcExecWait", "/", "file", -1, [](const char *p) { return OLIBProcExecWait(p, nullptr); }),
        row("OLIBProcExecNoWait", "/", "file", -1,
            [](const char *p) { return started(OLIBProcExecNoWait(p, nullptr)); }),
        row("BlORVADirTooLargeForFs directory", "/", "dir", -1,
            [](const char *p) { return BlORVADirTooLargeForFs(p, "/volume1"); }),
        row("BlORVADirTooLargeForFs path", "/", "dir", -1,
            [](const char *p) { return BlORVADirTooLargeForFs("/volume1/src", p); }),
        row("ORVAIIsPathMounted", "/", "dir", -1, [](const char *p) { return ORVAIIsPathMounted(p); }),
        row("ORVAIsDir", "/", "dir", -1, [](const char *p) { return ORVAIsDir(p); }),
        row("BlORVAServiceDirIsEmpty", "/", "dir", 0,
            [](const char *p) { return BlORVAServiceDirIsEmpty(p); }),
        row("ORVAServiceLinkGetVolume", "/", "file", -1,
            [](const char *p) { return ORVAServiceLinkGetVolume(p); }),
        row("ORVAVolGetIDByPath", "/volume1", "file", -1,
            [](const char *p) { return ORVAVolGetIDByPath(p); }),
        // Media hooks, share access and removable volumes.
        row("ORVAThumbAdd", "/volume1/photo", "file", 0, [](const char *p) { return (ORVAThumbAdd(p), 0); }),
        row("ORVAMediaIndexAdd", "/volume1/music", "file", 0,
            [](const char *p) { return (ORVAMediaIndexAdd(p), 0); }),
        row("ORVAShareIsUnderValidPath", "/", "file", -1,
            [](const char *p) { return ORVAShareIsUnderValidPath("admin", p); }),
        row("ORVAIUSBVolExport", "/volumeUSB1", "new", -1,
            [](const char *p) { return ORVAIUSBVolExport("sdb", "usbshare", p, 0); }),
        row("ORVAIUSBVolExportEx", "/volumeUSB1", "new", -1,
            [](const char *p) {
                // Same folder and leaf as the plain export row, since both functions take the
                // share's path as their third argument.
                return ORVAIUSBVolExportEx("sdb", "usbshare", p, 2, "@users", nullptr, nullptr, nullptr);
            }),
        row("ORVAIMacRemoveDb", "/volumeUSB1", "dir", -1,
            [](const char *p) { return ORVAIMacRemoveDb(p, 0, 0); }),
        row("ORVAIMacDbPath", "/volumeUSB1", "file", 0,
            [](const char *p) { return ORVAIMacDbPath(p, 0) != nullptr ? 1 : 0; }),
        // Copies and folders of shares.
        row("ShareDirCopy source", "/volume1", "dir", -1,
            [](const char *p) { return ShareDirCopy(p, "/volume2/copy", "/tmp/progress"); }),
        row("ShareDirCopy target", "/volume1", "new", -1,
            [](const char *p) { return ShareDirCopy("/volume1/src", p, "/tmp/progress"); }),
        row("ShareDirCopy progress", "/", "new", -1,
            [](const char *p) { return ShareDirCopy("/volume1/src", "/volume2/copy", p); }),
        row("CpFileWithCount source", "/volume1", "file", -1,
            [](const char *p) {
                // This function takes three paths, so it has three rows: source, target and
                // progress file. Source and target start from /volume1, while the progress file
                // may lie anywhere.
                return CpFileWithCount(p, "/volume2/copy", "/tmp/progress", "COPY_FILE_SIZE");
            }),
        row("CpFileWithCount target", "/volume1", "new", -1,
            [](const char *p) {
                return CpFileWithCount("/volume1/src/a", p, "/tmp/progress", "COPY_FILE_SIZE");
            }),
        row("CpFileWithCount progress", "/", "new", -1,
            [](const char *p) {
                // Source and target are ordinary here, so the copy itself could go ahead; the row
                // expects -1 because of the progress path alone.
                return CpFileWithCount("/volume1/src/a", "/volume2/copy", p, "COPY_FILE_SIZE");
            }),
        row("DirCp2NewVolTmp", "/", "new", -1,
            [&](const char *p) { return DirCp2NewVolTmp(2, 1, "src", "moved", buffer, size, p); }),
        row("ORVAShareSetDestFolder", "/volume1", "new", -1,
            [](const char *p) { return ORVAShareSetDestFolder(p, 0, 0777); }),
        row("ORVAAppleDoubleCopy source", "/", "file", -1,
            [](const char *p) { return ORVAAppleDoubleCopy(p, "/volume2/copy", 2); }),
        row("ORVAAppleDoubleCopy destination", "/", "new", -1,
            [](const char *p) { return ORVAAppleDoubleCopy("/volume1/src/a", p, 2); }),
        // Configuration backup, event log, network backup and Windows domain.
        row("ORVASysbkpExport", "/", "new", -1, [](const char *p) { return ORVASysbkpExport(p, 0); }),
        row("ORVASysbkpImport", "/", "file", -1, [](const char *p) { return ORVASysbkpImport(p, 0, 0); }),
        row("ORVALogExport", "/", "new", -1, [](const char *p) { return ORVALogExport(1, p, "enu"); }),
        row("ORVANetBkpGenPassfile", "/", "new", -1,
            [](const char *p) { return ORVANetBkpGenPassfile("secret", p); }),
        row("ORVANetBkpTestRsyncServer", "/", "new", -1,
            [](const char *p) { return ORVANetBkpTestRsyncServer("127.0.0.1", "secret", p, 0); }),
        row("ORVANetBkpCheckSetting", "/", "new", -1,
            [](const char *p) { return ORVANetBkpCheckSetting("127.0.0.1", "secret", p, 0); }),
        row("ORVANetBkpParseListFile", "/", "file", -1,
            [](const char *p) {
                return intoList([&](POLIBSZLIST *list) { return ORVANetBkpParseListFile(p, list); });
            }),
        row("ORVAWinDelMachineAcc", "/", "file", -1,
            [&](const char *p) { return ORVAWinDelMachineAcc(&join, p); }),
        // Devices named by their path.
        row("ORVADiskTemperatureGet", "/dev", "file", -1,
            [](const char *p) { return ORVADiskTemperatureGet(p); }),
        row(
            "ORVARaidDiskModelGet", "/dev", "file", -1,
            [&](const char *p) { return ORVARaidDiskModelGet(p, buffer, size); }, false),
        row(
            "ORVARemountCrashRaidRo", "/dev", "file", -1,
            [](const char *p) { return ORVARemountCrashRaidRo(p); }, false),
        row(
            "ORVAVolMdMkfs", "/", "new", 1, [](const char *p) { return ORVAVolMdMkfs(0, 4, p); }, false),
        row("ORVAMTDGetDeviceInfo", "/dev", "file", -1,
            [&](const char *p) { return ORVAMTDGetDeviceInfo(p, buffer, size); }),
        row("ORVAMTDGetPartitionInfo", "/dev", "file", -1,
            [](const char *p) {
                // The function needs somewhere to store this number; the row does not look at it.
                int needed = 0;
                return ORVAMTDGetPartitionInfo(p, nullptr, 0, &needed);
            }),
        row("ORVAMTDModifyPartitionSize", "/dev", "file", -1,
            [](const char *p) { return ORVAMTDModifyPartitionSize(p, 0, 0x20000); }),
        row("ORVAMTDModifyFISEntry", "/dev", "file", -1,
            [](const char *p) {
                // A zeroed record is enough, since the row checks the path and not the entry's
                // contents.
                MTDFISUPDATE record = {};
                return ORVAMTDModifyFISEntry(p, &record);
            }),
        row("ORVAMTDErasePartition", "/dev", "file", -1,
            [](const char *p) { return ORVAMTDErasePartition(p); }),
        row("ORVAMTDILock", "/dev", "file", -1, [](const char *p) { return ORVAMTDILock(p, 1); }),
        row("ORVAMTDLockPartition", "/dev", "file", -1,
            [](const char *p) { return ORVAMTDLockPartition(p); }),
        row("ORVAMTDUnlockPartition", "/dev", "file", -1,
            [](const char *p) { return ORVAMTDUnlockPartition(p); }),
        row("ORVAUserQuotaGet", "/dev", "file", -1,
            [](const char *p) {
                // Left uninitialised because the row never reads it; only the result is compared.
                float out[2];
                return ORVAUserQuotaGet("admin", p, out);
            }),
        row("ORVAUserQuotaSet", "/dev", "file", -1,
            [](const char *p) {
                const float limit = 10;
                return ORVAUserQuotaSet("admin", p, &limit);
            }),
        row("ORVAQuotaClearUsers", "/dev", "file", -1,
            [](const char *p) { return ORVAQuotaClearUsers(listOf("admin").get(), p); }),
        row("ORVAQuotaOff", "/dev", "file", 0, [](const char *p) { return ORVAQuotaOff(p); }),
        row("ORVAQuotaGetFormat", "/dev", "file", 0, [](const char *p) { return ORVAQuotaGetFormat(p); }),
    };
    // Each row makes five calls, one for each form of path. guard() uses EXPECT, so one failing
    // row does not hide the others. Inside the loop, row is the entry and hides the function of
    // that name.
    for (const Row &row : rows)
        guard(row);
}

// Completes the table, which for an absolute path shows only that the outer tree stays as it was.
// Here the write must succeed and turn up in the copy inside the root.
TEST_F(PathRuleTest, AnAbsolutePathOutsideTheRootNamesTheAppliancesFileOfThatPath) {
    // SetUp does not create the trees, so a test that skips guard() has to do it.
    makeTrees();
    const std::string file = outside + "/file";
    // ASSERT, because the checks below mean nothing if no write took place.
    ASSERT_EQ(OLIBFileSetKeyValue(file.c_str(), "key", "changed", nullptr), 1);
    // Read through the sandbox, so this is the copy inside the root. The key's line is written
    // anew without its leading tab, and the lines around it are kept.
    EXPECT_EQ(sandbox.read(file), "[global]\nkey=changed\nline 1\n");
    // Nothing but the original two entries may remain, so a temporary file left behind by the
    // rewrite would fail here.
    EXPECT_EQ(sandbox.list(outside), (std::vector<std::string>{"dir", "file"}));
    // Opened with the standard library and not through the sandbox, so the same string now names
    // the real file outside the root, which must still hold the original text.
    std::ifstream in(file);
    std::ostringstream seen;
    seen << in.rdbuf();
    EXPECT_EQ(seen.str(), kFileText);
}

} // namespace
} // namespace orva::test
