// A whole appliance carried to a fresh one through a configuration backup: appliance A is set up
// through the public setters only, exported, and imported into appliance B, each driven in a child
// process with its own root. Every category's files on B must equal A's, or equal them after the
// normalisation its row names; peers check the account files, smb.conf and the crontab line. Then
// the same file on a B with settings of its own, a user record named "ADMIN", and A's export cut
// and mutated, which must change nothing.
#include <gtest/gtest.h>

#include <orva/apple.h>
#include <orva/disk.h>
#include <orva/download.h>
#include <orva/error.h>
#include <orva/group.h>
#include <orva/keyvalue.h>
#include <orva/mail.h>
#include <orva/net.h>
#include <orva/netserv.h>
#include <orva/share.h>
#include <orva/sys.h>
#include <orva/sysbackup.h>
#include <orva/usbcopy.h>
#include <orva/user.h>
#include <orva/win.h>
#include <orva/zone.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "accounts.h"
#include "appliance.h"
#include "base/shell.h"
#include "croniter.h"
#include "eventlog_support.h"
#include "lan.h"
#include "sdk/orvanet1/net1_internal.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvasysbackup/sysbackup_internal.h"
#include "sweep.h"

namespace orva {
namespace {

using test::Appliance;
using test::ApplianceModel;

// One user as A's administrator creates him.
struct NewUser {
    const char *name;
    const char *password;
    const char *fullName;
    int expireDay;
};
const NewUser kUsers[] = {
    {"alice", "wonder land", "Alice Liddell", 0},
    {"Bob", "b0b-s3cret", "Robert, the builder", 21000},
    {"carol", "c:ar;ol\"", "", 0},
    {"dave", "pw", "Dave (temp)", 19800},
};

// Mondays, Wednesdays and Fridays at 01:15, 07:15, 13:15 and 19:15.
const ORVASCHEDULE kUsbBackupSchedule = {0x2A, 1, 6, 19, 15, 0, "/usr/orva/bin/orvausbbkp"};

// The setters whose answer was not their success, by name, with the library's error code.
struct SetterCheck {
    std::vector<std::string> failures;
    void expect(const char *what, bool ok) {
        if (!ok) failures.push_back(std::string(what) + " (code " + std::to_string(OLIBErrGet()) + ")");
    }
};

ORVASHARE shareRecord(std::vector<std::string> &texts, const char *name, const char *comment,
                      const char *path, const char *invalid, const char *write, const char *read, int right,
                      int browseable) {
    texts = {name, comment, path, invalid, write, read};
    return {texts[0].data(), texts[1].data(), texts[2].data(), texts[3].data(),
            texts[4].data(), texts[5].data(), right,           browseable};
}

// Sets up appliance A through the public setters; the setters that fail are named in the result.
// A share goes on volume 2 when A has one and B is to have it too.
std::vector<std::string> fillThroughSetters(const Appliance &a, bool secondVolume = true) {
    SetterCheck check;
    net1::setSleeper([](int) {});
    netbkp::setRestartPause(std::chrono::milliseconds(0));
    netserv::setRestartPause(std::chrono::milliseconds(0));

    // The administrator's own password changes too: no backup may carry it to another appliance.
    {
        std::string name = "admin", password = "A's admin", fullName = "System default user";
        ORVAUSER request{1, name.data(), name.data(), password.data(), fullName.data(), 0};
        check.expect("admin", ORVAUserSet(1, &request, 1) == 1);
    }
    for (const NewUser &u : kUsers) {
        std::string name = u.name, password = u.password, fullName = u.fullName;
        ORVAUSER request{1, nullptr, name.data(), password.data(), fullName.data(), u.expireDay};
        check.expect(u.name, ORVAUserSet(1, &request, 1) == 1);
    }
    struct NewGroup {
        std::vector<std::string> members; // the name first
        const char *description;
    };
    std::vector<NewGroup> groups = {
        {{"staff", "alice", "Bob"}, "The staff"},
        {{"Media", "carol"}, "Music & films: everyone's"},
        {{"empty"}, ""},
    };
    for (NewGroup &g : groups) {
        std::vector<char *> list;
        for (std::string &m : g.members)
            list.push_back(m.data());
        list.push_back(nullptr);
        check.expect("ORVAGroupSet", ORVAGroupSet(1, 1, nullptr, list.data()) == 1);
        if (*g.description != '\0')
            check.expect("ORVAGroupSetDesc", ORVAGroupSetDesc(g.members[0].c_str(), g.description) == 0);
    }

    const std::vector<std::string> devices = a.dataDevices();
    const float limits[][2] = {{512.0f, 2048.0f}, {100.5f, 0.0f}, {0.0f, 64.0f}};
    for (size_t i = 0; i < 3; ++i)
        for (size_t d = 0; d < devices.size(); ++d)
            if (limits[i][d] != 0.0f)
                check.expect("ORVAUserQuotaSet",
                             ORVAUserQuotaSet(kUsers[i].name, devices[d].c_str(), &limits[i][d]) == 0);

    struct NewShare {
        const char *name, *comment, *path, *invalid, *write, *read;
        int right, browseable;
    };
    const char *second = a.model().raid && secondVolume ? "/volume2/Photos" : "/volume1/Photos";
    const NewShare shares[] = {
        {"public", "for everyone", "/volume1/public", "", "", "", ORVA_SHARE_RW, 1},
        {"music", "tunes \"live\"", "/volume1/music", "dave", "alice,@staff", "Bob,@Media", ORVA_SHARE_RO, 1},
        {"Photos", "", second, "", "@staff", "carol", ORVA_SHARE_NA, 0},
    };
    for (const NewShare &s : shares) {
        std::vector<std::string> texts;
        ORVASHARE record =
            shareRecord(texts, s.name, s.comment, s.path, s.invalid, s.write, s.read, s.right, s.browseable);
        check.expect(s.name, ORVAShareSet(1, nullptr, &record) == 1);
    }

    std::string workgroup = "OFFICE";
    ORVAWINCONF win{workgroup.data(), inet_addr("192.0.2.9")};
    check.expect("ORVAWinSetConf", ORVAWinSetConf(1, &win) == 1);
    check.expect("ORVAAppleNetwork", ORVAAppleNetwork(ORVA_APPLE_TCP, 3, 0) == 0);

    ORVAFTPCONF ftp{};
    std::strcpy(ftp.szPort, "2121");
    ftp.blFlowControl = 1;
    ftp.nMaxUploadRate = 300;
    ftp.nMaxDownloadRate = 500;
    ftp.blAnonymousLogin = 0;
    check.expect("ORVAFTPConfSet", ORVAFTPConfSet(ftp) == 0);
    // The FTP switch as the management pages turn it on: the key, then the service started.
    check.expect("runftpd", ORVAInfoSetKeyValue("runftpd", "yes") == 0);
    ORVANETSERVICE start{};
    start.iFTP = ORVA_NETSERV_START;
    check.expect("ORVANetService", ORVANetService(1, &start) == ORVA_NETSERV_BIT_FTP);

    check.expect("usbbkpshares", ORVAInfoSetKeyValue("usbbkpshares", "music,Photos") == 0);
    // Not the first share, which an unset folder falls back to.
    check.expect("USBCopySetDestFolder", USBCopySetDestFolder("music") == 0);

    ORVANTPCONF ntp{};
    ntp.blRun = 1;
    std::strcpy(ntp.szPeriod, "weekly");
    std::strcpy(ntp.szServer, "pool.ntp.example");
    std::strcpy(ntp.szServerBackup, "192.0.2.123");
    check.expect("ORVANTPConfSet", ORVANTPConfSet(&ntp) >= 0);
    check.expect("ORVAZoneSet", ORVAZoneSet("Europe/Berlin", 1) >= 0);
    check.expect("ORVALnxSetHostname", ORVALnxSetHostname("nas-a") >= 0);
    check.expect("ORVACodepageSet", ORVACodepageSet(1, 3) >= 0);

    std::string smtp = "smtp.example.com", mail1 = "admin@example.com", mail2 = "ops@example.com";
    std::string user = "mailer", pass = "m4il";
    ORVAMAIL mail{smtp.data(), mail1.data(), mail2.data(), 0, user.data(), pass.data(), 1};
    check.expect("ORVAMailSet", ORVAMailSet(1, &mail) >= 0);

    ORVAPPPOECONF pppoe{};
    std::strcpy(pppoe.szUser, "alice@isp.example");
    std::strcpy(pppoe.szPass, "dial up#1");
    check.expect("ORVAPPPoEConfSet", ORVAPPPoEConfSet(pppoe) == 0);

    // Without a link speed the setter reports the speed it cannot read; only the MTU row needs it.
    if (test::Lan::linkSettingsReachKernel())
        check.expect("ORVANetSetMTUValue", ORVANetSetMTUValue("9000") == 0);
    check.expect("ORVAHttpConfigSet", ORVAHttpConfigSet(1) == 0);
    check.expect("ORVAHttpPortSet", ORVAHttpPortSet("8080") == 0);
    check.expect("ORVAHDSleepTimeSet", ORVAHDSleepTimeSet(60) == 0);

    ORVASCHEDULE schedule = kUsbBackupSchedule;
    check.expect("ORVAScheduleSet", ORVAScheduleSet(&schedule) == 0);

    check.expect("ORVAPhotoService", ORVAPhotoService(1) == 0);
    check.expect("ORVAAlbumDefRightSet", ORVAAlbumDefRightSet(1) == 0);
    check.expect("ORVAHWExternalControl", ORVAHWExternalControl(0x5500, 0, nullptr) >= 0);
    check.expect("ORVASetRCPowerConfig", ORVASetRCPowerConfig(1) == 0);
    check.expect("ORVAWebService", ORVAWebService(1) == 0);
    check.expect("ORVADCacheEnableWrite", ORVADCacheEnableWrite(1) == 0);
    ORVADOWNLOADINFO download{};
    download.DLEnabled = 1;
    std::strcpy(download.szDLTime, "01:30-06:45");
    download.DLOrder = 1;
    check.expect("ORVADownloadInfoSet", ORVADownloadInfoSet(&download) == 0);
    check.expect("runmysql", ORVAInfoSetKeyValue("runmysql", "yes") == 0);
    return check.failures;
}

// Sets up A in its child; a setter that fails fails the test.
void setUpA(Appliance &a, bool secondVolume = true) {
    a.run([&] {
        for (const std::string &failed : fillThroughSetters(a, secondVolume))
            ADD_FAILURE() << "setting up A: " << failed << " failed";
    });
}

// ---- What each category leaves on an appliance ----

std::string fileOf(const Appliance &x, const std::string &path) {
    return x.sandbox().exists(path) ? x.sandbox().read(path) : "(no file)";
}
std::vector<std::string> linesOf(const Appliance &x, const std::string &path) {
    return test::splitLines(fileOf(x, path));
}
std::vector<std::string> fields(const std::string &line, char separator = ':') {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}
std::string joined(const std::vector<std::string> &parts, const char *separator = "\n") {
    std::string out;
    for (const std::string &p : parts)
        out += (out.empty() ? "" : separator) + p;
    return out;
}
// Keys of "/etc/orvainfo.conf", one "key=value" a line.
std::string infoKeys(const Appliance &x, const std::vector<const char *> &keys) {
    const std::string info = fileOf(x, "/etc/orvainfo.conf");
    std::string out;
    for (const char *key : keys)
        out += std::string(key) + "=" + test::keyValue(info, key) + "\n";
    return out;
}
// The lines of a file that contain a text.
std::string linesWith(const Appliance &x, const std::string &path, const std::string &text) {
    std::vector<std::string> out;
    for (const std::string &line : linesOf(x, path))
        if (line.find(text) != std::string::npos) out.push_back(line);
    return joined(out);
}
bool isLocalUid(const std::string &uid) {
    return !uid.empty() && std::all_of(uid.begin(), uid.end(), ::isdigit) && std::stol(uid) >= ORVA_UID_FIRST;
}
std::map<std::string, std::string> nameOfUid(const Appliance &x) {
    std::map<std::string, std::string> names;
    for (const std::string &line : linesOf(x, "/etc/passwd")) {
        const auto f = fields(line);
        if (f.size() == 7) names[f[2]] = f[0];
    }
    return names;
}

// smb.conf as sections of sorted pairs, the order of the pairs in a section being the writer's.
std::map<std::string, std::vector<std::string>> smbSections(const std::string &text) {
    std::map<std::string, std::vector<std::string>> sections;
    std::string current;
    for (const std::string &line : test::splitLines(text)) {
        if (!line.empty() && line.front() == '[') {
            current = line;
            sections[current];
            continue;
        }
        std::string pair = line;
        pair.erase(0, pair.find_first_not_of(" \t"));
        if (!pair.empty()) sections[current].push_back(pair);
    }
    for (auto &[name, pairs] : sections)
        std::sort(pairs.begin(), pairs.end());
    return sections;
}
std::string shareSections(const std::string &text) {
    std::string out;
    for (const auto &[name, pairs] : smbSections(text))
        if (!name.empty() && name != "[global]") out += name + "\n  " + joined(pairs, "\n  ") + "\n";
    return out;
}

// The local users: passwd without the uid B assigns, shadow without the last-change day,
// smbpasswd without uid and last-change time. "admin" is left out: it is never restored.
std::string usersView(const Appliance &x) {
    std::vector<std::string> out;
    for (const std::string &line : linesOf(x, "/etc/passwd")) {
        auto f = fields(line);
        if (f.size() != 7 || !isLocalUid(f[2]) || f[0] == "admin") continue;
        f[2] = "<uid>";
        out.push_back("passwd " + joined(f, ":"));
    }
    for (const std::string &line : linesOf(x, "/etc/shadow")) {
        auto f = fields(line);
        if (f.size() != 9 || f[0] == "admin" || f[1] == "*") continue;
        f[2] = "<changed>";
        out.push_back("shadow " + joined(f, ":"));
    }
    for (const std::string &line : linesOf(x, "/usr/orva/etc/private/smbpasswd")) {
        auto f = fields(line);
        if (f.size() != 7 || f[0] == "admin") continue;
        f[1] = "<uid>";
        f[5] = "<changed>";
        out.push_back("smbpasswd " + joined(f, ":"));
    }
    return joined(out);
}
// The local groups without the gid B assigns, and their descriptions; "users" (gid 100) is B's own.
std::string groupsView(const Appliance &x) {
    std::vector<std::string> out;
    for (const std::string &line : linesOf(x, "/etc/group")) {
        auto f = fields(line);
        if (f.size() < 4 || !isLocalUid(f[2])) continue;
        f[2] = "<gid>";
        out.push_back("group " + joined(f, ":"));
    }
    // A group without a description comes back with an empty one: the file carries "" for both.
    for (const std::string &line : linesOf(x, "/etc/group_desc"))
        if (line.rfind("users:", 0) != 0 && line.back() != ':') out.push_back("desc " + line);
    std::sort(out.begin(), out.end());
    return joined(out);
}
// Each user's limits per data device, by name, in whole MiB: the file carries megabytes cut toward
// zero.
std::string quotaOnVolumes(const Appliance &x, size_t volumes) {
    const auto names = nameOfUid(x);
    const std::vector<std::string> devices = x.dataDevices();
    std::vector<std::string> out;
    for (size_t v = 0; v < devices.size() && v < volumes; ++v) {
        for (const std::string &line : linesOf(x, "/.platform/quota" + devices[v])) {
            const auto f = fields(line, ' ');
            if (f.size() < 3 || !isLocalUid(f[0])) continue;
            auto name = names.find(f[0]);
            if (f[1] == "0" && f[2] == "0") continue;
            out.push_back("volume " + std::to_string(v + 1) + " " +
                          (name == names.end() ? "uid " + f[0] : name->second) + " " +
                          std::to_string(std::stoll(f[1]) / 1024) + " " +
                          std::to_string(std::stoll(f[2]) / 1024));
        }
    }
    std::sort(out.begin(), out.end());
    return joined(out);
}
std::string quotaView(const Appliance &x) {
    return quotaOnVolumes(x, x.dataDevices().size());
}
// The share sections, and the share folders on the volumes.
std::string sharesView(const Appliance &x) {
    std::string out = shareSections(fileOf(x, "/usr/orva/etc/smb.conf"));
    for (const auto &[name, pairs] : smbSections(fileOf(x, "/usr/orva/etc/smb.conf")))
        for (const std::string &pair : pairs)
            if (pair.rfind("path=", 0) == 0)
                out += pair + (x.sandbox().exists(pair.substr(5)) ? " exists\n" : " missing\n");
    return out;
}
std::string globalSection(const Appliance &x) {
    return joined(smbSections(fileOf(x, "/usr/orva/etc/smb.conf"))["[global]"]);
}
// "/etc/hosts" with the appliance's own address in a neutral form.
std::string hostsView(const Appliance &x) {
    std::string hosts = fileOf(x, "/etc/hosts");
    for (size_t at; (at = hosts.find(x.model().address)) != std::string::npos;)
        hosts.replace(at, x.model().address.size(), "<own address>");
    return hosts;
}
// The last control code the hardware driver received (the code is the record's first 4 bytes).
std::string lastControlCode(const Appliance &x) {
    const std::string records = fileOf(x, "/.platform/bios/control");
    if (records.size() < 136 || records == "(no file)") return "none";
    const std::string last = records.substr(records.size() - 136, 4);
    uint32_t code = 0;
    std::memcpy(&code, last.data(), 4);
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", code);
    return text;
}
std::string writeCacheBit(const Appliance &x) {
    const std::string identify = fileOf(x, "/.platform/ata/hda/identify");
    if (identify.size() < 512) return "no drive";
    return (static_cast<unsigned char>(identify[170]) & 0x20) != 0 ? "on" : "off";
}

// The stored MTU, and whether the interface follows it: at a gigabit it takes the stored MTU, at
// another speed it keeps the 1500 it came up with.
std::string mtuView(const Appliance &x) {
    const std::string stored = test::keyValue(fileOf(x, "/etc/orvainfo.conf"), "MTUValue");
    std::string interface = fileOf(x, "/.fakebin/eth0-mtu");
    if (!interface.empty() && interface.back() == '\n') interface.pop_back();
    const std::string expected = x.model().linkSpeed == 1000 ? stored : "1500";
    return "MTUValue=" + stored + "\n" + (interface == expected ? "eth0 follows" : "eth0 at " + interface) +
           "\n";
}

// What B must hold after the import with fOverConfig 1: A's, or A's after the normalisation the row
// names. extra checks what no equality shows; it gets B's tree from before the import.
struct Row {
    uint32_t id;
    const char *name;
    const char *normalised; // what differs by design
    std::function<std::string(const Appliance &)> view;
    std::function<std::vector<std::string>(const Appliance &b, const Appliance::Tree &bBefore)> extra =
        nullptr;
    // What B must show when it is not A's view (B lacks something A has).
    std::function<std::string(const Appliance &a, const Appliance &b)> expected = nullptr;
};

std::string treeFile(const Appliance::Tree &tree, const std::string &path) {
    auto it = tree.find(path);
    if (it == tree.end()) return "(no file)";
    const size_t blank = it->second.find(' ', it->second.find(' ') + 1);
    return it->second.substr(blank + 1);
}
std::string adminLines(const std::string &shadow, const std::string &smbpasswd, const std::string &htpasswd) {
    std::vector<std::string> out;
    for (const std::string *file : {&shadow, &smbpasswd, &htpasswd})
        for (const std::string &line : test::splitLines(*file))
            if (line.rfind("admin:", 0) == 0) out.push_back(line);
    return joined(out);
}

const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        {0x1, "time", "the clock is never set",
         [](const Appliance &x) {
             return infoKeys(x, {"run_ntpdate", "ntpdate_period", "ntpdate_server", "ntpdate_server_backup",
                                 "timezone"}) +
                    linesWith(x, "/etc/crontab", "ntpdate") + "\n" + fileOf(x, "/etc/TZ") +
                    fileOf(x, "/etc/sysconfig/clock") +
                    (fileOf(x, "/etc/localtime") == fileOf(x, "/usr/share/zoneinfo/Timezone/Europe/Berlin")
                         ? "Berlin"
                         : "other");
         },
         [](const Appliance &b, const Appliance::Tree &) {
             std::vector<std::string> faults;
             for (const std::string &line : b.trace())
                 if (line.rfind("clock set", 0) == 0) faults.push_back("the clock was set: " + line);
             if (b.sandbox().exists("/.platform/clock")) faults.push_back("the clock was set");
             return faults;
         }},
        {0x2, "host name", "B's own address in /etc/hosts",
         [](const Appliance &x) {
             return fileOf(x, "/.platform/hostname") + "\n" +
                    linesWith(x, "/etc/sysconfig/network", "HOSTNAME") + "\n" + hostsView(x);
         }},
        {0x8, "code page", "", [](const Appliance &x) { return infoKeys(x, {"codepage"}); }},
        {0x10, "mail", "SMTP login not carried",
         [](const Appliance &x) {
             return infoKeys(x, {"eventsmtp", "eventmail1", "eventmail2", "eventtest"});
         },
         [](const Appliance &b, const Appliance::Tree &before) {
             std::vector<std::string> faults;
             if (infoKeys(b, {"eventauth", "eventuser", "eventpass"}) !=
                 "eventauth=no\neventuser=" +
                     test::keyValue(treeFile(before, "/etc/orvainfo.conf"), "eventuser") + "\neventpass=" +
                     test::keyValue(treeFile(before, "/etc/orvainfo.conf"), "eventpass") + "\n")
                 faults.push_back("the SMTP login changed: " +
                                  infoKeys(b, {"eventauth", "eventuser", "eventpass"}));
             return faults;
         }},
        {0x40, "AppleTalk", "", [](const Appliance &x) { return fileOf(x, "/usr/orva/etc/afpd.conf"); }},
        {0x80, "Windows", "",
         [](const Appliance &x) {
             return infoKeys(x, {"workgroup", "wins", "runsamba"}) + globalSection(x);
         }},
        {0x100, "users", "uids B assigns, last-change days; admin never restored", usersView,
         [](const Appliance &b, const Appliance::Tree &before) {
             std::vector<std::string> faults;
             const std::string now =
                 adminLines(fileOf(b, "/etc/shadow"), fileOf(b, "/usr/orva/etc/private/smbpasswd"),
                            fileOf(b, "/usr/orva/etc/.htpasswd"));
             if (now != adminLines(treeFile(before, "/etc/shadow"),
                                   treeFile(before, "/usr/orva/etc/private/smbpasswd"),
                                   treeFile(before, "/usr/orva/etc/.htpasswd")))
                 faults.push_back("admin was changed:\n" + now);
             std::set<std::string> uids;
             for (const auto &[uid, name] : nameOfUid(b))
                 if (isLocalUid(uid) && !uids.insert(uid).second) faults.push_back("uid given twice: " + uid);
             return faults;
         }},
        {0x200, "groups", "gids B assigns; group id 100 never restored; no description read as an empty one",
         groupsView,
         [](const Appliance &b, const Appliance::Tree &before) {
             std::vector<std::string> faults;
             if (linesWith(b, "/etc/group", "users:") != joined([&] {
                     std::vector<std::string> out;
                     for (const std::string &line : test::splitLines(treeFile(before, "/etc/group")))
                         if (line.find("users:") != std::string::npos) out.push_back(line);
                     return out;
                 }()))
                 faults.push_back("the group users (100) changed");
             return faults;
         }},
        {0x20, "shares", "pair order in a section", sharesView},
        {0x400, "disk standby", "",
         [](const Appliance &x) {
             return infoKeys(x, {"standbytimer"}) + fileOf(x, "/.platform/ata/hda/standby");
         }},
        {0x800, "FTP", "",
         [](const Appliance &x) {
             return infoKeys(x, {"runftpd", "ftpport", "ftpflowcontrol", "ftpmaxuploadrate",
                                 "ftpmaxdownloadrate", "ftpanonymouslogin"});
         }},
        {0x1000, "USB-backup schedule", "",
         [](const Appliance &x) { return linesWith(x, "/etc/crontab", "orvausbbkp"); }},
        {0x2000, "PPPoE", "",
         [](const Appliance &x) {
             return infoKeys(x, {"pppoe_enable"}) + fileOf(x, "/etc/ppp/pppoe.conf") +
                    fileOf(x, "/etc/ppp/pap-secrets");
         }},
        {0x4000, "USB-backup list", "", [](const Appliance &x) { return infoKeys(x, {"usbbkpshares"}); }},
        {0x8000, "photo", "",
         [](const Appliance &x) {
             return infoKeys(x, {"runphoto", "albumdefpublic"});
         }},
        {0x100000, "HTTP port", "",
         [](const Appliance &x) {
             return infoKeys(x, {"httpport", "addport"});
         }},
        {0x20000, "MTU", "applied to the interface only at 1000 Mbit/s", mtuView},
        {0x40000, "power recovery", "",
         [](const Appliance &x) {
             return infoKeys(x, {"enableRCPower"}) + "last control " + lastControlCode(x);
         }},
        {0x80000, "USB-copy folder", "", [](const Appliance &x) { return infoKeys(x, {"usbcopyfolder"}); }},
        {0x10000, "web", "", [](const Appliance &x) { return infoKeys(x, {"runweb"}); }},
        {0x200000, "write cache", "",
         [](const Appliance &x) { return infoKeys(x, {"diskcache"}) + "drive " + writeCacheBit(x); }},
        {0x400000, "download manager", "",
         [](const Appliance &x) {
             return infoKeys(x, {"download_enabled", "download_when", "download_order"});
         }},
        {0x800000, "database", "", [](const Appliance &x) { return infoKeys(x, {"runmysql"}); }},
        {0x1000000, "user quotas",
         "uids B assigns; limits in whole megabytes; by volume, on the volumes B has", quotaView, nullptr,
         [](const Appliance &a, const Appliance &b) { return quotaOnVolumes(a, b.dataDevices().size()); }},
    };
    return table;
}

