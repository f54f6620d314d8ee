// The network-service control: which commands each service and action runs, in which order and
// under which switches, the answer mask, the signals sent through pid files and process listings,
// and the events logged after all services were stopped or started.
#include <gtest/gtest.h>

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/netserv.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"
#include "platform/trace.h"
#include "sandbox.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvanetserv/net_service.h"
#include "services.h"

namespace orva {
namespace {

using test::commandLine;
using test::HelperProcess;
using test::ServiceFakes;
using Calls = std::vector<std::string>;

// Switches everything on, so that a test has to change only the key it is about. AppleTalk is the
// exception in form: it holds an interface name, not yes or no.
constexpr char kInfo[] = "runsamba=\"yes\"\nrunftpd=\"yes\"\nrunnetbkp=\"yes\"\nAppleTalk=\"eth0\"\n"
                         "runmysql=\"yes\"\nrunmediaservice=\"yes\"\nrunweb=\"yes\"\nrunphoto=\"yes\"\n"
                         "download_enabled=\"yes\"\n";
// Differs from the line below only in the two transport options, which is what turns AFP on or off
// for the AppleTalk tests.
constexpr char kAfpBoth[] = "Orva -tcp -ddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n";
constexpr char kAfpOff[] = "Orva -notcp -noddp -uamlist uams_guest.so,uams_dhx.so -nouservol\n";
// The answer of a run in which every service succeeded, 0xBFD. Bits 0x2 and 0x400 are not part of
// it.
constexpr int kEverything = 0x1 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x800;
const std::vector<std::string> kDatabaseScripts = {"S20pgsql.sh", "S21mysql.sh"};

// Sets up a system with all services switched on and none running. The tests then observe four
// separate traces: the commands the fakes log, the signals in the platform trace, the syslog text
// and the event log.
class NetServiceTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // Restart pause and lock wait belong to the whole process. Zero keeps restarts and
        // contended locks from slowing the tests, and TearDown has to restore both.
        netserv::setRestartPause(std::chrono::milliseconds(0));
        netserv::setLockSeconds(0);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc.defaults/orvainfo.conf", "supportssh=\"yes\"\n");
        sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup = WORKGROUP\n");
        sandbox.write("/usr/orva/etc/afpd.conf", kAfpBoth);
        sandbox.mkdir("/var/run");
        sandbox.mkdir("/var/log");
    }
    void TearDown() override {
        OLIBFileLockCloseAll();
        netserv::setRestartPause(std::chrono::milliseconds(1000));
        netserv::setLockSeconds(5);
    }

    // The pointer to member lets a table row name the service it tests. The other fields stay 0,
    // an action that does nothing, so the commands and the mask that come back belong to that one
    // service.
    static int apply(int ORVANETSERVICE::*field, int action) {
        ORVANETSERVICE services = {};
        services.*field = action;
        return ORVANetService(1, &services);
    }
    void setKey(const std::string &key, const std::string &value) const {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(OLIBFileSetKeyValue(sandbox.path("/etc/orvainfo.conf").c_str(), key.c_str(), value.c_str(),
                                      "%s=\"%s\"\n"),
                  1);
    }
    // Forgets the calls, the services' states, the process table and the recorded signals.
    void reset() const {
        // Pid files under /var/run and the settings files are not touched here. A test that
        // depends on them has to rewrite or remove them itself.
        sandbox.write("/.fakebin/calls.log", "");
        std::error_code ec;
        std::filesystem::remove_all(sandbox.path("/.services"), ec);
        sandbox.mkdir("/.services");
        std::remove(platform::tracePath().c_str());
    }
    // The trace can hold other kinds of lines, so only those starting with "signal " are taken, in
    // the order in which they were written. One reads "signal 5000000 9 recorded": process number,
    // then signal number.
    std::vector<std::string> signals() const {
        std::vector<std::string> sent;
        for (const std::string &line : test::splitLines(sandbox.read("/.platform/trace")))
            if (line.rfind("signal ", 0) == 0) sent.push_back(line);
        return sent;
    }
    // The ids of the management events, oldest first, through the library's record reader.
    std::vector<uint32_t> events() const {
        std::vector<uint32_t> ids;
        for (const std::string &raw : test::readRing(sandbox.read("/var/log/orvaman1.log")).records) {
            auto record = eventlog::decodeRecord(raw);
            EXPECT_TRUE(record.has_value());
            // EXPECT does not leave the function, so a record that could not be decoded must be
            // skipped before it is dereferenced.
            if (!record) continue;
            EXPECT_EQ(record->level, 1);
            ids.push_back(record->eventId);
        }
        return ids;
    }
    // The paths contain the sandbox's own root, so the expected command line can only be put
    // together at run time.
    std::string papdLine() const {
        return commandLine({"papd", "-f", sandbox.path("/usr/orva/etc/papd.conf"), "-p",
                            sandbox.path("/usr/orva/etc/printcap")});
    }
    std::string syslog() const {
        // Without any message there is no file, which counts as empty text here.
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }

    ServiceFakes fakes{sandbox};
};

