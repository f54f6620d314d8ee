// Eight processes making every kind of change at once, each on names of its own, for a few rounds:
// users created, changed, renamed and deleted; groups created, renamed and deleted; shares created,
// changed, renamed with their backup task and deleted; backup tasks set with a schedule, changed
// alone, renamed and deleted; crontab lines set and removed. Every call runs through the public functions, so
// each takes the locks it takes in the field. At the end every file holds exactly what the processes'
// sequences imply, the checkers accept the files, and nothing temporary is left.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/group.h>
#include <orva/netbkp.h>
#include <orva/share.h>
#include <orva/sys.h>
#include <orva/user.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "account_support.h"
#include "accounts.h"
#include "netbkp_support.h"
#include "sandbox.h"
#include "sdk/orvanetbkp/server_password.h"
#include "share_support.h"
#include "smbconf.h"
#include "sweep.h"

namespace orva::test {
namespace {

constexpr int kProcesses = 8;
constexpr int kRounds = 3;
// The races, each on an appliance of its own, run side by side by ctest.
constexpr int kRaces = 4;

// One call of the sequences, with what it is given.
struct Op {
    enum Kind {
        UserCreate,
        UserChange,
        UserRename,
        UserDelete,
        GroupCreate,
        GroupRename,
        GroupDelete,
        ShareCreate,
        ShareChange,
        ShareRename,
        ShareDelete,
        TaskSet,
        TaskChange,
        TaskRename,
        TaskDelete,
        JobSet,
        JobRemove,
    } kind;
    std::string name;                // the user, group, share, task or job the call is about
    std::string to{};                // the new name of a rename (also of a change: the same name)
    std::string text{};              // a user's password, a share's comment, a task's server
    std::vector<std::string> list{}; // a group's members, a share's write list
    int minute = 0, hour = 0;        // a schedule
    std::string fullName{};          // a user's description
};

std::string nameOf(int process, char kind, int round) {
    return "p" + std::to_string(process) + kind + std::to_string(round);
}

// A job's crontab command; the quotes end it, so that no job's command lies inside another's line.
std::string jobCommand(const std::string &name) {
    return "/usr/orva/bin/orvajob \"" + name + "\"";
}

std::string cronLine(int minute, int hour, const std::string &command) {
    return std::to_string(minute) + "\t" + std::to_string(hour) + "\t*\t*\t*\troot\t" + command;
}

std::string taskCommandOf(const std::string &name) {
    return std::string(SZF_NETBKP_PROGRAM) + " -a \"" + name + "\"";
}

// What process p does, round after round. A round makes a user, a group naming him and a share
// naming both with its backup task, then changes and renames each of them (the renames carried into
// the group's members, the share's lists and the task), sets a task of its own and renames it, and
// sets a crontab job. Later rounds delete part of what an earlier round made: after an even round the
// user, the share (with its task), the task of its own and the job; after an odd one the group.
std::vector<Op> sequenceOf(int p) {
    std::vector<Op> ops;
    for (int r = 0; r < kRounds; ++r) {
        const std::string u = nameOf(p, 'u', r), v = nameOf(p, 'v', r), g = nameOf(p, 'g', r),
                          h = nameOf(p, 'h', r), s = nameOf(p, 's', r), t = nameOf(p, 't', r),
                          k = nameOf(p, 'k', r), l = nameOf(p, 'l', r), j = nameOf(p, 'j', r);
        const std::string server = "192.0.2." + std::to_string(10 + p);
        ops.push_back({Op::UserCreate, u, u, "first" + std::to_string(r)});
        ops.push_back({Op::GroupCreate, g, g, "", {u}});
        ops.push_back({Op::ShareCreate, s, s, "made", {u, "@" + g}});
        ops.push_back({Op::TaskSet, s, s, server, {}, p, r});
        ops.push_back({Op::TaskChange, s, s, "backup" + std::to_string(p)});
        const std::string who = "P" + std::to_string(p);
        ops.push_back({Op::UserChange, u, u, "second" + std::to_string(r), {}, 0, 0, who + " changed"});
        ops.push_back({Op::UserRename, u, v, "third" + std::to_string(r), {}, 0, 0, who + " renamed"});
        ops.push_back({Op::GroupRename, g, h, "", {v}});
        ops.push_back({Op::ShareChange, s, s, "changed", {v, "@" + h}});
        ops.push_back({Op::ShareRename, s, t, "renamed", {v, "@" + h}});
        ops.push_back({Op::TaskSet, k, k, server, {}, 30 + p, r});
        ops.push_back({Op::TaskChange, k, k, "backup" + std::to_string(p)});
        ops.push_back({Op::TaskRename, k, l});
        ops.push_back({Op::TaskChange, l, l, server});
        ops.push_back({Op::JobSet, j, j, "", {}, 20 + p, r});
        if (r >= 1 && (r - 1) % 2 == 0) {
            ops.push_back({Op::UserDelete, nameOf(p, 'v', r - 1)});
            ops.push_back({Op::ShareDelete, nameOf(p, 't', r - 1)});
            ops.push_back({Op::TaskDelete, nameOf(p, 'l', r - 1)});
            ops.push_back({Op::JobRemove, nameOf(p, 'j', r - 1)});
        }
        if (r >= 1 && (r - 1) % 2 == 1) ops.push_back({Op::GroupDelete, nameOf(p, 'h', r - 1)});
    }
    return ops;
}

// What the files must hold for the names of the sequences, built by applying the sequences to a
// model of the appliance.
struct World {
    struct User {
        std::string password, fullName;
    };
    struct Share {
        std::string path, comment;
        std::vector<std::string> writeList;
    };
    std::map<std::string, User> users;
    std::map<std::string, std::vector<std::string>> groups; // members
    std::map<std::string, Share> shares;
    std::map<std::string, std::string> tasks;   // server
    std::map<std::string, std::string> crontab; // command -> line