// ---- Carrying a file from A to B ----

constexpr int kExportAll = 0x17ffffb;
constexpr int kImportAll = 0x1fffffb;
constexpr char kExported[] = "/.fakebin/export.qbk";
constexpr char kImported[] = "/.fakebin/import.qbk";

// Records eth0's MTU where the MTU row reads it (the stand-ins' folder, outside every tree).
void noteInterfaceMtu(const Appliance &x) {
    x.sandbox().write("/.fakebin/eth0-mtu", std::to_string(test::Lan::mtu("eth0")) + "\n");
}

// A's export with the all-categories word. When the whole export fails, each category is exported
// alone and the records that could be written are put together in table order, so that the rows of
// the categories that work can still be judged; the categories that fail are named.
struct Export {
    bool whole = false;
    std::string bytes;
    std::vector<std::string> failed;
};
Export exportFrom(const Appliance &a) {
    a.run([&] {
        noteInterfaceMtu(a);
        if (ORVASysbkpExport(kExported, kExportAll) == 0) return;
        for (const Row &row : rows()) {
            const std::string path = "/.fakebin/export-" + std::to_string(row.id) + ".qbk";
            if (ORVASysbkpExport(path.c_str(), static_cast<int>(row.id)) != 0)
                a.sandbox().write(path + ".failed", "");
        }
    });
    Export out;
    out.whole = a.sandbox().exists(kExported);
    if (out.whole) {
        out.bytes = a.sandbox().read(kExported);
        return out;
    }
    std::string header = "ORVA";
    for (uint32_t word : {1u, static_cast<uint32_t>(kExportAll)})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(static_cast<char>((word >> shift) & 0xFF));
    out.bytes = header;
    for (const Row &row : rows()) {
        const std::string path = "/.fakebin/export-" + std::to_string(row.id) + ".qbk";
        if (a.sandbox().exists(path + ".failed") || !a.sandbox().exists(path)) {
            out.failed.push_back(row.name);
            continue;
        }
        out.bytes += a.sandbox().read(path).substr(12);
    }
    return out;
}

