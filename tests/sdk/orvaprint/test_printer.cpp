// The USB printer: its device ID through the driver (busy opens, failing requests, long IDs), the
// PostScript test, switching [printers] and the removable-device table together, the driver database
// kept for a known printer, papd and its marker, and the spool.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/print.h>

#include <chrono>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lock_holder.h"
#include "platform/sim/faults.h"
#include "printer.h"
#include "sandbox.h"
#include "sdk/orvaprint/printer_internal.h"
#include "services.h"
#include "smbconf.h"

namespace orva {
namespace {

using test::commandLine;
using test::FakeTool;

// Drives the printer calls against a sandboxed root, where a plugged printer answers with a chosen
// ID and fake tools record how they were started. Results are read back from configuration files,
// the printer's log, the syslog and the trace. The papd and spool fixtures extend the printer
// fixture, whose setup writes this smb.conf and whose teardown checks that Samba would still
// accept it. Enabling must append the section below to this text, and disabling must restore it
// byte for byte.
constexpr char kSmbConf[] = "[global]\n"
                            "\tworkgroup=WORKGROUP\n"
                            "\tsecurity=user\n"
                            "[public]\n"
                            "\tpath=/volume1/public\n"
                            "\tguest ok=yes\n";

// The section as the system writes it: its keys in the order of the string hash they come from.
constexpr char kPrintersSection[] = "[printers]\n"
                                    "\tlpresume command = /usr/orva/sbin/lpc release %p %j\n"
                                    "\tcomment = All Printers\n"
                                    "\tlprm command = /usr/orva/bin/lprm -P%p %j\n"
                                    "\twritable = yes\n"
                                    "\tqueueresume command = /usr/orva/sbin/lpc start %p\n"
                                    "\tprint command = /usr/orva/bin/lpr -P%p %s\n"
                                    "\tprinter admin = @users\n"
                                    "\tpath = /volume1/@spool\n"
                                    "\tguest ok = yes\n"
                                    "\tbrowseable = no\n"
                                    "\tlppause command = /usr/orva/sbin/lpc hold %p %j\n"
                                    "\tpublic = yes\n"
                                    "\tprintable = yes\n"
                                    "\tqueuepause command = /usr/orva/sbin/lpc stop %p\n"
                                    "\tlpq command = /usr/orva/bin/lpq -P%p\n";

// Forty characters, so its declared length is 42 with the two length bytes in front. Tests that
// expect a result of 0 must pass a buffer at least that large.
constexpr char kPostScriptId[] = "MFG:ACME;CMD:PCL,POSTSCRIPT;MDL:Laser 9;";

// Starts from an smb.conf without a [printers] section and with no removable-device table. Logs
// and traces build up during a test, so a test that counts entries per case removes the file
// between cases.
class PrinterTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox.write("/usr/orva/etc/smb.conf", kSmbConf);
        sandbox.mkdir("/tmp");
        sandbox.mkdir("/var/run");
        sandbox.install(FakeTool("ORVAClearTdb").at("/usr/orva/bin/ORVAClearTdb"));
    }

    // Whatever a test did, Samba can still load the smb.conf it leaves.
    void TearDown() override { expectSambaAccepts(); }

    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    std::vector<std::string> trace() const { return sim::readTrace(sandbox.root()); }
    // The number of entries is the number of waits, so a test can check both how often a call
    // paused and for how long.
    std::vector<std::string> sleeps() const {
        std::vector<std::string> found;
        for (const std::string &line : trace())
            if (line.rfind("sleep ", 0) == 0) found.push_back(line);
        return found;
    }
    // The tool gets the database's path under the sandbox root, so the expected line has to be
    // built from that root as well.
    std::string clearTdbCall() const {
        return commandLine({"ORVAClearTdb", sandbox.path("/var/run/ntprinters.tdb")});
    }
    void expectSambaAccepts() const { EXPECT_EQ(test::smbConfComplaintsBesidesPrinterAdmin(sandbox), ""); }
};

// ---- Device ID ----

TEST(PrinterIdParser, LengthBytesAreBigEndianAndTheTextEndsAtTheFirstZero) {
    struct Case {
        std::string buffer;
        unsigned length;
        std::string text;
    };
    // The strings are built with explicit lengths because a literal would end at its zero byte.
    // 0x13 0x88 is 19 * 256 + 136 = 5000, and it is reported as it stands although six characters
    // follow. A single byte is too short for a length and gives 0 and no text.
    const std::vector<Case> cases = {
        {std::string("\x00\x1B", 2) + "MFG:A;CMD:PCL;MDL:B;" + std::string(10, '\0'), 27,
         "MFG:A;CMD:PCL;MDL:B;"},
        {std::string("\x13\x88", 2) + "MDL:X;", 5000, "MDL:X;"},
        {std::string("\xFF\xFF", 2) + std::string("A\0B", 3), 0xFFFF, "A"},
        {std::string("\x01", 1), 0, ""},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        const printer::DeviceId id = printer::parseDeviceId(c.buffer);
        EXPECT_EQ(id.declaredLength, c.length) << c.text;
        EXPECT_EQ(id.text, c.text);
    }
}

