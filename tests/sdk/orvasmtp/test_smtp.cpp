// The SMTP client: its reply reader and writer over a socket pair, the encodings, and whole
// dialogues with a scripted server and with Debian's aiosmtpd in a network namespace of the test's.
#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/smtp.h>
#include <orva/unicode.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "eventlog_support.h"
#include "netns.h"
#include "sandbox.h"
#include "sdk/orvasmtp/smtp_internal.h"
#include "smtp_peer.h"

namespace orva::test {
namespace {

using namespace std::chrono_literals;

// Drives the SMTP client at two levels. The low-level tests hand one end of a socket pair to the
// internal functions and play the server from the other end, with replies queued before the reader
// is called. The dialogue tests send whole mails through ORVASMTPSend inside inChild, where
// loopback is brought up first and the peer is started before the client connects. Outcomes are
// judged by the return value, the event ids in orvasys.log and the text in the syslog, all kept
// under the fixture's sandbox. The reply timeout outlives a test, so the fixture shortens it and
// puts it back.
class SmtpTest : public SandboxTest {
  protected:
    void SetUp() override {
        sandbox.mkdir("/etc");
        sandbox.mkdir("/var/log");
        // The first label of this name, nas01, is what the From header tests expect next to the
        // product name.
        sandbox.write("/.platform/hostname", "nas01.example.lan");
        // The cases with a silent server wait this long, so a short time keeps the table tests
        // quick.
        smtp::setReplyTimeout(300ms);
    }
    void TearDown() override { smtp::setReplyTimeout(30s); }

