// Account and group changes killed at every step of their file operations, as a power cut ends them,
// every other step followed by a reboot that empties "/tmp" before the next call. After each kill the next
// call under the same locks runs; then the account files must be the whole old or the whole new set (as that
// call leaves them), shadow-utils' checkers and testparm accept them, nothing staged, temporary or recorded
// is left, and a further call on the changed account stores what it is asked to.
#include <gtest/gtest.h>

#include <orva/group.h>
#include <orva/sys.h>
#include <orva/user.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "account_support.h"
#include "accounts.h"
#include "base/fd.h"
#include "group_support.h"
#include "kill_sweep.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/server_password.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvauser/user_set.h"
#include "smbconf.h"
#include "sysbackup_support.h"

namespace orva {
namespace {

using test::FakeTool;
using test::request;
using test::backupfile::L;
using test::backupfile::S;

// Every file one of the changes here writes as part of it, and the folders that hold them (and would
// hold their staged copies). The rsync server's password file and the AFP settings follow a user
// change once it is committed, outside it: a kill between the two leaves them as they were.
const std::vector<std::string> kFiles = {"/etc/passwd",
                                         "/etc/shadow",
                                         "/etc/group",
                                         "/etc/group_desc",
                                         "/etc/curUID.conf",
                                         "/usr/orva/etc/private/smbpasswd",
                                         "/usr/orva/etc/smb.conf",
                                         "/usr/orva/etc/.htpasswd"};
const std::vector<std::string> kFolders = {"/etc", "/usr/orva/etc", "/usr/orva/etc/private", "/tmp"};

enum class Kind { UserCreate, UserChange, UserDelete, GroupCreate, GroupRename, GroupDelete, GroupRestore };

struct Case {
    std::string name;
    Kind kind;
    bool reboot; // "/tmp" of the root emptied between the kill and the next call
    size_t shard = 0;
    size_t shards = 1;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

using Files = std::map<std::string, std::string>;

// Salted hashes and the Windows last-change stamp differ between two runs of the same change.
Files comparable(Files files) {
    static const std::regex hash(R"(\$1\$[./0-9A-Za-z]{1,8}\$[./0-9A-Za-z]{22})");
    static const std::regex stamp("LCT-[0-9A-F]{8}");
    for (auto &[path, content] : files)
        content = std::regex_replace(std::regex_replace(content, hash, "HASH"), stamp, "LCT");
    return files;
}

std::string ntHashOf(const char *password) {
    unsigned char hash[16];
    if (PwdNTHash(password, hash, sizeof hash) != 0) return "no NT hash";
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char byte : hash) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

// Lines of a file that begin with "name:".
size_t linesOf(const test::Sandbox &sandbox, const std::string &path, const std::string &name) {
    size_t count = 0;
    for (const std::string &line : test::splitLines(sandbox.read(path)))
        count += line.starts_with(name + ":") ? 1 : 0;
    return count;
}

class AccountChangeKilledTest : public test::SandboxTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        prepare();
        // The rsync server takes a changed password with a restart; no pause between its stop and start.
        netbkp::setRestartPause(std::chrono::milliseconds(0));
    }

    void prepare() {
        test::writeAccountTree(sandbox);
        sandbox.write("/etc/group_desc", "staff:Staff members\nsales:Sales people\n");
        sandbox.write("/usr/orva/etc/.htpasswd", "administrator:ADMINISTRATORS\nadmin:OLDHASH\n");
        sandbox.write("/usr/orva/etc/afpd.conf",
                      "- -transall -uamlist uams_noguest.so,uams_clrtxt.so -nosavepassword\n");
        sandbox.write("/etc.defaults/orvainfo.conf",
                      sandbox.read("/etc.defaults/orvainfo.conf") + "maxgroups=\"16\"\n");
        sandbox.write("/groups.body", groupRestoreBody(), 0600);
        sandbox.mkdir("/var/log");
        sandbox.install(FakeTool("smbstatus").at("/usr/orva/bin/smbstatus"));
    }