TEST(PrinterIdParser, CommandSetEndsAtItsFirstSemicolon) {
    struct Case {
        const char *text;
        // No value means that the ID has no "CMD:" at all, which the callers tell apart from a
        // command set without PostScript.
        std::optional<std::string_view> commands;
        bool postScript;
    };
    // The result begins with "CMD:" itself and runs to the first semicolon or the end of the text.
    // POSTSCRIPT in the model field therefore lies outside it, and the lower-case spelling does
    // not count.
    const std::vector<Case> cases = {
        {"CMD:PCL,POSTSCRIPT;MDL:X;", "CMD:PCL,POSTSCRIPT", true},
        {"CMD:PCL;MDL:POSTSCRIPT;", "CMD:PCL", false},
        {"MFG:X;MDL:Y;", std::nullopt, false},
        {"MFG:X;CMD:POSTSCRIPT", "CMD:POSTSCRIPT", true},
        {"CMD:postscript,PCL;", "CMD:postscript,PCL", false},
        {"COMMAND SET:POSTSCRIPT;", std::nullopt, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printer::commandSet(c.text), c.commands) << c.text;
        // The check for a value comes first, since an empty optional must not be dereferenced.
        EXPECT_EQ(c.commands && printer::namesPostScript(*c.commands), c.postScript) << c.text;
    }
}

TEST_F(PrinterTest, GetIdCopiesTheTextCutToTheBufferAndReportsALongerId) {
    struct Case {
        size_t textLength;
        // Without a declared length the printer reports the text's length plus two, 100 for the 98
        // characters used below.
        std::optional<uint16_t> declared;
        int size;
        int result;
        size_t copied;
    };
    // The driver's buffer holds 4095 bytes: a 5000-byte ID arrives cut to 4093 characters of text.
    const std::vector<Case> cases = {
        {4998, 5000, 4095, 5000, 4093},  {98, std::nullopt, 4095, 0, 98}, {98, std::nullopt, 100, 0, 98},
        {98, std::nullopt, 99, 100, 98}, {98, std::nullopt, 10, 100, 9},  {98, std::nullopt, 1, 100, 0},
    };
    // The result depends on the declared length, not on whether the text fitted. With 98
    // characters of text, size 100 gives 0, while size 99 gives 100 even though the text and its
    // NUL still fit. Size 10 leaves 9 characters and the NUL, and size 1 the NUL alone.
    for (const Case &c : cases) {
        std::string text;
        for (size_t i = 0; i < c.textLength; ++i)
            text.push_back(static_cast<char>('A' + i % 26));
        test::plugPrinter(sandbox, "lp0", text, c.declared);
        // The sixteen extra '#' bytes lie beyond the size the call is told, so a write past the
        // end shows up in them.
        std::vector<char> buffer(static_cast<size_t>(c.size) + 16, '#');
        EXPECT_EQ(ORVAPrinterGetID("lp0", buffer.data(), c.size), c.result) << c.size;
        EXPECT_EQ(std::string(buffer.data()), text.substr(0, c.copied)) << c.size;
        EXPECT_EQ(std::string(buffer.data() + c.size, 16), std::string(16, '#')) << "written past " << c.size;
    }
    EXPECT_EQ(test::printerLog(sandbox, "lp0").front(), "device_id 4095 = 0");
}