TEST_F(NetServiceTest, BadArgumentsRunNothing) {
    // Nine restarts, so that a call which got past the argument check would leave commands in the
    // log.
    ORVANETSERVICE services = {3, 3, 3, 3, 3, 3, 3, 3, 3};
    struct Case {
        int kind;
        const ORVANETSERVICE *record;
    };
    for (const Case &c : {Case{0, &services}, Case{2, &services}, Case{1, nullptr}}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVANetService(c.kind, c.record), -1);
        EXPECT_EQ(OLIBErrGet(), 0x0D00);
    }
    EXPECT_EQ(fakes.calls(), Calls{});
    // Two searches are used because the text between the two pieces is not compared.
    EXPECT_NE(syslog().find("ORVANetService("), std::string::npos);
    EXPECT_NE(syslog().find("):  bad parameter"), std::string::npos);
}

TEST_F(NetServiceTest, ActionsOutsideOneToFourDoNothingAndTheLockIsReleased) {
    // 0 and 5 lie directly beside the valid range of 1 to 4.
    for (int action : {0, 5, -1, 100}) {
        ORVANETSERVICE services = {action, action, action, action, action, action, action, action, action};
        EXPECT_EQ(ORVANetService(1, &services), 0) << action;
    }
    EXPECT_EQ(fakes.calls(), Calls{});
    // Another process can take every lock the call held, through lock files of its own: an inherited
    // open file would share this process's locks.
    const pid_t child = ::fork();
    if (child == 0) {
        // Closing the inherited lock files first makes the child open new ones. LOCK_NB and a wait
        // of 0 turn a lock still held by the parent into a failure at once. The child answers
        // through its exit status, and _exit keeps it from running the parent's cleanup.
        const bool taken =
            OLIBFileLockCloseAll() == 0 &&
            ErrOLIBFileLock(OLIB_LOCK_APPLE | OLIB_LOCK_ORVAINFO | OLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 0) == 0;
        ::_exit(taken ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NetServiceTest, ALockHeldByAnotherProcessFailsTheCallBeforeAnythingRuns) {
    // The first pipe carries the child's word that it has the lock, the second keeps the child
    // alive until the parent is done.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    // The child closes its copy of the write end first. With that copy open, its read would never
    // see the end of the pipe and the child would wait for ever.
    if (holder == 0) {
        ::close(release[1]);
        char c = ErrOLIBFileLock(OLIB_LOCK_SMB | LOCK_EX | LOCK_NB, 0) == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(release[0]);
    char c = 0;
    // Blocks until the child has tried the lock, so the calls below cannot run ahead of it.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    // Only the SMB lock is taken, yet no service starts, not even those unrelated to Samba: the
    // locks are obtained together before the first action.
    ORVANETSERVICE services = {2, 2, 2, 2, 2, 2, 2, 2, 2};
    OLIBErrSet(0);
    EXPECT_EQ(ORVANetService(1, &services), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0400);
    // The start of everything passes the -1 on, adds a syslog line of its own and writes no event.
    EXPECT_EQ(ErrNetServiceStart(), -1);
    ::close(release[1]);
    ::waitpid(holder, nullptr, 0);

    EXPECT_EQ(fakes.calls(), Calls{});
    EXPECT_NE(syslog().find("): lock failed"), std::string::npos);
    EXPECT_NE(syslog().find("ErrNetServiceStart("), std::string::npos);
    EXPECT_NE(syslog().find("): ORVANetService return -1"), std::string::npos);
    EXPECT_FALSE(sandbox.exists("/var/log/orvaman1.log"));
}

// Every service and action but AppleTalk's, each from the state its row sets up.
TEST_F(NetServiceTest, EachServiceAndActionRunsItsCommandsAndAnswersItsBits) {
    // A row gives the state to begin with, one action on one service, and the commands and bits
    // expected from it.
    struct Case {
        const char *what;
        int ORVANETSERVICE::*field;
        int action;
        std::function<void()> setUp;
        Calls calls;
        int mask;
        // What ps lists afterwards, for the services whose daemons this library starts and ends.
        std::optional<std::vector<std::string>> listedAfter;
    };
    // Used by the rows that stop or restart the databases, and by those that start or restart
    // something which works on top of them.
    auto databasesRun = [&] {
        for (const std::string &db : kDatabaseScripts)
            fakes.setRunning(db, true);
    };
    auto sambaRuns = [&] {
        // Two smbd entries: a stop has to end every process of that name, not just the first one
        // listed.
        fakes.addProcess("/usr/orva/sbin/smbd -D");
        fakes.addProcess("/usr/orva/sbin/smbd -D");
        fakes.addProcess("/usr/orva/sbin/nmbd -D");
    };
    auto ftpdRuns = [&] { fakes.addProcess("/usr/orva/sbin/ftpd -D"); };
    auto nothing = [] {};
    // What uses the databases is stopped before them, and dbStart below brings the databases up
    // first.
    const Calls dbStop = {"S86orvadms.sh stop", "S25download.sh stop", "S20pgsql.sh stop",
                          "S21mysql.sh stop"};
    const Calls dbStart = {"S20pgsql.sh start", "S21mysql.sh start", "S25download.sh start",
                           "S86orvadms.sh start"};
    // The databases get a single "restart" each, between the stop and the start of their two
    // users. The media server comes back before the downloads here, the other way round than in a
    // plain start.
    const Calls dbRestart = {"S86orvadms.sh stop",  "S25download.sh stop", "S20pgsql.sh restart",
                             "S21mysql.sh restart", "S86orvadms.sh start", "S25download.sh start"};
    const std::vector<std::string> smb = {"/usr/orva/sbin/smbd -D", "/usr/orva/sbin/nmbd -D"};
    // An empty list demands that no daemon is left. It differs from the {} in other rows, which
    // leaves the optional unset and skips the look at the listing.
    const std::vector<std::string> none;
    const std::vector<std::string> ftpd = {"/usr/orva/sbin/ftpd -D"};
    // 0x170 is 0x10, 0x20, 0x40 and 0x100 together: MySQL, PostgreSQL, downloads and media server.
    // Restarting the databases or the media server runs scripts and still answers 0, so 0 does not
    // mean that nothing ran. Stopping Samba or FTP logs no command, because their processes are
    // ended by signals; only the listing shows it.
    const std::vector<Case> cases = {
        {"samba stop", &ORVANETSERVICE::iSamba, 1, sambaRuns, {}, 0x4, none},
        {"samba start", &ORVANETSERVICE::iSamba, 2, nothing, {"smbd -D", "nmbd -D"}, 0x4, smb},
        {"samba restart", &ORVANETSERVICE::iSamba, 3, sambaRuns, {"smbd -D", "nmbd -D"}, 0x4, smb},
        {"ftp stop", &ORVANETSERVICE::iFTP, 1, ftpdRuns, {}, 0x8, none},
        {"ftp start", &ORVANETSERVICE::iFTP, 2, nothing, {"ftpd -D"}, 0x8, ftpd},
        {"ftp restart", &ORVANETSERVICE::iFTP, 3, ftpdRuns, {"ftpd -D"}, 0x8, ftpd},
        {"ftp reload", &ORVANETSERVICE::iFTP, 4, ftpdRuns, {"killall -HUP ftpd"}, 0x8, ftpd},
        {"databases stop", &ORVANETSERVICE::iDatabase, 1, databasesRun, dbStop, 0x170, {}},
        {"databases start", &ORVANETSERVICE::iDatabase, 2, nothing, dbStart, 0x170, {}},
        {"databases restart", &ORVANETSERVICE::iDatabase, 3, databasesRun, dbRestart, 0, {}},
        {"databases reload", &ORVANETSERVICE::iDatabase, 4, databasesRun, dbRestart, 0, {}},
        {"media server stop", &ORVANETSERVICE::iMediaServer, 1, nothing, {"S86orvadms.sh stop"}, 0x100, {}},
        {"media server start",
         &ORVANETSERVICE::iMediaServer,
         2,
         databasesRun,
         {"S86orvadms.sh start"},
         0x100,
         {}},
        {"media server restart",
         &ORVANETSERVICE::iMediaServer,
         3,
         databasesRun,
         {"S86orvadms.sh restart"},
         0,
         {}},
        {"media server reload",
         &ORVANETSERVICE::iMediaServer,
         4,
         databasesRun,
         {"S86orvadms.sh restart"},
         0,
         {}},
        {"network backup stop",
         &ORVANETSERVICE::iNetBackup,
         1,
         nothing,
         {"S84rsyncd.sh stop", "S85orvanetbkpd.sh stop", "S95sshd.sh stop"},
         0x80,
         {}},
        {"network backup start",
         &ORVANETSERVICE::iNetBackup,
         2,
         nothing,
         {"S84rsyncd.sh start", "S85orvanetbkpd.sh start", "S95sshd.sh start"},
         0x80,
         {}},
        {"network backup restart", &ORVANETSERVICE::iNetBackup, 3, nothing, {}, 0, {}},
        {"network backup reload", &ORVANETSERVICE::iNetBackup, 4, nothing, {}, 0, {}},
        {"user web stop", &ORVANETSERVICE::iUserWeb, 1, nothing, {"S97apache-user.sh stop"}, 0x200, {}},
        {"user web start", &ORVANETSERVICE::iUserWeb, 2, nothing, {"S97apache-user.sh start"}, 0x200, {}},
        {"user web restart", &ORVANETSERVICE::iUserWeb, 3, nothing, {}, 0, {}},
        {"download stop", &ORVANETSERVICE::iDownload, 1, nothing, {"S25download.sh stop"}, 0x40, {}},
        {"download start", &ORVANETSERVICE::iDownload, 2, databasesRun, {"S25download.sh start"}, 0x40, {}},
        {"download reload", &ORVANETSERVICE::iDownload, 4, nothing, {}, 0, {}},
        {"printer stop", &ORVANETSERVICE::iPrinter, 1, nothing, {"S55lpd.sh stop"}, 0x800, {}},
        {"printer start", &ORVANETSERVICE::iPrinter, 2, nothing, {"S55lpd.sh start"}, 0x800, {}},
        {"printer restart",
         &ORVANETSERVICE::iPrinter,
         3,
         nothing,
         {"S55lpd.sh stop", "S55lpd.sh start"},
         0x800,
         {}},
        {"printer reload", &ORVANETSERVICE::iPrinter, 4, nothing, {}, 0, {}},
    };
    for (const Case &c : cases) {
        // Must come before setUp, whose process entries and states it would otherwise wipe out.
        reset();
        c.setUp();
        EXPECT_EQ(apply(c.field, c.action), c.mask) << c.what;
        EXPECT_EQ(fakes.calls(), c.calls) << c.what;
        if (c.listedAfter) {
            EXPECT_EQ(fakes.listed(), *c.listedAfter) << c.what;
        }
    }
    // The scripts left their services as the actions asked.
    reset();
    // Here the states kept by the fake scripts are asked, not the call log.
    apply(&ORVANETSERVICE::iDatabase, 2);
    for (const char *script : {"S20pgsql.sh", "S21mysql.sh", "S25download.sh", "S86orvadms.sh"})
        EXPECT_TRUE(fakes.running(script)) << script;
    apply(&ORVANETSERVICE::iDatabase, 1);
    for (const char *script : {"S20pgsql.sh", "S21mysql.sh", "S25download.sh", "S86orvadms.sh"})
        EXPECT_FALSE(fakes.running(script)) << script;
}

TEST_F(NetServiceTest, SwitchesDecideWhatStartsAndReloadsButNeverWhatStops) {
    struct Case {
        const char *what;
        const char *key;
        const char *value; // nullptr: the key is absent
        int ORVANETSERVICE::*field;
        int action;
        Calls calls;
        int mask;
    };
    // Stopping Samba or FTP works with the key at "no" and succeeds even when no process is there.
    // The last row differs: with runnetbkp at "no", a network backup stop runs no script and
    // answers 0.
    const std::vector<Case> cases = {
        {"samba start switched off", "runsamba", "no", &ORVANETSERVICE::iSamba, 2, {}, 0},
        {"samba reload switched off", "runsamba", "no", &ORVANETSERVICE::iSamba, 4, {}, 0},
        {"samba restart switched off", "runsamba", "no", &ORVANETSERVICE::iSamba, 3, {}, 0},
        {"samba stop switched off", "runsamba", "no", &ORVANETSERVICE::iSamba, 1, {}, 0x4},
        {"samba start in capitals",
         "runsamba",
         "YES",
         &ORVANETSERVICE::iSamba,
         2,
         {"smbd -D", "nmbd -D"},
         0x4},
        {"ftp reload without the key", "runftpd", nullptr, &ORVANETSERVICE::iFTP, 4, {}, 0},
        {"ftp start switched off", "runftpd", "no", &ORVANETSERVICE::iFTP, 2, {}, 0},
        {"ftp stop switched off", "runftpd", "no", &ORVANETSERVICE::iFTP, 1, {}, 0x8},
        {"network backup off", "runnetbkp", "no", &ORVANETSERVICE::iNetBackup, 2, {}, 0},
        {"network backup stop off", "runnetbkp", "no", &ORVANETSERVICE::iNetBackup, 1, {}, 0},
    };
    for (const Case &c : cases) {
        reset();
        // reset() leaves the settings alone, so the previous row's changed key has to be undone
        // here.
        sandbox.write("/etc/orvainfo.conf", kInfo);
        if (c.value != nullptr)
            setKey(c.key, c.value);
        else
            ASSERT_EQ(OLIBFileRemoveKey(sandbox.path("/etc/orvainfo.conf").c_str(), c.key), 1);
        EXPECT_EQ(apply(c.field, c.action), c.mask) << c.what;
        EXPECT_EQ(fakes.calls(), c.calls) << c.what;
    }
}

TEST_F(NetServiceTest, ScriptsCountWhenTheyRanWhateverTheirExitStatus) {
    // A failing exit status is the script's own business; one that cannot be run is a failure.
    sandbox.install(test::FakeTool("S97apache-user.sh").at("/usr/orva/etc/rc.d/S97apache-user.sh").exits(3));
    EXPECT_EQ(apply(&ORVANETSERVICE::iUserWeb, 1), 0x200);

    // A printer whose stop script cannot be run is not started again.
    std::remove(sandbox.path("/usr/orva/etc/rc.d/S55lpd.sh").c_str());
    reset();
    EXPECT_EQ(apply(&ORVANETSERVICE::iPrinter, 3), 0);
    EXPECT_EQ(fakes.calls(), Calls{});

    // The databases' other scripts still run after one that cannot.
    std::remove(sandbox.path("/usr/orva/etc/rc.d/S21mysql.sh").c_str());
    // The full answer would be 0x170; the script that is gone takes away only MySQL's bit 0x10.
    EXPECT_EQ(apply(&ORVANETSERVICE::iDatabase, 2), 0x160);
    EXPECT_EQ(fakes.calls(), (Calls{"S20pgsql.sh start", "S25download.sh start", "S86orvadms.sh start"}));
}

TEST_F(NetServiceTest, NetworkBackupNeedsTheModelsSshSetting) {
    struct Case {
        const char *defaults;
        Calls calls;
        int mask;
    };
    // The setting is compared exactly, so "YES" leaves sshd out just as "no" does, and both still
    // count as success. Only a setting that cannot be read costs the bit 0x80.
    const std::vector<Case> cases = {
        {"supportssh=\"yes\"\n", {"S84rsyncd.sh start", "S85orvanetbkpd.sh start", "S95sshd.sh start"}, 0x80},
        {"supportssh=\"YES\"\n", {"S84rsyncd.sh start", "S85orvanetbkpd.sh start"}, 0x80},
        {"supportssh=\"no\"\n", {"S84rsyncd.sh start", "S85orvanetbkpd.sh start"}, 0x80},
        // Both daemons started, yet the model's setting could not be read.
        {"unique=\"orva\"\n", {"S84rsyncd.sh start", "S85orvanetbkpd.sh start"}, 0},
    };
    for (const Case &c : cases) {
        reset();
        sandbox.write("/etc.defaults/orvainfo.conf", c.defaults);
        EXPECT_EQ(apply(&ORVANETSERVICE::iNetBackup, 2), c.mask) << c.defaults;
        EXPECT_EQ(fakes.calls(), c.calls) << c.defaults;
    }
}

TEST_F(NetServiceTest, SambaReloadSignalsOnlyTheProcessItsPidFileNames) {
    HelperProcess smbd;
    sandbox.write("/var/run/smbd.pid", std::to_string(smbd.pid()) + "\n");
    EXPECT_EQ(apply(&ORVANETSERVICE::iSamba, 4), 0x4);
    // The helper does not catch SIGHUP, so the signal that ended it proves which one was
    // delivered.
    EXPECT_EQ(smbd.endingSignal(), SIGHUP);
    // No killall was run: the signal goes straight to the process number in the file.
    EXPECT_EQ(fakes.calls(), Calls{});

    // "-1" would reach every process, "0" the caller's group, "1" init.
    HelperProcess bystander;
    // The other contents are this process's own number, text, a valid number followed by more
    // text, and an empty file. The number with a tail is refused as a whole, so the bystander it
    // begins with must survive.
    for (const std::string &content :
         {std::string("-1\n"), std::string("0\n"), std::string("1\n"), std::to_string(::getpid()) + "\n",
          std::string("`kill -9 0`\n"), std::to_string(bystander.pid()) + " 1\n", std::string("")}) {
        // Otherwise the SIGHUP sent to the first helper would still be in the trace.
        std::remove(platform::tracePath().c_str());
        sandbox.write("/var/run/smbd.pid", content);
        EXPECT_EQ(apply(&ORVANETSERVICE::iSamba, 4), 0) << content;
        EXPECT_EQ(signals(), Calls{}) << content;
    }
    std::remove(sandbox.path("/var/run/smbd.pid").c_str());
    EXPECT_EQ(apply(&ORVANETSERVICE::iSamba, 4), 0);
    EXPECT_TRUE(bystander.alive());
}

TEST_F(NetServiceTest, KillingByListingSparesOddNumbersAndGivesUpOnASurvivor) {
    // A listing line without a number gives 0; this process and init are listed too.
    for (const std::string &odd : {std::string("0"), std::string("1"), std::to_string(::getpid())})
        sandbox.write("/.services/procs/" + odd, "/usr/orva/sbin/smbd -D\n");
    // The one entry that may be killed; the fake gives it number 5000000.
    fakes.addProcess("/usr/orva/sbin/smbd -D");
    // The three odd entries never leave the listing, so smbd keeps appearing until the ten passes
    // are used up. The single recorded signal shows that they were seen in each pass and never
    // signalled.
    EXPECT_EQ(apply(&ORVANETSERVICE::iSamba, 1), 0);
    EXPECT_EQ(signals(), Calls{"signal 5000000 9 recorded"});
    EXPECT_NE(syslog().find("smbd is still running after 10 passes"), std::string::npos);

    // A daemon that survives SIGKILL ends the stop after a bounded number of passes; nmbd is then
    // left alone and the bit stays clear.
    reset();
    // The second argument makes the process outlive SIGKILL. It is found and signalled once per
    // pass, hence ten signals.
    const int stuck = fakes.addProcess("/usr/orva/sbin/ftpd -D", true);
    OLIBErrSet(0);
    EXPECT_EQ(netserv::NetServIKillAll("ftpd"), -1);
    EXPECT_EQ(OLIBErrGet(), 0x2A00);
    EXPECT_EQ(signals().size(), 10u);
    EXPECT_EQ(signals().front(), "signal " + std::to_string(stuck) + " 9 recorded");

    // A listing that cannot be made is a failure at once.
    reset();
    sandbox.install(test::FakeTool("ps").prints("").exits(0));
    // A directory now occupies a path that ends in this process's number, and the listing fails
    // while it is there. Once it is removed, the same call finds an empty listing, has nothing to
    // kill and answers 0.
    sandbox.mkdir("/tmp/tempOLIBPs" + std::to_string(::getpid()));
    EXPECT_EQ(netserv::NetServIKillAll("ftpd"), -1);
    std::filesystem::remove(sandbox.path("/tmp/tempOLIBPs" + std::to_string(::getpid())));
    EXPECT_EQ(netserv::NetServIKillAll("ftpd"), 0);
}

class AppleTalkServiceTest : public NetServiceTest {
  protected:
    // Writes only the pid files. The helpers belong to the caller and must stay alive for as long
    // as the daemons are to count as running.
    void daemonsRun(HelperProcess &atalkd, HelperProcess &afpd) const {
        sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
        sandbox.write("/var/run/afpd.pid", std::to_string(afpd.pid()) + "\n");
    }
};

// No pid file for atalkd is written, and the stop still earns the bit 0x1.
TEST_F(AppleTalkServiceTest, StopEndsAfpdAndPapdWithoutLookingAtAtalkd) {
    HelperProcess afpd;
    sandbox.write("/var/run/afpd.pid", std::to_string(afpd.pid()) + "\n");
    fakes.addProcess("/usr/orva/sbin/papd -f /usr/orva/etc/papd.conf -p /usr/orva/etc/printcap");
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 1), 0x1);
    EXPECT_EQ(afpd.endingSignal(), SIGTERM);
    EXPECT_EQ(fakes.calls(), Calls{"killall papd"});
    EXPECT_EQ(fakes.listed(), std::vector<std::string>{});

    // Without an AppleTalk interface the daemon is not touched; papd is still ended.
    setKey("AppleTalk", "");
    // A new helper is needed, since the first one was ended by the stop above.
    HelperProcess other;
    sandbox.write("/var/run/afpd.pid", std::to_string(other.pid()) + "\n");
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 1), 0);
    EXPECT_TRUE(other.alive());
}

