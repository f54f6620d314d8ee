// Changes of shares, backup tasks and the crontab that span files and folders, killed at every step
// (also with a reboot that empties /tmp): once the next call has taken one of their locks, the files
// and folders are the whole old or the whole new set, Samba's checker and croniter accept what they
// hold, no share names a missing folder, nothing of the killed call is left, and the calls that
// follow do what they are asked.
#include <gtest/gtest.h>

#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/netbkp.h>
#include <orva/share.h>
#include <orva/sys.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "croniter.h"
#include "gpl/orvashare/share_lookup.h"
#include "kill_sweep.h"
#include "netbkp_support.h"
#include "share_support.h"
#include "volumes.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

const char kTasks[] = "[music]\n"
                      "\tbkp_server=\"192.168.1.20\"\n"
                      "\tssh=\"0\"\n"
                      "[Photo]\n"
                      "\tbkp_server=\"nas2\"\n"
                      "\tserver_pass=\"wulztBCiKx4Fw\"\n"
                      "\tlast_bkp_time=\"2024/05/01\"\n"
                      "\tlast_bkp_status=\"0\"\n";

// The files a change of shares and tasks spans, and the folders of the data volumes.
const std::vector<std::string> kFiles = {SZF_SMB_CONF, SZF_ORVAINFO, SZF_NETBKP_CONF, SZF_CRONTAB,
                                         SZF_SHARE_RIGHT_MAP};
const std::vector<std::string> kVolumes = {"/volume1", "/volume2", "/volumeUSB1"};

int setShare(const char *oldName, std::string name, std::string path, std::string write = "") {
    std::string empty;
    ORVASHARE record = {name.data(),  empty.data(), path.data(),   empty.data(),
                        write.data(), empty.data(), ORVA_SHARE_RW, 1};
    return ORVAShareSet(1, oldName, &record);
}

int deleteShares(std::vector<const char *> names) {
    return ORVAShareDelete(const_cast<char **>(names.data()), static_cast<int>(names.size()));
}

int deleteTasks(std::vector<const char *> names) {
    return ORVANetBackupDelete(const_cast<char **>(names.data()), static_cast<int>(names.size()));
}

ORVASCHEDULE schedule(int hour, const std::string &command) {
    ORVASCHEDULE s{};
    s.nWeekdays = 0x7F;
    s.nFirstHour = s.nLastHour = hour;
    s.nMinute = 30;
    std::snprintf(s.szCommand, sizeof s.szCommand, "%s", command.c_str());
    return s;
}

// A task set from its parameter text ("name:server:ip:pass:time:status:ssh"), with a schedule or not.
int setTask(const char *oldName, const std::string &param, const ORVASCHEDULE *when) {
    RecordBuffer record(1024);
    int size = 1024;
    if (ORVANetBackupSetParam(param.c_str(), record.get(), &size) != 1) return -2;
    ORVASCHEDULE copy = when != nullptr ? *when : ORVASCHEDULE{};
    return ORVANetBackupSet(oldName, record.get(),
                            when != nullptr ? NETBKP_OPT_SET_SCHEDULE : NETBKP_OPT_SKIP_SCHEDULE,
                            when != nullptr ? &copy : nullptr);
}

// Calls that take one lock of a change and change something of their own.
int nextShare() {
    return setShare(nullptr, "next", "/volume1/next");
}
int nextJob() {
    ORVASCHEDULE s = schedule(4, "/usr/orva/bin/nextjob");
    return ORVAScheduleSet(&s);
}
int nextTask() {
    return setTask(nullptr, "other:10.0.0.1::::0:0", nullptr);
}

// One kind of change: the fixture it starts from (on top of the appliance), the call and what it
// answers, and the next call, which takes one of its locks, and what that answers.
struct Kind {
    const char *id; // the case's name
    const char *what;
    std::function<void(const Sandbox &)> setUp;
    std::function<int()> change;
    int changed;
    std::function<int()> next;
    int nextDone;
    // The cases its sweep is dealt out to, for the long ones.
    size_t shards = 1;
};