// The file imported into B; when the whole import fails, each category is imported alone in table
// order, and the categories whose import fails are named.
struct Import {
    bool whole = false;
    std::vector<std::string> failed;
};
Import importInto(const Appliance &b, const std::string &bytes, int fOverConfig) {
    b.sandbox().write(kImported, bytes);
    b.run([&] {
        net1::setSleeper([](int) {});
        netbkp::setRestartPause(std::chrono::milliseconds(0));
        netserv::setRestartPause(std::chrono::milliseconds(0));
        if (ORVASysbkpImport(kImported, kImportAll, fOverConfig) == 0) {
            b.sandbox().write("/.fakebin/import-whole", "");
        } else {
            for (const Row &row : rows())
                if (ORVASysbkpImport(kImported, static_cast<int>(row.id), fOverConfig) != 0)
                    b.sandbox().write("/.fakebin/import-" + std::to_string(row.id) + ".failed", "");
        }
        noteInterfaceMtu(b);
    });
    Import out;
    out.whole = b.sandbox().exists("/.fakebin/import-whole");
    for (const Row &row : rows())
        if (b.sandbox().exists("/.fakebin/import-" + std::to_string(row.id) + ".failed"))
            out.failed.push_back(row.name);
    return out;
}

// testparm's view of the shares of an smb.conf: every section but [global], as testparm prints it.
std::string testparmShares(const Appliance &x) {
    const ShellOutput out = captureShell(
        "testparm -s " + shellQuote(x.sandbox().path("/usr/orva/etc/smb.conf")) + " 2>/dev/null");
    if (!out.succeeded()) return "testparm failed (status " + std::to_string(out.status) + ")";
    return shareSections(out.output);
}

