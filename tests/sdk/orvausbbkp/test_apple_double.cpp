// The AppleDouble-aware copy on real files: sources built byte by byte from the published big-endian
// format (a 26-byte header, then 12-byte descriptors of id, offset and length), each result compared
// byte for byte with a file built the same way from the layout it must have. Plain copies run the
// host's cp behind the sandbox's guard, which logs how it was called.
#include <gtest/gtest.h>

#include <orva/usbbkp.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "sandbox.h"

namespace orva {
namespace {

constexpr const char *kFiller = "Mac OS X        ";

struct Entry {
    uint32_t id;
    uint32_t offset;
    std::string data;
    int64_t length = -1; // the descriptor's length when it differs from the data's
};

void put32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(v >> shift));
}

// An AppleDouble file: header, descriptors in the order given, each entry's data at its offset and
// zeros in every gap.
std::string appleDouble(uint32_t version, const std::vector<Entry> &entries, int count = -1) {
    std::string out;
    put32(out, 0x00051607);
    put32(out, version);
    out += kFiller;
    const auto n = static_cast<uint16_t>(count < 0 ? static_cast<int>(entries.size()) : count);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
    for (const Entry &e : entries) {
        put32(out, e.id);
        put32(out, e.offset);
        put32(out, e.length < 0 ? static_cast<uint32_t>(e.data.size()) : static_cast<uint32_t>(e.length));
    }
    for (const Entry &e : entries) {
        if (e.data.empty()) continue;
        if (out.size() < e.offset + e.data.size()) out.resize(e.offset + e.data.size(), '\0');
        out.replace(e.offset, e.data.size(), e.data);
    }
    return out;
}

std::string pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return s;
}

const std::string kFinder = "TEXTttxt" + pattern(24, 3);
const std::string kFork = pattern(300, 11);
const std::string kBigFork = pattern(40000, 5); // more than two chunks of 16 KiB

std::string compact(const std::string &finder, const std::string &fork) {
    return appleDouble(0x00020000, {{9, 50, finder}, {2, 82, fork}});
}

std::string fiveEntry(const std::string &fork) {
    return appleDouble(0x00010000, {{3, 86, "report.txt"},
                                    {4, 341, "a comment"},
                                    {7, 541, pattern(16, 1)},
                                    {9, 557, kFinder},
                                    {2, 589, fork}});
}

// The standard thirteen-entry file: Finder info at 653, the resource fork at 741.
std::string thirteen(const std::string &fork) {
    return appleDouble(0x00020000, {{3, 182, pattern(64, 2)},
                                    {4, 246, pattern(200, 4)},
                                    {5, 446, pattern(128, 6)},
                                    {6, 574, pattern(63, 8)},
                                    {8, 637, pattern(16, 9)},
                                    {9, 653, kFinder},
                                    {10, 685, pattern(4, 10)},
                                    {11, 689, pattern(8, 12)},
                                    {12, 697, pattern(2, 13)},
                                    {13, 699, pattern(12, 14)},
                                    {14, 711, pattern(16, 15)},
                                    {15, 727, pattern(14, 16)},
                                    {2, 741, fork}});
}

// Thirteen entries elsewhere: the fork first, the Finder info last, neither at 653 or 741.
std::string thirteenShuffled() {
    std::vector<Entry> entries{{2, 182, kFork}};
    uint32_t at = 182 + static_cast<uint32_t>(kFork.size());
    for (uint32_t id : {3u, 4u, 5u, 6u, 8u, 10u, 11u, 12u, 13u, 14u, 15u}) {
        entries.push_back({id, at, pattern(20, static_cast<int>(id))});
        at += 20;
    }
    entries.push_back({9, at + 5, kFinder});
    return appleDouble(0x00020000, entries);
}

// 1,500 entries of an unknown kind before the two carried ones: the table alone is past 16 KiB.
std::string manyEntries() {
    std::vector<Entry> entries(1500, Entry{99, 0, ""});
    const uint32_t data = 26 + 12 * 1502;
    entries.push_back({9, data, kFinder});
    entries.push_back({2, data + 32, kBigFork});
    return appleDouble(0x00020000, entries);
}

const std::string kCompactOfShuffled = appleDouble(0x00020000, {{2, 82, kFork}, {9, 50, kFinder}});