    // A configuration backup's groups: "staff" under a new spelling with other members and text,
    // and two new groups, one with a description.
    static std::string groupRestoreBody() {
        struct Group {
            const char *name;
            int gid;
            const char *description;
            std::vector<const char *> members;
        };
        const std::vector<Group> groups = {{"STAFF", 65536, "Everyone here", {"alice"}},
                                           {"team", 65600, "The team", {"bob", "alice"}},
                                           {"proj", 65601, "", {"bob"}}};
        std::string body = L(static_cast<int64_t>(groups.size()));
        for (const Group &g : groups) {
            body +=
                L(1) + S(g.name) + L(g.gid) + S(g.description) + L(static_cast<int64_t>(g.members.size()));
            for (const char *m : g.members)
                body += S(m);
        }
        return body;
    }

    static int userSet(std::vector<ORVAUSER> requests) {
        return ORVAUserSet(1, requests.data(), static_cast<int>(requests.size()));
    }
    static int groupSet(const char *name, std::vector<const char *> members) {
        members.push_back(nullptr);
        return ORVAGroupSet(1, 1, name, const_cast<char **>(members.data()));
    }
    static int groupDelete(const char *name) {
        char *names[] = {const_cast<char *>(name)};
        return ORVAGroupDelete(names, 1);
    }
    static int userDelete(const char *name) {
        char *names[] = {const_cast<char *>(name)};
        return ORVAUserDelete(names, 1);
    }
    int groupRestore() const {
        UniqueFd fd(::open(sandbox.path("/groups.body").c_str(), O_RDONLY | O_CLOEXEC));
        return sysbkp::ORVASysbkpGroupImport(fd.get(), 1, 1);
    }

    // The change that is killed.
    void change() const {
        switch (GetParam().kind) {
        case Kind::UserCreate:
            (void)userSet({request(nullptr, "dave", "davepw", "Dave")});
            break;
        case Kind::UserChange:
            (void)userSet(
                {request("bob", "carol", "carolpw", "Carol"), request("alice", "alice", nullptr, "Alice A")});
            break;
        case Kind::UserDelete:
            (void)userDelete("bob");
            break;
        case Kind::GroupCreate:
            (void)groupSet(nullptr, {"team", "alice", "bob"});
            break;
        case Kind::GroupRename:
            (void)groupSet("staff", {"crew", "alice"});
            break;
        case Kind::GroupDelete:
            (void)groupDelete("staff");
            break;
        case Kind::GroupRestore:
            (void)groupRestore();
            break;
        }
    }

    bool userKind() const {
        const Kind kind = GetParam().kind;
        return kind == Kind::UserCreate || kind == Kind::UserChange || kind == Kind::UserDelete;
    }

    // The next call, under the locks of the change, on an account that the change leaves alone: it
    // completes what a killed change recorded before it does its own work.
    void nextCall() const {
        if (userKind()) {
            ASSERT_EQ(userSet({request("guest", "guest", nullptr, "Visitor")}), 1);
            EXPECT_EQ(test::lineOf(sandbox, "/etc/passwd", "guest"), "guest:x:1025:100:Visitor:/:/bin/csh");
        } else {
            ASSERT_EQ(groupSet("sales", {"sales", "alice"}), 1);
        }
    }

    Files files() const {
        Files out;
        for (const std::string &path : kFiles)
            out[path] = sandbox.exists(path) ? sandbox.read(path) : "(none)";
        return out;
    }
    std::set<std::string> entries() const {
        std::set<std::string> out;
        for (const std::string &folder : kFolders)
            if (sandbox.exists(folder))
                for (const std::string &name : sandbox.list(folder))
                    out.insert(folder + "/" + name);
        if (sandbox.exists("/etc/orvachange"))
            for (const std::string &name : sandbox.list("/etc/orvachange"))
                out.insert("/etc/orvachange/" + name);
        return out;
    }