// Why the appliances cannot be built here, "" when they can: each runs in a network namespace of
// its own (root only).
std::string cannotBuildAppliances() {
    if (::geteuid() != 0) return "the appliances need root for their network namespaces";
    return "";
}
#define SKIP_WITHOUT_APPLIANCES()                                                                            \
    if (const std::string why = cannotBuildAppliances(); !why.empty()) GTEST_SKIP() << why

std::string listed(const std::vector<std::string> &names) {
    return names.empty() ? "none" : joined(names, ", ");
}

constexpr uint32_t kMtuId = 0x20000;

// Whether this host can judge the row; one it cannot is named, with the reason, in the test's
// output. Only the MTU row asks something of the host: eth0's link speed, which a user-mode
// emulator of another architecture can neither set nor read (it answers ENOSYS).
bool judged(const Row &row) {
    if (row.id != kMtuId || test::Lan::linkSettingsReachKernel()) return true;
    std::printf("[ skipped  ] row %s: link-settings requests do not reach the kernel here, so eth0 has no "
                "link speed\n",
                row.name);
    return false;
}

// The models of A and B: the same, or a RAID model's file restored on a single-disk model.
struct Models {
    bool aRaid;
    bool bRaid;
    const char *name;
};
class SysBackupRoundTrip : public ::testing::TestWithParam<Models> {};