const std::string kFiveOut =
    appleDouble(0x00010000, {{3, 86, ""}, {4, 341, ""}, {7, 541, ""}, {9, 557, kFinder}, {2, 589, kFork}});

constexpr const char *kSource = "/volume1/photos/._report.txt";
constexpr const char *kTarget = "/volumeUSB1/usbshare/._report.txt";

class AppleDoubleCopy : public ::testing::Test {
  protected:
    // Blank and '.' in the root show a path that reached the shell unquoted.
    test::Sandbox sandbox{"root with blank.d-"};

    void SetUp() override {
        sandbox.linkGuardedTools({"cp"});
        sandbox.mkdir("/volumeUSB1/usbshare");
        g_blCopyCancel = 0;
    }
    void TearDown() override {
        io::clearFaults();
        g_blCopyCancel = 0;
        // A temporary copy left anywhere fails the sandbox at its end; the target folder holds
        // only what the copy made.
        for (const std::string &name : sandbox.list("/volumeUSB1/usbshare"))
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }

    std::string cpCall(const std::string &from, const std::string &to) const {
        return test::commandLine({"cp", "-f", "--", sandbox.path(from), sandbox.path(to)});
    }
};

struct Case {
    const char *what;
    std::string source;
    std::string target; // appliance path
    int mode;
    int result;
    std::string expected; // the target's bytes; empty when nothing may be created
    bool byCp;            // made by one cp call
};

