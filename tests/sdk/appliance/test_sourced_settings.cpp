// The settings files that the appliance's scripts source, checked with their peer: for every key a
// setter writes and every hostile value, either the setter refuses the value and the file stays as it
// was, or a shell sourcing the file reads exactly what the library's reader reads, runs nothing and
// sets no other variable.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/mail.h>
#include <orva/netserv.h>
#include <orva/zone.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "local_zone.h"
#include "sandbox.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvanetserv/switches.h"
#include "sdk/orvazone/zone_internal.h"
#include "shell_peer.h"

namespace orva {
namespace {

// Drives a table of setters with hostile texts and one good value per row, inside a sandbox
// holding the two settings files below. Both files are copied before a setter runs, so a refusal
// can be held to leaving them unchanged with a bad-argument error. An accepted value is sourced by
// a shell, and the shell's reading, the library's reading and the row's expected text must agree.
// The files are not reset between values: what one accepted call stored is what the next one
// starts from.
constexpr char kInfo[] = "runsamba=\"yes\"\n"
                         "# kept as it is\n"
                         "eventsmtp=\"\"\neventauth=\"no\"\neventuser=\"\"\neventpass=\"\"\n"
                         "eventmail1=\"\"\neventmail2=\"\"\neventtest=\"off\"\n"
                         "ftpport=\"21\"\n";
constexpr char kClock[] = "ZONE=Timezone/Asia/Taipei\nUTC=false\nARC=false\n";

// Reads from the real host, not the sandbox. A file that cannot be opened yields an empty string,
// not an error.
std::string hostFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SourcedSettingsTest : public test::SandboxTest {
  protected:
    void SetUp() override {
        // These lock times outlive a single test, so TearDown has to set them back; mail's goes
        // back to -1, not to 5 like the other two.
        netserv::setSettingsLockSeconds(0);
        mail::setLockSeconds(0);
        zone::setLockSeconds(0);
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc/sysconfig/clock", kClock);
        sandbox.write(SZF_TZLIST, "Asia/Tokyo=JST-9\n");
        // A zone file for every value, so that only the name check can refuse it.
        for (const std::string &name : test::hostileValues())
            if (!name.empty())
                sandbox.write(std::string(SZF_ZONEINFO_DIR) + name, hostFile("/usr/share/zoneinfo/UTC"));
        // The zone rows' good value needs a zone file as well, or its required acceptance could
        // not be tested.
        sandbox.write(std::string(SZF_ZONEINFO_DIR) + "Asia/Tokyo",
                      hostFile("/usr/share/zoneinfo/Asia/Tokyo"));
    }
    void TearDown() override {
        OLIBFileLockCloseAll();
        netserv::setSettingsLockSeconds(5);
        mail::setLockSeconds(-1);
        zone::setLockSeconds(5);
    }

    // The value as the library's own reader reads it, "<none>" when it reads none.
    std::string libraryValue(const std::string &file, const std::string &key) const {
        char buffer[512];
        if (OLIBFileGetKeyValue(sandbox.path(file).c_str(), key.c_str(), buffer, sizeof buffer, 0) <= 0)
            return "<none>";
        return buffer;
    }

    // Built after the base class's sandbox and destroyed before it, so the reference it is given
    // stays valid.
    test::LocalZone localZone{sandbox};
};

// A mail record with one text set and the others left as they are (NULL).
int setMailText(char *ORVAMAIL::*field, const std::string &value) {
    // The record holds plain char pointers, so the text needs a writable copy that lives until the
    // setter returns.
    std::string text = value;
    ORVAMAIL mail{};
    mail.*field = text.data();
    // Turns the setter's 1 for success into the 0 that the table expects.
    return ORVAMailSet(1, &mail) == 1 ? 0 : -1;
}

TEST_F(SourcedSettingsTest, AShellSourcingTheFileReadsWhatTheLibraryReadsOrTheValueIsRefused) {
    using Set = std::function<int(const std::string &)>;
    auto identity = [](const std::string &v) { return v; };
    struct Row {
        const char *name;
        Set set; // 0 when the value was taken
        const char *file;
        const char *key;
        std::string good; // a value the setter takes
        // Maps the value passed in to the text that must be read back, for setters that store
        // something other than their input.
        std::function<std::string(const std::string &)> stored;
    };
    auto ftpPort = [](const std::string &v) {
        ORVAFTPCONF conf{};
        // copy() writes no terminator; the zeroed record supplies it because at most size - 1
        // bytes are filled.
        v.copy(conf.szPort, sizeof conf.szPort - 1); // what the record's field holds of it
        return ORVAFTPConfSet(conf);
    };
    // Two rows share this setter, one for each file it writes: "Asia/Tokyo" must read back as is
    // under timezone, and as "Timezone/Asia/Tokyo" under ZONE.
    auto zoneSet = [](const std::string &v) { return ORVAZoneSet(v.c_str(), 1) == 1 ? 0 : -1; };
    // Some good values are hard on quoting too: unescaped in double quotes, a shell would expand
    // $5 and $$, and the backtick would open a command substitution. An empty FTP port is expected
    // to read back as "21".
    const std::vector<Row> rows = {
        {"info setter", [](const std::string &v) { return ORVAInfoSetKeyValue("description", v.c_str()); },
         "/etc/orvainfo.conf", "description", "Tom's \"NAS\" $5", identity},
        {"HTTP port", [](const std::string &v) { return ORVAHttpPortSet(v.c_str()); }, "/etc/orvainfo.conf",
         "httpport", "8080", identity},
        {"media code page", [](const std::string &v) { return ORVAMediaCodepageSet(v.c_str()); },
         "/etc/orvainfo.conf", "codepage_mediaservice", "850", identity},
        {"media language", [](const std::string &v) { return ORVAMediaLanguageSet(v.c_str()); },
         "/etc/orvainfo.conf", "language_mediaservice", "deu", identity},
        {"mail server", [](const std::string &v) { return setMailText(&ORVAMAIL::szSmtp, v); },
         "/etc/orvainfo.conf", "eventsmtp", "mail.example.com", identity},
        {"first recipient", [](const std::string &v) { return setMailText(&ORVAMAIL::szMail1, v); },
         "/etc/orvainfo.conf", "eventmail1", "admin@example.com", identity},
        {"second recipient", [](const std::string &v) { return setMailText(&ORVAMAIL::szMail2, v); },
         "/etc/orvainfo.conf", "eventmail2", "ops@example.com", identity},
        {"mail user", [](const std::string &v) { return setMailText(&ORVAMAIL::szUser, v); },
         "/etc/orvainfo.conf", "eventuser", "mailer", identity},
        {"mail password", [](const std::string &v) { return setMailText(&ORVAMAIL::szPass, v); },
         "/etc/orvainfo.conf", "eventpass", "pa$$\"wo`rd\\", identity},
        {"FTP port", ftpPort, "/etc/orvainfo.conf", "ftpport", "2121",
         [](const std::string &v) { return v.empty() ? std::string("21") : v; }},
        {"zone in the settings", zoneSet, "/etc/orvainfo.conf", "timezone", "Asia/Tokyo", identity},
        {"zone in the clock file", zoneSet, "/etc/sysconfig/clock", "ZONE", "Asia/Tokyo",
         [](const std::string &v) { return "Timezone/" + v; }},
    };
    for (const Row &row : rows) {
        std::vector<std::string> values = test::hostileValues();
        // Coming last, the good value also has to replace whatever the accepted hostile ones left
        // in the file.
        values.push_back(row.good);
        for (const std::string &value : values) {
            SCOPED_TRACE(std::string(row.name) + " [" + value + "]");
            const std::string info = sandbox.read("/etc/orvainfo.conf");
            const std::string clock = sandbox.read("/etc/sysconfig/clock");
            // Cleared so that the code checked after a refusal comes from this call and not from
            // an earlier one.
            OLIBErrSet(0);
            if (row.set(value) != 0) {
                // Without this, a setter that refused everything would pass.
                EXPECT_NE(value, row.good);
                EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
                EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), info);
                EXPECT_EQ(sandbox.read("/etc/sysconfig/clock"), clock);
                continue;
            }
            const test::Sourced sourced = test::sourceAndRead(sandbox, row.file, row.key);
            EXPECT_TRUE(sourced.ok) << sourced.errors << sandbox.read(row.file);
            EXPECT_FALSE(sourced.otherSet);
            EXPECT_EQ(sourced.value, libraryValue(row.file, row.key));
            // Agreement between shell and library is not enough, since both could read the same
            // wrong text; this ties them to the expected one.
            EXPECT_EQ(libraryValue(row.file, row.key), row.stored(value));
        }
    }
    // Checked once after all rows, so a failure here does not tell which value ran its command.
    EXPECT_FALSE(test::hostileCommandRan(sandbox));
}

} // namespace
} // namespace orva