// Every category of A arrives on a fresh B, as its row says, and the peers accept what B holds.
TEST_P(SysBackupRoundTrip, EveryCategoryArrivesOnAFreshAppliance) {
    SKIP_WITHOUT_APPLIANCES();
    const Models models = GetParam();
    Appliance a("appliance A. root-", ApplianceModel{models.aRaid, "192.0.2.1"});
    // The single-disk B runs at 100 Mbit/s: the MTU is stored there but not applied.
    Appliance b("appliance B. root-", ApplianceModel{models.bRaid, "192.0.2.2", models.bRaid ? 1000 : 100});
    setUpA(a, models.bRaid);
    ASSERT_FALSE(HasFailure()) << "A could not be set up through its setters";

    const Export file = exportFrom(a);
    EXPECT_TRUE(file.whole) << "categories whose export fails: " << listed(file.failed);
    const Appliance::Tree bBefore = b.tree();
    std::vector<const Row *> judgedRows;
    for (const Row &row : rows())
        if (judged(row)) judgedRows.push_back(&row);
    // A row whose A side B holds already could not tell a category that never arrives.
    for (const Row *row : judgedRows)
        EXPECT_NE(row->expected ? row->expected(a, b) : row->view(a), row->view(b))
            << "row " << row->name << ": A is set up as B comes, so the row shows nothing";
    const Import result = importInto(b, file.bytes, 1);
    EXPECT_TRUE(result.whole) << "the import of the whole file failed; categories whose import alone fails: "
                              << listed(result.failed);

    std::vector<std::string> passed, failed;
    for (const Row *judgedRow : judgedRows) {
        const Row &row = *judgedRow;
        std::vector<std::string> faults;
        const std::string onA = row.expected ? row.expected(a, b) : row.view(a), onB = row.view(b);
        if (onA != onB) faults.push_back("A holds:\n" + onA + "\nB holds:\n" + onB);
        if (row.extra) {
            const auto more = row.extra(b, bBefore);
            faults.insert(faults.end(), more.begin(), more.end());
        }
        (faults.empty() ? passed : failed).push_back(row.name);
        for (const std::string &fault : faults)
            ADD_FAILURE() << "row " << row.name << " (0x" << std::hex << row.id << std::dec
                          << (*row.normalised ? std::string(", normalised: ") + row.normalised
                                              : std::string())
                          << "): " << fault;
    }
    std::printf("[ rows     ] %s: %zu pass (%s); %zu fail (%s)\n", models.name, passed.size(),
                listed(passed).c_str(), failed.size(), listed(failed).c_str());

    // The tools the import ran on B: the services stopped and started around it, those that the
    // restored switches start, PPPoE switched off, and the MTU applied at a gigabit only.
    std::set<std::string> calls;
    for (std::string call : b.sandbox().toolCalls()) {
        for (size_t at; (at = call.find(b.sandbox().root())) != std::string::npos;)
            call.replace(at, b.sandbox().root().size(), "<root>");
        calls.insert(call);
    }
    std::set<std::string> expected = {
        "S20pgsql.sh start",
        "S20pgsql.sh stop",
        "S21mysql.sh start",
        "S21mysql.sh stop",
        "S25download.sh start",
        "S25download.sh stop",
        "S55lpd.sh start",
        "S55lpd.sh stop",
        "S86orvadms.sh start",
        "S86orvadms.sh stop",
        "S97apache-user.sh start",
        "S97apache-user.sh stop",
        "S99ftpd.sh start",
        "S99ftpd.sh stop",
        "adsl-stop",
        "ftpd -D",
        "killall papd",
        "nmbd -D",
        "smbd -D",
        "papd -f '<root>/usr/orva/etc/papd.conf' -p '<root>/usr/orva/etc/printcap'",
        "ps -awx"};
    if (models.bRaid && test::Lan::linkSettingsReachKernel()) expected.insert("ifconfig eth0 mtu 9000");
    EXPECT_EQ(calls, expected);
    // Second opinions on what B holds.
    EXPECT_EQ(test::accountFileComplaints(b.sandbox()), "");
    EXPECT_EQ(testparmShares(b), testparmShares(a)) << "testparm reads other shares or lists on B than on A";
    const std::string line = linesWith(b, "/etc/crontab", "orvausbbkp");
    const long long start = 1767225600; // 2026-01-01 00:00 UTC
    const auto runs = test::croniterRuns({line}, start, 8);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].error, "") << line;
    EXPECT_EQ(runs[0].times, test::recordRuns(kUsbBackupSchedule, start, 8)) << line;
    EXPECT_EQ(runs[0].command, "/usr/orva/bin/orvausbbkp") << line;
}

INSTANTIATE_TEST_SUITE_P(Models, SysBackupRoundTrip,
                         ::testing::Values(Models{true, true, "Raid"}, Models{false, false, "SingleDisk"},
                                           Models{true, false, "RaidToSingleDisk"}),
                         [](const ::testing::TestParamInfo<Models> &info) { return info.param.name; });

