/*
 * Turns share definitions into smb.conf text and puts it in the sandbox. shareSection renders one
 * section; writeSmbConf joins such sections after a fixed "[global]", while writeShareTree builds
 * a fuller tree from fixtureShares, with accounts, folders and a "[homes]" section. Both write the
 * same smb.conf path.
 */
#include "shares.h"

#include "accounts.h"

namespace orva::test {

namespace {

// The empty case is separate because plain concatenation would give "nobody,,nobody", with an
// empty entry in the middle.
std::string framed(const std::string &list) {
    return list.empty() ? "nobody,nobody" : "nobody," + list + ",nobody";
}

// The early returns keep a stray comma out: "admin" and "" give "admin", not "admin,".
std::string joined(const std::string &a, const std::string &b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + "," + b;
}

constexpr const char *kGlobal = "[global]\n"
                                "\tworkgroup=WORKGROUP\n"
                                "\tsecurity=user\n";

} // namespace

std::string shareSection(const ShareDefinition &s) {
    // Right 2 sets both flags and right 1 only guest: public (2) gets yes/yes, photo (1) yes/no,
    // archive (4) no/no.
    const bool guest = s.right == 1 || s.right == 2;
    const bool writeable = s.right == 2;
    return "[" + s.name + "]\n" +                                              //
           "\tcomment=\"" + s.comment + "\"\n" +                               //
           "\tpath=" + s.path + "\n" +                                         //
           "\tbrowseable=" + (s.browseable ? "yes" : "no") + "\n" +            //
           "\tinvalid users=" + framed(s.invalidUsers) + "\n" +                //
           "\twrite list=" + framed(s.writeList) + "\n" +                      //
           "\tread list=" + framed(s.readList) + "\n" +                        //
           "\tvalid users=" + framed(joined(s.writeList, s.readList)) + "\n" + //
           "\tguest ok=" + (guest ? "yes" : "no") + "\n" +                     //
           "\twriteable=" + (writeable ? "yes" : "no") + "\n";
}

std::vector<ShareDefinition> fixtureShares() {
    // The initializers are positional: name, path, comment, invalid users, write list, read list,
    // right, browseable. Swapping two neighbouring strings still compiles, so check the order
    // against ShareDefinition.
    return {
        {"public", "/volume1/public", "for everyone", "", "", "", 2, true},
        {"music", "/volume1/music", "songs", "bob", "@users", "alice", 2, true},
        {"photo", "/volume2/photo", "", "", "@staff", "", 1, false},
        {"archive", "/volume2/archive", "old data", "", "admin", "", 4, true},
        {"usbshare1", "/volumeUSB1/usbshare1", "USB disk", "", "", "", 2, true},
        {"usbbackup", "/volumeUSB2/usbbackup", "", "", "admin", "", 4, true},
        {"satashare", "/volumeSATA/satashare", "eSATA disk", "", "", "", 2, true},
    };
}

void writeSmbConf(const Sandbox &sandbox, const std::vector<ShareDefinition> &shares) {
    std::string text = kGlobal;
    for (const ShareDefinition &share : shares)
        text += shareSection(share);
    sandbox.write("/usr/orva/etc/smb.conf", text);
}

void writeShareTree(const Sandbox &sandbox) {
    writeAccountTree(sandbox);
    // Reads the file back and writes it again with one more line, so this has to follow
    // writeAccountTree and keeps the settings already there.
    sandbox.write("/etc.defaults/orvainfo.conf",
                  sandbox.read("/etc.defaults/orvainfo.conf") + "supportraid=\"yes\"\n");
    std::string text = std::string(kGlobal) + "[homes]\n"
                                              "\tcomment=home folders\n"
                                              "\tbrowseable=no\n";
    for (const ShareDefinition &share : fixtureShares()) {
        text += shareSection(share);
        sandbox.mkdir(share.path);
    }
    sandbox.write("/usr/orva/etc/smb.conf", text);
}

} // namespace orva::test
