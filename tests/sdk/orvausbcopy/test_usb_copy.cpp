// USB copy: the front-port test, the signals to the event daemon and the copy task (helpers that
// record them, named by the pid files), the destination share with its default, and the places
// where share deletion and a USB disk's plug-in and unmount reach it.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>
#include <orva/usbcopy.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"
#include "lock_holder.h"
#include "share_support.h"
#include "signal_recorder.h"
#include "usb_disk_support.h"

namespace orva::test {
namespace {

// Holds no "usbcopy" key of its own, so that setSwitch can give it a value or leave it out
// altogether.
constexpr const char *kModel = "maxaccounts=\"16\"\nguestsupport=\"yes\"\nsupportraid=\"yes\"\n";

// Each test starts on a model with USB copy switched on, with no destination key stored and no
// copy device recorded. A test that needs another state overwrites the file concerned.
class UsbCopyTest : public SandboxTest {
  protected:
    void SetUp() override {
        layShareAppliance(sandbox);
        setSwitch("yes");
        sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\n");
        sandbox.write("/tmp/usbdiskapplying", "");
        // The fake detector only has its calls logged; toolCalls() then shows whether setting a
        // destination started it.
        sandbox.install(FakeTool("orvausbcam").at("/usr/orva/bin/orvausbcam"));
    }