// Settings of B's own for the import that keeps what B has: a user and a share of the names A has,
// NTP on, a mail server, PPPoE credentials, and other values for the switches.
std::vector<std::string> fillOwnSettings(bool withSettings) {
    SetterCheck check;
    net1::setSleeper([](int) {});
    netbkp::setRestartPause(std::chrono::milliseconds(0));
    for (const char *user : {"alice", "erin"}) {
        std::string name = user, password = std::string(user) + " on B", fullName = "B's own";
        ORVAUSER request{1, nullptr, name.data(), password.data(), fullName.data(), 0};
        check.expect(user, ORVAUserSet(1, &request, 1) == 1);
    }
    std::vector<std::string> texts;
    ORVASHARE music =
        shareRecord(texts, "MUSIC", "B's music", "/volume1/MUSIC", "", "erin", "", ORVA_SHARE_RW, 1);
    check.expect("MUSIC", ORVAShareSet(1, nullptr, &music) == 1);
    check.expect("USBCopySetDestFolder", USBCopySetDestFolder("MUSIC") == 0);
    if (!withSettings) return check.failures;
    ORVANTPCONF ntp{};
    ntp.blRun = 1;
    std::strcpy(ntp.szPeriod, "daily");
    std::strcpy(ntp.szServer, "ntp.b.example");
    check.expect("ORVANTPConfSet", ORVANTPConfSet(&ntp) >= 0);
    std::string smtp = "smtp.b.example", mail1 = "b@b.example", mail2 = "";
    ORVAMAIL mail{smtp.data(), mail1.data(), mail2.data(), 0, nullptr, nullptr, 0};
    check.expect("ORVAMailSet", ORVAMailSet(1, &mail) >= 0);
    ORVAPPPOECONF pppoe{};
    std::strcpy(pppoe.szUser, "b@isp.example");
    std::strcpy(pppoe.szPass, "b's");
    check.expect("ORVAPPPoEConfSet", ORVAPPPoEConfSet(pppoe) == 0);
    check.expect("ORVALnxSetHostname", ORVALnxSetHostname("nas-b") >= 0);
    check.expect("ORVAZoneSet", ORVAZoneSet("Asia/Tokyo", 0) >= 0);
    check.expect("ORVAHttpPortSet", ORVAHttpPortSet("8000") == 0);
    check.expect("usbbkpshares", ORVAInfoSetKeyValue("usbbkpshares", "MUSIC") == 0);
    ORVADOWNLOADINFO download{};
    std::strcpy(download.szDLTime, "22:00-23:00");
    check.expect("ORVADownloadInfoSet", ORVADownloadInfoSet(&download) == 0);
    return check.failures;
}

std::string shadowHash(const Appliance &x, const std::string &name) {
    for (const std::string &line : linesOf(x, "/etc/shadow"))
        if (line.rfind(name + ":", 0) == 0) return fields(line)[1];
    return "(no user " + name + ")";
}
// The description and the expiry day of a user.
std::string userFacts(const Appliance &x, const std::string &name) {
    std::string out;
    for (const std::string &line : linesOf(x, "/etc/passwd"))
        if (line.rfind(name + ":", 0) == 0) out += fields(line)[4];
    for (const std::string &line : linesOf(x, "/etc/shadow"))
        if (line.rfind(name + ":", 0) == 0) out += " expires " + fields(line)[7];
    return out.empty() ? "(no user " + name + ")" : out;
}
std::string groupMembers(const Appliance &x, const std::string &name) {
    for (const std::string &line : linesOf(x, "/etc/group"))
        if (line.rfind(name + ":", 0) == 0) return fields(line)[3];
    return "(no group " + name + ")";
}
std::string shareSection(const Appliance &x, const std::string &name) {
    const auto sections = smbSections(fileOf(x, "/usr/orva/etc/smb.conf"));
    auto it = sections.find("[" + name + "]");
    return it == sections.end() ? "(no share " + name + ")" : joined(it->second);
}
std::string ntpView(const Appliance &x) {
    return infoKeys(x, {"run_ntpdate", "ntpdate_period", "ntpdate_server", "ntpdate_server_backup"}) +
           linesWith(x, "/etc/crontab", "ntpdate");
}
const Row &row(uint32_t id) {
    for (const Row &r : rows())
        if (r.id == id) return r;
    throw std::logic_error("no row");
}

// With fOverConfig 0 only what B lacks arrives: on a B with settings of its own, new accounts and
// shares, the USB-backup list and the download settings; on a B without NTP, mail and PPPoE of its
// own, these too. Everything else stays as B had it.
TEST(SysBackupRoundTripKeep, OnlyWhatTheApplianceLacksArrives) {
    SKIP_WITHOUT_APPLIANCES();
    Appliance a("appliance A. root-", ApplianceModel{true, "192.0.2.1"});
    setUpA(a);
    ASSERT_FALSE(HasFailure());
    const Export file = exportFrom(a);

    using View = std::function<std::string(const Appliance &)>;
    struct Case {
        const char *what;
        View view;
        bool arrivesOnOwn;     // B has settings of its own
        bool arrivesOnLacking; // B as freshly installed
    };
    auto viewOf = [](uint32_t id) { return row(id).view; };
    std::vector<Case> cases = {
        {"new user Bob", [](const Appliance &x) { return shadowHash(x, "Bob"); }, true, true},
        {"new user dave's full name and expiry", [](const Appliance &x) { return userFacts(x, "dave"); },
         true, true},
        {"existing user alice keeps her password and name",
         [](const Appliance &x) { return shadowHash(x, "alice") + " " + userFacts(x, "alice"); }, false,
         false},
        {"new group staff", [](const Appliance &x) { return groupMembers(x, "staff"); }, true, true},
        {"new share public", [](const Appliance &x) { return shareSection(x, "public"); }, true, true},
        {"existing share MUSIC keeps its settings",
         [](const Appliance &x) { return shareSection(x, "MUSIC"); }, false, false},
        {"NTP while off", ntpView, false, true},
        {"mail while unset", viewOf(0x10), false, true},
        {"PPPoE while unconfigured", viewOf(0x2000), false, true},
        {"USB-backup list always", viewOf(0x4000), true, true},
        {"download settings always", viewOf(0x400000), true, true},
        {"host name", viewOf(0x2), false, false},
        {"time zone",
         [](const Appliance &x) { return infoKeys(x, {"timezone"}) + fileOf(x, "/etc/sysconfig/clock"); },
         false, false},
        {"code page", viewOf(0x8), false, false},
        {"Windows", viewOf(0x80), false, false},
        {"AppleTalk", viewOf(0x40), false, false},
        {"FTP", viewOf(0x800), false, false},
        {"HTTP port", viewOf(0x100000), false, false},
        {"disk standby", viewOf(0x400), false, false},
        {"USB-backup schedule", viewOf(0x1000), false, false},
        {"photo", viewOf(0x8000), false, false},
        {"power recovery", viewOf(0x40000), false, false},
        {"USB-copy folder", viewOf(0x80000), false, false},
        {"web", viewOf(0x10000), false, false},
        {"write cache", viewOf(0x200000), false, false},
        {"database", viewOf(0x800000), false, false},
        {"user quotas", viewOf(0x1000000), false, false},
    };
    if (judged(row(kMtuId))) cases.push_back({"MTU", viewOf(kMtuId), false, false});

    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "B with settings of its own" : "B as freshly installed");
        Appliance b("appliance B. root-", ApplianceModel{true, "192.0.2.2"});
        b.run([&] {
            for (const std::string &failed : fillOwnSettings(own))
                ADD_FAILURE() << "setting up B: " << failed << " failed";
            noteInterfaceMtu(b);
        });
        std::vector<std::string> before;
        for (const Case &c : cases)
            before.push_back(c.view(b));
        const Import result = importInto(b, file.bytes, 0);
        EXPECT_TRUE(result.whole) << "categories whose import alone fails: " << listed(result.failed);
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case &c = cases[i];
            const bool arrives = own ? c.arrivesOnOwn : c.arrivesOnLacking;
            if (arrives)
                EXPECT_EQ(c.view(b), c.view(a)) << c.what << ": A's setting did not arrive";
            else
                EXPECT_EQ(c.view(b), before[i]) << c.what << ": B's own setting was replaced";
        }
    }
}

// ---- A's export cut and mutated ----

