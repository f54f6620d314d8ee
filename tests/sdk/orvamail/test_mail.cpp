// Notification mail: the settings, the templates and their placeholders, and the background
// senders, which deliver to Debian's aiosmtpd in a network namespace of the test's.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/mail.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "eventlog_support.h"
#include "lock_holder.h"
#include "netns.h"
#include "sandbox.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvasmtp/smtp_internal.h"
#include "smtp_peer.h"

namespace orva::test {
namespace {

using namespace std::chrono_literals;

// The templates carry the edge cases the tests look for: blanks and a tab at line ends, a line
// holding only a dot, a section with no Subject line, and a last section with no text. Changing a
// line here changes the exact texts expected by the compose, tag list and test mail tests.
constexpr char kTemplates[] = "[TestMail]\n"
                              "Subject: Test mail from %HOSTNAME%   \n"
                              "\n"
                              "This is a test mail of %COMPANY_NAME%.\t\n"
                              "Sent %DATE% %TIME% for %BKP_SHARE%.\n"
                              "[NetBkpError]\n"
                              "Subject: Network backup of %BKP_SHARE% failed\n"
                              "\n"
                              "Error: %ERR_STRING%\n"
                              ".\n"
                              "[NoSubject]\n"
                              "Plain first line\n"
                              "second line\n"
                              "[x]\n";

// Every key that ORVAMailSet writes is already present here, so a save replaces lines in place and
// keeps their order. Tests of refused or locked calls compare the file with this text to show that
// nothing was written.
constexpr char kInfo[] = "eventsmtp=\"old.example.com\"\n"
                         "eventauth=\"no\"\n"
                         "eventuser=\"\"\n"
                         "eventpass=\"\"\n"
                         "eventmail1=\"old@example.com\"\n"
                         "eventmail2=\"\"\n"
                         "eventtest=\"off\"\n"
                         "maillang=\"\"\n";

// The fixture lays out a small device in the sandbox: settings, defaults, host name and English
// templates only. Tests overwrite single files to reach their case, and learn what the mail code
// did from the event log and the system log.
class MailTest : public SandboxTest {
  protected:
    void SetUp() override {
        sandbox.mkdir("/etc");
        sandbox.mkdir("/var/log");
        sandbox.mkdir("/tmp/lock");
        sandbox.write("/.platform/hostname", "nas01.example.lan");
        sandbox.write("/etc/orvainfo.conf", kInfo);
        sandbox.write("/etc.defaults/orvainfo.conf", "mailfrom=\"Brivex Storage\"\nsupportweb=\"no\"\n");
        sandbox.write("/usr/orva/orvaman/texts/enu/mails", kTemplates);
        // With no seconds to wait, a call that meets a held lock fails at once, which keeps
        // SettingsWaitForTheLock short.
        mail::setLockSeconds(0);
        smtp::setReplyTimeout(2s);
    }
    void TearDown() override {
        // Both values are set through free functions and outlive the fixture object, so they are
        // put back for tests that run later in the same process.
        mail::setLockSeconds(-1);
        smtp::setReplyTimeout(30s);
    }
    // Returns the event ids in the order readRing gives the records. A log that does not exist yet
    // counts as no events, so a test can ask before anything was logged.
    std::vector<uint32_t> events() const {
        std::vector<uint32_t> ids;
        if (!sandbox.exists("/var/log/orvasys.log")) return ids;
        // The id is the 32-bit number that starts at byte 12 of a record.
        for (const std::string &record : readRing(sandbox.read("/var/log/orvasys.log")).records)
            ids.push_back(get32(record, 12));
        return ids;
    }
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    // Waits (bounded) for a background sender's system-log line.
    bool syslogGets(const std::string &text) const {
        // The text is looked for before the clock is checked, so a line that is already there
        // returns at once. The search covers the whole log, so the text must not also occur in a
        // line written earlier in the same test.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (syslog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
};

// The texts are copies, so they stay valid after the buffers and the caller's hash are gone.
struct Composed {
    int result;
    std::string subject, body;
};
// Wraps ORVAMailCompose with buffers of the sizes it is told. A nonzero english asks for the
// English templates whatever language is set.
Composed compose(const char *tag, POLIBSZHASH hash = nullptr, int english = 0, int subjectSize = 512,
                 int bodySize = 4096) {
    // The vectors start zeroed and hold one byte more than the size passed on. A call that fails
    // before writing therefore yields empty strings, and a text that fills its whole size still
    // ends in a zero.
    std::vector<char> subject(static_cast<size_t>(subjectSize) + 1), body(static_cast<size_t>(bodySize) + 1);
    int r = ORVAMailCompose(tag, subject.data(), subjectSize, body.data(), bodySize, hash, english);
    return {r, subject.data(), body.data()};
}

TEST_F(MailTest, SetStoresTheSettingsAndGetPacksThem) {
    char smtpHost[] = "mail.example.com", mail1[] = "admin@example.com", mail2[] = "ops@example.com";
    // The quote in the password checks the escaping: it is stored as \" so that the value does not
    // end early.
    char user[] = "mailer", pass[] = "pa\"ss word";
    // The two flags are the fourth and the last member: the 0 is stored as eventtest="off" and the
    // 1 as eventauth="yes".
    ORVAMAIL in = {smtpHost, mail1, mail2, 0, user, pass, 1};
    ASSERT_EQ(ORVAMailSet(1, &in), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "eventsmtp=\"mail.example.com\"\n"
                                                  "eventauth=\"yes\"\n"
                                                  "eventuser=\"mailer\"\n"
                                                  "eventpass=\"pa\\\"ss word\"\n"
                                                  "eventmail1=\"admin@example.com\"\n"
                                                  "eventmail2=\"ops@example.com\"\n"
                                                  "eventtest=\"off\"\n"
                                                  "maillang=\"\"\n");
    int needed = 0;
    // A null buffer with size 0 only asks for the size. Here that is the record plus 17 + 18 + 16
    // = 51 bytes, the three texts with their closing zeros.
    ASSERT_EQ(ORVAMailGet(1, nullptr, 0, &needed), 1);
    const size_t expected = sizeof(ORVAMAIL) + sizeof smtpHost + sizeof mail1 + sizeof mail2;
    EXPECT_EQ(needed, static_cast<int>(expected));
    std::vector<char> buffer(expected);
    ASSERT_EQ(ORVAMailGet(1, buffer.data(), needed, &needed), 1);
    // The record's pointers lead into the same buffer, so they are valid only as long as the
    // buffer is, and copying the record alone does not copy the texts.
    const auto *out = reinterpret_cast<const ORVAMAIL *>(buffer.data());
    EXPECT_STREQ(out->szSmtp, smtpHost);
    EXPECT_STREQ(out->szMail1, mail1);
    EXPECT_STREQ(out->szMail2, mail2);
    EXPECT_EQ(out->blTest, 0);
    // The account is not handed back: the user is null and the auth flag 0, although "mailer" and
    // "yes" have just been stored. A caller cannot read the settings and save them again without
    // losing the login.
    EXPECT_EQ(out->szUser, nullptr);
    EXPECT_EQ(out->blAuth, 0);
    EXPECT_EQ(out->szSmtp, buffer.data() + sizeof(ORVAMAIL)) << "the texts follow the record";

    OLIBErrSet(0);
    // One byte short is refused with an error of its own, so a caller can tell a small buffer from
    // a bad argument.
    EXPECT_EQ(ORVAMailGet(1, buffer.data(), needed - 1, &needed), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BUFFER_TOO_SMALL);
}

TEST_F(MailTest, TestFlagReadsOffOnlyForOff) {
    // The comparison is exact and in lower case: "OFF", "no" and an empty value all read as set.
    const std::pair<const char *, int> cases[] = {{"off", 0}, {"on", 1}, {"no", 1}, {"", 1}, {"OFF", 1}};
    for (const auto &[value, flag] : cases) {
        sandbox.write("/etc/orvainfo.conf", std::string("eventsmtp=\"s\"\neventtest=\"") + value + "\"\n");
        std::vector<char> buffer(512);
        int needed = 0;
        ASSERT_EQ(ORVAMailGet(1, buffer.data(), 512, &needed), 1);
        EXPECT_EQ(reinterpret_cast<ORVAMAIL *>(buffer.data())->blTest, flag) << value;
    }
}

TEST_F(MailTest, BadArgumentsChangeNothing) {
    // Stored as it is, the line end would turn the rest of the address into a setting of its own,
    // evil=1.
    char bad[] = "admin@example.com\nevil=1", good[] = "mail.example.com";
    ORVAMAIL lineEnd = {good, bad, nullptr, 0, nullptr, nullptr, 0};
    OLIBErrSet(0);
    EXPECT_EQ(ORVAMailSet(1, &lineEnd), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    ORVAMAIL fine = {good, nullptr, nullptr, 0, nullptr, nullptr, 0};
    // The record itself is valid here, so the refusal can only come from the version, which must
    // be 1.
    EXPECT_EQ(ORVAMailSet(2, &fine), -1);
    EXPECT_EQ(ORVAMailSet(1, nullptr), -1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), kInfo);

    int needed = 0;
    char buffer[256];
    struct Case {
        int version;
        void *buffer;
        int size;
        int *needed;
    };
    // A size query is null together with 0, and a real read is a buffer with a positive size. The
    // mixed forms, a negative size, a null needed pointer and any version but 1 are bad arguments.
    const Case cases[] = {{2, nullptr, 0, &needed},
                          {1, nullptr, 0, nullptr},
                          {1, buffer, 0, &needed},
                          {1, buffer, -4, &needed},
                          {1, nullptr, 16, &needed}};
    for (const Case &c : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(ORVAMailGet(c.version, c.buffer, c.size, c.needed), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
}

TEST_F(MailTest, MissingKeysAreAppendedAsTheKeyFileWriterDoes) {
    sandbox.write("/etc/orvainfo.conf", "eventsmtp=\"a\"\n");
    char host[] = "b";
    // Null texts write no key at all, while the two flags are written in any case. That leaves one
    // replaced line and two appended ones.
    ORVAMAIL in = {host, nullptr, nullptr, 1, nullptr, nullptr, 0};
    EXPECT_EQ(ORVAMailSet(1, &in), 1);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), "eventsmtp=\"b\"\neventauth=\"no\"\neventtest=\"on\"\n");
    // No first recipient: no test mail, no event.
    EXPECT_TRUE(events().empty());
}

TEST_F(MailTest, SettingsWaitForTheLock) {
    // While the lock is held, saving, reading and sending all fail, so reading the settings needs
    // the lock as much as writing them does.
    LockHolder holder(sandbox, "lock_orvainfo");
    ASSERT_TRUE(holder.holding());
    char host[] = "b";
    ORVAMAIL in = {host, nullptr, nullptr, 0, nullptr, nullptr, 0};
    OLIBErrSet(0);
    EXPECT_EQ(ORVAMailSet(1, &in), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    int needed = 0;
    EXPECT_EQ(ORVAMailGet(1, nullptr, 0, &needed), -1);
    EXPECT_EQ(SendEventMail("TestMail", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_LOCK);
    EXPECT_EQ(sandbox.read("/etc/orvainfo.conf"), kInfo);
}

TEST_F(MailTest, ComposeFillsThePlaceholders) {
    POLIBSZHASH hash = PshOLIBSzHashAlloc(16);
    ASSERT_GE(OLIBSzHashSetValue(&hash, "%BKP_SHARE%", "music"), 0);
    // The composer's own values win over the caller's: %HOSTNAME% still becomes nas01, the host
    // name up to its first dot.
    ASSERT_GE(OLIBSzHashSetValue(&hash, "%HOSTNAME%", "caller-cannot-override"), 0);
    const Composed c = compose("TestMail", hash);
    ASSERT_EQ(c.result, 0);
    // The subject is what follows "Subject:", with the leading space kept, the trailing blanks cut
    // and one line end added. The body still begins with the whole Subject line, because the
    // sender takes the header from there.
    EXPECT_EQ(c.subject, " Test mail from nas01\n");
    EXPECT_TRUE(std::regex_match(
        c.body, std::regex("Subject: Test mail from nas01\n\n"
                           "This is a test mail of Brivex Storage\\.\n"
                           "Sent 20[0-9]{2}/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]"
                           " for music\\.\n")))
        << c.body;
    // The caller's hash is not changed.
    EXPECT_STREQ(SzOLIBSzHashGetValue(hash, "%HOSTNAME%"), "caller-cannot-override");
    // The composer's values must not show up in the caller's table, neither by replacing an entry
    // nor by adding one such as %DATE%.
    EXPECT_EQ(SzOLIBSzHashGetValue(hash, "%DATE%"), nullptr);
    OLIBSzHashFree(hash);
}

TEST_F(MailTest, ComposeKeepsCallersTextOutOfTheHeaderLines) {
    sandbox.write("/usr/orva/orvaman/texts/enu/mails",
                  std::string(kTemplates) + "[Headers]\nSubject: %A%\nX-Share: %A%\n\n%A%\n");
    // Lines up to the first empty one are header lines, and there every control character of a
    // value is written out, so CR LF becomes the four characters \r\n. In the text below, CR LF
    // turns into a plain line end, tabs and line ends stay, and a lone CR or another control
    // character is written out, such as \x1B. A placeholder without a value stays as it stands, as
    // %BKP_SHARE% does in the first case.
    struct Case {
        const char *what;
        const char *tag;
        std::string value;
        std::string subject, body;
    } cases[] = {
        {"a line end in the body stays; the subject gets none", "NetBkpError",
         "line one\r\nSubject: injected\nline three\rx\x1b[0m\t.", " Network backup of %BKP_SHARE% failed\n",
         "Subject: Network backup of %BKP_SHARE% failed\n\n"
         "Error: line one\nSubject: injected\nline three\\rx\\x1B[0m\t.\n.\n"},
        {"CR LF and Bcc in the subject", "Headers", "music\r\nBcc: evil@example.com",
         " music\\r\\nBcc: evil@example.com\n",
         "Subject: music\\r\\nBcc: evil@example.com\nX-Share: music\\r\\nBcc: evil@example.com\n\n"
         "music\nBcc: evil@example.com\n"},
        {"other control characters in the subject", "Headers", "a\tb\x0b\x0c\x7f", " a\\tb\\x0B\\x0C\\x7F\n",
         "Subject: a\\tb\\x0B\\x0C\\x7F\nX-Share: a\\tb\\x0B\\x0C\\x7F\n\na\tb\\x0B\\x0C\\x7F\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        POLIBSZHASH hash = PshOLIBSzHashAlloc(16);
        // Both names are set for each case, and a template uses just the one it contains.
        ASSERT_GE(OLIBSzHashSetValue(&hash, "%ERR_STRING%", c.value.c_str()), 0);
        ASSERT_GE(OLIBSzHashSetValue(&hash, "%A%", c.value.c_str()), 0);
        const Composed composed = compose(c.tag, hash);
        // Freed before the assertion, which would leave the function and leak the table.
        OLIBSzHashFree(hash);
        ASSERT_EQ(composed.result, 0);
        EXPECT_EQ(composed.subject, c.subject);
        EXPECT_EQ(composed.body, c.body);
    }
}

TEST_F(MailTest, ComposeSectionsAndTheirFailures) {
    Composed c = compose("NoSubject");
    ASSERT_EQ(c.result, 0);
    // A section without a Subject line is no failure: the subject is empty and the first line
    // stays in the body.
    EXPECT_EQ(c.subject, "");
    EXPECT_EQ(c.body, "Plain first line\nsecond line\n");

    struct Case {
        const char *what;
        std::string tag;
        int subjectSize, bodySize, code;
    };
    // The long tag fails on its length, not as a missing section. The subject " Test mail from
    // nas01\n" needs 22 bytes, more than 10. The body passes 40 in its third line, as the Subject
    // line and the empty line already take 31. A text that does not fit is an error and is not cut
    // short.
    const Case cases[] = {
        {"no such section", "Missing", 512, 4096, OLIB_ERR_NOT_FOUND},
        {"a tag of 126 characters", std::string(126, 't'), 512, 4096, OLIB_ERR_BUFFER_TOO_SMALL},
        {"a subject that does not fit", "TestMail", 10, 4096, OLIB_ERR_BUFFER_TOO_SMALL},
        {"a text that does not fit", "TestMail", 512, 40, OLIB_ERR_BUFFER_TOO_SMALL},
    };
    for (const Case &k : cases) {
        OLIBErrSet(0);
        EXPECT_EQ(compose(k.tag.c_str(), nullptr, 0, k.subjectSize, k.bodySize).result, -1) << k.what;
        EXPECT_EQ(OLIBErrGet(), k.code) << k.what;
    }
    // The sandbox holds only the enu templates, so German has no file to open and there is no
    // silent fall back to English.
    sandbox.write("/etc/orvainfo.conf", "maillang=\"ger\"\n");
    OLIBErrSet(0);
    EXPECT_EQ(compose("TestMail").result, -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    EXPECT_EQ(compose("TestMail", nullptr, 1).result, 0) << "English needs only the English templates";
    // The language becomes a directory name in the template's path, so a value that climbs out of
    // the texts directory must not compose.
    sandbox.write("/etc/orvainfo.conf", "maillang=\"../../../etc\"\n");
    EXPECT_EQ(compose("TestMail").result, -1);
}

TEST_F(MailTest, ModelVariantTemplateComesFirst) {
    // The resource value picks the file mails-pro beside mails. This text also replaces the
    // fixture's defaults, which takes mailfrom away. The placeholder is then empty, while
    // ORVAMailGetFromName answers with a built-in name.
    sandbox.write("/etc.defaults/orvainfo.conf", "resource=\"pro\"\n");
    sandbox.write("/usr/orva/orvaman/texts/enu/mails-pro", "[TestMail]\nSubject: Pro %COMPANY_NAME%.\n");
    Composed c = compose("TestMail");
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.subject, " Pro .\n") << "no mailfrom key: an empty company name";
    c = compose("NetBkpError");
    ASSERT_EQ(c.result, 0) << "a section the variant lacks comes from the plain file";
    EXPECT_EQ(c.subject, " Network backup of %BKP_SHARE% failed\n");
}

TEST_F(MailTest, TagsAreListed) {
    POLIBSZLIST list = PslOLIBSzListAlloc(8);
    ASSERT_EQ(ORVAMailEnumTags(&list), 0);
    std::vector<std::string> tags;
    for (int i = 0; i < list->nItem; ++i)
        tags.push_back(SzOLIBSzListGet(list, i));
    // Tags come in file order, and a section with no lines still counts.
    EXPECT_EQ(tags, (std::vector<std::string>{"TestMail", "NetBkpError", "NoSubject", "x"}));
    OLIBSzListFree(list);
    sandbox.write("/etc/orvainfo.conf", "maillang=\"ger\"\n");
    list = PslOLIBSzListAlloc(8);
    OLIBErrSet(0);
    EXPECT_EQ(ORVAMailEnumTags(&list), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_OPEN);
    OLIBSzListFree(list);
}

TEST_F(MailTest, ModelSettingReaders) {
    // The first three members are file contents, the rest the expected answers. A null defaults
    // means that the file does not exist.
    struct Case {
        const char *defaults, *info, *strings, *fromName, *charset, *domain;
        int web;
    };
    // An empty mailfrom counts as missing, and so does an empty charset. Japanese gives
    // ISO-2022-JP even where the strings file says Shift_JIS. Web support is on for exactly "yes"
    // and also when the defaults file is missing, but off for "YES".
    const Case cases[] = {
        {"mailfrom=\"Acme\"\nvendordomain=\"acme.example\"\nsupportweb=\"yes\"\n", "maillang=\"fre\"\n",
         "charset=\"utf-8\"\n", "Acme", "utf-8", "acme.example", 1},
        {"mailfrom=\"\"\nsupportweb=\"YES\"\n", "maillang=\"\"\n", "", "Brivex", "iso-8859-1", "brivex.com",
         0},
        {nullptr, "maillang=\"jpn\"\n", "charset=\"Shift_JIS\"\n", "Brivex", "ISO-2022-JP", "brivex.com", 1},
    };
    for (const Case &c : cases) {
        if (c.defaults != nullptr)
            sandbox.write("/etc.defaults/orvainfo.conf", c.defaults);
        else
            ::unlink(sandbox.path("/etc.defaults/orvainfo.conf").c_str());
        sandbox.write("/etc/orvainfo.conf", c.info);
        // The same strings go to all three languages, so a case does not depend on which directory
        // an empty maillang leads to.
        for (const char *lang : {"fre", "enu", "jpn"})
            sandbox.write(std::string("/usr/orva/orvasdk/texts/") + lang + "/strings", c.strings);
        char buffer[128];
        ASSERT_EQ(ORVAMailGetFromName(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.fromName);
        ASSERT_EQ(ORVAMailGetCharset(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.charset);
        ASSERT_EQ(ORVAMailGetVendorDomain(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.domain);
        EXPECT_EQ(BlORVAMailSupportWeb(), c.web);
    }
    EXPECT_EQ(ORVAMailGetFromName(nullptr, 10), -1);
}

TEST_F(MailTest, TrimTail) {
    char text[] = "keep  inner \t\r\n \n";
    // The text is cut in place, and only at its end: the two spaces between the words stay.
    EXPECT_EQ(mail::ORVAMailITrimTail(text), 0);
    EXPECT_STREQ(text, "keep  inner");
    EXPECT_EQ(mail::ORVAMailITrimTail(nullptr), -1);
    EXPECT_NE(syslog().find("ORVAMailITrimTail: parameter error"), std::string::npos);
}

TEST_F(MailTest, IncompleteSettingsSendNothing) {
    sandbox.write("/etc/orvainfo.conf", "eventsmtp=\"\"\neventmail1=\"a@example.com\"\n");
    OLIBErrSet(0);
    // Without a server this is no failure: the call returns 0, sets the error code and logs the
    // subject. The two spaces in the expected line are the log's own and the one the subject
    // starts with.
    EXPECT_EQ(SendEventMail("TestMail", nullptr), 0);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_NE(syslog().find("orvamail: ORVAMAN_SYSLOG:  Test mail from nas01"), std::string::npos);
    // A mail that cannot be composed is reported and logged.
    EXPECT_EQ(SendEventMail("Missing", nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_NOT_FOUND);
    EXPECT_NE(syslog().find("orvamail: ORVAMAN_SYSLOG: SendEventMail tag:Missing"), std::string::npos);
}

TEST_F(MailTest, SendEventMailDeliversToBothRecipientsInTheBackground) {
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        // The two ends of the pair give the device two addresses besides loopback, and the mail
        // has to list both.
        runOrFail("ip link add a0 type veth peer name a1 && ip link set a0 up && ip link set a1 up");
        runOrFail("ip addr add 192.0.2.1/24 dev a0 && ip addr add 192.0.2.2/24 dev a1");
        // The kernel's real interface list is copied into the sandbox, where the mail code finds
        // it under the same path.
        std::ifstream dev("/proc/self/net/dev");
        const std::string devices(std::istreambuf_iterator<char>(dev), {});
        sandbox.write("/proc/net/dev", devices);
        // The addresses come in the order the kernel lists the interfaces.
        const bool a0First = devices.find("a0:") < devices.find("a1:");
        const std::string one = a0First ? "192.0.2.1" : "192.0.2.2",
                          two = a0First ? "192.0.2.2" : "192.0.2.1";
        sandbox.write("/etc.defaults/orvainfo.conf", "mailfrom=\"Brivex Storage\"\nsupportweb=\"yes\"\n");
        sandbox.write(
            "/usr/orva/orvaman/texts/enu/mails",
            "[NetBkpError]\nSubject: Backup of %BKP_SHARE% failed\n\nSee %HTTP_URL% (%IP_ADDR%).\n.\n");
        sandbox.write("/etc/orvainfo.conf", "eventsmtp=\"127.0.0.1\"\neventmail1=\"admin@example.com\"\n"
                                            "eventmail2=\"ops@example.com\"\neventauth=\"yes\"\n"
                                            "eventuser=\"mailer\"\neventpass=\"secret\"\nmaillang=\"\"\n");
        SmtpPeer peer = SmtpPeer::real(sandbox, "mailer", "secret");
        POLIBSZHASH hash = PshOLIBSzHashAlloc(8);
        ASSERT_GE(OLIBSzHashSetValue(&hash, "%BKP_SHARE%", "music"), 0);
        ASSERT_EQ(SendEventMail("NetBkpError", hash), 0);
        // The caller may free its table as soon as the call returns, even though the mails are
        // still on their way.
        OLIBSzHashFree(hash);
        int status = 0;
        // A result of 0 means that children exist but none has ended. A sender that had finished
        // as the caller's own child would give its process id here.
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), 0) << "no child of the caller is left to reap";
        const std::string first = peer.received(1), second = peer.received(2);
        // The peer puts its own lines before the message. The first recipient is also the sender
        // address of both mails.
        EXPECT_EQ(first.substr(0, first.find("\n\n")),
                  "FROM admin@example.com\nTO admin@example.com\nAUTH mailer");
        EXPECT_EQ(second.substr(0, second.find("\n\n")),
                  "FROM admin@example.com\nTO ops@example.com\nAUTH mailer");
        const std::string body = "Subject: Backup of music failed\r\n\r\nSee http://" + one +
                                 ":5000/, http://" + two + ":5000/ (" + one + ", " + two + ").\r\n.\r\n\r\n";
        EXPECT_NE(first.find("From: \"nas01-Brivex Storage\" <admin@example.com>\r\n"), std::string::npos)
            << first;
        EXPECT_EQ(first.substr(first.find("Subject:")), body);
        EXPECT_EQ(second.substr(second.find("Subject:")), body);
    });
}

// The data of a received message: what follows the peer's own lines.
std::string dataOf(const std::string &received) {
    // Header lines end in CR LF, so the first pair of bare line ends is the one behind the peer's
    // lines.
    const size_t at = received.find("\n\n");
    return at == std::string::npos ? std::string() : received.substr(at + 2);
}

TEST_F(MailTest, CallersTextAddsNoHeaderAtThePeer) {
    // The names are compared as a whole list in order, so one smuggled Bcc line would show as an
    // extra entry.
    const std::vector<std::string> kHeaders = {"From", "To", "Content-Type", "Content-Transfer-Encoding",
                                               "Subject"};
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        sandbox.write("/usr/orva/orvaman/texts/enu/mails",
                      "[NetBkpError]\nSubject: Backup of %BKP_SHARE% failed\n\nError: %ERR_STRING%\n");
        sandbox.write("/etc/orvainfo.conf", "eventsmtp=\"127.0.0.1\"\neventmail1=\"admin@example.com\"\n"
                                            "eventmail2=\"\"\neventauth=\"no\"\neventuser=\"\"\n"
                                            "eventpass=\"\"\nmaillang=\"\"\n");
        SmtpPeer peer = SmtpPeer::real(sandbox, "u", "p");

        // The event mail: a caller's value in the subject with CR LF and a "Bcc:" behind it.
        POLIBSZHASH hash = PshOLIBSzHashAlloc(8);
        ASSERT_GE(OLIBSzHashSetValue(&hash, "%BKP_SHARE%", "music\r\nBcc: evil@example.com"), 0);
        ASSERT_GE(OLIBSzHashSetValue(&hash, "%ERR_STRING%", "disk full\r\nretry later"), 0);
        ASSERT_EQ(SendEventMail("NetBkpError", hash), 0);
        OLIBSzHashFree(hash);
        const std::string got = peer.received(1);
        EXPECT_EQ(got.substr(0, got.find("\n\n")), "FROM admin@example.com\nTO admin@example.com\nAUTH None");
        EXPECT_EQ(headerNames(dataOf(got)), kHeaders) << got;
        // The same CR LF has two outcomes: written out in the subject, a real line end in the
        // text.
        EXPECT_NE(got.find("\r\nSubject: Backup of music\\r\\nBcc: evil@example.com failed\r\n\r\n"
                           "Error: disk full\r\nretry later\r\n"),
                  std::string::npos)
            << got;

        // The client's own header lines: a bare CR in the subject, control characters in the
        // sender's name.
        char content[] = "Subject: hello\rBcc: evil@example.com\x0b\n\nbody\rstays\n";
        // This content does not pass through the composer, so the client has to guard the header
        // lines itself. Unlike a placeholder's value, the lone CR in the text is left as it is.
        ORVASMTPMAIL record = {
            "127.0.0.1", "a@example.com", "n@example.com", content, "NAS\x1b\x7f", "enu", 0, "", ""};
        EXPECT_EQ(ORVAMailSendAsync(&record, nullptr), 0);
        // Messages are counted over the peer's whole life, so this is the first one from the
        // direct call.
        const std::string second = peer.received(2);
        EXPECT_EQ(headerNames(dataOf(second)), kHeaders) << second;
        EXPECT_NE(second.find("From: \"nas01-NAS\\x1B\\x7F\" <n@example.com>\r\n"), std::string::npos)
            << second;
        EXPECT_NE(second.find("\r\nSubject: hello\\rBcc: evil@example.com\\x0B\r\n\r\nbody\rstays\r\n"),
                  std::string::npos)
            << second;
    });
}

TEST_F(MailTest, SetWithTestFlagSendsTheTestMail) {
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        SmtpPeer peer = SmtpPeer::real(sandbox, "u", "p");
        char host[] = "127.0.0.1", to[] = "admin@example.com", none[] = "";
        // The fourth member turns the test mail on. The second address is empty, so one mail goes
        // out, to the first.
        ORVAMAIL in = {host, to, none, 1, none, none, 0};
        EXPECT_EQ(ORVAMailSet(1, &in), 1);
        const std::string got = peer.received(1);
        EXPECT_EQ(got.substr(0, got.find("\n\n")), "FROM admin@example.com\nTO admin@example.com\nAUTH None");
        EXPECT_NE(got.find("Subject: Test mail from nas01\r\n"), std::string::npos) << got;
        EXPECT_EQ(events(), std::vector<uint32_t>{0x11100805});
    });
}

TEST_F(MailTest, FailedSendsAreLoggedAndTheFallbackMailsTheNote) {
    // No server: every attempt fails and the background sender says so.
    ORVASMTPMAIL record = {"127.0.0.1", "a@example.com", "n@example.com", nullptr, "NAS", nullptr, 0, "", ""};
    char content[] = "Subject: x\nbody\n";
    record.szContent = content;
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        // The second argument is a further recipient. It is tried after the record's own, so once
        // its line is in the log the other one must be there too. A failure for the first does not
        // stop the second.
        EXPECT_EQ(ORVAMailSendAsync(&record, "b@example.com"), 0);
        EXPECT_TRUE(syslogGets("ORVAMSG: Failed to send e-mail to b@example.com."));
        EXPECT_NE(syslog().find("ORVAMSG: Failed to send e-mail to a@example.com."), std::string::npos);
        // Each failed recipient leaves the same two events in the same order, which makes four for
        // two recipients.
        EXPECT_EQ(events(), (std::vector<uint32_t>{0x11100801, 0x11100806, 0x11100801, 0x11100806}));

        EXPECT_EQ(ORVAMailSendWithFallback("127.0.0.1", "a@example.com", "Subject: x\n", "NAS",
                                           "n1@example.com", "n2@example.com", "Subject: undelivered\n",
                                           "fallback exhausted", "enu"),
                  0);
        EXPECT_TRUE(syslogGets("fallback exhausted"));
        // The note goes to both sender addresses, which fail too; wait for the sender to finish.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The log still holds the four events from above, so eight means four new ones. The loop
        // gives up after ten seconds and leaves the verdict to the check below it.
        while (events().size() < 8 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(events().size(), 8u);
    });
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        SmtpPeer peer = SmtpPeer::real(sandbox, "u", "p");
        // The second sender address, the note, the log text and the language may all be null. The
        // mail then goes out under the first sender address.
        EXPECT_EQ(ORVAMailSendWithFallback("127.0.0.1", "a@example.com", "Subject: hello\n\nbody\n", "NAS",
                                           "n1@example.com", nullptr, nullptr, nullptr, nullptr),
                  0);
        const std::string got = peer.received(1);
        EXPECT_EQ(got.substr(0, got.find("\n\n")), "FROM n1@example.com\nTO a@example.com\nAUTH None");
    });
    OLIBErrSet(0);
    // Bad arguments are refused in the call itself, before a sender starts, so these checks need
    // no network. A line end inside an address is refused, not written out as in a subject.
    EXPECT_EQ(ORVAMailSendAsync(nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_EQ(ORVAMailSendWithFallback(nullptr, "a", "t", "n", "f", nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ORVAMailSendWithFallback("h", "a\r\nx", "t", "n", "f", nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
}

} // namespace
} // namespace orva::test