TEST_F(AppleTalkServiceTest, StartRunsAfpdWhenAfpIsOnAndPapdAlways) {
    // afpd is started only with atalkd running, AFP switched on and no afpd alive yet. The steps
    // below take away one of these conditions at a time.
    HelperProcess atalkd;
    sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 2), 0x1);
    EXPECT_EQ(fakes.calls(), (Calls{"afpd", papdLine()}));

    // afpd runs already: only papd is started.
    reset();
    HelperProcess afpd;
    sandbox.write("/var/run/afpd.pid", std::to_string(afpd.pid()) + "\n");
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 2), 0x1);
    EXPECT_EQ(fakes.calls(), Calls{papdLine()});
    EXPECT_TRUE(afpd.alive());

    // AFP switched off, or atalkd not running: papd only, and no bit.
    for (bool afpOff : {true, false}) {
        reset();
        // The first round switches AFP off with atalkd running; the second switches it on again
        // and removes atalkd's pid file. So a single condition fails in each round.
        sandbox.write("/usr/orva/etc/afpd.conf", afpOff ? kAfpOff : kAfpBoth);
        // The file still names the living helper from above, which would count as an afpd that
        // already runs.
        std::remove(sandbox.path("/var/run/afpd.pid").c_str());
        if (!afpOff) std::remove(sandbox.path("/var/run/atalkd.pid").c_str());
        EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 2), 0) << afpOff;
        EXPECT_EQ(fakes.calls(), Calls{papdLine()}) << afpOff;
    }
}