TEST_F(PrinterTest, GetIdRefusesBadArgumentsWithoutOpeningAnything) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    // A real file under this name means that refusing "lp0x" has to come from the check of the
    // name, not from a missing device.
    sandbox.write("/dev/usb/lp0x", "not a printer");
    struct Case {
        const char *name;
        int size;
    };
    const std::vector<Case> cases = {
        {"lp0", 0},   {"lp0", -5},          {nullptr, 64},
        {"", 64},     {"../lp0", 64},       {"lp0/../../etc", 64},
        {"lp0x", 64}, {"/dev/usb/lp0", 64}, {"lpaaaaaaaaaaaaa00", 64},
    };
    for (const Case &c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        OLIBErrSet(0);
        EXPECT_EQ(ORVAPrinterGetID(c.name, buffer, c.size), -1) << (c.name ? c.name : "NULL");
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        // A refused call leaves the buffer alone; it does not even store an empty string.
        EXPECT_EQ(buffer[0], '#');
    }
    char buffer[8];
    EXPECT_EQ(ORVAPrinterGetID("lp0", nullptr, 8), -1);
    // sizeof counts the NUL, so this is 41 + 1 = 42, the declared length. The buffer of 8 is too
    // small for the ID, and the call reports the length needed.
    EXPECT_EQ(ORVAPrinterGetID("lp0", buffer, 8), static_cast<int>(sizeof kPostScriptId) + 1);
    // The last call does open the printer, so the trace is checked for what was opened instead of
    // for having no open at all.
    for (const std::string &line : trace())
        if (line.rfind("open ", 0) == 0) {
            EXPECT_EQ(line.rfind("open /dev/usb/lp0 r = ", 0), 0u) << line;
        }
}

TEST_F(PrinterTest, BusyPrinterIsOpenedAgainASecondApartNineTimesAtMost) {
    struct Case {
        int busy;
        int result;
        size_t sleeps;
    };
    // Nine opens are allowed, with a wait between two of them. Eight busy opens are followed by a
    // ninth that succeeds after 8 sleeps; nine busy opens fail after the same 8, since nothing is
    // waited for after the last one.
    for (const Case &c : std::vector<Case>{{0, 0, 0}, {8, 0, 8}, {9, -1, 8}}) {
        // The trace is removed so that sleeps() counts this case alone.
        std::filesystem::remove(sandbox.path("/.platform/trace"));
        test::plugPrinter(sandbox, "lp0", kPostScriptId);
        test::scriptBusyOpens(sandbox, "lp0", c.busy);
        char buffer[128];
        EXPECT_EQ(ORVAPrinterGetID("lp0", buffer, sizeof buffer), c.result) << c.busy;
        EXPECT_EQ(sleeps(), std::vector<std::string>(c.sleeps, "sleep 1")) << c.busy;
        // The syslog is not cleared between the cases, so the failing one has to stay last: a
        // passing case after it would still find its message.
        EXPECT_EQ(syslog().find("device open fail reach max, abort.") != std::string::npos, c.result < 0);
    }
    // The busy count was used up exactly: the tenth open of the last case found the printer free.
    test::plugPrinter(sandbox, "lp0", "CMD:POSTSCRIPT;");
    EXPECT_EQ(sandbox.read("/.platform/printer/lp0/busy"), "0\n");
    EXPECT_EQ(ORVAPrinterSupportPostScript("lp0"), 1);
}

TEST_F(PrinterTest, FailingIdRequestsAreRepeatedEightTimesAtMost) {
    struct Case {
        int failures;
        int result;
    };
    // Eight requests are allowed. With seven failures the eighth succeeds, and with eight the call
    // gives up; both cases wait seven times, because the waits lie between the requests.
    for (const Case &c : std::vector<Case>{{7, 0}, {8, -1}}) {
        std::filesystem::remove(sandbox.path("/.platform/trace"));
        std::filesystem::remove(sandbox.path("/.platform/printer/lp0/log"));
        test::plugPrinter(sandbox, "lp0", kPostScriptId);
        test::scriptIdFailures(sandbox, "lp0", c.failures);
        char buffer[128] = "untouched";
        EXPECT_EQ(ORVAPrinterGetID("lp0", buffer, sizeof buffer), c.result) << c.failures;
        // One EIO line is expected for each failure, and a final success only if a request was
        // left for it.
        std::vector<std::string> expected(static_cast<size_t>(c.failures), "device_id 4095 = -1 EIO");
        if (c.result == 0) expected.push_back("device_id 4095 = 0");
        EXPECT_EQ(test::printerLog(sandbox, "lp0"), expected);
        EXPECT_EQ(sleeps().size(), 7u);
        // The caller's buffer is written only once an ID has been read, so a failure leaves its
        // old text in place.
        EXPECT_EQ(std::string(buffer), c.result == 0 ? std::string(kPostScriptId) : "untouched");
    }
    EXPECT_NE(syslog().find("ioctl LPIOC_GET_DEVICE_ID error:(5) Input/output error, retry: 6"),
              std::string::npos);
    EXPECT_NE(syslog().find("ioctl LPIOC_GET_DEVICE_ID error:(5) Input/output error\n"), std::string::npos);
}