// The records and typed values of an export, with where each begins in the file.
struct Value {
    uint32_t type;
    std::string data;
    size_t at; // offset of the value's type field
};
struct Record {
    uint32_t id;
    uint32_t version;
    size_t end; // offset after the body
    std::vector<Value> values;
};
uint32_t wordAt(const std::string &bytes, size_t at) {
    return test::get32(bytes, at);
}
void putWord(std::string &bytes, size_t at, uint32_t value) {
    std::string word;
    test::put32(word, value);
    bytes.replace(at, 4, word);
}
std::vector<Record> recordsOf(const std::string &bytes) {
    std::vector<Record> records;
    for (size_t at = 12; at + 12 <= bytes.size();) {
        Record r{wordAt(bytes, at), wordAt(bytes, at + 4), at + 12 + wordAt(bytes, at + 8), {}};
        for (size_t v = at + 12; v + 8 <= r.end;) {
            const uint32_t size = wordAt(bytes, v + 4);
            r.values.push_back({wordAt(bytes, v), bytes.substr(v + 8, size), v});
            v += 8 + size;
        }
        at = r.end;
        records.push_back(std::move(r));
    }
    return records;
}
std::string fileOf(const std::string &header, const std::vector<Record> &records) {
    std::string out = header;
    for (const Record &r : records) {
        std::string body;
        for (const Value &v : r.values) {
            test::put32(body, v.type);
            test::put32(body, static_cast<uint32_t>(v.data.size()));
            body += v.data;
        }
        test::put32(out, r.id);
        test::put32(out, r.version);
        test::put32(out, static_cast<uint32_t>(body.size()));
        out += body;
    }
    return out;
}
Value stringValue(const std::string &text) {
    return {1, text + std::string(1, '\0'), 0};
}
Value longValue(int32_t value) {
    std::string data;
    test::put32(data, static_cast<uint32_t>(value));
    return {2, data, 0};
}

struct Mutation {
    std::string what;
    std::string bytes;
};
// Faults of form at every value of every record, and values the categories cannot hold.
std::vector<Mutation> mutationsOf(const std::string &bytes) {
    const std::vector<Record> records = recordsOf(bytes);
    std::vector<Mutation> out;
    for (const Record &r : records) {
        const std::string name = row(r.id).name;
        for (size_t i = 0; i < r.values.size(); ++i) {
            const Value &v = r.values[i];
            const std::string where = name + " value " + std::to_string(i);
            std::string flipped = bytes;
            putWord(flipped, v.at, v.type == 1 ? 2 : 1);
            out.push_back({where + ": the other type", flipped});
            std::string larger = bytes;
            putWord(larger, v.at + 4, static_cast<uint32_t>(v.data.size() + 1));
            out.push_back({where + ": a size one larger", larger});
            if (v.type == 1) {
                std::string unterminated = bytes;
                unterminated[v.at + 8 + v.data.size() - 1] = 'x';
                out.push_back({where + ": a String without its NUL", unterminated});
            }
        }
        if ((r.id == 0x100 || r.id == 0x200 || r.id == 0x20 || r.id == 0x1000000) && !r.values.empty()) {
            std::string above = bytes;
            putWord(above, r.values[0].at + 8, wordAt(bytes, r.values[0].at + 8) + 1);
            out.push_back({name + ": a count above the values", above});
        }
    }

    // Values that the category's setter refuses, each in place of A's value at that position.
    struct Unfit {
        uint32_t id;
        size_t index;
        Value value;
        const char *what;
    };
    const Unfit unfit[] = {
        {0x1, 2, stringValue("fortnightly"), "an NTP period longer than its field"},
        {0x1, 3, stringValue(std::string(70, 'n') + ".example"), "an NTP server longer than its field"},
        {0x1, 5, stringValue("../../../etc/passwd"), "a zone outside the zone folder"},
        {0x2, 0, stringValue("nas;reboot"), "a host name the setter refuses"},
        {0x8, 0, longValue(15), "a code page past the table"},
        {0x10, 0, stringValue("smtp.example.com\neventauth=\"yes\""), "a mail server holding a line end"},
        {0x100, 2, stringValue("$1$salt$hash:0:0"), "a hash holding ':'"},
        {0x100, 4, stringValue("AAD3B435B51404EE\nroot"), "an LM hash holding a line end"},
        {0x100, 5, stringValue("31D6CFE0:D16AE931"), "an NT hash holding ':'"},
        {0x200, 2, stringValue("bad:group"), "a group name holding ':'"},
        {0x20, 2, stringValue("/etc"), "a share path outside the volumes"},
        {0x20, 2, stringValue("/volume1/../etc"), "a share path with a '..' component"},
        {0x20, 2, stringValue("/volume1/./music"), "a share path with a '.' component"},
        {0x20, 2, stringValue("/volume1/mu\x01sic"), "a share path holding a control character"},
        {0x1000, 1, longValue(75), "a minute past the hour"},
        {0x2000, 1, stringValue("user\nname"), "a PPPoE user holding a line end"},
        {0x20000, 0, stringValue("9000;reboot"), "an MTU that is no number"},
        {0x400000, 1, stringValue("25:00\"-x"), "a download window the setter refuses"},
    };
    const std::string header = bytes.substr(0, 12);
    for (const Unfit &u : unfit) {
        std::vector<Record> changed = records;
        auto it = std::find_if(changed.begin(), changed.end(), [&](const Record &r) { return r.id == u.id; });
        if (it == changed.end() || it->values.size() <= u.index) {
            out.push_back(
                {row(u.id).name + std::string(": ") + u.what + " (the category is not in A's export)", ""});
            continue;
        }
        it->values[u.index] = u.value;
        out.push_back({row(u.id).name + std::string(": ") + u.what, fileOf(header, changed)});
    }
    return out;
}

int stops, starts;
int countStop() {
    ++stops;
    return 0;
}
int countStart() {
    ++starts;
    return 0;
}
int successEvents(const Appliance &x) {
    int count = 0;
    if (!x.sandbox().exists("/var/log/orvasys.log")) return 0;
    for (const std::string &raw : test::readRing(x.sandbox().read("/var/log/orvasys.log")).records) {
        auto rec = eventlog::decodeRecord(raw);
        if (rec && (rec->eventId == sysbkp::kImportedEvent || rec->eventId == sysbkp::kImportedOverEvent))
            ++count;
    }
    return count;
}

// A's real export cut at every offset gives -1 and changes nothing on B, except at a record
// boundary, where the shorter file is sound and imports what it holds; so do the mutated files. The
// cuts and mutations are dealt out to a few shards that run side by side, each with its own A and B.
constexpr int kCutShards = 4;
class SysBackupRoundTripRefusal : public ::testing::TestWithParam<int> {};

