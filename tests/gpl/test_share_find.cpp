// Finding shares: the ordinary shares on one volume, and a share by its name in any letter case.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>

#include <string>
#include <vector>

#include "share_test_support.h"

namespace orva::test {
namespace {

const int kSlot = static_cast<int>(sizeof(char *));

// ORVAShareEnumByVolume through its size query; {"<code>"} when a call fails.
std::vector<std::string> onVolume(int volume) {
    int needed = 0;
    const int count = ORVAShareEnumByVolume(volume, nullptr, 0, &needed);
    if (count < 0) return {"<" + hexCode() + ">"};
    if (count == 0) return {};
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    if (ORVAShareEnumByVolume(volume, buffer.data(), needed, nullptr) != count) return {"<count>"};
    return namesOf(buffer.data(), count);
}

TEST_F(ShareTest, TheOrdinarySharesOfAVolumeInFileOrder) {
    EXPECT_EQ(onVolume(1), (std::vector<std::string>{"public", "music"}));
    EXPECT_EQ(onVolume(2), (std::vector<std::string>{"photo", "archive"}));
    EXPECT_EQ(onVolume(3), std::vector<std::string>{});
    for (int volume : {0, 5, -1})
        EXPECT_EQ(onVolume(volume), std::vector<std::string>{"<0x0D00>"}) << volume;

    // Paths on no volume, on volume 10, or only the volume itself are not on volume 1; a share that
    // cannot be read is left out; a name listed twice is counted twice.
    writeSmbConf(sandbox, {{"a", "/volume1/a"},
                           {"volume", "/volume1"},
                           {"ten", "/volume10/ten"},
                           {"dots", "/volume1/../volume2/x"},
                           {"usbshare2", "/volume1/usb"},
                           {"b", "/volume1/b"},
                           {"a", "/volume2/a"}});
    sandbox.write("/usr/orva/etc/smb.conf",
                  sandbox.read("/usr/orva/etc/smb.conf") +
                      "[broken]\n\tpath=/volume1/broken\n\tguest ok=no\n\twriteable=yes\n");
    EXPECT_EQ(onVolume(1), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_NE(sandbox.read("/.platform/syslog").find("Failed to get share [broken]"), std::string::npos);
    // The model without RAID has volume 1 only.
    sandbox.write("/etc.defaults/orvainfo.conf", "supportraid=\"no\"\n");
    EXPECT_EQ(onVolume(2), std::vector<std::string>{"<0x0D00>"});
}

TEST_F(ShareTest, AVolumeListingTakesTheNamesThatFitWithoutATerminator) {
    int needed = 0;
    ASSERT_EQ(ORVAShareEnumByVolume(1, nullptr, 0, &needed), 2);
    EXPECT_EQ(needed, (kSlot + 7) + (kSlot + 6));

    std::vector<char *> buffer(8, nullptr);
    char **slots = buffer.data();
    EXPECT_EQ(ORVAShareEnumByVolume(1, slots, needed, nullptr), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(slots) + needed - 7), "public");
    // Room for the first name only: it is given, and the call succeeds.
    EXPECT_EQ(ORVAShareEnumByVolume(1, slots, needed - 1, nullptr), 1);
    EXPECT_EQ(std::string(slots[0]), "public");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("Buffer not enough."), std::string::npos);

    OLIBErrSet(0);
    EXPECT_EQ(ORVAShareEnumByVolume(1, nullptr, 16, &needed), -1);
    EXPECT_EQ(ORVAShareEnumByVolume(1, slots, 0, &needed), -1);
    EXPECT_EQ(ORVAShareEnumByVolume(1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

// ORVAShareGetCaseLess as a record; "<code>" as the name when it gives NULL.
Record caseLess(const char *name) {
    OLIBErrSet(0);
    PORVASHARE share = ORVAShareGetCaseLess(name);
    if (share == nullptr) return Record{"<" + hexCode() + ">"};
    Record r = recordOf(*share, nullptr);
    ORVAShareFree(share);
    return r;
}

TEST_F(ShareTest, ACaseLessLookupFindsTheShareAsTheFileSpellsIt) {
    EXPECT_EQ(caseLess("PUBLIC"), getShare("public"));
    EXPECT_EQ(caseLess("mUsIc").name, "music");
    EXPECT_EQ(caseLess("USBSHARE1").name, "usbshare1");
    EXPECT_EQ(caseLess("Global").name, "<0x1400>"); // never a share
    EXPECT_EQ(caseLess("homes").name, "<0x1400>");
    EXPECT_EQ(caseLess("nothere").name, "<0x1400>");
    EXPECT_EQ(caseLess("").name, "<0x0D00>");
    EXPECT_EQ(caseLess(nullptr).name, "<0x0D00>");
    ORVAShareFree(nullptr);

    // Letters beyond ASCII compare through their upper case; the first spelling in the file wins.
    writeSmbConf(sandbox, {{"Ärger", "/volume1/a"},
                           {"Data", "/volume1/first"},
                           {"data", "/volume1/second"},
                           {"ıtem", "/volume1/item"}});
    EXPECT_EQ(caseLess("äRGER").path, "/volume1/a");
    EXPECT_EQ(caseLess("ITEM").path, "/volume1/item"); // the dotless i is upper-cased to "I"
    EXPECT_EQ(caseLess("item").path, "/volume1/item");
    EXPECT_EQ(caseLess("DATA").path, "/volume1/first");
    EXPECT_EQ(getShare("DATA").name, "<0x1400>");
}

TEST_F(ShareTest, ACaseLessLookupThatCannotReadTheShareSaysWhy) {
    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=W\n");
    EXPECT_EQ(caseLess("public").name, "<0x1400>");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("sdk/orvashare("), std::string::npos);
    EXPECT_NE(sandbox.read("/.platform/syslog").find("No shares or failed to enum shares : 0"),
              std::string::npos);

    sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=W\n[Odd]\n\tpath=/volume1/odd\n");
    EXPECT_EQ(caseLess("ODD").name, "<0x8000>");
    EXPECT_NE(sandbox.read("/.platform/syslog")
                  .find("Failed to ORVAShareGet : Original name = ODD, Case Name = Odd"),
              std::string::npos);

    test::LockHolder holder(sandbox, "lock_smb");
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(caseLess("odd").name, "<0x0400>");
    EXPECT_NE(sandbox.read("/.platform/syslog").find("Failed to ORVAShareEnum"), std::string::npos);
}

} // namespace
} // namespace orva::test