TEST_F(PrinterTest, PostScriptIsNamedInTheCommandSetOnly) {
    struct Case {
        const char *id;
        int result;
    };
    const std::vector<Case> cases = {
        {"CMD:PCL,POSTSCRIPT;MDL:X;", 1},
        {"CMD:PCL;MDL:POSTSCRIPT;", 0},
        {"MFG:X;MDL:Y;", 0},
    };
    for (const Case &c : cases) {
        test::plugPrinter(sandbox, "lp0", c.id);
        EXPECT_EQ(ORVAPrinterSupportPostScript("lp0"), c.result) << c.id;
    }
    EXPECT_NE(syslog().find("lp0 support commands: CMD:PCL,POSTSCRIPT [1]"), std::string::npos);
    EXPECT_NE(syslog().find("USB DEVICE_ID does not contain [CMD:]: [MFG:X;MDL:Y;]"), std::string::npos);

    // -1 stands for "cannot tell": no device, an unreadable ID or a refused name. It must stay
    // distinct from 0, a printer that was read and does not name PostScript.
    EXPECT_EQ(ORVAPrinterSupportPostScript("lp1"), -1) << "no printer there";
    // Error 19 is ENODEV on Linux.
    EXPECT_NE(syslog().find("open device [/dev/usb/lp1] error:(19)"), std::string::npos);
    // Eight failures use up the whole allowance of requests, so the ID stays unread although the
    // printer is plugged in.
    test::scriptIdFailures(sandbox, "lp0", 8);
    EXPECT_EQ(ORVAPrinterSupportPostScript("lp0"), -1);
    EXPECT_NE(syslog().find("lp0 support commands:  [-1]"), std::string::npos);
    EXPECT_EQ(ORVAPrinterSupportPostScript("../usb/lp0"), -1);
}

// ---- Sharing ----

TEST_F(PrinterTest, EnableAddsPrintersOnceAndDisableRemovesIt) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    EXPECT_EQ(BlORVAPrinterSectionValid(), 0);
    EXPECT_EQ(ORVAPrinterEnableExt(1, nullptr, nullptr), 1);
    // Compared as whole text: the section goes behind the existing ones, and nothing in them is
    // reordered or reformatted.
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), std::string(kSmbConf) + kPrintersSection);
    EXPECT_EQ(BlORVAPrinterSectionValid(), 1);
    expectSambaAccepts();
    // Enabling again returns 0, meaning nothing changed, rather than an error, and no second
    // section appears. Disabling twice follows the same pattern below.
    EXPECT_EQ(ORVAPrinterEnable(1), 0);
    EXPECT_NE(syslog().find("ErrOLIBFileAddSection failed.(section already exists.)"), std::string::npos);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), std::string(kSmbConf) + kPrintersSection);
    // Without a key the removable-device table is left out, and it is not even created.
    EXPECT_FALSE(sandbox.exists("/tmp/usbtab"));

    EXPECT_EQ(ORVAPrinterEnable(0), 1);
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), kSmbConf);
    expectSambaAccepts();
    EXPECT_EQ(ORVAPrinterEnable(0), 0);
    EXPECT_NE(syslog().find("ErrOLIBFileRemoveSection failed.(section can't remove.)"), std::string::npos);

    // Four calls give four vendor requests: both enables send the first code and both disables the
    // second. The printer is told even when smb.conf needed no change and the call returned 0.
    std::vector<std::string> vendor;
    for (const std::string &line : test::printerLog(sandbox, "lp0"))
        if (line.rfind("vendor ", 0) == 0) vendor.push_back(line);
    EXPECT_EQ(vendor, (std::vector<std::string>{"vendor 0x40005008 = 0", "vendor 0x40005008 = 0",
                                                "vendor 0x40005007 = 0", "vendor 0x40005007 = 0"}));
}

TEST_F(PrinterTest, KeyedEnableRecordsThePrinterInTheTableAndDisableDropsIt) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    sandbox.write("/tmp/usbtab", "sdb=\"1-1.1\"\n");
    // The escape character and the line feed are dropped from the device text before it is stored.
    // A line feed kept in it would break the table, which holds one entry per line.
    EXPECT_EQ(ORVAPrinterEnableExt(1, "lp0", "1-1.2\x1b\n"), 1);
    EXPECT_EQ(sandbox.read("/tmp/usbtab"), "sdb=\"1-1.1\"\nlp0=\"1-1.2\"\n");
    EXPECT_EQ(BlORVAPrinterSectionValid(), 1);

    // Removal finds the entry by its key, so no device text is needed here, whereas enabling with
    // a key requires one.
    EXPECT_EQ(ORVAPrinterEnableExt(0, "lp0", nullptr), 1);
    EXPECT_EQ(sandbox.read("/tmp/usbtab"), "sdb=\"1-1.1\"\n");
    EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), kSmbConf);
    // A printer the table does not hold: its section stays, as the caller is told.
    EXPECT_EQ(ORVAPrinterEnableExt(1, nullptr, nullptr), 1);
    EXPECT_EQ(ORVAPrinterEnableExt(0, "lp0", nullptr), 0);
    EXPECT_EQ(BlORVAPrinterSectionValid(), 1);
}