    // Gives the event ids in log order, each taken from the 32-bit number at byte 12 of a record.
    // A missing log counts as no events, so tests can delete the file to start from nothing.
    std::vector<uint32_t> events() const {
        std::vector<uint32_t> ids;
        if (!sandbox.exists("/var/log/orvasys.log")) return ids;
        for (const std::string &record : readRing(sandbox.read("/var/log/orvasys.log")).records)
            ids.push_back(get32(record, 12));
        return ids;
    }
    // A missing syslog reads as empty text, so a search in it ends in npos instead of an error.
    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
};

// Both ends of a stream: the client's socket and the server's.
struct Pair {
    // -1 marks an end that is not open. hangUp() sets the server back to it.
    int client = -1, server = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        client = fds[0];
        server = fds[1];
    }
    // The server end may already be closed by hangUp(). Closing its old number again could hit a
    // descriptor opened since.
    ~Pair() {
        ::close(client);
        if (server >= 0) ::close(server);
    }
    // The bytes wait in the socket's buffer, so a test can queue a whole reply first and then call
    // the reader on the same thread.
    void send(const std::string &bytes) const {
        ASSERT_EQ(::write(server, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // What was sent before stays readable for the client, which then meets the end of the stream.
    // That is how a reply cut off in the middle is played.
    void hangUp() {
        ::close(server);
        server = -1;
    }
    // Collects what the client has written. The client's sending side is shut down first, since
    // read() would otherwise block once the bytes are used up. Nothing more can be written through
    // this pair afterwards.
    std::string drain() const {
        ::shutdown(client, SHUT_WR);
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(server, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<size_t>(n));
        return out;
    }
};

TEST_F(SmtpTest, ReplyReaderJudgesEachReply) {
    struct Case {
        const char *what;
        // The rows for HELO and EHLO pass 0. They show that 250 is then the success code, that a
        // 220 line ahead of it is skipped and that 502 is a failure.
        int expected;
        std::string bytes;
        bool hangUp;
        // 0 is success and a positive number is the server's own unexpected code. -1 stands for a
        // line that gives no code, -4 for a timeout or a closed connection.
        int result;
        uint32_t event; // 0: none
    };
    const std::string overlong(5000, '7');
    // The row with the NUL byte passes a length, because a string built from the bare literal
    // would end at the NUL. Its literal is split because \0 followed by 50 would be read as the
    // single octal escape \050.
    const Case cases[] = {
        {"the expected code", 220, "220 mail ESMTP\r\n", false, 0, 0},
        {"a HELO answered by a 250- run", 0, "250-mail\r\n250-SIZE 100\r\n250 8BITMIME\r\n", false, 0, 0},
        {"an EHLO answered with 250 HELP", 0, "250-mail\r\n250-AUTH LOGIN\r\n250 HELP\r\n", false, 0, 0},
        {"a greeting line before the HELO reply", 0, "220 again\r\n250 ok\r\n", false, 0, 0},
        {"502 to HELO", 0, "502 not implemented\r\n", false, 502, 0x11100802},
        {"a wrong code", 250, "354 go ahead\r\n", false, 354, 0x11100802},
        {"NUL bytes and empty lines ignored", 250,
         std::string("\r\n\n2\0"
                     "50 ok\r\n",
                     11),
         false, 0, 0},
        {"a line without a code is no success", 250, "0 zero\r\n", false, -1, 0x11100802},
        {"an overlong line", 250, overlong + "\r\n", false, -1, 0x11100802},
        {"silence", 250, "", false, -4, 0x11100804},
        {"a close in mid-reply", 250, "25", true, -4, 0x11100804},
        {"a close before any reply", 354, "", true, -4, 0x11100804},
    };
    // The event log is deleted before each row, so events() shows that row's records alone. The
    // syslog is kept, which lets the checks after the loop look for messages from different rows.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
        Pair pair;
        pair.send(c.bytes);
        if (c.hangUp) pair.hangUp();
        EXPECT_EQ(smtp::SMTPIReadReply(c.expected, pair.client), c.result);
        const std::vector<uint32_t> logged = events();
        // The comparison with a list of one also fails when the right event is logged twice.
        if (c.event == 0)
            EXPECT_TRUE(logged.empty());
        else
            EXPECT_EQ(logged, std::vector<uint32_t>{c.event});
    }
    EXPECT_NE(syslog().find("The mail server responded error message: 502 not implemented."),
              std::string::npos);
    EXPECT_NE(syslog().find("ORVAMSG: Mail server connection timeout."), std::string::npos);
    // The overlong line is kept to the reply buffer's size.
    EXPECT_NE(syslog().find("message: " + std::string(1022, '7') + "."), std::string::npos);
}

// Both replies lie in the socket from the start. A reader that stopped at "250-first" would leave
// "250-second" behind, and the second call would meet a 250 line where it wants 354.
TEST_F(SmtpTest, ReplyWhoseExpectedLineContinuesIsReadToItsEnd) {
    Pair pair;
    pair.send("250-first\r\n250-second\r\n250 last\r\n354 go ahead\r\n");
    EXPECT_EQ(smtp::SMTPIReadReply(250, pair.client), 0);
    // The next command's answer is its own, not the rest of the earlier reply.
    EXPECT_EQ(smtp::SMTPIReadReply(354, pair.client), 0);
}

TEST_F(SmtpTest, ReplyIsReadFromAnyDescriptorAndNoneFailsAtOnce) {
    // A caller with many files open hands in a descriptor past what a select() set holds.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // With glibc's FD_SETSIZE of 1024 this is descriptor 1032. FD_SET on such a number would write
    // past the end of the set.
    const int high = FD_SETSIZE + 8;
    // The limit is one more than the highest descriptor allowed, so 1032 needs at least 1033. The
    // hard limit caps what the soft one can be raised to, hence the skip.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= static_cast<rlim_t>(high))
        GTEST_SKIP() << "too few descriptors allowed";
    const rlimit saved = limit;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= static_cast<rlim_t>(high)) {
        limit.rlim_cur = static_cast<rlim_t>(high) + 1;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    Pair pair;
    // The copy refers to the same socket as pair.client. Pair still closes the original, so the
    // test closes just the copy.
    ASSERT_EQ(::dup2(pair.client, high), high);
    pair.send("250 ok\r\n");
    EXPECT_EQ(smtp::SMTPIReadReply(250, high), 0);
    ::close(high);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    // With the fixture's 300 ms a reader that waited on the bad descriptor would still finish
    // inside the 5 seconds allowed below. With 30 seconds such a wait shows. poll(), for one,
    // ignores a negative descriptor and would sleep the whole time.
    smtp::setReplyTimeout(std::chrono::seconds(30));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(smtp::SMTPIReadReply(250, -1), -4);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SmtpTest, QuitIsNotAnsweredAndCommandsAreCutAt1023Bytes) {
    Pair pair;
    // No reply is queued yet, so a client that waited for one would return -4 after the timeout.
    // The 250 is sent after this call, so that it is there for the RCPT command and cannot be
    // taken for the answer to Quit.
    EXPECT_EQ(smtp::SMTPICommand(250, pair.client, "Quit\r\n"), 0);
    pair.send("250 ok\r\n");
    EXPECT_EQ(smtp::SMTPICommand(250, pair.client, "RCPT To: <%s>\r\n", std::string(2000, 'a').c_str()), 0);
    const std::string sent = pair.drain();
    EXPECT_EQ(sent.substr(0, 6), "Quit\r\n");
    // The full RCPT command would be 10 + 2000 + 3 = 2013 bytes. It is cut to 1023, which loses
    // the closing bracket and the line end, yet the call still succeeds on the queued 250.
    EXPECT_EQ(sent.size(), 6u + 1023u);
}

TEST_F(SmtpTest, WriterEndsLinesWithCrLfAndDoublesLeadingDots) {
    struct Case {
        std::string text, wire;
    };
    // A line end that already has its CR is left alone. A dot is doubled at the start of a line,
    // so "..two" becomes "...two" while "mid.dot" is unchanged. Without that, a line holding one
    // dot would end the mail's data early.
    const Case cases[] = {
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"kept\r\nas is\r\n", "kept\r\nas is\r\n"},
        {".hidden\n..two\nmid.dot\n.\n", "..hidden\r\n...two\r\nmid.dot\r\n..\r\n"},
        {"\n.\n", "\r\n..\r\n"},
    };
    for (const Case &c : cases) {
        Pair pair;
        // The result counts the caller's bytes, not those on the wire: "one\ntwo\n" gives 8
        // although 10 bytes are sent.
        EXPECT_EQ(smtp::SMTPIWrite(pair.client, c.text.data(), static_cast<int>(c.text.size())),
                  static_cast<int>(c.text.size()));
        EXPECT_EQ(pair.drain(), c.wire) << c.text;
    }
    // Writing to a stream whose other end is closed raises SIGPIPE by default, which would end the
    // process. The caller is to see -1 instead.
    Pair closed;
    closed.hangUp();
    EXPECT_EQ(smtp::SMTPIWrite(closed.client, "x\n", 2), -1);
}

TEST_F(SmtpTest, Base64FollowsRfc4648) {
    // The lengths from 0 to 6 go through each padding case. The last row has bytes above 0x7F,
    // which must be taken as unsigned: FF FE splits into 63, 63 and 56, giving "//4" and one pad.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(smtp::SMTPIBase64Encode(in.data(), static_cast<int>(in.size())), out);
    // The length says 9, but encoding stops at the NUL and the result is that of "user" alone.
    EXPECT_STREQ(smtp::SMTPIBase64Encode("user\0tail", 9), "dXNlcg==");
    const std::string huge(4000, 'a');
    // 2044 characters are 511 groups of four, so 1533 of the 4000 input bytes are encoded. The
    // rest is cut off, and the returned text does not tell the caller.
    EXPECT_EQ(std::strlen(smtp::SMTPIBase64Encode(huge.data(), 4000)), 2044u);
}

// UTF-8 to the Windows Japanese code page, as the client converts a Japanese mail.
std::string toShiftJis(const std::string &utf8) {
    // Kana and kanji take three bytes in UTF-8 and two in the code page, so twice the input is
    // ample. The extra byte keeps room for a terminator even when the text is empty.
    std::vector<char> out(utf8.size() * 2 + 1);
    const int n = OLIBUnicodeStrUTF8ToCP(7, utf8.c_str(), out.data(), static_cast<int>(out.size()));
    // ASSERT_GE would not compile here, since it returns without a value. After a failed
    // conversion the function goes on and returns an empty string.
    EXPECT_GE(n, 0);
    return std::string(out.data(), n < 0 ? 0 : static_cast<size_t>(n));
}

TEST_F(SmtpTest, JapaneseTextDecodesBackWithPythonsCodec) {
    const std::string texts[] = {
        "バックアップに失敗しました。",
        "共有フォルダ「music」のバックアップ\tTab and ASCII 123",
        "mixed 日本語 text, 全角ＡＢＣ and symbols ※",
    };
    for (const std::string &text : texts) {
        const std::string jis = smtp::toIso2022Jp(toShiftJis(text));
        EXPECT_TRUE(smtp::BlSMTPIIsAscii(jis.c_str())) << text;
        EXPECT_EQ(decodeIso2022Jp(jis), text);
        // Looks at the last escape sequence in the result. Each text contains Japanese, so there
        // is an escape to find; without one rfind() would give npos and compare() would throw.
        EXPECT_EQ(jis.compare(jis.rfind('\x1b'), 3, "\x1b(B"), 0) << "ends in the ASCII state";
    }
    // The half-width full stop and comma become their full-width forms.
    EXPECT_EQ(smtp::toIso2022Jp("\xa1\xa4"), "\x1b$B!#!\"\x1b(B");
    // A lead byte at the end and an unused lead byte with its partner are dropped.
    EXPECT_EQ(smtp::toIso2022Jp("a\x82"), "a");
    EXPECT_EQ(smtp::toIso2022Jp("a\xf0\x41z"), "az");
    // The text cannot switch the reader's character set itself: its own escapes and shifts go.
    EXPECT_EQ(smtp::toIso2022Jp("a\x1b$Bb\x0e\x0f"
                                "c"),
              "a$Bbc");
    // The bytes 82 A0 are one hiragana letter, 24 22 in JIS, which appears as $\" between the two
    // escapes. The escape byte of the input is dropped, and its "(J" stays as plain text after the
    // return to ASCII.
    EXPECT_EQ(smtp::toIso2022Jp("\x82\xa0\x1b(J"), "\x1b$B$\"\x1b(B(J");
}

TEST_F(SmtpTest, SubjectIsEncodedAsWordsThatDecodeBack) {
    char out[1024];
    // The encoded text ends at the first line end, so "body" is left out. Blanks become =20.
    smtp::SMTPIEncodeSubject(out, sizeof out, "Subject: Backup failed on nas\nbody", "iso-8859-1");
    EXPECT_STREQ(out, "Subject: =?iso-8859-1?Q?Backup=20failed=20on=20nas?=\n");
    // Text without a subject line clears the buffer, which still held the header of the call
    // before.
    smtp::SMTPIEncodeSubject(out, sizeof out, "No subject line\n", "iso-8859-1");
    EXPECT_STREQ(out, "");

    // A long subject is folded into several encoded words, each within the line.
    const std::string longSubject = "Sauvegarde échouée sur le partage « musique » du serveur de fichiers";
    smtp::SMTPIEncodeSubject(out, sizeof out, ("Subject: " + longSubject + "\n").c_str(), "utf-8");
    // Words are separated by a line end and a tab. A decoder drops white space between
    // neighbouring encoded words, so the fold does not show up in the decoded subject.
    EXPECT_NE(std::string(out).find("?=\n\t=?utf-8?Q?"), std::string::npos);
    // Skips the nine characters of "Subject: ".
    EXPECT_EQ(decodeHeader(std::string(out).substr(9)), longSubject);

    const std::string japanese =
        "共有フォルダ「music」のネットワークバックアップが失敗しました。詳細はログを確認してください。";
    smtp::SMTPIEncodeSubject(out, sizeof out, ("Subject: " + toShiftJis(japanese) + "\n").c_str(),
                             "ISO-2022-JP");
    const std::string encoded = out;
    // Japanese subjects use the Base64 form, B, where the other charsets use Q. rfind() from
    // position 0 is a test for a prefix.
    EXPECT_EQ(encoded.rfind("Subject: =?ISO-2022-JP?B?", 0), 0u);
    EXPECT_NE(encoded.find("?=\n\t=?ISO-2022-JP?B?"), std::string::npos) << "split into several words";
    EXPECT_EQ(decodeHeader(encoded.substr(9)), japanese);
    // Each word decodes on its own: it ends in the ASCII state.
    for (size_t at = 0; (at = encoded.find("?B?", at)) != std::string::npos; at += 3) {
        // Cuts out the text between "?B?" and the next "?=". Base64 has no question mark, so that
        // is the end of the same word.
        const std::string word = encoded.substr(at + 3, encoded.find("?=", at + 3) - at - 3);
        // Labelled as us-ascii, the word has just its Base64 undone and keeps its escape
        // sequences. The second decoder then reads it without help from its neighbours, so a word
        // that relied on the state left by the one before would fail.
        EXPECT_EQ(decodeIso2022Jp(decodeHeader("=?us-ascii?B?" + word + "?=")).find("<error"),
                  std::string::npos);
    }
}

TEST_F(SmtpTest, SubjectEncodingStaysInsideItsBuffer) {
    // Each of these bytes needs three characters in the Q form, about 9000 in all, so every size
    // below is too small for it.
    const std::string huge = "Subject: " + std::string(3000, '\xe9') + "\n";
    const std::string hugeJapanese = "Subject: " + toShiftJis(std::string(600, 'x') + "日本語の件名") + "\n";
    // Size 1 has room for the terminator alone, so the result there must be the empty string.
    for (int size : {1, 16, 64, 200, 1024}) {
        // The eight bytes after the stated size are a guard. The one at index size is the first
        // that an overrun would change.
        std::vector<char> out(static_cast<size_t>(size) + 8, '#');
        smtp::SMTPIEncodeSubject(out.data(), size, huge.c_str(), "iso-8859-1");
        EXPECT_LT(std::strlen(out.data()), static_cast<size_t>(size));
        EXPECT_EQ(out[static_cast<size_t>(size)], '#');
        smtp::SMTPIEncodeSubject(out.data(), size, hugeJapanese.c_str(), "ISO-2022-JP");
        EXPECT_LT(std::strlen(out.data()), static_cast<size_t>(size));
        EXPECT_EQ(out[static_cast<size_t>(size)], '#');
    }
}

TEST_F(SmtpTest, CharsetComesFromTheLanguagesStrings) {
    sandbox.write("/usr/orva/orvaman/texts/fre/strings", "charset=\"utf-8\"\n");
    sandbox.write("/usr/orva/orvaman/texts/ger/strings", "title=x\n");
    // "ger" has a file without a charset entry and "spn" has no file; both get iso-8859-1, as a
    // null language does. Japanese gets its charset without a file and in either letter case.
    const std::pair<const char *, const char *> cases[] = {
        {"fre", "utf-8"},       {"ger", "iso-8859-1"},    {"spn", "iso-8859-1"},   {"jpn", "ISO-2022-JP"},
        {"JPN", "ISO-2022-JP"}, {"../fre", "iso-8859-1"}, {nullptr, "iso-8859-1"},
    };
    for (const auto &[language, charset] : cases) {
        char buffer[64];
        // The fallback is reported as success too, so a caller cannot tell it from a configured
        // charset.
        EXPECT_EQ(smtp::SMTPIGetCharset(language, buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, charset) << (language ? language : "NULL");
    }
}

TEST_F(SmtpTest, BadRecordsAreRefusedBeforeAnyConnection) {
    char content[] = "Subject: x\nbody\n";
    const ORVASMTPMAIL good = {
        "127.0.0.1", "admin@example.com", "nas@example.com", content, "NAS", "enu", 0, "", ""};
    // Each copy has one field spoiled, so a record that gets through points at the check for that
    // field.
    std::vector<ORVASMTPMAIL> bad(11, good);
    bad[0].szHost = nullptr;
    bad[1].szRcpt = nullptr;
    bad[2].szRcpt = "";
    bad[3].szFrom = nullptr;
    bad[4].szContent = nullptr;
    bad[5].szFromName = nullptr;
    // A line break in a field would start a new line of the dialogue. bad[7], for example, would
    // add a second RCPT command and bad[9] a further header. A lone CR or LF is refused as well.
    bad[6].szHost = "127.0.0.1\r\nDATA";
    bad[7].szRcpt = "a@b\r\nRCPT To: <evil@example.com>";
    bad[8].szFrom = "a@b\nx";
    bad[9].szFromName = "NAS\"\r\nBcc: evil@example.com";
    bad[10].szRcpt = "a@b\r";
    for (ORVASMTPMAIL &mail : bad) {
        // Cleared for each record, so that the code left by the one before cannot pass for this
        // one's.
        OLIBErrSet(0);
        EXPECT_EQ(ORVASMTPSend(1, &mail), -1);
        EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    }
    OLIBErrSet(0);
    EXPECT_EQ(ORVASMTPSend(1, nullptr), -1);
    EXPECT_EQ(OLIBErrGet(), OLIB_ERR_BAD_ARGUMENT);
    EXPECT_TRUE(events().empty());
}

// The replies of a server that takes the mail.
std::vector<std::string> acceptingScript() {
    // One entry for each step: greeting, HELO, MAIL, RCPT, DATA, the end of the data and Quit.
    return {"220 peer ESMTP", "250 peer",   "250 sender ok", "250 recipient ok",
            "354 go ahead",   "250 queued", "221 bye"};
}

TEST_F(SmtpTest, DialogueIsSentByteForByte) {
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        SmtpPeer peer = SmtpPeer::scripted(sandbox, acceptingScript());
        // Mixes bare LF with a final CR LF and has a line that begins with a dot, so both rules of
        // the writer show on the wire.
        char content[] = "Subject: Test mail\n\nHello.\n.dot line\nend\r\n";
        ORVASMTPMAIL mail = {
            "127.0.0.1", "admin@example.com", "nas@example.com", content, "Brivex", "enu", 0, "", ""};
        EXPECT_EQ(ORVASMTPSend(1, &mail), 0);
        // The client adds "\r\n.\r\n" after the text's own last line end, which leaves a blank
        // line before the final dot. The sender's name is built from the first label of the host
        // name and the product name.
        EXPECT_EQ(peer.received(1), "HELO NAS\r\n"
                                    "MAIL From: <nas@example.com>\r\n"
                                    "RCPT To: <admin@example.com>\r\n"
                                    "DATA\r\n"
                                    "From: \"nas01-Brivex\" <nas@example.com>\r\n"
                                    "To: admin@example.com\r\n"
                                    "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: 8bit\r\n"
                                    "Subject: Test mail\r\n\r\nHello.\r\n..dot line\r\nend\r\n"
                                    "\r\n.\r\n"
                                    "Quit\r\n");
        EXPECT_STREQ(content, "Subject: Test mail\n\nHello.\n.dot line\nend\r\n")
            << "the caller's text is kept";
    });
}

TEST_F(SmtpTest, OnlyNonEnglishMailsHaveTheirSubjectEncoded) {
    sandbox.write("/usr/orva/orvaman/texts/ger/strings", "charset=\"iso-8859-1\"\n");
    const std::pair<const char *, const char *> cases[] = {
        {"enu", "Subject: Caf\xc3\xa9 closed\r\n\r\nbody\r\n"},
        {"ger", "Subject: =?iso-8859-1?Q?Caf=C3=A9=20closed?=\r\n\r\nbody\r\n"},
    };
    for (const auto &[language, wire] : cases) {
        inChild(true, [&] {
            runOrFail("ip link set lo up");
            SmtpPeer peer = SmtpPeer::scripted(sandbox, acceptingScript());
            char content[] = "Subject: Caf\xc3\xa9 closed\n\nbody\n";
            ORVASMTPMAIL mail = {
                "127.0.0.1", "a@example.com", "n@example.com", content, "NAS", language, 0, "", ""};
            EXPECT_EQ(ORVASMTPSend(1, &mail), 0);
            // Content-Transfer-Encoding is the last header the client adds, so the search begins
            // there and runs to the final dot. This pins the place of the subject as well as its
            // form.
            EXPECT_NE(peer.received(1).find(std::string("8bit\r\n") + wire + "\r\n.\r\n"), std::string::npos)
                << language;
        });
    }
}

TEST_F(SmtpTest, LoginAndProductNameFirstAndJapaneseBody) {
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        // Turns the sender's name round, from "nas01-Brivex" to "Brivex-nas01".
        sandbox.write("/etc.defaults/orvainfo.conf", "productnamefirst=\"YES\"\n");
        // The EHLO reply of three lines is one script entry, its inner line ends spelled with
        // backslashes. The script has nothing for Quit, which the client does not wait on.
        SmtpPeer peer = SmtpPeer::scripted(sandbox, {"220 peer", "250-peer\\r\\n250-AUTH LOGIN\\r\\n250 HELP",
                                                     "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok",
                                                     "250 ok", "250 ok", "354 go", "250 ok"});
        std::string text = "Subject: テスト\n本文です。\n.終わり\n";
        ORVASMTPMAIL mail = {"127.0.0.1", "a@example.com", "n@example.com", text.data(), "Brivex", "jpn",
                             1,           "mailer",        "secret"};
        EXPECT_EQ(ORVASMTPSend(1, &mail), 0);
        const std::string got = peer.received(1);
        // The user name and the password each go out in Base64 on a line of their own. Unlike the
        // utf-8 mail, this one has no Content-Transfer-Encoding header.
        const std::string head = "EHLO NAS\r\nAUTH LOGIN\r\nbWFpbGVy\r\nc2VjcmV0\r\n"
                                 "MAIL From: <n@example.com>\r\nRCPT To: <a@example.com>\r\nDATA\r\n"
                                 "From: \"Brivex-nas01\" <n@example.com>\r\nTo: a@example.com\r\n"
                                 "Content-Type: text/plain; charset=ISO-2022-JP\r\nSubject: ";
        // The positions used below count from the end of this head, so the test cannot go on when
        // it differs.
        ASSERT_EQ(got.substr(0, head.size()), head);
        const size_t subjectEnd = got.find("\r\n", head.size());
        EXPECT_EQ(decodeHeader(got.substr(head.size(), subjectEnd - head.size())), "テスト");
        const size_t bodyEnd = got.find("\r\n.\r\n");
        // Starts after the subject's line end and keeps the line end in front of the final dot.
        // The doubled dot in the text does not match the search for the final one.
        std::string body = got.substr(subjectEnd + 2, bodyEnd + 2 - subjectEnd - 2);
        EXPECT_EQ(body.substr(body.find("\r\n") + 2, 1), ".") << "the second line begins with a doubled dot";
        // The text's own last line end, then the blank line of the end of data.
        EXPECT_EQ(decodeIso2022Jp(body), "本文です。\r\n..終わり\r\n\r\n");
    });
}