TEST_F(AppleTalkServiceTest, RestartEndsTheDaemonsAndLeavesTheScriptStartingThemAgain) {
    HelperProcess atalkd, afpd;
    daemonsRun(atalkd, afpd);
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 3), 0x1);
    EXPECT_EQ(afpd.endingSignal(), SIGTERM);
    EXPECT_EQ(atalkd.endingSignal(), SIGTERM);
    // The restart answers without waiting for the script, so the log may not be read before the
    // script has been seen.
    ASSERT_TRUE(test::waitForAppleTalkScript(sandbox));
    EXPECT_EQ(fakes.calls(), (Calls{"killall papd", "rc.atalk"}));
    EXPECT_EQ(BlORVAAppleIsRunning(), 1);
    test::endAppleTalkScript(sandbox);

    // Pid files that name no single other process are passed over; the script still starts.
    reset();
    HelperProcess bystander;
    sandbox.write("/var/run/afpd.pid", "-1\n");
    sandbox.write("/var/run/atalkd.pid", "0\n");
    // The bit is earned by starting the script, not by ending the old daemons.
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 3), 0x1);
    ASSERT_TRUE(test::waitForAppleTalkScript(sandbox));
    EXPECT_EQ(signals(), Calls{});
    EXPECT_TRUE(bystander.alive());
    test::endAppleTalkScript(sandbox);
}