    static void rename(std::vector<std::string> &list, const std::string &from, const std::string &to) {
        std::replace(list.begin(), list.end(), from, to);
    }
    static void drop(std::vector<std::string> &list, const std::string &name) {
        list.erase(std::remove(list.begin(), list.end(), name), list.end());
    }
    void renameTask(const std::string &from, const std::string &to) {
        auto task = tasks.find(from);
        if (task == tasks.end()) return;
        tasks[to] = task->second;
        tasks.erase(task);
        auto line = crontab.find(taskCommandOf(from));
        if (line == crontab.end()) return;
        const std::string schedule = line->second.substr(0, line->second.find("\troot\t"));
        crontab.erase(line);
        crontab[taskCommandOf(to)] = schedule + "\troot\t" + taskCommandOf(to);
    }
    void dropTask(const std::string &name) {
        tasks.erase(name);
        crontab.erase(taskCommandOf(name));
    }

    void apply(const Op &op) {
        switch (op.kind) {
        case Op::UserCreate:
        case Op::UserChange:
            users[op.to] = {op.text, op.fullName};
            break;
        case Op::UserRename:
            users.erase(op.name);
            users[op.to] = {op.text, op.fullName};
            for (auto &[name, members] : groups)
                rename(members, op.name, op.to);
            for (auto &[name, share] : shares)
                rename(share.writeList, op.name, op.to);
            break;
        case Op::UserDelete:
            users.erase(op.name);
            for (auto &[name, members] : groups)
                drop(members, op.name);
            for (auto &[name, share] : shares)
                drop(share.writeList, op.name);
            break;
        case Op::GroupCreate:
            groups[op.to] = op.list;
            break;
        case Op::GroupRename:
            groups.erase(op.name);
            groups[op.to] = op.list;
            for (auto &[name, share] : shares)
                rename(share.writeList, "@" + op.name, "@" + op.to);
            break;
        case Op::GroupDelete:
            groups.erase(op.name);
            for (auto &[name, share] : shares)
                drop(share.writeList, "@" + op.name);
            break;
        case Op::ShareCreate:
        case Op::ShareChange:
            shares[op.to] = {"/volume1/" + op.to, op.text, op.list};
            break;
        case Op::ShareRename:
            shares.erase(op.name);
            shares[op.to] = {"/volume1/" + op.to, op.text, op.list};
            renameTask(op.name, op.to);
            break;
        case Op::ShareDelete:
            shares.erase(op.name);
            dropTask(op.name);
            break;
        case Op::TaskSet:
            tasks[op.to] = op.text;
            crontab[taskCommandOf(op.to)] = cronLine(op.minute, op.hour, taskCommandOf(op.to));
            break;
        case Op::TaskChange:
            tasks[op.to] = op.text;
            break;
        case Op::TaskRename:
            renameTask(op.name, op.to);
            break;
        case Op::TaskDelete:
            dropTask(op.name);
            break;
        case Op::JobSet:
            crontab[jobCommand(op.name)] = cronLine(op.minute, op.hour, jobCommand(op.name));
            break;
        case Op::JobRemove:
            crontab.erase(jobCommand(op.name));
            break;
        }
    }
};

// A C array of the strings, NULL-terminated.
std::vector<char *> cArray(std::vector<std::string> &strings) {
    std::vector<char *> array;
    for (std::string &s : strings)
        array.push_back(s.data());
    array.push_back(nullptr);
    return array;
}

// Makes the call through the public function: true when it returns what success returns.
bool call(const Op &op) {
    std::vector<std::string> one{op.name};
    switch (op.kind) {
    case Op::UserCreate:
    case Op::UserChange:
    case Op::UserRename: {
        ORVAUSER r = request(op.kind == Op::UserCreate ? nullptr : op.name.c_str(), op.to.c_str(),
                             op.text.c_str(), op.fullName.c_str());
        return ORVAUserSet(1, &r, 1) == 1;
    }
    case Op::UserDelete:
        return ORVAUserDelete(cArray(one).data(), 1) == 1;
    case Op::GroupCreate:
    case Op::GroupRename: {
        std::vector<std::string> members{op.to};
        members.insert(members.end(), op.list.begin(), op.list.end());
        return ORVAGroupSet(1, 1, op.kind == Op::GroupCreate ? nullptr : op.name.c_str(),
                            cArray(members).data()) == 1;
    }
    case Op::GroupDelete:
        return ORVAGroupDelete(cArray(one).data(), 1) == 1;
    case Op::ShareCreate:
    case Op::ShareChange:
    case Op::ShareRename: {
        std::string name = op.to, comment = op.text, path = "/volume1/" + op.to, none, read;
        std::string write;
        for (const std::string &element : op.list)
            write += (write.empty() ? "" : ",") + element;
        ORVASHARE share{name.data(),  comment.data(), path.data(),   none.data(),
                        write.data(), read.data(),    ORVA_SHARE_RW, 1};
        return ORVAShareSet(1, op.kind == Op::ShareCreate ? nullptr : op.name.c_str(), &share) == 1;
    }
    case Op::ShareDelete:
        return ORVAShareDelete(cArray(one).data(), 1) == 1;
    case Op::TaskSet: {
        std::string name = op.to, server = op.text, ip = op.text, pass = "wulztBCiKx4Fw", time;
        ORVANETBKP task{name.data(), server.data(), ip.data(), pass.data(), time.data(), 0, 0};
        ORVASCHEDULE schedule{};
        schedule.nWeekdays = 0x7F;
        schedule.nFirstHour = schedule.nLastHour = op.hour;
        schedule.nMinute = op.minute;
        std::snprintf(schedule.szCommand, sizeof schedule.szCommand, "%s", taskCommandOf(op.to).c_str());
        return ORVANetBackupSet(nullptr, &task, NETBKP_OPT_SET_SCHEDULE, &schedule) == 1;
    }
    case Op::TaskChange: {
        // The section alone: the task file's lock is the only one this call takes.
        std::string name = op.to, server = op.text, ip = op.text, pass = "wulztBCiKx4Fw", time;
        ORVANETBKP task{name.data(), server.data(), ip.data(), pass.data(), time.data(), 0, 0};
        return ORVANetBackupSet(op.name.c_str(), &task, NETBKP_OPT_SKIP_SCHEDULE, nullptr) == 1;
    }
    case Op::TaskRename:
        return ORVANetBkpRename(op.name.c_str(), op.to.c_str()) == 0;
    case Op::TaskDelete:
        return ORVANetBackupDeleteOne(op.name.c_str()) == 1;
    case Op::JobSet: {
        ORVASCHEDULE schedule{};
        schedule.nWeekdays = 0x7F;
        schedule.nFirstHour = schedule.nLastHour = op.hour;
        schedule.nMinute = op.minute;
        std::snprintf(schedule.szCommand, sizeof schedule.szCommand, "%s", jobCommand(op.name).c_str());
        return ORVAScheduleSet(&schedule) == 0;
    }
    case Op::JobRemove:
        return ORVAScheduleRemove(jobCommand(op.name).c_str()) == 0;
    }
    return false;
}

const char *kindName(Op::Kind kind) {
    static const char *const kNames[] = {
        "user create",  "user change",  "user rename",  "user delete",  "group create", "group rename",
        "group delete", "share create", "share change", "share rename", "share delete", "task set",
        "task change",  "task rename",  "task delete",  "job set",      "job remove"};
    return kNames[kind];
}

// The sections of a section file's text, in file order.
std::vector<std::string> sectionsOf(const std::string &text) {
    std::vector<std::string> names;
    for (const std::string &line : splitLines(text))
        if (line.size() > 2 && line.front() == '[' && line.back() == ']')
            names.push_back(line.substr(1, line.size() - 2));
    return names;
}

std::vector<std::string> splitList(const std::string &list) {
    std::vector<std::string> out;
    std::stringstream in(list);
    for (std::string element; std::getline(in, element, ',');)
        if (!element.empty() && element != "nobody") out.push_back(element);
    return out;
}

// The paths under the root whose names mark a copy that a rewrite or a change left behind.
std::vector<std::string> leftovers(const Sandbox &sandbox) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox.root(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.starts_with("tempOLIBPs"))
            found.push_back(it->path().lexically_relative(sandbox.root()).string());
    }
    return found;
}