    // "usbcopy" of the model's defaults; none leaves the key out.
    void setSwitch(std::optional<std::string> value) const {
        // The whole file is written anew, so a switch set earlier in the same test cannot linger
        // beside the new one.
        sandbox.write("/etc.defaults/orvainfo.conf",
                      std::string(kModel) + (value ? "usbcopy=\"" + *value + "\"\n" : ""));
    }
    // The name goes between the quotes as it is, without escaping, and every other key except the
    // host name is dropped.
    void setDestination(const std::string &folder) const {
        sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\nusbcopyfolder=\"" + folder + "\"\n");
    }
    // The stored destination, "<none>" without the key.
    std::string destination() const {
        for (const std::string &line : splitLines(sandbox.read("/etc/orvainfo.conf")))
            if (line.rfind("usbcopyfolder=\"", 0) == 0) return line.substr(15, line.size() - 16);
        return "<none>";
    }
    // What the process door did about other processes: "signal PID SIG ..." and "probe PID ...".
    std::vector<std::string> processRequests() const {
        std::vector<std::string> requests;
        // No trace file means that nothing was asked of any process, which is a valid answer and
        // not a failure.
        if (!sandbox.exists("/.platform/trace")) return requests;
        for (const std::string &line : splitLines(sandbox.read("/.platform/trace")))
            if (line.rfind("signal ", 0) == 0 || line.rfind("probe ", 0) == 0) requests.push_back(line);
        return requests;
    }
    // The trace grows over a whole test, so a test that judges single calls empties it right
    // before them.
    void clearTrace() const { sandbox.write("/.platform/trace", ""); }
};

// What a helper's pid file holds in one round. Zero, One and Self are numbers that must never be
// taken for a helper; Dead was a process once, and Live is the recorder itself.
enum class PidFile { Missing, Zero, One, Self, Dead, Live };

const char *nameOf(PidFile kind) {
    // Indexed by the enumerator's value, so a new PidFile kind needs its name at the same place in
    // this list.
    static const char *const names[] = {"missing", "0", "1", "self", "dead", "live"};
    return names[static_cast<int>(kind)];
}

// Runs all 18 combinations of three switch settings and six pid file contents. Notifying and
// cancelling return 0 in every one of them, so only the recorders and the trace show whether a
// signal went out.
TEST_F(UsbCopyTest, SignalsFollowTheSwitchAndReachOnlyTheHelpersThePidFilesName) {
    const std::optional<std::string> switches[] = {"yes", "no", std::nullopt};
    const PidFile kinds[] = {PidFile::Missing, PidFile::Zero, PidFile::One,
                             PidFile::Self,    PidFile::Dead, PidFile::Live};
    for (const auto &copySwitch : switches) {
        for (PidFile kind : kinds) {
            SCOPED_TRACE(std::string("usbcopy=") + copySwitch.value_or("<none>") + " pid file " +
                         nameOf(kind));
            setSwitch(copySwitch);
            // New recorders for each round keep a signal of one combination from being counted in
            // the next.
            SignalRecorder daemon, task;
            const pid_t dead = kind == PidFile::Dead ? deadProcessId() : 0;
            const pid_t helpers[] = {daemon.pid(), task.pid()};
            // Pairs each pid file with its own recorder, so that a signal sent through the wrong
            // file turns up in the wrong list.
            const std::pair<const char *, const SignalRecorder *> files[] = {{SZF_EVENT_DAEMON_PID, &daemon},
                                                                             {SZF_USB_COPY_PID, &task}};
            for (const auto &[file, helper] : files) {
                std::string content;
                switch (kind) {
                case PidFile::Missing:
                    break;
                case PidFile::Zero:
                    content = "0\n";
                    break;
                case PidFile::One:
                    content = "1\n";
                    break;
                case PidFile::Self:
                    content = std::to_string(::getpid()) + "\n";
                    break;
                case PidFile::Dead:
                    content = std::to_string(dead) + "\n";
                    break;
                case PidFile::Live:
                    content = std::to_string(helper->pid()) + "\n";
                    break;
                }
                // The files of the round before are still in place. Missing comes first in the
                // list, so without the removal it would find the Live files that the previous
                // switch setting left behind. In the very first round there may be nothing to
                // remove, and the result is ignored.
                if (kind == PidFile::Missing)
                    std::remove(sandbox.path(file).c_str());
                else
                    sandbox.write(file, content);
            }
            // Leaves only the requests of the three calls below in the trace.
            clearTrace();

            const bool live = kind == PidFile::Live;
            // Only these two kinds give a number that may be asked about; for the other four the
            // code must stop before it turns to any process.
            const bool named = live || kind == PidFile::Dead;
            EXPECT_EQ(USBCOPYINotifyEventDaemon(SIGUSR1), 0);
            // Three answers: 1 for a running task, 0 for a pid whose process is gone, and -1 when
            // the file gives no usable pid.
            EXPECT_EQ(USBCOPYIsTaskRunning(), live ? 1 : named ? 0 : -1);
            EXPECT_EQ(USBCOPYCancelTask(), 0);

            // An optional without a value is unequal to "yes", so a model without the key counts
            // as off here. The front-port test treats the same missing key as on.
            const bool copyModel = copySwitch == "yes";
            // The daemon is told only on a model with the switch at "yes".
            EXPECT_EQ(daemon.stop(), (live && copyModel ? std::vector<int>{SIGUSR1} : std::vector<int>{}));
            // Cancelling does not look at the switch: a live task gets SIGUSR2 under all three
            // settings.
            EXPECT_EQ(task.stop(), (live ? std::vector<int>{SIGUSR2} : std::vector<int>{}));
            // Init, this process and a missing or empty pid file reach no process; a dead helper's
            // number is asked about and never reaches anyone.
            const std::vector<std::string> requests = processRequests();
            if (!named) {
                EXPECT_EQ(requests, std::vector<std::string>{});
            }
            for (const std::string &request : requests) {
                // In both kinds of request the pid is the second word, and stoi stops at the blank
                // after it: "signal 4242 10" gives 4242.
                const pid_t pid = std::stoi(request.substr(request.find(' ') + 1));
                if (live) {
                    EXPECT_TRUE(pid == helpers[0] || pid == helpers[1]) << request;
                    // The word " recorded" marks a request that was noted but reached no process.
                    // With live helpers no line may carry it, with a dead one every line must.
                    EXPECT_EQ(request.find(" recorded"), std::string::npos) << request;
                } else {
                    EXPECT_EQ(pid, dead) << request;
                    EXPECT_NE(request.find(" recorded"), std::string::npos) << request;
                }
            }
        }
    }
}

// One recorder serves all the calls. That its list holds the final SIGUSR2 and nothing else proves
// both that it survived SIGTERM and SIGKILL and that no refused number got through.
TEST_F(UsbCopyTest, OnlyTheTwoUserSignalsGoToTheEventDaemon) {
    SignalRecorder daemon;
    sandbox.write(SZF_EVENT_DAEMON_PID, std::to_string(daemon.pid()) + "\n");
    // Zero would merely probe the process, the next two would end it, and the negative number must
    // not be taken for its positive twin.
    for (int signal : {0, SIGTERM, SIGKILL, -SIGUSR1}) {
        SCOPED_TRACE(signal);
        // Clears the code of the round before, which would otherwise satisfy the check even if
        // this call set none.
        OLIBErrSet(0);
        EXPECT_EQ(USBCOPYINotifyEventDaemon(signal), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(USBCOPYINotifyEventDaemon(SIGUSR2), 0);
    EXPECT_EQ(daemon.stop(), std::vector<int>{SIGUSR2});
}

// The switch is compared letter by letter and only "no" turns the port off: "NO" and a missing key
// both leave port 99 as the front port. Other ports are refused under either setting.
TEST_F(UsbCopyTest, FrontPortIsPort99UnlessTheModelSwitchesItOff) {
    struct Case {
        std::optional<std::string> copySwitch;
        int port;
        int expected;
    } cases[] = {
        {"yes", 99, 1}, {"yes", 1, 0}, {std::nullopt, 99, 1}, {"no", 99, 0}, {"NO", 99, 1}, {"no", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.copySwitch.value_or("<none>") + " port " + std::to_string(c.port));
        setSwitch(c.copySwitch);
        // All other members are zero, so the port number is the only thing that differs between
        // the cases.
        ORVAUSBDEVINFO info{};
        info.iPort = c.port;
        EXPECT_EQ(USBCOPYIsDeviceAtFrontPort(&info), c.expected);
    }
    OLIBErrSet(0);
    // The last case left the switch at "no", so a null pointer is an error here too and not a
    // plain 0.
    EXPECT_EQ(USBCOPYIsDeviceAtFrontPort(nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_NE(sandbox.read("/.platform/syslog").find("Null parameter porvausb"), std::string::npos);
}

// The match ignores case but covers the whole name, and the answer keeps the spelling of smb.conf:
// [PUBLIC] gives "PUBLIC", while [publicity] and [pub] are no match.
TEST_F(UsbCopyTest, DefaultIsThePublicShareInAnyCaseWithItsOwnLetters) {
    struct Case {
        const char *sections; // extra smb.conf sections, after [global] and [music]
        int found;
        const char *name;
    } cases[] = {
        {"[Photo]\n\tpath=/volume1/pictures\n[PUBLIC]\n\tpath=/volume1/public\n", 1, "PUBLIC"},
        {"[Public]\n\tpath=/volume1/public\n", 1, "Public"},
        {"[publicity]\n\tpath=/volume1/public\n[pub]\n\tpath=/volume1/pictures\n", 0, ""},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sections);
        sandbox.write("/usr/orva/etc/smb.conf",
                      std::string("[global]\n\tworkgroup=WORKGROUP\n[music]\n\tpath=/volume2/music\n") +
                          c.sections);
        // Eight bytes are the smallest size accepted here. "public" and its end would fit seven,
        // yet seven is refused further down.
        char name[8];
        // The filling leaves no zero byte in the buffer, so the comparison below holds only if the
        // function ends the name itself.
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(CheckUsbDefaultFolderExist(name, sizeof name), c.found);
        if (c.found == 1) {
            EXPECT_STREQ(name, c.name);
        }
        // "music" is an existing share, so this shows that the default replaces a good destination
        // as well. Where no public share exists, the key becomes empty and does not keep "music".
        setDestination("music");
        EXPECT_EQ(SetUSBCopyFolderToDefault(), 0);
        EXPECT_EQ(destination(), c.name);
    }
    char small[7];
    // A null buffer with a sufficient size and a real buffer one byte too small fail alike, each
    // for one reason only.
    for (auto [buffer, size] : {std::pair<char *, int>{nullptr, 8}, {small, 7}}) {
        OLIBErrSet(0);
        EXPECT_EQ(CheckUsbDefaultFolderExist(buffer, size), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    // Without smb.conf the shares cannot be listed, and the destination stays.
    std::remove(sandbox.path("/usr/orva/etc/smb.conf").c_str());
    setDestination("music");
    char name[8];
    // Minus one, not 0: "could not look" must stay apart from "no such share", since the latter
    // would empty the destination.
    EXPECT_EQ(CheckUsbDefaultFolderExist(name, sizeof name), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_EQ(SetUSBCopyFolderToDefault(), -1);
    EXPECT_EQ(destination(), "music");
}

// An empty name sends SIGUSR2 whether or not a copy device is recorded. A real name sends SIGUSR1
// if there is a device to copy from, and otherwise runs the detector without any signal.
TEST_F(UsbCopyTest, SettingTheDestinationTellsTheDaemonOrRunsTheCameraDetector) {
    struct Case {
        const char *folder;
        const char *copyDevice; // "usbcopydev", nullptr for none
        std::vector<int> daemonGets;
        bool detectorRuns;
    } cases[] = {
        {"music", "sdb", {SIGUSR1}, false}, {"music", "", {}, true},         {"music", nullptr, {}, true},
        {"", "sdb", {SIGUSR2}, false},      {"", nullptr, {SIGUSR2}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " dev " + (c.copyDevice ? c.copyDevice : "<none>"));
        SignalRecorder daemon;
        sandbox.write(SZF_EVENT_DAEMON_PID, std::to_string(daemon.pid()) + "\n");
        // A device of "" writes the key with an empty value, and nullptr leaves the file empty.
        // Both must count as no copy device.
        sandbox.write("/tmp/usbdiskapplying",
                      c.copyDevice ? std::string("used=\"1\"\nusbcopydev=\"") + c.copyDevice + "\"\n" : "");
        // Empties the tool log, so each case sees only the calls it caused.
        sandbox.write("/.fakebin/calls.log", "");
        // Starts from a third name, so that both "music" and "" are real changes of the stored
        // value.
        setDestination("Photo");
        EXPECT_EQ(USBCopySetDestFolder(c.folder), 0);
        EXPECT_EQ(destination(), c.folder);
        EXPECT_EQ(daemon.stop(), c.daemonGets);
        EXPECT_EQ(sandbox.toolCalls(), c.detectorRuns ? std::vector<std::string>{"orvausbcam --detect"}
                                                      : std::vector<std::string>{});
    }
}

TEST_F(UsbCopyTest, ABadNameOrAHeldLockChangesNothingAndSignalsNothing) {
    SignalRecorder daemon;
    sandbox.write(SZF_EVENT_DAEMON_PID, std::to_string(daemon.pid()) + "\n");
    // With a copy device recorded, an accepted "music" would send SIGUSR1, so an empty signal list
    // below really means that the call stopped early.
    sandbox.write("/tmp/usbdiskapplying", "usbcopydev=\"sdb\"\n");
    setDestination("Photo");
    const std::string before = sandbox.read("/etc/orvainfo.conf");
    sandbox.write("/.fakebin/calls.log", "");
    // The setting is one line of key and quoted value. Written as it stands, the second name would
    // end that line and start another with its own "usbcopy" key; a carriage return is refused as
    // well.
    for (const char *name : {static_cast<const char *>(nullptr), "music\nusbcopy=\"no\"", "music\r"}) {
        SCOPED_TRACE(name ? name : "(null)");
        OLIBErrSet(0);
        EXPECT_EQ(USBCopySetDestFolder(name), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    {
        LockHolder other(sandbox, "lock_orvainfo");
        // Without a lock that is really held the next call would succeed, so the test cannot go
        // on.
        ASSERT_TRUE(other.holding());
        EXPECT_EQ(USBCopySetDestFolder("music"), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    }
    // Compares the full text, so that an added line or a lost host name would show as well as a
    // changed destination.
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), before);
    EXPECT_EQ(daemon.stop(), std::vector<int>{});
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

// The call answers with what was stored and repairs the setting afterwards: "gone" is answered
// once while "public" is stored. "MUSIC" counts as stale although "music" exists, so share names
// are compared with their case here. Without a public share the repair stores "".
TEST_F(UsbCopyTest, ReadingReplacesAnUnsetOrStaleDestinationForTheNextReader) {
    struct Case {
        const char *stored; // nullptr: no key
        bool publicShare;
        const char *answered;
        const char *storedAfter;
    } cases[] = {
        {"music", true, "music", "music"}, {"gone", true, "gone", "public"},
        {nullptr, true, "", "public"},     {"", true, "", "public"},
        {"gone", false, "gone", ""},       {"MUSIC", true, "MUSIC", "public"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "<none>") + (c.publicShare ? " with public" : ""));
        sandbox.write("/usr/orva/etc/smb.conf",
                      c.publicShare ? std::string(kShareConf)
                                    : "[global]\n\tworkgroup=WORKGROUP\n[music]\n\tpath=/volume2/music\n");
        if (c.stored)
            setDestination(c.stored);
        else
            sandbox.write("/etc/orvainfo.conf", "hostname=\"nas\"\n");
        char buffer[32];
        EXPECT_EQ(USBCopyGetDestFolder(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.answered);
        EXPECT_EQ(destination(), c.storedAfter);
        // The second read sees the repaired value and leaves it alone; an empty destination is
        // still a success.
        EXPECT_EQ(USBCopyGetDestFolder(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.storedAfter);
    }
}

TEST_F(UsbCopyTest, ReadingFailuresLeaveTheBufferAndTheSettingAlone) {
    setDestination("music");
    char buffer[8];
    // The known filling makes a partly copied name visible, as all eight bytes are compared below.
    std::memset(buffer, 'x', sizeof buffer);
    OLIBErrSet(0);
    EXPECT_EQ(USBCopyGetDestFolder(nullptr, 8), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    // "music" and its end do not fit five bytes.
    EXPECT_EQ(USBCopyGetDestFolder(buffer, 5), -1);
    // Built from pointer and length because the untouched buffer has no terminating zero.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, 'x'));
    // An smb.conf that cannot be read says nothing about the share.
    std::remove(sandbox.path("/usr/orva/etc/smb.conf").c_str());
    // The stored name would fit this time, but it cannot be checked against the shares. The call
    // fails instead of taking "music" for stale and replacing it.
    EXPECT_EQ(USBCopyGetDestFolder(buffer, sizeof buffer), -1);
    EXPECT_EQ(destination(), "music");
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, 'x'));
}

// The decision rests on the two arguments, with case: "music" against "MUSIC" returns 0. The
// stored value is "Photo" in every case and serves to show whether a reset wrote anything.
TEST_F(UsbCopyTest, ResettingConcernsOnlyTheDestinationItself) {
    struct Case {
        const char *current;
        const char *deleted;
        int result;
        const char *storedAfter;
    } cases[] = {
        {"music", "Photo", 0, "Photo"}, {"music", "MUSIC", 0, "Photo"},  {"music", "music", 1, "public"},
        {"public", "public", 1, ""},    {"Photo", "Photo", 1, "public"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " " + c.deleted);
        setDestination("Photo");
        EXPECT_EQ(USBCopyResetShareFolder(c.current, c.deleted), c.result);
        EXPECT_EQ(destination(), c.storedAfter);
    }
    for (auto [current, deleted] :
         {std::pair<const char *, const char *>{nullptr, "music"}, {"music", nullptr}}) {
        OLIBErrSet(0);
        EXPECT_EQ(USBCopyResetShareFolder(current, deleted), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
}

TEST_F(UsbCopyTest, DeletingTheDestinationShareResetsIt) {
    SignalRecorder daemon;
    sandbox.write(SZF_EVENT_DAEMON_PID, std::to_string(daemon.pid()) + "\n");
    setDestination("music");
    // ORVAShareDelete takes pointers to writable characters, so the names are arrays and not
    // string literals.
    char photo[] = "Photo";
    char *other[] = {photo};
    // Deleting a share that is not the destination must leave the setting alone.
    ASSERT_EQ(ORVAShareDelete(other, 1), 1);
    EXPECT_EQ(destination(), "music");

    char music[] = "music";
    char *names[] = {music};
    ASSERT_EQ(ORVAShareDelete(names, 1), 1);
    EXPECT_EQ(destination(), "public");

    char publicName[] = "public";
    names[0] = publicName;
    ASSERT_EQ(ORVAShareDelete(names, 1), 1);
    EXPECT_EQ(destination(), "");
    // Of the two resets only the one to an empty destination signals. No copy device is recorded
    // here, and without one a change to "public" sends nothing.
    EXPECT_EQ(daemon.stop(), std::vector<int>{SIGUSR2});
    EXPECT_EQ(smbConfComplaints(sandbox), "");

    // A model without USB copy keeps its setting as it is.
    setSwitch("no");
    // Brings back "music", which was deleted above; without it there would be no share left to
    // delete.
    sandbox.write("/usr/orva/etc/smb.conf", kShareConf);
    setDestination("music");
    names[0] = music;
    ASSERT_EQ(ORVAShareDelete(names, 1), 1);
    // The setting now names a share that is gone, and it stays so: with the switch off, deletion
    // does not touch it.
    EXPECT_EQ(destination(), "music");
}

// The number expected in the copy log when the destination's volume lacks room.
constexpr unsigned kNoCopySpace = 0x1250001A;

// A FAT stick at the front port or another one, plugged in and pulled out as the hot-plug program
// reports it, on a model with USB copy whose destination is "public" on volume 1.
class UsbCopyPlugTest : public UsbDiskTest {
  protected:
    void SetUp() override {
        // The base class must come first, since its defaults file is read back and extended below;
        // replacing it would lose the keys written there.
        UsbDiskTest::SetUp();
        sandbox.mkdir("/var/log");
        sandbox.write("/etc.defaults/orvainfo.conf",
                      sandbox.read("/etc.defaults/orvainfo.conf") + "usbcopy=\"yes\"\n");
        sandbox.write("/etc/orvainfo.conf", "usbcopyfolder=\"public\"\n");
        // Both recorders are members and thus exist before SetUp runs, so their pids are known
        // here.
        sandbox.write(SZF_EVENT_DAEMON_PID, std::to_string(daemon.pid()) + "\n");
        sandbox.write(SZF_USB_COPY_PID, std::to_string(task.pid()) + "\n");
    }

    // The kernel lists the stick as device 2 at the port; the plug-in records and mounts it.
    int plugStick(int port) {
        plug("sdb", DiskContent::Vfat, "GUID-STICK");
        // Both tables start empty, so that the plug-in's own entries are the only ones in them.
        sandbox.write("/tmp/usbtab", "");
        sandbox.write("/tmp/usbguidtab", "");
        char device[160];
        // Port 1 is written as "01" and port 99 as "99". The text is 104 characters long in both
        // cases and fits the array with its end.
        std::snprintf(device, sizeof device,
                      "T:  Bus=01 Lev=01 Prnt=01 Port=%02d Cnt=01 Dev#=  2 Spd=480 MxCh= 0\n"
                      "P:  Vendor=0781 ProdID=5567 Rev= 1.00\n",
                      port);
        // The root hub is listed first and a blank line ends its block. The three lines after it,
        // T, P and I, describe the stick.
        sandbox.write("/proc/bus/usb/devices",
                      std::string("T:  Bus=01 Lev=00 Prnt=00 Port=00 Cnt=00 Dev#=  1 Spd=480 MxCh= 4\n\n") +
                          device +
                          "I:  If#= 0 Alt= 0 #EPs= 2 Cls=08(stor.) Sub=06 Prot=50 Driver=usb-storage\n");
        // The path names bus 001 and device 002, as do "Bus=01" and "Dev#=  2" in the listing
        // above. They must agree for the device to be found at its port.
        return ORVAUSBMountEx("sdb", "/proc/bus/usb/001/002", "GUID-STICK", 0);
    }
    std::string copyDevice() const {
        for (const std::string &line : splitLines(sandbox.read("/tmp/usbdiskapplying")))
            if (line.rfind("usbcopydev=\"", 0) == 0) return line.substr(12, line.size() - 13);
        return "<none>";
    }
    std::vector<unsigned> copyEvents() const {
        std::vector<unsigned> ids;
        if (!sandbox.exists("/var/log/orvacopy.log")) return ids;
        // The event number is the 32-bit value at byte 12 of each record; the other parts of a
        // record are not looked at.
        for (const std::string &record : readRing(sandbox.read("/var/log/orvacopy.log")).records)
            ids.push_back(get32(record, 12));
        return ids;
    }

    SignalRecorder daemon, task;
};

TEST_F(UsbCopyPlugTest, FrontPortStickWithRoomSignalsTheDaemonAndItsUnmountCancelsTheCopy) {
    ASSERT_EQ(plugStick(99), 0) << sandbox.read("/.platform/syslog");
    EXPECT_EQ(copyDevice(), "sdb");
    EXPECT_EQ(copyEvents(), std::vector<unsigned>{});

    ASSERT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);
    EXPECT_EQ(copyDevice(), "");
    // Pending signals come lowest number first: the plug-in's SIGUSR1, then the unmount's SIGUSR2.
    EXPECT_EQ(daemon.stop(), (std::vector<int>{SIGUSR1, SIGUSR2}));
    // The plug-in sends the copy task nothing; the single SIGUSR2 comes from the unmount.
    EXPECT_EQ(task.stop(), std::vector<int>{SIGUSR2});
}

TEST_F(UsbCopyPlugTest, FrontPortStickWithoutRoomLogsTheEventInstead) {
    // Volume 1 has 4 KiB left, less than the megabyte a copy needs beyond the stick's content.
    writeStatfsFacts(sandbox, "/volume1", 4096, 262144, 1);
    // Lack of room is no failure of the plug-in: the stick is mounted and even recorded as the
    // copy device, but the daemon hears nothing of it.
    ASSERT_EQ(plugStick(99), 0) << sandbox.read("/.platform/syslog");
    EXPECT_EQ(copyDevice(), "sdb");
    EXPECT_EQ(copyEvents(), std::vector<unsigned>{kNoCopySpace});
    EXPECT_EQ(daemon.stop(), std::vector<int>{});
}

TEST_F(UsbCopyPlugTest, StickAtAnotherPortIsNoCopySource) {
    ASSERT_EQ(plugStick(1), 0) << sandbox.read("/.platform/syslog");
    // The key was never written, unlike after a front-port unmount, so the unmount below has no
    // copy to cancel and signals neither helper.
    EXPECT_EQ(copyDevice(), "<none>");
    ASSERT_EQ(ORVAUSBVolUnMount("sdb", 0), 0);
    EXPECT_EQ(daemon.stop(), std::vector<int>{});
    EXPECT_EQ(task.stop(), std::vector<int>{});
    EXPECT_EQ(copyEvents(), std::vector<unsigned>{});
}

} // namespace
} // namespace orva::test