TEST_F(AppleDoubleCopy, SourcesGiveTheirLayoutOrTheirResult) {
    const std::string t = kTarget;
    const std::vector<Case> cases = {
        {"thirteen entries, mode 0", thirteen(kFork), t, 0, 0, compact(kFinder, kFork), false},
        {"thirteen entries, fork of three chunks", thirteen(kBigFork), t, 0, 0, compact(kFinder, kBigFork),
         false},
        {"thirteen entries elsewhere, read where their descriptors say", thirteenShuffled(), t, 0, 0,
         kCompactOfShuffled, false},
        {"1,502 entries", manyEntries(), t, 0, 0, compact(kFinder, kBigFork), false},
        {"thirteen entries, mode 1: unchanged", thirteen(kFork), t, 1, 0, thirteen(kFork), true},
        {"compact, mode 0: unchanged", compact(kFinder, kFork), t, 0, 0, compact(kFinder, kFork), true},
        {"five entries, mode 0", fiveEntry(kFork), t, 0, 0, compact(kFinder, kFork), false},
        {"five entries, mode 1: the consistent five-entry layout", fiveEntry(kFork), t, 1, 0, kFiveOut,
         false},
        {"five entries elsewhere, mode 1",
         appleDouble(0x00010000,
                     {{2, 100, kFork}, {9, 400, kFinder}, {3, 600, "x"}, {4, 601, ""}, {7, 602, "y"}}),
         t, 1, 0,
         appleDouble(0x00010000,
                     {{3, 86, ""}, {4, 341, ""}, {7, 541, ""}, {2, 589, kFork}, {9, 557, kFinder}}),
         false},
        {"three entries, version 2: compact",
         appleDouble(0x00020000, {{3, 62, "name"}, {9, 66, kFinder}, {2, 98, kFork}}), t, 0, 0,
         compact(kFinder, kFork), false},
        {"no resource fork: an empty one",
         appleDouble(0x00020000, {{3, 62, "n"}, {9, 63, kFinder}, {4, 95, "c"}}), t, 0, 0,
         compact(kFinder, ""), false},
        {"Finder info of 31 bytes",
         appleDouble(0x00020000, {{9, 62, kFinder.substr(1)}, {2, 93, kFork}, {3, 0, ""}}), t, 0, -30, "",
         false},
        {"no Finder info", appleDouble(0x00010000, {{2, 50, kFork}}), t, 0, -30, "", false},
        {"no entries", appleDouble(0x00020000, {}), t, 0, -30, "", false},
        {"fork past the end", appleDouble(0x00020000, {{9, 62, kFinder}, {2, 94, kFork, 301}, {3, 0, ""}}), t,
         0, -5, "", false},
        {"Finder info past the end",
         appleDouble(0x00020000, {{9, 0xFFFFFFF0u, "", 32}, {2, 62, kFork}, {3, 0, ""}}), t, 0, -5, "",
         false},
        {"65535 descriptors in a short file", appleDouble(0x00020000, {{9, 50, kFinder}}, 65535), t, 0, -5,
         "", false},
        {"shorter than a header", std::string("\x00\x05\x16\x07\x00\x02", 6), t, 0, -5, "", false},
        {"unknown version", appleDouble(0x00030000, {{9, 50, kFinder}, {2, 82, kFork}}), t, 0, -1, "", false},
        {"plain copy, mode 2", "plain bytes", t, 2, 0, "plain bytes", true},
        {"plain copy with the name checked, mode 3", "plain bytes", t, 3, 0, "plain bytes", true},
        {"one-character name, mode 0", thirteen(kFork), "/volumeUSB1/usbshare/a", 0, 0,
         compact(kFinder, kFork), false},
        {"one-character name, mode 3", "x", "/volumeUSB1/usbshare/I", 3, 0, "x", true},
        {"quote and blank in a name, mode 3", "x", "/volumeUSB1/usbshare/it's mine", 3, 0, "x", true},
        {"quote in a name, mode 0", fiveEntry(kFork), "/volumeUSB1/usbshare/._it's", 0, 0,
         compact(kFinder, kFork), false},
        {"folder icon", thirteen(kFork), "/volumeUSB1/usbshare/._Icon\r", 0, -32, "", false},
        {"folder icon in capitals, mode 3", "x", "/volumeUSB1/usbshare/._ICON\r", 3, -32, "", false},
        {"folder icon, mode 2: not checked", "x", "/volumeUSB1/usbshare/._Icon\r", 2, 0, "x", true},
        {"question mark", thirteen(kFork), "/volumeUSB1/usbshare/._what?", 0, -33, "", false},
        {"colon, mode 3", "x", "/volumeUSB1/usbshare/a:b", 3, -33, "", false},
        {"line feed in a two-character name", "x", "/volumeUSB1/usbshare/a\n", 3, -33, "", false},
        {"no base name", "x", "/volumeUSB1/usbshare/", 2, -1, "", false},
        {"mode 4", "x", t, 4, -1, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sandbox.write(kSource, c.source);
        const std::string before = sandbox.read("/.fakebin/calls.log");
        EXPECT_EQ(ORVAAppleDoubleCopy(kSource, c.target.c_str(), c.mode), c.result);
        if (c.expected.empty() && c.result != 0) {
            EXPECT_TRUE(sandbox.list("/volumeUSB1/usbshare").empty());
        } else {
            EXPECT_EQ(sandbox.read(c.target), c.expected);
            struct stat st {};
            if (!c.byCp) {
                ASSERT_EQ(::stat(sandbox.path(c.target).c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0777u);
            }
        }
        const std::string calls = sandbox.read("/.fakebin/calls.log").substr(before.size());
        EXPECT_EQ(calls, c.byCp ? cpCall(kSource, c.target) + "\n" : "");
        for (const std::string &name : sandbox.list("/volumeUSB1/usbshare"))
            std::remove(sandbox.path("/volumeUSB1/usbshare/" + name).c_str());
    }
}

TEST_F(AppleDoubleCopy, ConvertedHeaderIsTheCompactLayout) {
    sandbox.write(kSource, thirteen(kFork));
    ASSERT_EQ(ORVAAppleDoubleCopy(kSource, kTarget, 0), 0);
    const std::string out = sandbox.read(kTarget);
    // magic, version 2, filler, 2 entries; Finder info {9, 50, 32}; fork {2, 82, 300}.
    const std::string head("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        \x00\x02"
                           "\x00\x00\x00\x09\x00\x00\x00\x32\x00\x00\x00\x20"
                           "\x00\x00\x00\x02\x00\x00\x00\x52\x00\x00\x01\x2c",
                           50);
    EXPECT_EQ(out.substr(0, 50), head);
    EXPECT_EQ(out.substr(50), kFinder + kFork);
}

struct Fault {
    io::Op op;
    int nth;
    int error;
    int result;
};

// Every failure leaves the earlier copy at the target and no temporary copy beside it.
TEST_F(AppleDoubleCopy, FileFailuresGiveTheirResultAndKeepTheTarget) {
    // The first 16 KiB (header, descriptors, Finder info, the fork's start) come in one read, the
    // rest of the fork in chunks; the writes go out in chunks of 16 KiB.
    const std::vector<Fault> faults = {
        {io::Op::Open, 1, EACCES, -2},                                 // the source
        {io::Op::Open, 2, EACCES, -2},                                 // the new copy
        {io::Op::Read, 1, EIO, -13},                                   // the first 16 KiB
        {io::Op::Read, 2, EBADF, -5},                                  // the fork's first chunk
        {io::Op::Read, 3, EIO, -13},                                   // the fork's second chunk
        {io::Op::Write, 1, ENOSPC, -9},                                // header, descriptors and Finder info
        {io::Op::Write, 2, ENOSPC, -9},                                // the fork's first chunk
        {io::Op::Write, 3, EIO, -13},   {io::Op::Write, 4, EROFS, -5}, // the last chunk
        {io::Op::Close, 1, EIO, -13},   {io::Op::Rename, 1, EXDEV, -5}, {io::Op::Rename, 1, ENOSPC, -9},
    };
    sandbox.write(kSource, thirteen(kBigFork));
    for (const Fault &f : faults) {
        SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(f.op) << " call " << f.nth);
        sandbox.write(kTarget, "the earlier copy");
        io::failNth(f.op, f.nth, f.error);
        EXPECT_EQ(ORVAAppleDoubleCopy(kSource, kTarget, 0), f.result);
        EXPECT_FALSE(io::faultPending());
        io::clearFaults();
        EXPECT_EQ(sandbox.read(kTarget), "the earlier copy");
        EXPECT_EQ(sandbox.list("/volumeUSB1/usbshare"), std::vector<std::string>{"._report.txt"});
    }
    ASSERT_EQ(ORVAAppleDoubleCopy(kSource, kTarget, 0), 0);
    EXPECT_EQ(sandbox.read(kTarget), compact(kFinder, kBigFork));
}

TEST_F(AppleDoubleCopy, MissingSourceFolderTargetAndFailedCp) {
    EXPECT_EQ(ORVAAppleDoubleCopy(nullptr, kTarget, 0), -1);
    EXPECT_EQ(ORVAAppleDoubleCopy(kSource, nullptr, 2), -1);
    EXPECT_EQ(ORVAAppleDoubleCopy("/volume1/none", kTarget, 0), -2);
    EXPECT_EQ(ORVAAppleDoubleCopy("/volume1/none", kTarget, 2), -1);
    sandbox.write(kSource, "x");
    sandbox.mkdir("/volumeUSB1/usbshare/folder");
    // cp would put the file inside the folder under the source's name.
    EXPECT_EQ(ORVAAppleDoubleCopy(kSource, "/volumeUSB1/usbshare/folder", 3), -2);
    EXPECT_TRUE(sandbox.list("/volumeUSB1/usbshare/folder").empty());
    sandbox.write(kSource, thirteen(kFork));
    EXPECT_EQ(ORVAAppleDoubleCopy(kSource, "/volumeUSB1/usbshare/folder", 0), -2);
    EXPECT_TRUE(sandbox.list("/volumeUSB1/usbshare/folder").empty());
    EXPECT_EQ(sandbox.list("/volumeUSB1/usbshare"), std::vector<std::string>{"folder"});
}

TEST_F(AppleDoubleCopy, CancelFlagStopsBeforeAnythingIsMade) {
    sandbox.write(kSource, thirteen(kFork));
    g_blCopyCancel = 1;
    for (int mode = 0; mode <= 3; ++mode)
        EXPECT_EQ(ORVAAppleDoubleCopy(kSource, kTarget, mode), -12) << mode;
    EXPECT_TRUE(sandbox.list("/volumeUSB1/usbshare").empty());
    EXPECT_EQ(sandbox.read("/.fakebin/calls.log"), "");
}

void cancelOnSignal(int) {
    g_blCopyCancel = 1;
}

// A signal that arrives in the middle of a copy and sets the flag, as a task's handler does: here
// the file-size limit's signal, raised by the write that crosses it.
TEST_F(AppleDoubleCopy, CancelDuringTheCopyRemovesTheNewCopy) {
    sandbox.write(kSource, thirteen(kBigFork));
    sandbox.write(kTarget, "the earlier copy");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, cancelOnSignal);
        const struct rlimit limit = {20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        _exit(-ORVAAppleDoubleCopy(kSource, kTarget, 0));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 12);
    EXPECT_EQ(sandbox.read(kTarget), "the earlier copy");
    EXPECT_EQ(sandbox.list("/volumeUSB1/usbshare"), std::vector<std::string>{"._report.txt"});
}

} // namespace
} // namespace orva