TEST_P(SysBackupRoundTripRefusal, CutAndMutatedExportsChangeNothing) {
    const auto mine = [shard = static_cast<size_t>(GetParam())](size_t index) {
        return index % kCutShards == shard;
    };
    SKIP_WITHOUT_APPLIANCES();
    Appliance a("appliance A. root-", ApplianceModel{true, "192.0.2.1"});
    Appliance b("appliance B. root-", ApplianceModel{true, "192.0.2.2"});
    setUpA(a);
    ASSERT_FALSE(HasFailure());
    const Export file = exportFrom(a);
    EXPECT_TRUE(file.whole) << "categories whose export fails: " << listed(file.failed);
    const std::vector<Record> records = recordsOf(file.bytes);
    // The offsets where a cut leaves a sound file, with the category of the last record it holds
    // (none for the bare header, nor for a category this host cannot judge).
    std::map<size_t, const Row *> boundaries = {{12, nullptr}};
    for (const Record &r : records)
        boundaries[r.end] = judged(row(r.id)) ? &row(r.id) : nullptr;
    // Every cut at a boundary is tried; the cuts inside the records are a sweep, of which a build
    // whose tests run under emulation takes a share.
    std::vector<size_t> inside;
    for (size_t cut = 0; cut < file.bytes.size(); ++cut)
        if (boundaries.count(cut) == 0) inside.push_back(cut);
    std::vector<size_t> cuts;
    for (size_t step : test::sweepSteps(inside.size(), "cuts of A's export inside its records"))
        cuts.push_back(inside[step - 1]);
    for (const auto &boundary : boundaries)
        if (boundary.first < file.bytes.size()) cuts.push_back(boundary.first);
    std::sort(cuts.begin(), cuts.end());
    std::vector<size_t> myCuts;
    for (size_t i = 0; i < cuts.size(); ++i)
        if (mine(i)) myCuts.push_back(cuts[i]);
    std::vector<Mutation> mutations;
    {
        std::vector<Mutation> all = mutationsOf(file.bytes);
        for (size_t i = 0; i < all.size(); ++i)
            if (mine(i)) mutations.push_back(std::move(all[i]));
    }

    b.run([&] {
        // Stopping and starting the services is all a refused file may do; counted here, it
        // keeps a run per cut fast.
        sysbkp::setServiceControl(countStop, countStart);
        net1::setSleeper([](int) {});
        netbkp::setRestartPause(std::chrono::milliseconds(0));
        netserv::setRestartPause(std::chrono::milliseconds(0));
        const Appliance::Tree before = b.tree();
        // Stamps tell cheaply whether anything was touched, and what; the contents of what was
        // touched say what changed (every other file's stamp, and so its content, is as it was when
        // B held the tree before).
        Appliance::Tree stampsBefore = b.stamps();
        const auto touchedPaths = [&](const Appliance::Tree &stampsAfter) {
            std::set<std::string> paths;
            for (const auto &[path, stamp] : stampsBefore) {
                auto it = stampsAfter.find(path);
                if (it == stampsAfter.end() || it->second != stamp) paths.insert(path);
            }
            for (const auto &[path, stamp] : stampsAfter)
                if (stampsBefore.count(path) == 0) paths.insert(path);
            return std::vector<std::string>(paths.begin(), paths.end());
        };
        const auto entriesOf = [&](const std::vector<std::string> &paths) {
            Appliance::Tree entries;
            for (const std::string &path : paths)
                if (auto it = before.find(path); it != before.end()) entries.insert(*it);
            return entries;
        };
        std::vector<std::string> faults;
        auto attempt = [&](const std::string &what, const std::string &bytes, bool sound, const Row *last) {
            b.sandbox().write(kImported, bytes);
            // Each attempt starts a fresh event log (its writer makes it again), so that counting
            // the success events stays cheap however many failure events the attempts log.
            std::remove(b.sandbox().path("/var/log/orvasys.log").c_str());
            const int events = successEvents(b);
            stops = starts = 0;
            const int rc = ORVASysbkpImport(kImported, kImportAll, 1);
            const Appliance::Tree stampsAfter = b.stamps();
            const bool touched = stampsAfter != stampsBefore;
            if (sound) {
                if (rc != 0 || successEvents(b) != events + 1)
                    faults.push_back(what + ": a sound file was not imported (answer " + std::to_string(rc) +
                                     ", " + std::to_string(successEvents(b) - events) + " success events)");
                // What the shorter file holds arrives: its last category, the ones it needs before it.
                noteInterfaceMtu(b);
                if (last != nullptr && last->view(b) != last->view(a))
                    faults.push_back(what + ": the " + last->name + " category did not arrive");
                if (touched) {
                    if (b.tree() != before) b.restore(before);
                    stampsBefore = b.stamps();
                }
                return;
            }
            if (rc != -1) faults.push_back(what + ": answered " + std::to_string(rc));
            if (successEvents(b) != events) faults.push_back(what + ": a success event was logged");
            if (touched) {
                const std::vector<std::string> paths = touchedPaths(stampsAfter);
                const auto changed = test::treeDifferences(entriesOf(paths), b.tree(paths));
                if (!changed.empty()) {
                    faults.push_back(what + ": B changed: " + joined(changed, ", "));
                    b.restore(before);
                }
                stampsBefore = b.stamps();
            }
            if (stops != starts) faults.push_back(what + ": the services were not started again");
        };
        for (size_t cut : myCuts) {
            auto boundary = boundaries.find(cut);
            attempt("cut at " + std::to_string(cut), file.bytes.substr(0, cut), boundary != boundaries.end(),
                    boundary != boundaries.end() ? boundary->second : nullptr);
        }
        for (const Mutation &m : mutations) {
            if (m.bytes.empty()) {
                faults.push_back(m.what);
                continue;
            }
            attempt(m.what, m.bytes, false, nullptr);
        }
        const size_t shown = std::min<size_t>(faults.size(), 40);
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first " << shown << ":\n"
                                    << joined(
                                           std::vector<std::string>(faults.begin(), faults.begin() + shown));
        sysbkp::setServiceControl(nullptr, nullptr);
    });
}
INSTANTIATE_TEST_SUITE_P(Shards, SysBackupRoundTripRefusal, ::testing::Range(0, kCutShards));

// A user record named "ADMIN" (the user lookup ignores case) with a hash of its own, imported with
// fOverConfig 1, leaves B's administrator as it was and creates no second one.
TEST(SysBackupRoundTripAdmin, AdminInAnyLetterCaseIsNeverRestored) {
    SKIP_WITHOUT_APPLIANCES();
    Appliance a("appliance A. root-", ApplianceModel{true, "192.0.2.1"});
    Appliance b("appliance B. root-", ApplianceModel{true, "192.0.2.2"});
    setUpA(a);
    ASSERT_FALSE(HasFailure());
    const Export file = exportFrom(a);
    std::vector<Record> records = recordsOf(file.bytes);
    auto users = std::find_if(records.begin(), records.end(), [](const Record &r) { return r.id == 0x100; });
    ASSERT_NE(users, records.end()) << "A's export holds no user record";
    bool renamed = false;
    for (size_t i = 1; i + 5 < users->values.size(); i += 6)
        if (users->values[i].data == std::string("admin") + '\0') {
            users->values[i] = stringValue("ADMIN");
            users->values[i + 1] = stringValue("$1$TakeOver$Xy0Xy0Xy0Xy0Xy0Xy0Xy0.");
            renamed = true;
        }
    ASSERT_TRUE(renamed) << "A's export holds no record of admin";

    const Appliance::Tree before = b.tree();
    const Import result = importInto(b, fileOf(file.bytes.substr(0, 12), records), 1);
    EXPECT_TRUE(result.whole) << "categories whose import alone fails: " << listed(result.failed);
    EXPECT_EQ(adminLines(fileOf(b, "/etc/shadow"), fileOf(b, "/usr/orva/etc/private/smbpasswd"),
                         fileOf(b, "/usr/orva/etc/.htpasswd")),
              adminLines(treeFile(before, "/etc/shadow"), treeFile(before, "/usr/orva/etc/private/smbpasswd"),
                         treeFile(before, "/usr/orva/etc/.htpasswd")));
    EXPECT_EQ(linesWith(b, "/etc/passwd", "ADMIN:"), "");
    EXPECT_EQ(shadowHash(b, "alice"), shadowHash(a, "alice")) << "the other users are restored";
}

} // namespace
} // namespace orva
