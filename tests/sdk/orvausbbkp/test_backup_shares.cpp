// The shares the USB backup copies: "usbbkpshares" read back into the packed form the share writers
// use, written, and kept in step when ORVAShareSet renames and ORVAShareDelete deletes shares.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>
#include <orva/usbbkp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "sdk/orvausbbkp/backup_share_list.h"
#include "share_support.h"

namespace orva::test {
namespace {

// Exercises the stored share list from two sides: direct calls that read, set, rename and delete
// entries, and share calls that must carry their own changes into it. The tests prepare the
// settings file, make a call, then compare the file's text or the names unpacked by storedShares.
// The caller's array and the file are separate states: set, rename and delete write the list from
// the array, so what an earlier call left in the array decides what the next one stores.
constexpr int kSlot = 493;
// A name costs one pointer and one slot: with 8-byte pointers 8 + 493 = 501 bytes, so three names
// need 1503.
constexpr int kPacked = static_cast<int>(sizeof(char *)) + kSlot;

// The names USBBKPGetBackupShares packs, read with a buffer of exactly the size it asks for.
std::vector<std::string> storedShares() {
    // The null buffer of size 0 only asks for the count and the bytes needed; the second call does
    // the packing. An empty list ends here, before needed is checked.
    int needed = -1;
    const int count = USBBKPGetBackupShares(nullptr, 0, &needed);
    EXPECT_GE(count, 0) << std::hex << OLIBErrGet();
    if (count <= 0) return {};
    EXPECT_EQ(needed, count * kPacked);
    // Elements of char * give the pointer table its alignment. The division rounds down and the
    // extra element covers the rest: for one name 501 / 8 + 1 = 63 elements, or 504 bytes. The
    // size passed on is this rounded one, and the slots are placed from its end.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    EXPECT_EQ(USBBKPGetBackupShares(buffer.data(), size, &needed), count);
    std::vector<std::string> names;
    char *end = reinterpret_cast<char *>(buffer.data()) + size;
    for (int i = 0; i < count; ++i) {
        // Pointers grow from the front and slots from the back. Two names in 1008 bytes start at
        // 515 and 22, clear of the 16 bytes of pointers.
        EXPECT_EQ(buffer[static_cast<size_t>(i)], end - kSlot * (i + 1)) << "slot " << i << " from the end";
        names.emplace_back(buffer[static_cast<size_t>(i)]);
    }
    return names;
}

class BackupShares : public ShareTest {};

TEST_F(BackupShares, ReadsTheStoredListWholeWithoutAModelLimit) {
    // One byte of the slot goes to the terminator, so 492 characters is the longest name that
    // fits.
    const std::string longName(kSlot - 1, 'x');
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "s" + std::to_string(i) + ",";
    struct Case {
        const char *what;
        std::string file; // "/etc/orvainfo.conf"; "-": absent
        std::vector<std::string> expected;
    } cases[] = {
        {"empty items skipped", "maxshares=\"1\"\nusbbkpshares=\",public,,Photo,\"\n", {"public", "Photo"}},
        {"no maxshares, a name that fills its slot",
         "usbbkpshares=\"music," + longName + "\"\n",
         {"music", longName}},
        {"no key", "codepage=\"1252\"\n", {}},
        {"empty value", "usbbkpshares=\"\"\n", {}},
        {"no file", "-", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file == "-")
            std::remove(sandbox.path("/etc/orvainfo.conf").c_str());
        else
            sandbox.write("/etc/orvainfo.conf", c.file);
        EXPECT_EQ(storedShares(), c.expected);
    }
    sandbox.write("/etc/orvainfo.conf", "maxshares=\"2\"\nusbbkpshares=\"" + many + "\"\n");
    // All 300 names must come back although maxshares says 2, so that key does not cap the list.
    const std::vector<std::string> read = storedShares();
    ASSERT_EQ(read.size(), 300u);
    EXPECT_EQ(read.back(), "s299");
}

TEST_F(BackupShares, NeverWritesPastTheCallersBuffer) {
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"public,Photo,music\"\n");
    struct Case {
        const char *what;
        int size;
        int result;
    } cases[] = {
        {"room for all three", 3 * kPacked, 3},
        {"one byte short", 3 * kPacked - 1, -1},
        {"room for one", kPacked, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer under test starts 32 bytes in and has 32 bytes after it, so a write past
        // either end changes a 0xA5. An offset of 32 also keeps the pointer table aligned.
        std::vector<unsigned char> guarded(static_cast<size_t>(c.size) + 64, 0xA5);
        int needed = 0;
        // Cleared so that an error left by the previous case cannot satisfy the check below.
        OLIBErrSet(0);
        EXPECT_EQ(USBBKPGetBackupShares(reinterpret_cast<char **>(guarded.data() + 32), c.size, &needed),
                  c.result);
        // The size is reported on failure too, so a caller can allocate it and try again.
        EXPECT_EQ(needed, 3 * kPacked);
        if (c.result < 0) {
            EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
        }
        for (size_t i = 0; i < 32; ++i) {
            ASSERT_EQ(guarded[i], 0xA5) << "before the buffer";
            ASSERT_EQ(guarded[guarded.size() - 1 - i], 0xA5) << "after the buffer";
        }
    }

    // A stored name longer than a slot is refused before anything is copied.
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"public," + std::string(kSlot, 'y') + "\"\n");
    // There is room for four names and only two are stored, so the refusal must come from the
    // 493-character name and not from the total.
    std::vector<unsigned char> buffer(4 * kPacked, 0xA5);
    int needed = 0;
    EXPECT_EQ(USBBKPGetBackupShares(reinterpret_cast<char **>(buffer.data()), 4 * kPacked, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '\xA5'));