TEST_F(PrinterTest, BadKeyOrDeviceTextChangesNothing) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    sandbox.write("/tmp/usbtab", "sdb=\"1-1.1\"\n");
    struct Case {
        int enable;
        const char *key;
        const char *device;
    };
    // "\x01\x02" has nothing left once control characters are dropped, so it is refused like an
    // empty text. A key holding '=', a quote or a line feed could write a second entry: the last
    // case would add a line for sdb. Disabling checks its key too.
    const std::vector<Case> cases = {
        {1, "lp0", nullptr}, {1, "lp0", ""}, {1, "lp0", "\x01\x02"}, {1, "lp0=x", "1-1"},
        {1, "lp\n0", "1-1"}, {1, "", "1-1"}, {0, "../lp0", ""},      {1, "sdb=\"x\"\nlp0", "1-1"},
    };
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAPrinterEnableExt(c.enable, c.key, c.device), -1) << c.key;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT) << c.key;
        // Both files are compared after each case, because a refusal that came after one of them
        // was written would leave the two out of step.
        EXPECT_EQ(sandbox.read("/tmp/usbtab"), "sdb=\"1-1.1\"\n");
        EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), kSmbConf);
    }
    EXPECT_NE(syslog().find("/tmp/usbtab bad parameter(szDevice)."), std::string::npos);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{})
        << "nothing went as far as the driver database";
}

TEST_F(PrinterTest, SharingWaitsForBothTheTableAndTheSmbConfLock) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    // Each lock is held in turn while the other is free. Whichever is taken first, failing to get
    // the second must leave both files unwritten.
    for (const char *lock : {"lock_smb", "lock_usbidmap"}) {
        // The holder lives for one pass of the loop, so the next pass meets its own lock alone.
        test::LockHolder holder(sandbox, lock);
        ASSERT_TRUE(holder.holding());
        OLIBErrSet(0);
        EXPECT_EQ(ORVAPrinterEnableExt(1, "lp0", "1-1.2"), -1) << lock;
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
        // The call keeps trying for five seconds before it reports the lock error.
        EXPECT_EQ(holder.waited(), std::chrono::seconds(5)) << lock;
        EXPECT_EQ(sandbox.read("/usr/orva/etc/smb.conf"), kSmbConf);
        EXPECT_FALSE(sandbox.exists("/tmp/usbtab"));
    }
    EXPECT_NE(syslog().find("ORVAPrinterEnableExt("), std::string::npos);
    EXPECT_NE(syslog().find("): ErrOLIBFileLock() failed."), std::string::npos);
    // Both locks were released: the next change goes through.
    EXPECT_EQ(ORVAPrinterEnableExt(1, "lp0", "1-1.2"), 1);
    EXPECT_EQ(ORVAPrinterEnableExt(0, "lp0", nullptr), 1);
}

TEST_F(PrinterTest, DriverDatabaseIsClearedOnlyForAnotherOrAnUnknownPrinter) {
    struct Step {
        const char *id; // nullptr: no printer answers
        bool cleared;
        const char *stored;
    };
    // An ID with control characters is stored without them, and still found equal next time.
    const std::vector<Step> steps = {
        {kPostScriptId, true, kPostScriptId},
        {kPostScriptId, false, kPostScriptId},
        {"MFG:Other;\tCMD:PCL;\n", true, "MFG:Other;CMD:PCL;"},
        {"MFG:Other;\tCMD:PCL;\n", false, "MFG:Other;CMD:PCL;"},
        {nullptr, true, ""},
        {nullptr, true, ""},
        {kPostScriptId, true, kPostScriptId},
    };
    // Each step enables and then disables, so the stored ID has to outlive the disabling: the
    // second step finds the same printer and clears nothing. A missing printer is stored as an
    // empty ID, which does not count as known, so two such steps in a row both clear. The first
    // printer is then new again and clears once more.
    for (const Step &s : steps) {
        // Unplugs the printer of the step before, so that a step without an ID really finds none.
        std::filesystem::remove_all(sandbox.path("/.platform/printer"));
        if (s.id != nullptr) test::plugPrinter(sandbox, "lp0", s.id);
        std::filesystem::remove(sandbox.path("/.fakebin/calls.log"));
        ASSERT_EQ(ORVAPrinterEnableExt(1, "lp0", "1-1.2"), 1) << (s.id ? s.id : "none");
        EXPECT_EQ(sandbox.toolCalls(),
                  s.cleared ? std::vector<std::string>{clearTdbCall()} : std::vector<std::string>{})
            << (s.id ? s.id : "none");
        EXPECT_EQ(sandbox.read("/usr/orva/etc/usb.info"), "printer_id=\"" + std::string(s.stored) + "\"\n");
        ASSERT_EQ(ORVAPrinterEnableExt(0, "lp0", nullptr), 1);
    }
    EXPECT_NE(syslog().find("printer id not match with previous"), std::string::npos);
    EXPECT_NE(syslog().find("printer driver infomation cleared."), std::string::npos);
}