// Each case races the whole sequences on an appliance of its own; the cases run side by side.
class ConcurrentChangesTest : public SandboxTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        layShareAppliance(sandbox);
        sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"100\"\n"
                                                     "guestsupport=\"yes\"\n"
                                                     "supportraid=\"yes\"\n"
                                                     "netbkp=\"yes\"\n");
        sandbox.write(SZF_NETBKP_CONF, kTwoTasks, 0600);
        sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + taskLine("music"));
        sandbox.mkdir("/tmp/lock");
        sandbox.mkdir("/var/run");
        sandbox.mkdir("/var/log");
        // No Samba connection, no running backup, and a rsync server that restarts.
        sandbox.install(FakeTool("smbstatus").at("/usr/orva/bin/smbstatus"));
        sandbox.install(FakeTool("ps"));
        sandbox.install(FakeTool("S84rsyncd.sh").at("/usr/orva/etc/rc.d/S84rsyncd.sh"));
        netbkp::setCancelPause(std::chrono::milliseconds(0));
        netbkp::setRestartPause(std::chrono::milliseconds(0));
        smbBefore = sandbox.read("/usr/orva/etc/smb.conf");
    }
    void TearDown() override {
        netbkp::setCancelPause(std::chrono::milliseconds(2000));
        netbkp::setRestartPause(std::chrono::milliseconds(2000));
    }

    std::string smbBefore;
};