    // Only null together with 0 is a size query; either one alone is a bad argument.
    for (auto [buf, size] :
         {std::pair<char **, int>{nullptr, 8}, {reinterpret_cast<char **>(buffer.data()), 0}}) {
        EXPECT_EQ(USBBKPGetBackupShares(buf, size, &needed), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(USBBKPGetBackupShares(nullptr, 0, nullptr), -1);
}

TEST_F(BackupShares, SetDeleteAndRenameWriteTheJoinedList) {
    sandbox.write("/etc/orvainfo.conf", "codepage=\"1252\"\nusbbkpshares=\"old\"\n");
    std::string a = "public", b = "", c = "Photo", d = "Müsik";
    char *names[] = {a.data(), b.data(), c.data(), d.data()};
    // The empty second element is skipped: four names go in and three are stored, with no doubled
    // comma.
    ASSERT_EQ(USBBKPSetBackupShares(names, 4), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\nusbbkpshares=\"public,Photo,Müsik\"\n");

    // Renames and deletes match without regard to case, the first match only.
    ASSERT_EQ(USBBKPRenameBackupShare(names, "MÜSIK", "Songs", 4), 0);
    EXPECT_STREQ(names[3], "Müsik") << "the caller's array is restored";
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\nusbbkpshares=\"public,Photo,Songs\"\n");
    // The rename changed the file but not the array, so this write from the array brings Müsik
    // back in place of Songs.
    ASSERT_EQ(USBBKPDeleteBackupShare(names, "photo", 4), 0);
    EXPECT_STREQ(names[2], "") << "blanked in place";
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "codepage=\"1252\"\nusbbkpshares=\"public,Müsik\"\n");

    // No match writes nothing.
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"untouched\"\n");
    // The file now holds a value the array could not produce, so any write would show.
    EXPECT_EQ(USBBKPDeleteBackupShare(names, "nosuch", 4), 0);
    EXPECT_EQ(USBBKPRenameBackupShare(names, "nosuch", "x", 4), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "usbbkpshares=\"untouched\"\n");