TEST_F(PrinterTest, SectionWithAnotherKeyCountIsNotValid) {
    std::string fourteen = kPrintersSection;
    // Takes one whole line out of the fifteen, leaving a well-formed section with fourteen keys.
    fourteen.erase(fourteen.find("\tprinter admin"), std::strlen("\tprinter admin = @users\n"));
    struct Case {
        std::string section;
        int valid;
        const char *logged;
    };
    // Validity rests on the number of keys, and exactly 15 are wanted. In the last case substr(11)
    // cuts off "[printers]\n" to put a capitalised header there; that section is not found at all,
    // so the answer is 0 without a message.
    const std::vector<Case> cases = {
        {kPrintersSection, 1, nullptr},
        {fourteen, 0, "Section [Printers] should contain 15 entries.[14]"},
        {std::string(kPrintersSection) + "\tprinting = bsd\n", 0,
         "Section [Printers] should contain 15 entries.[16]"},
        {"[printers]\n", 0, "Section [Printers] should contain 15 entries.[0]"},
        {"[Printers]\n" + std::string(kPrintersSection).substr(11), 0, nullptr},
    };
    for (const Case &c : cases) {
        // The log is compared as a whole below, so messages of the case before must be gone.
        std::filesystem::remove(sandbox.path("/.platform/syslog"));
        sandbox.write("/usr/orva/etc/smb.conf", kSmbConf + c.section);
        EXPECT_EQ(BlORVAPrinterSectionValid(), c.valid) << c.section;
        // "<3>" is the syslog priority for errors.
        EXPECT_EQ(syslog(), c.logged ? std::string("<3> ") + c.logged + "\n" : "") << c.section;
    }
}

TEST_F(PrinterTest, VendorRequestGoesToTheFirstPrinter) {
    EXPECT_EQ(ORVAPrinterDevCtl(1), -1) << "no printer";
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    // 1 sends the code that disabling sends, and 0 the one that enabling sends.
    EXPECT_EQ(ORVAPrinterDevCtl(1), 0);
    EXPECT_EQ(ORVAPrinterDevCtl(0), 0);
    // The fault makes the next request of this code fail before it reaches the printer, which is
    // why the log below has two entries and none for the failure.
    sim::armFault(sandbox.root(), "ioctl:0x40005007", 1, "EIO");
    EXPECT_EQ(ORVAPrinterDevCtl(1), -1);
    EXPECT_EQ(test::printerLog(sandbox, "lp0"),
              (std::vector<std::string>{"vendor 0x40005007 = 0", "vendor 0x40005008 = 0"}));
}

// ---- papd ----

class PapdTest : public PrinterTest {
  protected:
    void SetUp() override {
        // The base setup has to run first: its teardown still checks the smb.conf written there.
        PrinterTest::SetUp();
        sandbox.install(FakeTool("papd").at("/usr/orva/sbin/papd"));
        sandbox.mkdir("/var/tmp");
    }
    std::string papdCall() const {
        return commandLine({"papd", "-f", sandbox.path("/usr/orva/etc/papd.conf"), "-p",
                            sandbox.path("/usr/orva/etc/printcap")});
    }
    // The marker is the sign that papd was due but not started, so a test expects either the
    // marker or a papd call, not both.
    bool marker() const { return sandbox.exists("/tmp/start_papd"); }
};