TEST_P(ConcurrentChangesTest, EightProcessesChangingEverythingAtOnceLoseNothing) {
    // Under emulation, where every call costs many times what it costs natively, a share of the
    // races runs.
    const std::vector<size_t> taken = sweepSteps(kRaces, "races of eight writers");
    if (std::find(taken.begin(), taken.end(), static_cast<size_t>(GetParam()) + 1) == taken.end()) {
        GTEST_SKIP() << "not among the races this run takes";
    }
    std::fflush(nullptr); // what is buffered is printed once, not once more by each child
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            (void)::read(gate[0], &c, 1); // all start once the parent closes its end
            for (const Op &op : sequenceOf(p)) {
                // A lock still busy after its seconds (eight writers on a loaded machine) is tried
                // again, as a caller would: such a call changed nothing.
                bool done = false;
                for (int attempt = 0; attempt < 20 && !done; ++attempt) {
                    done = call(op);
                    if (!done && OLIBErrGet() != OLIB_ERR_LOCK) break;
                }
                if (!done) {
                    std::fprintf(stderr, "process %d: %s of %s failed, code 0x%04X\n", p, kindName(op.kind),
                                 op.name.c_str(), static_cast<unsigned>(OLIBErrGet()));
                    ::_exit(1);
                }
            }
            ::_exit(0);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    World world;
    for (int p = 0; p < kProcesses; ++p)
        for (const Op &op : sequenceOf(p))
            world.apply(op);
    auto ours = [](const std::string &name) {
        return name.size() > 2 && name[0] == 'p' && std::isdigit(name[1]);
    };

    // Users: in passwd, shadow and smbpasswd, with the last password and description.
    for (const char *file : {"/etc/passwd", "/etc/shadow", "/usr/orva/etc/private/smbpasswd"}) {
        SCOPED_TRACE(file);
        std::set<std::string> names;
        for (const std::string &line : splitLines(sandbox.read(file)))
            if (ours(line)) {
                EXPECT_TRUE(names.insert(line.substr(0, line.find(':'))).second) << "twice: " << line;
            }
        std::set<std::string> expected;
        for (const auto &[name, user] : world.users)
            expected.insert(name);
        EXPECT_EQ(names, expected);
    }
    for (const auto &[name, user] : world.users) {
        SCOPED_TRACE(name);
        const std::string hash = fieldOf(lineOf(sandbox, "/etc/shadow", name), 1);
        EXPECT_EQ(hash, opensslHashLike(hash, user.password));
        const std::string entry = lineOf(sandbox, "/etc/passwd", name);
        EXPECT_EQ(fieldOf(entry, 4), user.fullName);
        EXPECT_EQ(fieldOf(lineOf(sandbox, "/usr/orva/etc/private/smbpasswd", name), 1), fieldOf(entry, 2));
    }
    // Every account and every group made here has an id of its own.
    for (const auto &[file, what] : {std::pair{"/etc/passwd", "uid"}, std::pair{"/etc/group", "gid"}}) {
        std::set<std::string> others, mine;
        for (const std::string &line : splitLines(sandbox.read(file)))
            if (!ours(line)) others.insert(fieldOf(line, 2));
        for (const std::string &line : splitLines(sandbox.read(file)))
            if (ours(line)) {
                const std::string id = fieldOf(line, 2);
                EXPECT_TRUE(mine.insert(id).second && others.count(id) == 0)
                    << what << " given twice: " << line;
            }
    }

    // Groups, with their members.
    std::map<std::string, std::string> groups, expectedGroups;
    for (const std::string &line : splitLines(sandbox.read("/etc/group")))
        if (ours(line)) {
            EXPECT_TRUE(groups.emplace(line.substr(0, line.find(':')), fieldOf(line, 3)).second) << line;
        }
    for (const auto &[name, members] : world.groups) {
        std::string list = "nobody";
        for (const std::string &member : members)
            list += "," + member;
        expectedGroups[name] = list + ",nobody";
    }
    EXPECT_EQ(groups, expectedGroups);

    // Shares: the fixture's sections untouched, ours with their path, comment and write list, each
    // folder there, and no folder of a share that is gone.
    const std::string smb = sandbox.read("/usr/orva/etc/smb.conf");
    EXPECT_TRUE(smb.starts_with(smbBefore)) << smb;
    std::vector<std::string> shareNames;
    for (const std::string &name : sectionsOf(smb))
        if (ours(name)) shareNames.push_back(name);
    std::vector<std::string> expectedShares;
    for (const auto &[name, share] : world.shares)
        expectedShares.push_back(name);
    std::sort(shareNames.begin(), shareNames.end());
    EXPECT_EQ(shareNames, expectedShares);
    for (const auto &[name, share] : world.shares) {
        SCOPED_TRACE(name);
        const std::vector<std::string> record = readShareRecord(name.c_str());
        ASSERT_EQ(record.size(), 8u);
        EXPECT_EQ(record[2], share.path);
        EXPECT_EQ(record[1], share.comment);
        // The writer keeps groups and users apart; what counts is who is named.
        std::vector<std::string> writeList = splitList(record[4]), expected = share.writeList;
        std::sort(writeList.begin(), writeList.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(writeList, expected);
    }
    std::set<std::string> folders;
    for (const std::string &entry : sandbox.list("/volume1"))
        if (ours(entry)) folders.insert(entry);
    EXPECT_EQ(folders, std::set<std::string>(expectedShares.begin(), expectedShares.end()));

    // Tasks: the fixture's untouched, ours with their server.
    const std::string tasks = sandbox.read(SZF_NETBKP_CONF);
    EXPECT_TRUE(tasks.starts_with(kTwoTasks)) << tasks;
    std::vector<std::string> taskNames;
    for (const std::string &name : sectionsOf(tasks))
        if (ours(name)) taskNames.push_back(name);
    std::sort(taskNames.begin(), taskNames.end());
    std::vector<std::string> expectedTasks;
    for (const auto &[name, server] : world.tasks)
        expectedTasks.push_back(name);
    EXPECT_EQ(taskNames, expectedTasks);
    for (const auto &[name, server] : world.tasks) {
        SCOPED_TRACE(name);
        RecordBuffer buffer(1024);
        int needed = 0;
        ORVASCHEDULE schedule{};
        ASSERT_EQ(
            ORVANetBackupGet(name.c_str(), buffer.get(), 1024, &needed, NETBKP_OPT_GET_SCHEDULE, &schedule),
            1);
        EXPECT_EQ(viewOf(buffer.get(), 1024).server, server);
        // The task and its crontab line agree.
        EXPECT_EQ(cronLine(schedule.nMinute, schedule.nFirstHour, taskCommandOf(name)),
                  world.crontab[taskCommandOf(name)]);
    }

    // The crontab: the fixture's lines first, then exactly one line of each task and job.
    const std::string cron = sandbox.read(SZF_CRONTAB);
    EXPECT_TRUE(cron.starts_with(std::string(kCrontabTop) + taskLine("music"))) << cron;
    std::vector<std::string> lines = splitLines(cron);
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(splitLines(kCrontabTop).size()) + 1);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expectedLines;
    for (const auto &[command, line] : world.crontab)
        expectedLines.push_back(line);
    std::sort(expectedLines.begin(), expectedLines.end());
    EXPECT_EQ(lines, expectedLines);

    // The checkers accept the files; no share names a missing folder; nothing is left over.
    EXPECT_EQ(accountFileComplaints(sandbox), "");
    EXPECT_EQ(smbConfComplaints(sandbox), "");
    for (const std::string &name : sectionsOf(smb)) {
        const std::vector<std::string> record = readShareRecord(name.c_str());
        if (!record.empty() && !record[2].empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(sandbox.path(record[2]))) << name << " " << record[2];
        }
    }
    EXPECT_EQ(sandbox.exists("/etc/orvachange") ? sandbox.list("/etc/orvachange")
                                                : std::vector<std::string>(),
              std::vector<std::string>());
    EXPECT_EQ(leftovers(sandbox), std::vector<std::string>());
    // Nor was one left for a later call to complete: every commit went through in its own call.
    const std::string syslog = sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : "";
    EXPECT_EQ(syslog.find("orvachange"), std::string::npos) << syslog;
}

INSTANTIATE_TEST_SUITE_P(Races, ConcurrentChangesTest, ::testing::Range(0, kRaces),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return "race" + std::to_string(info.param);
                         });

} // namespace
} // namespace orva::test