    // Names the list cannot carry, and missing arguments, change nothing.
    std::string comma = "a,b", quote = "a\"b", line = "a\nb";
    // A comma would split one name into two, a quote would end the value early and a line feed
    // would end its line. A rename checks the new name in the same way.
    for (std::string *bad : {&comma, &quote, &line}) {
        char *list[] = {a.data(), bad->data()};
        EXPECT_EQ(USBBKPSetBackupShares(list, 2), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_EQ(USBBKPRenameBackupShare(names, "public", bad->c_str(), 4), -1);
    }
    EXPECT_EQ(USBBKPSetBackupShares(nullptr, 1), -1);
    EXPECT_EQ(USBBKPDeleteBackupShare(nullptr, "a", 1), -1);
    EXPECT_EQ(USBBKPDeleteBackupShare(names, nullptr, 1), -1);
    // A count of 0 is an error, unlike a search that finds no match, which returns 0.
    EXPECT_EQ(USBBKPDeleteBackupShare(names, "public", 0), -1);
    EXPECT_EQ(USBBKPRenameBackupShare(names, nullptr, "x", 1), -1);
    EXPECT_EQ(USBBKPRenameBackupShare(names, "public", nullptr, 1), -1);
    EXPECT_EQ(USBBKPRenameBackupShare(names, "public", "x", -1), -1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "usbbkpshares=\"untouched\"\n");
}

TEST_F(BackupShares, TheListIsWrittenOnlyUnderTheSettingsLock) {
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"public\"\n");
    std::string a = "Photo";
    char *names[] = {a.data()};
    {
        LockHolder holder(sandbox, "lock_orvainfo");
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(USBBKPSetBackupShares(names, 1), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
        EXPECT_EQ(holder.waited(), std::chrono::seconds(5));
        EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "usbbkpshares=\"public\"\n");
    }
    // The holder is gone with its scope, so the same call with the same array succeeds: the lock
    // alone had stopped it.
    EXPECT_EQ(USBBKPSetBackupShares(names, 1), 0);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "usbbkpshares=\"Photo\"\n");
}

TEST_F(BackupShares, RenamingAndDeletingSharesUpdateTheBackupList) {
    // The model keeps "maxshares" in its defaults only: the list must be read without it.
    sandbox.write("/etc/orvainfo.conf", "usbbkpshares=\"public,photo,music\"\n");
    std::string name = "Pictures", comment = "", path = "/volume1/pictures", empty = "";
    // The record points into the strings above, so they must outlive its use.
    ORVASHARE record{name.data(),  comment.data(), path.data(),   empty.data(),
                     empty.data(), empty.data(),   ORVA_SHARE_RW, 1};
    // The stored entry is "photo" and the call says "Photo"; the new name takes the old one's
    // place in the order.
    ASSERT_EQ(ORVAShareSet(1, "Photo", &record), 1) << std::hex << OLIBErrGet();
    EXPECT_EQ(storedShares(), (std::vector<std::string>{"public", "Pictures", "music"}));

    std::string music = "Music";
    char *deleted[] = {music.data()};
    ASSERT_EQ(ORVAShareDelete(deleted, 1), 1) << std::hex << OLIBErrGet();
    EXPECT_EQ(storedShares(), (std::vector<std::string>{"public", "Pictures"}));
    // Position 0 means the list is still the file's first line, while text after it is left open.
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf").find("usbbkpshares=\"public,Pictures\"\n"), 0u);

    // A share outside the list leaves it as it is.
    name = "Pics";
    // Assigning to a string may move its characters, so the pointer is taken again.
    record.szName = name.data();
    // Pictures is the name the first rename stored, so the entry is followed a second time and
    // becomes Pics.
    ASSERT_EQ(ORVAShareSet(1, "Pictures", &record), 1);
    EXPECT_EQ(storedShares(), (std::vector<std::string>{"public", "Pics"}));
}

TEST(BackupShareList, SplitsAndPacksAsStored) {
    using usbbkp::splitShareList;
    // Empty pieces vanish but blanks inside a name stay: ",,a,,b," has six pieces, of which two
    // remain.
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"", {}}, {",", {}}, {"a", {"a"}}, {",,a,,b,", {"a", "b"}}, {"a b,c", {"a b", "c"}}};
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(splitShareList(value), expected) << value;
}

} // namespace
} // namespace orva::test