using Snapshot = std::map<std::string, std::string>;

// The files and folders in which two snapshots differ, with what the first holds.
std::string differences(const Snapshot &seen, const Snapshot &other) {
    std::string found;
    for (const auto &[key, value] : seen)
        if (other.count(key) == 0 || other.at(key) != value) found += "\n  " + key + ": " + value;
    for (const auto &[key, value] : other)
        if (seen.count(key) == 0) found += "\n  " + key + ": <none>";
    return found;
}

class ChangeSpanningFilesTest : public ShareTest {
  protected:
    void SetUp() override {
        ShareTest::SetUp();
        netbkp::setCancelPause(std::chrono::milliseconds(0));
        share::setLockSeconds(1);
    }
    void TearDown() override {
        share::setLockSeconds(5);
        netbkp::setCancelPause(std::chrono::milliseconds(2000));
        OLIBFileLockCloseAll();
        ShareTest::TearDown();
    }

    // The appliance of every kind: shares on two mounted volumes and a removable disk, the default
    // share and the USB backup's list naming Photo, and network-backup tasks of music and Photo with
    // their crontab lines.
    void lay(const Kind &kind) const {
        for (const std::string &dir : kVolumes)
            fs::remove_all(sandbox.path(dir));
        fs::remove_all(sandbox.path("/etc/orvachange"));
        for (const std::string &dir : {std::string("/etc"), std::string("/usr/orva/etc")})
            for (const std::string &name : sandbox.list(dir))
                if (name.find(".tmp") != std::string::npos) fs::remove(sandbox.path(dir + "/" + name));
        layShareAppliance(sandbox);
        mountVolumes(sandbox, {MountedVolume{1}, MountedVolume{2}});
        sandbox.write("/etc.defaults/orvainfo.conf",
                      sandbox.read("/etc.defaults/orvainfo.conf") + "netbkp=\"yes\"\n");
        // The USB copy's destination is stored: a share deletion that reads it would store its
        // default before the change, a setting of its own.
        sandbox.write(SZF_ORVAINFO, "codepage=\"1252\"\ndefshare=\"Photo\"\nusbbkpshares=\"public,Photo\"\n"
                                    "usbcopyfolder=\"public\"\n");
        sandbox.write(SZF_NETBKP_CONF, kTasks);
        sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + taskLine("music") + taskLine("Photo"));
        sandbox.write("/volumeUSB1/usbshare/file", "usb");
        sandbox.write(SZF_SMB_CONF, std::string(kShareConf) + "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n"
                                                              "\tguest ok=yes\n\twriteable=yes\n");
        sandbox.write(SZF_SHARE_RIGHT_MAP, "[usbshare1]\n\tguid=1234\n\tcomment=\"\"\n\twrite list=\n"
                                           "\tread list=\n\tinvalid users=\n");
        sandbox.mkdir("/tmp/lock");
        sandbox.mkdir("/var/run");
        // The event log of a task rename, which would otherwise be retried for seconds.
        sandbox.mkdir("/var/log");
        if (kind.setUp) kind.setUp(sandbox);
    }

    Snapshot snapshot() const {
        Snapshot taken;
        for (const std::string &file : kFiles)
            taken["file " + file] = sandbox.exists(file) ? sandbox.read(file) : "<none>";
        for (const std::string &volume : kVolumes)
            for (const auto &[name, content] : readTree(sandbox, volume))
                // An empty "@tmp" is where moves pass through; it holds nothing of a change.
                if (!(name == "@tmp" && sandbox.list(volume + "/@tmp").empty()))
                    taken["tree " + volume + "/" + name] = content;
        return taken;
    }

    // What a killed call may leave and the next calls must remove: temporary copies, records and
    // data in transit.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const std::string &dir :
             {std::string("/etc"), std::string("/usr/orva/etc"), std::string("/etc/orvachange")})
            if (sandbox.exists(dir))
                for (const std::string &name : sandbox.list(dir))
                    if (dir == "/etc/orvachange" || name.find(".tmp") != std::string::npos)
                        found.push_back(dir + "/" + name);
        // The copies of a writer that no longer lives.
        for (const std::string &name : sandbox.list("/tmp"))
            if (name.starts_with("tempOLIBPs")) found.push_back("/tmp/" + name);
        for (const std::string &volume : kVolumes)
            if (sandbox.exists(volume + "/@tmp"))
                for (const std::string &name : sandbox.list(volume + "/@tmp"))
                    found.push_back(volume + "/@tmp/" + name);
        return found;
    }

    // Samba's checker and croniter read the files, and every share's folder is there.
    void checkReadable(const std::string &which) const {
        SCOPED_TRACE(which);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
        std::vector<std::string> jobs;
        for (const std::string &line : splitLines(sandbox.read(SZF_CRONTAB)))
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) jobs.push_back(line);
        for (const CronRuns &runs : croniterRuns(jobs, 1700000000, 1))
            EXPECT_EQ(runs.error, "");
        share::SmbConf conf;
        ASSERT_TRUE(conf.read().ok());
        for (const share::SmbConf::Section &section : conf.sections()) {
            const std::optional<std::string_view> path = section.value("path");
            if (path) {
                EXPECT_TRUE(sandbox.exists(std::string(*path))) << section.name << " names " << *path;
            }
        }
    }

    // The sweep of one kind. The old and the new set are those the next call leaves after no change
    // and after the whole change. With reboot, /tmp is emptied (its folder kept) after each kill.
    void sweep(const Kind &kind, bool reboot, size_t shard) {
        SCOPED_TRACE(std::string(kind.what) + (reboot ? ", with a reboot" : "") + ", shard " +
                     std::to_string(shard) + " of " + std::to_string(kind.shards));
        lay(kind);
        ASSERT_EQ(kind.next(), kind.nextDone);
        const Snapshot old = snapshot();
        checkReadable("the old set");
        lay(kind);
        ASSERT_EQ(kind.change(), kind.changed) << std::hex << OLIBErrGet();
        ASSERT_EQ(kind.next(), kind.nextDone);
        const Snapshot fresh = snapshot();
        checkReadable("the new set");
        ASSERT_NE(old, fresh);
        ASSERT_EQ(leftovers(), std::vector<std::string>{});

        size_t sawOld = 0, sawNew = 0;
        KillSweep killed;
        killed.prepare = [&] { lay(kind); };
        killed.change = [&] { (void)kind.change(); };
        killed.afterKill = [&](size_t) {
            if (reboot)
                for (const std::string &name : sandbox.list("/tmp"))
                    fs::remove_all(sandbox.path("/tmp/" + name));
            ASSERT_EQ(kind.next(), kind.nextDone) << std::hex << OLIBErrGet();
            const Snapshot seen = snapshot();
            if (seen == old) {
                ++sawOld;
                // The change itself still goes through over what the killed call left.
                EXPECT_EQ(kind.change(), kind.changed) << std::hex << OLIBErrGet();
            } else if (seen == fresh) {
                ++sawNew;
            } else {
                ADD_FAILURE() << "neither the old nor the new set; differs from the old in: "
                              << differences(seen, old) << "; from the new in: " << differences(seen, fresh);
            }
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        };
        killed.shard = shard;
        killed.shards = kind.shards;
        killAtEveryStep(kind.what, killed);
        // A whole sweep kills before the record and after it; a shard may hold too few steps to.
        if (kind.shards == 1) {
            EXPECT_GT(sawOld, 0u);
            EXPECT_GT(sawNew, 0u);
        }
    }
};