// With AFP off the restart does not go through the script: atalkd is left running, and papd is
// ended and started directly.
TEST_F(AppleTalkServiceTest, RestartWithAfpOffStopsAfpdAndRestartsPapdWithoutABit) {
    sandbox.write("/usr/orva/etc/afpd.conf", kAfpOff);
    HelperProcess atalkd, afpd;
    daemonsRun(atalkd, afpd);
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 3), 0);
    EXPECT_EQ(afpd.endingSignal(), SIGTERM);
    EXPECT_TRUE(atalkd.alive());
    EXPECT_EQ(fakes.calls(), (Calls{"killall papd", papdLine()}));
}

TEST_F(AppleTalkServiceTest, ReloadHangsUpAfpdAndPapdOnlyWhenBothDaemonsRun) {
    HelperProcess atalkd, afpd;
    daemonsRun(atalkd, afpd);
    fakes.addProcess("/usr/orva/sbin/papd -f /usr/orva/etc/papd.conf -p /usr/orva/etc/printcap");
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 4), 0x1);
    EXPECT_EQ(afpd.endingSignal(), SIGHUP);
    EXPECT_TRUE(atalkd.alive());
    // papd is reached by name through killall, afpd by the number in its pid file.
    EXPECT_EQ(fakes.calls(), Calls{"killall -HUP papd"});

    // afpd no longer runs: nothing is done.
    reset();
    // The SIGHUP ended the helper, but the pid file still holds its number. A number without a
    // live process counts as not running, and then papd is not signalled either.
    EXPECT_EQ(apply(&ORVANETSERVICE::iAppleTalk, 4), 0);
    EXPECT_EQ(fakes.calls(), Calls{});
}