    // A call on the account the change was about, in whichever state the recovery left it: it
    // must succeed and store what it is asked.
    void callOnTheChangedAccount() const {
        const std::string passwd = "/etc/passwd", shadow = "/etc/shadow";
        const std::string smbpasswd = "/usr/orva/etc/private/smbpasswd";
        auto passwordStored = [&](const std::string &name, const char *password) {
            SCOPED_TRACE(name);
            EXPECT_EQ(linesOf(sandbox, passwd, name), 1u);
            EXPECT_EQ(linesOf(sandbox, shadow, name), 1u);
            EXPECT_EQ(linesOf(sandbox, smbpasswd, name), 1u);
            const std::string hash = test::fieldOf(test::lineOf(sandbox, shadow, name), 1);
            EXPECT_EQ(test::opensslHashLike(hash, password), hash);
            EXPECT_EQ(test::fieldOf(test::lineOf(sandbox, smbpasswd, name), 3), ntHashOf(password));
        };
        auto has = [&](const std::string &path, const std::string &name) {
            return linesOf(sandbox, path, name) > 0;
        };
        switch (GetParam().kind) {
        case Kind::UserCreate:
            // Created again when the kill came first, else given a new password.
            if (has(passwd, "dave")) {
                ASSERT_EQ(userSet({request("dave", "dave", "againpw")}), 1);
            } else {
                ASSERT_EQ(userSet({request(nullptr, "dave", "againpw")}), 1);
            }
            passwordStored("dave", "againpw");
            break;
        case Kind::UserChange: {
            const std::string name = has(passwd, "carol") ? "carol" : "bob";
            const std::string other = name == "carol" ? "bob" : "carol";
            ASSERT_EQ(userSet({request(name.c_str(), name.c_str(), "againpw")}), 1);
            passwordStored(name, "againpw");
            for (const std::string &path : {passwd, shadow, smbpasswd})
                EXPECT_FALSE(has(path, other)) << path;
            break;
        }
        case Kind::UserDelete:
            if (has(passwd, "bob")) {
                ASSERT_EQ(userDelete("bob"), 1);
            }
            for (const std::string &path : {passwd, shadow, smbpasswd})
                EXPECT_FALSE(has(path, "bob")) << path;
            EXPECT_EQ(test::lineOf(sandbox, "/etc/group", "staff"), "staff:x:65536:nobody,alice,nobody");
            ASSERT_EQ(userSet({request(nullptr, "bob", "againpw")}), 1);
            passwordStored("bob", "againpw");
            break;
        case Kind::GroupCreate:
            if (has("/etc/group", "team")) {
                ASSERT_EQ(groupSet("team", {"team", "bob"}), 1);
            } else {
                ASSERT_EQ(groupSet(nullptr, {"team", "bob"}), 1);
            }
            EXPECT_EQ(linesOf(sandbox, "/etc/group", "team"), 1u);
            EXPECT_EQ(test::fieldOf(test::lineOf(sandbox, "/etc/group", "team"), 3), "nobody,bob,nobody");
            break;
        case Kind::GroupRename: {
            const char *name = has("/etc/group", "crew") ? "crew" : "staff";
            ASSERT_EQ(groupSet(name, {"squad", "bob"}), 1);
            EXPECT_EQ(test::fieldOf(test::lineOf(sandbox, "/etc/group", "squad"), 3), "nobody,bob,nobody");
            const std::string smbConf = sandbox.read("/usr/orva/etc/smb.conf");
            EXPECT_NE(smbConf.find("@squad"), std::string::npos);
            for (const char *gone : {"staff", "crew"}) {
                EXPECT_FALSE(has("/etc/group", gone)) << gone;
                EXPECT_FALSE(has("/etc/group_desc", gone)) << gone;
                EXPECT_EQ(smbConf.find(std::string("@") + gone), std::string::npos) << gone;
            }
            EXPECT_EQ(test::lineOf(sandbox, "/etc/group_desc", "squad"), "squad:Staff members");
            break;
        }
        case Kind::GroupDelete:
            if (has("/etc/group", "staff")) {
                ASSERT_EQ(groupDelete("staff"), 1);
            }
            EXPECT_FALSE(has("/etc/group", "staff"));
            EXPECT_FALSE(has("/etc/group_desc", "staff"));
            EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf").find("@staff"), std::string::npos);
            ASSERT_EQ(groupSet(nullptr, {"staff", "bob"}), 1);
            EXPECT_EQ(test::fieldOf(test::lineOf(sandbox, "/etc/group", "staff"), 3), "nobody,bob,nobody");
            break;
        case Kind::GroupRestore: {
            // Restored again, the files are what one whole restore and the next call leave.
            ASSERT_EQ(groupRestore(), 0);
            EXPECT_EQ(comparable(files()), newThenNext_);
            break;
        }
        }
    }