const ORVASCHEDULE kVideoSchedule = schedule(2, "/bin/ignored");

const std::vector<Kind> kKinds = {
    {"ShareCreate", "share create", nullptr, [] { return setShare(nullptr, "docs", "/volume1/docs"); }, 1,
     nextShare, 1},
    {"ShareChange", "share change of its lists and its removable disk's rights", nullptr,
     [] { return setShare("usbshare1", "usbshare1", "/volumeUSB1/usbshare", "alice"); }, 1, nextShare, 1},
    {"ShareRenameWithMove", "share rename with a folder move on its volume", nullptr,
     [] { return setShare("Photo", "Pictures", "/volume1/photos"); }, 1, nextJob, 0, 2},
    {"ShareMoveToOtherVolume", "share move to another volume with a rename", nullptr,
     [] { return setShare("Photo", "Pics", "/volume2/pics"); }, 1, nextShare, 1, 5},
    {"ShareDeleteWithTask", "share delete with its task", nullptr, [] { return deleteShares({"Photo"}); }, 1,
     nextTask, 1, 2},
    {"TaskSetWithSchedule", "task set with a schedule", nullptr,
     [] { return setTask(nullptr, "video:10.0.0.9::hash::0:1", &kVideoSchedule); }, 1, nextJob, 0},
    {"TaskRename", "task rename", nullptr, [] { return ORVANetBkpRename("music", "songs"); }, 0, nextTask, 1},
    {"TaskDelete", "task delete", nullptr, [] { return deleteTasks({"music"}); }, 1, nextJob, 0},
    {"EveryTaskDelete", "delete every task",
     [](const Sandbox &sandbox) {
         sandbox.write(SZF_NETBKP_CONF,
                       std::string(kTasks) + "[video]\n\tbkp_server=\"a\"\n[clip]\n\tssh=\"1\"\n");
         sandbox.write(SZF_CRONTAB, std::string(kCrontabTop) + taskLine("music") + taskLine("video") +
                                        taskLine("Photo") + taskLine("clip"));
     },
     [] {
         return deleteTasks({"music", "Photo", "video", "clip"});
     },
     4, nextTask, 1},
    {"CrontabLine", "crontab line", nullptr,
     [] {
         return ORVACrontabSetLine("/usr/orva/bin/orvanetbkp -a \"music\"",
                                   "15\t3\t*\t*\t*\troot\t/usr/orva/bin/orvanetbkp -a \"music\"");
     },
     0, nextJob, 0},
};