TEST_F(PapdTest, PrinterWithoutPostScriptStartsNothing) {
    test::plugPrinter(sandbox, "lp0", "CMD:PCL;MDL:POSTSCRIPT;");
    // AppleTalk is running here, which leaves the missing PostScript as the only reason to start
    // nothing. That outcome is 0, not an error, and needs no marker.
    test::HelperProcess atalkd;
    sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
    EXPECT_EQ(ORVAStartupPapd("lp0"), 0);
    EXPECT_FALSE(marker());
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

TEST_F(PapdTest, StoppedAppleTalkLeavesTheMarker) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    pid_t gone;
    {
        // The helper ends with this block, which leaves the number of a process that no longer
        // runs.
        test::HelperProcess ended;
        gone = ended.pid();
    }
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // let it be deduced.
    for (const char *name : {static_cast<const char *>(nullptr), "", "../usb/lp0"}) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAStartupPapd(name), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
        EXPECT_FALSE(marker());
    }
    // No pid file, a pid file of 0, and a pid file naming a process that has ended.
    for (const std::string &pidFile : {std::string(), std::string("0\n"), std::to_string(gone) + "\n"}) {
        // Removed on each pass, so the marker found below was made by this call.
        std::filesystem::remove(sandbox.path("/tmp/start_papd"));
        std::filesystem::remove(sandbox.path("/var/run/atalkd.pid"));
        if (!pidFile.empty()) sandbox.write("/var/run/atalkd.pid", pidFile);
        EXPECT_EQ(ORVAStartupPapd("lp0"), 0) << pidFile;
        EXPECT_TRUE(marker()) << pidFile;
        EXPECT_EQ(sandbox.read("/tmp/start_papd"), "");
        struct stat status {};
        ASSERT_EQ(::stat(sandbox.path("/tmp/start_papd").c_str(), &status), 0);
        // Group and other write bits are left out on both sides. What must match is read and write
        // for the owner and read for everyone else, so 0600 would fail.
        EXPECT_EQ(status.st_mode & 0777 & ~0022u, 0644u & ~0022u);
    }
    // A marker left by an earlier call is accepted as it stands.
    EXPECT_EQ(ORVAStartupPapd("lp0"), 0);
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

TEST_F(PapdTest, RunningAppleTalkStartsPapdOnceItsStartIsOver) {
    test::HelperProcess atalkd;
    sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
    // An unreadable ID still goes on to papd: only a definite "no PostScript" stops it.
    for (const char *id : {kPostScriptId, static_cast<const char *>(nullptr)}) {
        // Clears the printer of the first pass, so that in the second there is no ID to read and
        // the PostScript test gives -1.
        std::filesystem::remove_all(sandbox.path("/.platform/printer"));
        std::filesystem::remove(sandbox.path("/.fakebin/calls.log"));
        if (id != nullptr) test::plugPrinter(sandbox, "lp0", id);
        EXPECT_EQ(ORVAStartupPapd("lp0"), 0);
        EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{papdCall()});
        EXPECT_FALSE(marker());
    }
    EXPECT_TRUE(atalkd.alive()) << "the probe is signal 0";
}

TEST_F(PapdTest, StaleStartAppleMarkerIsWaitedForAMinuteAtMost) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    test::HelperProcess atalkd;
    sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
    // Nothing removes this file during the test, so the call waits its full sixty seconds.
    // AppleTalk is running and the printer has PostScript, so this file alone keeps papd from
    // starting.
    sandbox.write("/var/tmp/startapple", "");
    EXPECT_EQ(ORVAStartupPapd("lp0"), 0);
    EXPECT_EQ(sleeps(), std::vector<std::string>(60, "sleep 1"));
    EXPECT_TRUE(marker()) << "papd is left to whoever finds the marker";
    EXPECT_EQ(sandbox.toolCalls(), std::vector<std::string>{});
}

TEST_F(PapdTest, MarkerIsNeverMadeThroughALinkOrOnAnotherKindOfFile) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    // No atalkd pid file is written in this test, so the call takes the way that creates the
    // marker.
    sandbox.write("/etc/victim", "keep me\n");
    struct Case {
        std::string target; // what the link at the marker's place points to
        bool exists;
    };
    // The two targets catch different mistakes: following the first link would touch an existing
    // file, and following the second with a creating open would make a new file at its far end.
    const std::vector<Case> cases = {
        {sandbox.path("/etc/victim"), true},
        {sandbox.path("/etc/created-through-link"), false},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(sandbox.path("/tmp/start_papd"));
        std::filesystem::create_symlink(c.target, sandbox.path("/tmp/start_papd"));
        EXPECT_EQ(ORVAStartupPapd("lp0"), -1) << c.target;
        EXPECT_EQ(std::filesystem::exists(c.target), c.exists);
    }
    EXPECT_EQ(sandbox.read("/etc/victim"), "keep me\n");

    std::filesystem::remove(sandbox.path("/tmp/start_papd"));
    // Opening a FIFO for writing normally blocks until a reader comes, so an open that could block
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(sandbox.path("/tmp/start_papd").c_str(), 0644), 0);
    EXPECT_EQ(ORVAStartupPapd("lp0"), -1) << "a FIFO is no marker, and must not hold the call";
}