TEST_F(SmtpTest, FailuresGiveTheirResults) {
    struct Case {
        const char *what;
        // An entry that starts with @ changes how the peer behaves: it stays silent, closes after
        // part of a reply or sends a byte at a time.
        std::vector<std::string> script;
        int result;
        uint32_t event;
    };
    // The greeting of 3004 characters is longer than the reply buffer but still begins with 220,
    // so the mail goes through. What is left of that line must not be taken for the answer to
    // HELO.
    const Case cases[] = {
        {"502 to HELO", {"220 peer", "502 no"}, ORVA_SMTP_REFUSED, 0x11100802},
        {"a refused recipient",
         {"220 peer", "250 ok", "250 ok", "550 no such user"},
         ORVA_SMTP_REFUSED,
         0x11100802},
        {"silence after DATA",
         {"220 peer", "250 ok", "250 ok", "250 ok", "@silent"},
         ORVA_SMTP_TIMEOUT,
         0x11100804},
        {"a close in mid-reply", {"220 peer", "250 ok", "@close:25"}, ORVA_SMTP_TIMEOUT, 0x11100804},
        {"replies a byte at a time",
         {"@bytes:220 peer", "@bytes:250 ok", "@bytes:250 ok", "@bytes:250 ok", "354 go", "@bytes:250 ok"},
         ORVA_SMTP_SENT,
         0},
        {"an overlong greeting",
         {"220 " + std::string(3000, 'g'), "250 ok", "250 ok", "250 ok", "354 go", "250 ok"},
         ORVA_SMTP_SENT,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        inChild(true, [&] {
            runOrFail("ip link set lo up");
            SmtpPeer peer = SmtpPeer::scripted(sandbox, c.script);
            char content[] = "Subject: x\nbody\n";
            ORVASMTPMAIL mail = {
                "127.0.0.1", "a@example.com", "n@example.com", content, "NAS", nullptr, 0, "", ""};
            EXPECT_EQ(ORVASMTPSend(1, &mail), c.result);
            const std::vector<uint32_t> logged = events();
            if (c.event == 0)
                EXPECT_TRUE(logged.empty());
            else
                EXPECT_EQ(logged, std::vector<uint32_t>{c.event});
            // Both refused rows are answered with a code that begins with 5, 502 and 550.
            if (c.result == ORVA_SMTP_REFUSED) {
                EXPECT_NE(syslog().find("SMTP failed:5"), std::string::npos);
            }
        });
        ::unlink(sandbox.path("/var/log/orvasys.log").c_str());
    }
}

TEST_F(SmtpTest, NoServerAndNoNameGiveTheirResults) {
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        char content[] = "Subject: x\nbody\n";
        ORVASMTPMAIL mail = {"127.0.0.1", "a@example.com", "n@example.com", content, "NAS", nullptr, 0, "",
                             ""};
        // Nothing listens in this namespace, so the connection is refused at once.
        EXPECT_EQ(ORVASMTPSend(1, &mail), ORVA_SMTP_CONNECT);
        EXPECT_NE(syslog().find("ORVAMSG: Cannot connect to mail server:127.0.0.1(127.0.0.1)."),
                  std::string::npos);
        // The .invalid domain is reserved and does not resolve, so this fails at the lookup,
        // before there is an address to connect to.
        mail.szHost = "no-such-host.invalid";
        EXPECT_EQ(ORVASMTPSend(1, &mail), ORVA_SMTP_NO_HOST);
        EXPECT_NE(syslog().find("ORVAMSG: Cannot resolve the host address:no-such-host.invalid"),
                  std::string::npos);
        EXPECT_EQ(events(), (std::vector<uint32_t>{0x11100801, 0x11100800}));
    });
}