// One case per kind of change, with and without a reboot, and the long sweeps in shards, so that the
// cases run side by side.
struct Case {
    size_t kind;
    bool reboot;
    size_t shard;
};

// gtest prints a failed case's parameter with this.
void PrintTo(const Case &c, std::ostream *out) {
    *out << kKinds[c.kind].what << (c.reboot ? ", with a reboot" : "") << ", shard " << c.shard;
}

std::vector<Case> cases() {
    std::vector<Case> all;
    for (size_t kind = 0; kind < kKinds.size(); ++kind)
        for (bool reboot : {false, true})
            for (size_t shard = 0; shard < kKinds[kind].shards; ++shard)
                all.push_back({kind, reboot, shard});
    return all;
}

class ChangeKillTest : public ChangeSpanningFilesTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ChangeKillTest, AKillAtAnyStepLeavesTheWholeOldOrTheWholeNewSet) {
    sweep(kKinds[GetParam().kind], GetParam().reboot, GetParam().shard);
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    const Kind &kind = kKinds[info.param.kind];
    std::string name = std::string(kind.id) + (info.param.reboot ? "AndReboot" : "");
    if (kind.shards > 1) name += "Shard" + std::to_string(info.param.shard);
    return name;
}
INSTANTIATE_TEST_SUITE_P(Kinds, ChangeKillTest, ::testing::ValuesIn(cases()), caseName);

} // namespace
} // namespace orva::test