    // The files after the next call: from the old state and from the new one; the names the folders
    // hold in either.
    Files oldThenNext_, newThenNext_;
    std::set<std::string> entriesSeen_;
};

TEST_P(AccountChangeKilledTest, EveryKillLeavesTheOldOrTheNewFilesAndTheNextCallsWork) {
    // The two states the files may be left in, each with the next call made on it, and what the
    // checkers say of them.
    prepare();
    nextCall();
    oldThenNext_ = comparable(files());
    entriesSeen_ = entries();
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");
    prepare();
    change();
    nextCall();
    newThenNext_ = comparable(files());
    for (const std::string &entry : entries())
        entriesSeen_.insert(entry);
    ASSERT_NE(oldThenNext_, newThenNext_) << "the change changed nothing";
    EXPECT_EQ(test::accountFileComplaints(sandbox), "");
    EXPECT_EQ(test::smbConfComplaints(sandbox), "");

    // The rsync server's files follow a committed password change and may be there after a kill.
    entriesSeen_.insert({"/etc/rsyncd.conf", "/etc/rsyncd.secrets"});

    size_t sawOld = 0, sawNew = 0;
    test::KillSweep sweep;
    sweep.prepare = [&] { prepare(); };
    sweep.change = [&] { change(); };
    sweep.shard = GetParam().shard;
    sweep.shards = GetParam().shards;
    sweep.afterKill = [&](size_t) {
        if (GetParam().reboot) {
            // A reboot: "/tmp" is a fresh file system, its lock files and leftovers gone.
            std::filesystem::remove_all(sandbox.path("/tmp"));
            sandbox.mkdir("/tmp");
        }
        nextCall();
        const Files now = comparable(files());
        if (now == oldThenNext_) {
            ++sawOld;
        } else if (now == newThenNext_) {
            ++sawNew;
        } else {
            for (const std::string &path : kFiles) {
                EXPECT_TRUE(now.at(path) == oldThenNext_.at(path) || now.at(path) == newThenNext_.at(path))
                    << path << ":\n"
                    << now.at(path);
            }
            std::string newFiles, oldFiles;
            for (const std::string &path : kFiles) {
                if (now.at(path) != oldThenNext_.at(path)) newFiles += " " + path;
                if (now.at(path) != newThenNext_.at(path)) oldFiles += " " + path;
            }
            ADD_FAILURE() << "the files are neither the old set nor the new one: new" << newFiles << ", old"
                          << oldFiles;
        }
        // The checkers' verdict on each of the two sets is known; a set that is neither was
        // reported above, and the checkers say why.
        if (now != oldThenNext_ && now != newThenNext_) {
            EXPECT_EQ(test::accountFileComplaints(sandbox), "");
            EXPECT_EQ(test::smbConfComplaints(sandbox), "");
        }
        for (const std::string &entry : entries())
            EXPECT_TRUE(entriesSeen_.contains(entry)) << "left behind: " << entry;
        callOnTheChangedAccount();
    };
    const size_t steps = test::killAtEveryStep(GetParam().name, sweep);
    EXPECT_GT(steps, 5u);
    EXPECT_GT(sawOld, 0u);
    EXPECT_GT(sawNew, 0u);
}

// Two cases per change: one takes every other step of the sweep and goes on without a reboot, the
// other takes the steps between and reboots, so that every step is killed once and the sweeps cost
// what one would. The user changes, with the most steps, in two shards each.
std::vector<Case> cases() {
    const std::pair<const char *, Kind> kinds[] = {
        {"UserCreate", Kind::UserCreate},    {"UserChange", Kind::UserChange},
        {"UserDelete", Kind::UserDelete},    {"GroupCreate", Kind::GroupCreate},
        {"GroupRename", Kind::GroupRename},  {"GroupDelete", Kind::GroupDelete},
        {"GroupRestore", Kind::GroupRestore}};
    std::vector<Case> out;
    for (const auto &[name, kind] : kinds) {
        const size_t shards = std::string(name).starts_with("User") ? 2 : 1;
        for (bool reboot : {false, true})
            for (size_t shard = 0; shard < shards; ++shard) {
                std::string caseName = std::string(name) + (reboot ? "Reboot" : "");
                if (shards > 1) caseName += "_" + std::to_string(shard + 1) + "of" + std::to_string(shards);
                out.push_back({caseName, kind, reboot, 2 * shard + (reboot ? 1 : 0), 2 * shards});
            }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Changes, AccountChangeKilledTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

} // namespace
} // namespace orva