TEST_F(SmtpTest, RealServerTakesTheMailWithLogin) {
    inChild(true, [&] {
        runOrFail("ip link set lo up");
        SmtpPeer peer = SmtpPeer::real(sandbox, "mailer", "p4ss word");
        char content[] = "Subject: Réseau\n\nLa sauvegarde a échoué.\n.\n";
        ORVASMTPMAIL mail = {"127.0.0.1", "admin@example.com", "nas@example.com", content, "Brivex", "fre", 1,
                             "mailer",    "p4ss word"};
        // Has to be in place before the mail is sent, since the charset is looked up during
        // sending.
        sandbox.write("/usr/orva/orvaman/texts/fre/strings", "charset=\"utf-8\"\n");
        EXPECT_EQ(ORVASMTPSend(1, &mail), 0);
        const std::string got = peer.received(1);
        // The stored mail starts with the envelope and the login name, closed by an empty line.
        EXPECT_EQ(got.substr(0, got.find("\n\n") + 2),
                  "FROM nas@example.com\nTO admin@example.com\nAUTH mailer\n\n");
        EXPECT_NE(got.find("Subject: =?utf-8?Q?R=C3=A9seau?=\r\n"), std::string::npos) << got;
        // The line with one dot arrives as one dot: the client doubled it and the server took the
        // extra one off. The literal is split because the c of "chou" would otherwise count as a
        // digit of the \xa9 escape.
        EXPECT_NE(got.find("La sauvegarde a \xc3\xa9"
                           "chou\xc3\xa9.\r\n.\r\n"),
                  std::string::npos)
            << got;

        // A wrong password: the server refuses the login and nothing is delivered.
        mail.szAuthPass = "wrong";
        EXPECT_EQ(ORVASMTPSend(1, &mail), ORVA_SMTP_REFUSED);
        // A login without a password is no login: plain HELO.
        mail.szAuthPass = "";
        // The record still asks for a login, but the empty password turns it off. The mail is
        // number 2 at the server because the refused one was not stored, so three sends leave two
        // mails.
        EXPECT_EQ(ORVASMTPSend(1, &mail), 0);
        EXPECT_NE(peer.received(2).find("AUTH None\n"), std::string::npos);
        EXPECT_EQ(peer.count(), 2);
    });
}

} // namespace
} // namespace orva::test