TEST_F(AppleTalkServiceTest, HangUpWrappersReloadTheFileServicesTheirMasksName) {
    HelperProcess smbd;
    sandbox.write("/var/run/smbd.pid", std::to_string(smbd.pid()) + "\n");
    fakes.addProcess("/usr/orva/sbin/ftpd -D");
    // No AppleTalk daemons run, so AppleTalk's reload does nothing.
    EXPECT_EQ(ErrServiceHup(), 0x4 | 0x8);
    EXPECT_EQ(smbd.endingSignal(), SIGHUP);
    EXPECT_EQ(fakes.calls(), Calls{"killall -HUP ftpd"});

    HelperProcess atalkd, afpd;
    struct Case {
        int mask;
        int result;
        Calls calls;
    };
    // The bits asked for are not the bits answered: 0x4 asks for FTP, which answers 0x8, and 0x10
    // asks for AppleTalk, which answers 0x1. So 0x14 gives 0x9. AppleTalk comes first whatever the
    // mask.
    const std::vector<Case> cases = {
        {0x4, 0x8, {"killall -HUP ftpd"}},
        {0x10, 0x1, {"killall -HUP papd"}},
        {0x14, 0x9, {"killall -HUP papd", "killall -HUP ftpd"}},
        {0x1 | 0x2 | 0x8, 0, {}},
    };
    for (const Case &c : cases) {
        // A fresh helper for each row, because SIGHUP ends it. atalkd is not signalled by a reload
        // and serves all rows.
        HelperProcess afpd;
        daemonsRun(atalkd, afpd);
        sandbox.write("/.fakebin/calls.log", "");
        EXPECT_EQ(ErrServiceHupByMask(c.mask), c.result) << c.mask;
        EXPECT_EQ(fakes.calls(), c.calls) << c.mask;
    }
    OLIBErrSet(0);
    // A negative mask is refused, although -1 has every bit set.
    EXPECT_EQ(ErrServiceHupByMask(-1), -1);
    EXPECT_EQ(OLIBErrGet(), 0x0D00);
}