TEST_F(PapdTest, PapdThatFailsOrIsKilledHasNotStarted) {
    test::plugPrinter(sandbox, "lp0", kPostScriptId);
    test::HelperProcess atalkd;
    sandbox.write("/var/run/atalkd.pid", std::to_string(atalkd.pid()) + "\n");
    // The second script kills its own shell. A process ended by a signal has no exit status of its
    // own, so that ending has to be told from success separately.
    for (const char *body : {"exit 1", "kill -KILL $$"}) {
        sandbox.install(FakeTool("papd").at("/usr/orva/sbin/papd").runs(body));
        EXPECT_EQ(ORVAStartupPapd("lp0"), -1) << body;
    }
}

// ---- Spool ----

class SpoolTest : public PrinterTest {
  protected:
    void SetUp() override {
        PrinterTest::SetUp();
        // A working rm is needed because these tests look at which files are left, not just at the
        // command that was run.
        sandbox.linkGuardedTools({"rm"});
        sandbox.install(FakeTool("lprm").at("/usr/orva/bin/lprm"));
    }
};

TEST_F(SpoolTest, CleanSpoolCancelsJobsAndRemovesSpoolFiles) {
    sandbox.write("/volume1/@spool/job1.ps", "%!PS\n");
    // The blanks in the name matter: if the name were split into words, the file would stay
    // behind.
    sandbox.write("/volume1/@spool/d f A.001", "data\n");
    sandbox.write("/volume1/@spool/lock", "");
    sandbox.write("/volume1/keep.txt", "kept\n");
    EXPECT_EQ(ORVAPrinterCleanSpool(), 0);
    // The file named lock survives the cleaning, and so does everything outside the spool
    // directory.
    EXPECT_EQ(sandbox.list("/volume1/@spool"), std::vector<std::string>{"lock"});
    EXPECT_EQ(sandbox.read("/volume1/keep.txt"), "kept\n");
    const std::vector<std::string> calls = sandbox.toolCalls();
    ASSERT_FALSE(calls.empty());
    // The jobs are cancelled before the files go, so lprm has to be the first tool called; the
    // calls after it are left open.
    EXPECT_EQ(calls.front(), "lprm all");
}

TEST_F(SpoolTest, FailedLprmIsLoggedAndTheSpoolStillEmptied) {
    // A failing lprm is logged and does not change the result, while a failing rm below does.
    sandbox.install(FakeTool("lprm").at("/usr/orva/bin/lprm").exits(1));
    sandbox.write("/volume1/@spool/job1.ps", "%!PS\n");
    EXPECT_EQ(ORVAPrinterCleanSpool(), 0);
    EXPECT_EQ(sandbox.list("/volume1/@spool"), std::vector<std::string>{});
    EXPECT_NE(syslog().find("lprm all failed."), std::string::npos);

    // The spool is already empty at this point, yet the failure of rm is reported, so the removal
    // runs whatever the directory holds.
    sandbox.install(FakeTool("rm").at("/bin/rm").exits(1));
    EXPECT_EQ(ORVAPrinterCleanSpool(), -1);
    EXPECT_NE(syslog().find("remove /volume1/@spool failed."), std::string::npos);
}

// Has its own sandbox because the root's name is what is tested. It does not extend the printer
// fixture, so no smb.conf is written or checked.
class SpoolOddRootTest : public ::testing::Test {
  protected:
    test::Sandbox sandbox{"root with blank."};
};

TEST_F(SpoolOddRootTest, RootWithBlankAndDotIsQuoted) {
    sandbox.linkGuardedTools({"rm"});
    sandbox.install(FakeTool("lprm").at("/usr/orva/bin/lprm"));
    sandbox.write("/volume1/@spool/job1.ps", "%!PS\n");
    // A neighbour whose name begins with the spool's. Unquoted, the blanks in the root would split
    // the path into several arguments, and a pattern that ran on past "@spool" would take this
    // file too.
    sandbox.write("/volume1/@spool.keep", "kept\n");
    EXPECT_EQ(ORVAPrinterCleanSpool(), 0);
    EXPECT_EQ(sandbox.list("/volume1/@spool"), std::vector<std::string>{});
    EXPECT_EQ(sandbox.read("/volume1/@spool.keep"), "kept\n");
}

} // namespace
} // namespace orva