// Builds on the AppleTalk fixture because stopping everything begins with those daemons, which
// need helpers behind their pid files.
class ServiceEventsTest : public AppleTalkServiceTest {
  protected:
    void SetUp() override {
        AppleTalkServiceTest::SetUp();
        ::setenv("USERNAME", "admin", 1);
    }
};

TEST_F(ServiceEventsTest, StoppingEverythingRunsEachServiceInOrderAndLogsEachSwitchedOnService) {
    HelperProcess atalkd, afpd;
    daemonsRun(atalkd, afpd);
    for (const test::StartScript &s : test::startScripts())
        fakes.setRunning(s.name, true);
    for (const char *daemon : {"smbd -D", "nmbd -D", "ftpd -D"})
        fakes.addProcess(std::string("/usr/orva/sbin/") + daemon);

    EXPECT_EQ(ErrNetServiceStop(), 0);
    // The media server's script is stopped twice, once ahead of the databases and once for the
    // service itself. Samba and FTP leave no entry here because signals end them; the empty
    // listing accounts for them.
    EXPECT_EQ(fakes.calls(),
              (Calls{"killall papd", "S86orvadms.sh stop", "S25download.sh stop", "S20pgsql.sh stop",
                     "S21mysql.sh stop", "S86orvadms.sh stop", "S84rsyncd.sh stop", "S85orvanetbkpd.sh stop",
                     "S95sshd.sh stop", "S97apache-user.sh stop", "S55lpd.sh stop"}));
    EXPECT_EQ(afpd.endingSignal(), SIGTERM);
    EXPECT_EQ(fakes.listed(), std::vector<std::string>{});
    // Seven events in the order FTP, MySQL, media server, downloads, network backup, web and
    // photo. Samba and AppleTalk are switched on too but have no event.
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x11B00006, 0x11B00401, 0x11B00501, 0x12100112, 0x12900002,
                                               0x11B00301, 0x11B00201}));
}

TEST_F(ServiceEventsTest, StartingEverythingLeavesTheMediaServerAndDownloadsToTheDatabases) {
    HelperProcess atalkd;
    // Without a running atalkd, afpd would not be started.
    sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
    EXPECT_EQ(ErrNetServiceStart(), 0);
    EXPECT_EQ(fakes.calls(), (Calls{"afpd", papdLine(), "smbd -D", "nmbd -D", "ftpd -D", "S20pgsql.sh start",
                                    "S21mysql.sh start", "S25download.sh start", "S86orvadms.sh start",
                                    "S84rsyncd.sh start", "S85orvanetbkpd.sh start", "S95sshd.sh start",
                                    "S97apache-user.sh start", "S55lpd.sh start"}));
    for (const test::StartScript &s : test::startScripts()) {
        // The four scripts named here are not used by the start; ftpd, for one, is run directly as
        // "ftpd -D".
        const bool started = s.name != "S04crond.sh" && s.name != "S66orvaindexd.sh" &&
                             s.name != "S77orvamkthumbd.sh" && s.name != "S99ftpd.sh";
        EXPECT_EQ(fakes.running(s.name), started) << s.name;
    }
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x11B00002, 0x11B00400, 0x11B00500, 0x12100111, 0x12900001,
                                               0x11B00300, 0x11B00200}));
}

TEST_F(ServiceEventsTest, EachServiceIsJudgedByItsOwnBitsAndOnlyWhenSwitchedOn) {
    struct Case {
        int kind;
        int mask;
        std::vector<uint32_t> ids;
    };
    // Kind 1 logs a stop and kind 2 a start. An event tells success or failure by the service's
    // own bits: FTP's start is 0x11B00002 with its bit and 0x11B00000 without. The photo service
    // turns to failure in the start row that lacks 0x20 and in the stop row that lacks 0x200,
    // where the web event fails as well.
    const std::vector<Case> cases = {
        {1,
         kEverything,
         {0x11B00006, 0x11B00401, 0x11B00501, 0x12100112, 0x12900002, 0x11B00301, 0x11B00201}},
        {2, 0, {0x11B00000, 0x11B00402, 0x11B00503, 0x12100113, 0x12900021, 0x11B00303, 0x11B00204}},
        // Without PostgreSQL the media server, the downloads and the photo service failed.
        {2,
         kEverything & ~0x20,
         {0x11B00002, 0x11B00400, 0x11B00503, 0x12100113, 0x12900001, 0x11B00300, 0x11B00204}},
        {1,
         kEverything & ~0x200,
         {0x11B00006, 0x11B00401, 0x11B00501, 0x12100112, 0x12900002, 0x11B00304, 0x11B00205}},
        {1,
         kEverything & ~0x100,
         {0x11B00006, 0x11B00401, 0x11B00504, 0x12100112, 0x12900002, 0x11B00301, 0x11B00201}},
    };
    for (const Case &c : cases) {
        // The log only grows, so it is removed to see one row's events alone.
        std::remove(sandbox.path("/var/log/orvaman1.log").c_str());
        EXPECT_EQ(netserv::NetServILogServices(c.kind, c.mask), 0);
        EXPECT_EQ(events(), c.ids) << c.kind << " " << c.mask;
    }
    EXPECT_EQ(netserv::NetServILogServices(3, kEverything), -1);
    EXPECT_EQ(netserv::NetServILogServices(0, kEverything), -1);

    // Switched off, absent or unreadable: no event for that service.
    std::remove(sandbox.path("/var/log/orvaman1.log").c_str());
    setKey("runftpd", "no");
    setKey("runweb", "maybe");
    setKey("runnetbkp", "NO");
    ASSERT_EQ(OLIBFileRemoveKey(sandbox.path("/etc/orvainfo.conf").c_str(), "runphoto"), 1);
    setKey("download_enabled", std::string(20, 'y')); // longer than the reader's buffer
    // Case does not matter for a switch that is on: MySQL keeps its event, and so does the media
    // server, whose key was not changed.
    setKey("runmysql", "YES");
    EXPECT_EQ(netserv::NetServILogServices(1, kEverything), 0);
    EXPECT_EQ(events(), (std::vector<uint32_t>{0x11B00401, 0x11B00501}));
}

TEST_F(ServiceEventsTest, RunKeysAreYesNoOrNeither) {
    struct Case {
        const char *key;
        const char *value; // nullptr: absent
        int result;
    };
    // 1 is on, 0 is off, and -1 is everything else, including an empty value. The last two rows
    // store the very key they ask for with "yes" and still get -1, so it is the name that is
    // refused, not a missing line.
    const std::vector<Case> cases = {
        {"runweb", "yes", 1}, {"runweb", "Yes", 1},   {"runweb", "no", 0},     {"runweb", "NO", 0},
        {"runweb", "", -1},   {"runweb", "yes!", -1}, {"runweb", "yesss", -1}, {"runweb", nullptr, -1},
        {"web", "yes", -1},   {"Runweb", "yes", -1},
    };
    for (const Case &c : cases) {
        sandbox.write("/etc/orvainfo.conf", c.value ? std::string(c.key) + "=\"" + c.value + "\"\n" : "");
        EXPECT_EQ(netserv::NetServIGetRunKey(c.key), c.result)
            << c.key << "=" << (c.value ? c.value : "(absent)");
    }
    EXPECT_EQ(netserv::NetServIGetRunKey(nullptr), -1);
}

} // namespace
} // namespace orva
