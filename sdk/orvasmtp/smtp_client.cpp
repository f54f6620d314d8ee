// The SMTP client of the notification mails. It runs in the mail sender's background child, so it
// may block, but never for longer than the reply limit on one reply.
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/smtp.h>
#include <orva/unicode.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/fd.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/hostname.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvasmtp/smtp_internal.h"

namespace orva::smtp {
namespace {

constexpr int kSmtpPort = 25;
constexpr int kReplySize = 1024;
constexpr int kCommandSize = 1024;
constexpr int kBase64Size = 2048;
constexpr int kCharsetSize = 64;
constexpr int kSubjectSize = 1024;
constexpr int kLineSize = 1024;
constexpr unsigned kEventResolve = ORVA_EVENT_SMTP_RESOLVE_FAILED;
constexpr unsigned kEventConnect = ORVA_EVENT_SMTP_CONNECT_FAILED;
constexpr unsigned kEventReply = ORVA_EVENT_SMTP_BAD_REPLY;
constexpr unsigned kEventSocket = ORVA_EVENT_SMTP_SOCKET_FAILED;
constexpr unsigned kEventTimeout = ORVA_EVENT_SMTP_TIMEOUT;
constexpr char kJapaneseCharset[] = "ISO-2022-JP";
constexpr char kDefaultCharset[] = "iso-8859-1";
constexpr char kSubjectPrefix[] = "Subject: ";
// The Windows Japanese code page among the library's converters.
constexpr int kShiftJisIndex = 7;

std::chrono::milliseconds g_replyLimit{30000};
char g_lastReply[kReplySize];
char g_base64[kBase64Size];

void logEvent(unsigned id, const char *a1 = "", const char *a2 = "", const char *a3 = "") {
    (void)eventlog::logSet(1, 3, id, a1, a2, a3, "");
}

bool sameNoCase(const char *a, const char *b) {
    return ::strcasecmp(a, b) == 0;
}

// send() rather than write(): a server that has gone must give an error, not SIGPIPE.
bool sendAll(int sock, const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool isJapanese(const char *charset) {
    return sameNoCase(charset, kJapaneseCharset);
}

// The name this appliance gives itself in the From line, without its domain.
std::string localName() {
    std::string name;
    if (!platform::getHostName(name, 256)) return "UnknownFilerName";
    return name.substr(0, name.find('.'));
}

bool productNameFirst() {
    auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "productnamefirst", 64);
    return value && sameNoCase(value->value.c_str(), "yes");
}

// One line of a reply, complete; what to do with it.
enum class LineVerdict { Expected, Skip, Unexpected };

// The number a reply line starts with (after blanks, with its sign), or -1 when there is none or
// it does not fit an int: a line of digits longer than any code must not read as a code.
int replyCode(const char *line) {
    while (*line == ' ' || *line == '\t')
        ++line;
    if (*line == '+') ++line;
    const char *end = line + std::strlen(line);
    int value = -1;
    const auto [stop, error] = std::from_chars(line, end, value);
    return error == std::errc() && stop != line ? value : -1;
}

LineVerdict judge(int expected, const char *line, int &code) {
    code = replyCode(line);
    if (code == expected && code != -1) return LineVerdict::Expected;
    if (std::strncmp(line, "250-", 4) == 0 || std::strncmp(line, "220", 3) == 0) return LineVerdict::Skip;
    if (expected == 0 && (std::strstr(line, "250 HELP") != nullptr || code == 250))
        return LineVerdict::Expected;
    return LineVerdict::Unexpected;
}

// A line "NNN-..." is not the last of its reply.
bool continues(const char *line) {
    return std::strlen(line) >= 4 && line[3] == '-';
}

int timedOut() {
    logEvent(kEventTimeout);
    ORVA_SYSLOG_ERR("ORVAMSG: Mail server connection timeout.");
    return -4;
}

} // namespace

bool isLanguageName(std::string_view language) {
    if (language.empty() || language.size() > 8) return false;
    for (char c : language)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

void setReplyTimeout(std::chrono::milliseconds limit) {
    g_replyLimit = limit;
}

int SMTPIConnect(const char *server, int port) {
    struct in_addr address = {};
    if (::inet_aton(server, &address) == 0) {
        struct hostent entry = {}, *found = nullptr;
        std::vector<char> work(8192);
        int error = 0;
        if (::gethostbyname_r(server, &entry, work.data(), work.size(), &found, &error) != 0 ||
            found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
            if (error == 0) error = HOST_NOT_FOUND;
            const char *message = error == NO_RECOVERY ? "Unknown DNS server error" : ::hstrerror(error);
            char number[16];
            std::snprintf(number, sizeof number, "%d", error);
            logEvent(kEventResolve, server, number, message);
            ORVA_SYSLOG_ERR("ORVAMSG: Cannot resolve the host address:%s, errcode:%s(%s).", server, number,
                            message);
            return -1;
        }
        std::memcpy(&address, found->h_addr_list[0], sizeof address);
    }
    UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        logEvent(kEventSocket);
        ORVA_SYSLOG_ERR("ORVAMSG: Cannot create socket resource.");
        return -2;
    }
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = address;
    int rc;
    do {
        rc = ::connect(sock.get(), reinterpret_cast<struct sockaddr *>(&peer), sizeof peer);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        char dotted[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        logEvent(kEventConnect, server, dotted);
        ORVA_SYSLOG_ERR("ORVAMSG: Cannot connect to mail server:%s(%s).", server, dotted);
        return -3;
    }
    return sock.release();
}

int SMTPIReadReply(int expected, int sock) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + g_replyLimit;
    int length = 0;
    g_lastReply[0] = '\0';
    // No stream to read, as when a read fails.
    if (sock < 0) return timedOut();
    // A reply that carries the expected code on a continued line is read to its last line, so
    // that the rest of it is not taken for the answer to the next command.
    bool finishing = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) return timedOut();
        // poll() rather than select(): any descriptor a caller hands in is safe to wait on.
        const long long waitMs = std::min<long long>((left.count() + 999) / 1000, INT_MAX);
        pollfd watched{sock, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(waitMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return timedOut();
        char c = 0;
        ssize_t n = ::read(sock, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A failed read ends the stream as surely as its end does.
        if (n <= 0) return timedOut();
        if (c == '\0') continue;
        if (c != '\r' && c != '\n') {
            // An overlong line keeps its first bytes; the rest overwrite its last position.
            g_lastReply[length] = c;
            if (length < kReplySize - 2) ++length;
            g_lastReply[length] = '\0';
            continue;
        }
        if (length == 0) continue;
        length = 0;
        int code = -1;
        const LineVerdict verdict = judge(expected, g_lastReply, code);
        if (finishing) {
            if (!continues(g_lastReply)) return 0;
            continue;
        }
        if (verdict == LineVerdict::Expected) {
            if (code == expected && continues(g_lastReply)) {
                finishing = true;
                continue;
            }
            return 0;
        }
        if (verdict == LineVerdict::Skip) continue;
        logEvent(kEventReply, g_lastReply);
        ORVA_SYSLOG_ERR(
            "ORVAMSG: Error occured while sending e-mail. The mail server responded error message: %s.",
            g_lastReply);
        // A line without a positive code must not pass for success, nor for the time-out.
        return code > 0 ? code : -1;
    }
}

int SMTPICommand(int expected, int sock, const char *format, ...) {
    char command[kCommandSize];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(command, sizeof command, format, args);
    va_end(args);
    if (length < 0) return -1;
    if (length >= kCommandSize) length = kCommandSize - 1;
    if (!sendAll(sock, command, static_cast<size_t>(length))) return -1;
    if (std::strcmp(command, "Quit\r\n") == 0) return 0;
    return SMTPIReadReply(expected, sock);
}

int SMTPIWrite(int sock, const char *text, int length) {
    if (text == nullptr || length < 0) return -1;
    std::string out;
    out.reserve(static_cast<size_t>(length) + 16);
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        // A line beginning with '.' would end the mail or lose its dot (RFC 5321, 4.5.2).
        if (c == '.' && (i == 0 || text[i - 1] == '\n')) out.push_back('.');
        if (c == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(c);
    }
    return sendAll(sock, out.data(), out.size()) ? length : -1;
}

const char *SMTPIBase64Encode(const char *text, int length) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::memset(g_base64, 0, sizeof g_base64);
    if (text == nullptr || length <= 0) return g_base64;
    size_t size = ::strnlen(text, static_cast<size_t>(length));
    size = std::min<size_t>(size, (kBase64Size - 1) / 4 * 3);
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    char *out = g_base64;
    for (size_t i = 0; i < size; i += 3) {
        const unsigned b0 = in[i], b1 = i + 1 < size ? in[i + 1] : 0, b2 = i + 2 < size ? in[i + 2] : 0;
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 0x3) << 4) | (b1 >> 4)];
        *out++ = i + 1 < size ? kAlphabet[((b1 & 0xF) << 2) | (b2 >> 6)] : '=';
        *out++ = i + 2 < size ? kAlphabet[b2 & 0x3F] : '=';
    }
    return g_base64;
}

int SMTPIGetCharset(const char *language, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    const char *lang = language != nullptr ? language : "enu";
    std::string charset;
    if (sameNoCase(lang, "jpn")) {
        charset = kJapaneseCharset;
    } else if (isLanguageName(lang)) {
        auto value = keyfile::readValue(hostPath(std::string("/usr/orva/orvaman/texts/") + lang + "/strings"),
                                        "charset", kCharsetSize);
        if (value) charset = value->value;
    }
    if (charset.empty()) charset = kDefaultCharset;
    (void)text::copyToBuffer(charset, buffer, size, text::Overflow::Cut);
    return 0;
}

int BlSMTPIIsAscii(const char *text) {
    for (const char *p = text; p != nullptr && *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return 0;
    return 1;
}

void SMTPIEncodeSubject(char *out, int size, const char *text, const char *charset) {
    if (out == nullptr || size <= 0) return;
    std::memset(out, 0, static_cast<size_t>(size));
    if (text == nullptr || charset == nullptr || std::strncmp(text, kSubjectPrefix, 9) != 0) return;
    const std::string_view subject(text + 9, std::strcspn(text + 9, "\n"));
    const size_t limit = static_cast<size_t>(size) - 1;
    std::string result = kSubjectPrefix;
    const std::string tail = "?=\n";
    if (!isJapanese(charset)) {
        const std::string open = std::string("=?") + charset + "?Q?";
        const std::string fold = "?=\n\t" + open;
        result += open;
        // Before each byte: room for it, a fold and the end; never less than the usual 20 bytes.
        const size_t reserve = std::max<size_t>(20, 3 + fold.size() + tail.size());
        for (size_t i = 0; i < subject.size(); ++i) {
            if (result.size() + reserve > limit) break;
            const size_t before = result.size();
            const unsigned char c = static_cast<unsigned char>(subject[i]);
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':') {
                result.push_back(static_cast<char>(c));
            } else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "=%02X", c);
                result += hex;
            }
            if (result.size() / 68 > before / 68 && i + 1 < subject.size()) result += fold;
        }
    } else {
        const std::string open = std::string("=?") + charset + "?B?";
        const std::string fold = "?=\n\t" + open;
        result += open;
        constexpr size_t kChunk = 39;
        JisEncoder encoder;
        std::string chunk;
        auto flush = [&] {
            encoder.close(chunk);
            result += SMTPIBase64Encode(chunk.data(), static_cast<int>(chunk.size()));
            chunk.clear();
            encoder = JisEncoder();
        };
        // The base64 of the largest chunk: more than 39 bytes only by one character and a close.
        const size_t chunkReserve = (kChunk + JisEncoder::kMaxCharacter + 2) / 3 * 4;
        for (size_t at = 0; at < subject.size();) {
            if (chunk.size() > kChunk) {
                flush();
                if (result.size() + fold.size() + chunkReserve + tail.size() > limit) break;
                result += fold;
            }
            at += encoder.put(subject, at, chunk);
        }
        flush();
    }
    result += tail;
    if (result.size() > limit) result.resize(limit);
    std::memcpy(out, result.data(), result.size());
}

int SMTPIWriteBody(int sock, const char *text, const char *charset) {
    if (text == nullptr) return 0;
    const int length = static_cast<int>(std::strlen(text));
    if (!isJapanese(charset)) return SMTPIWrite(sock, text, length) == length ? 0 : -1;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // A line that does not fit the line buffer goes on in the next line, cut between two
        // characters, never inside one or in a non-ASCII state.
        JisEncoder encoder;
        std::string out;
        for (size_t at = 0; at < line.size();) {
            if (out.size() + JisEncoder::kMaxCharacter + 2 > kLineSize) {
                encoder.close(out);
                out.push_back('\n');
                if (SMTPIWrite(sock, out.data(), static_cast<int>(out.size())) !=
                    static_cast<int>(out.size()))
                    return -1;
                out.clear();
                encoder = JisEncoder();
            }
            at += encoder.put(line, at, out);
        }
        encoder.close(out);
        out.push_back('\n');
        if (SMTPIWrite(sock, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
            return -1;
    }
    return 0;
}

namespace {

bool unsafeText(const char *s) {
    return s != nullptr && text::hasControl(s);
}

// The content with the control characters of its header lines (those before its first empty line,
// "Subject:" among them) written out: a bare CR, a form feed or an escape there could start a
// header of its own or hide one. The line ends stay, and so does the body after the empty line.
std::string withSafeHeaderLines(std::string_view content) {
    std::string out;
    while (!content.empty()) {
        const size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        const bool crlf = line.ends_with('\r');
        if (crlf) line.remove_suffix(1);
        if (line.empty()) {
            out.append(content);
            break;
        }
        out += text::escapeControls(line, false);
        if (end == std::string_view::npos) break;
        out += crlf ? "\r\n" : "\n";
        content.remove_prefix(end + 1);
    }
    return out;
}

// The dialogue after the connection: 0 or the result of ORVASMTPSend.
int converse(int sock, const ORVASMTPMAIL &mail, const char *lang, const char *charset) {
    auto failed = [](int reply) {
        if (reply == -4) return ORVA_SMTP_TIMEOUT;
        ORVA_SYSLOG_ERR("SMTP failed:%s", g_lastReply);
        return ORVA_SMTP_REFUSED;
    };
    (void)SMTPIReadReply(220, sock);
    int reply;
    const bool login = mail.blAuth != 0 && mail.szAuthUser != nullptr && mail.szAuthUser[0] != '\0' &&
                       mail.szAuthPass != nullptr && mail.szAuthPass[0] != '\0';
    if (login) {
        if ((reply = SMTPICommand(0, sock, "EHLO NAS\r\n")) != 0) return failed(reply);
        if ((reply = SMTPICommand(334, sock, "AUTH LOGIN\r\n")) != 0) return failed(reply);
        const std::string user =
            SMTPIBase64Encode(mail.szAuthUser, static_cast<int>(std::strlen(mail.szAuthUser)));
        if ((reply = SMTPICommand(334, sock, "%s\r\n", user.c_str())) != 0) return failed(reply);
        const std::string pass =
            SMTPIBase64Encode(mail.szAuthPass, static_cast<int>(std::strlen(mail.szAuthPass)));
        if ((reply = SMTPICommand(235, sock, "%s\r\n", pass.c_str())) != 0) return failed(reply);
    } else if ((reply = SMTPICommand(0, sock, "HELO NAS\r\n")) != 0) {
        return failed(reply);
    }
    if ((reply = SMTPICommand(250, sock, "MAIL From: <%s>\r\n", mail.szFrom)) != 0) return failed(reply);
    if ((reply = SMTPICommand(250, sock, "RCPT To: <%s>\r\n", mail.szRcpt)) != 0) return failed(reply);
    if ((reply = SMTPICommand(354, sock, "DATA\r\n")) != 0) return failed(reply);

    // Header values hold no control character: each would be a way to add a header.
    const std::string local = text::escapeControls(localName(), false);
    const std::string fromName = text::escapeControls(mail.szFromName, false);
    const bool nameFirst = productNameFirst();
    std::string header = "From: \"" + (nameFirst ? fromName : local) + "-" + (nameFirst ? local : fromName) +
                         "\" <" + mail.szFrom + ">\n";
    header += std::string("To: ") + mail.szRcpt + "\n";
    header += isJapanese(charset)
                  ? "Content-Type: text/plain; charset=ISO-2022-JP\n"
                  : "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n";
    if (SMTPIWrite(sock, header.data(), static_cast<int>(header.size())) != static_cast<int>(header.size()))
        return ORVA_SMTP_CONNECT;

    // The caller's text is not changed: a second recipient gets the same mail from it.
    std::string content = withSafeHeaderLines(mail.szContent);
    if (std::strcmp(lang, "enu") != 0) {
        if (isJapanese(charset)) {
            std::vector<char> converted(content.size() + 1);
            const int n =
                codepage::convertEntry(codepage::Direction::FromUtf8, kShiftJisIndex, content.c_str(),
                                       converted.data(), static_cast<int>(converted.size()));
            if (n < 0 || static_cast<size_t>(n) >= converted.size()) {
                ORVA_SYSLOG_ERR("%s(%d):OLIBUnicodeStrUTF8ToCP error, errno=0x%x", "sdk/orvasmtp", __LINE__,
                                errorCode());
            } else {
                content.assign(converted.data(), static_cast<size_t>(n));
            }
        }
        if (!BlSMTPIIsAscii(content.c_str())) {
            char subject[kSubjectSize];
            SMTPIEncodeSubject(subject, sizeof subject, content.c_str(), charset);
            const int n = static_cast<int>(std::strlen(subject));
            if (SMTPIWrite(sock, subject, n) != n) return ORVA_SMTP_CONNECT;
            const size_t newline = content.find('\n');
            const std::string body =
                newline == std::string::npos ? std::string() : content.substr(newline + 1);
            if (SMTPIWriteBody(sock, body.c_str(), charset) != 0) return ORVA_SMTP_CONNECT;
            content.clear();
        }
    }
    if (!content.empty() && SMTPIWrite(sock, content.data(), static_cast<int>(content.size())) !=
                                static_cast<int>(content.size()))
        return ORVA_SMTP_CONNECT;
    if ((reply = SMTPICommand(250, sock, "\r\n.\r\n")) != 0) return failed(reply);
    (void)SMTPICommand(0, sock, "Quit\r\n");
    return ORVA_SMTP_SENT;
}

} // namespace

Result<int> send(const ORVASMTPMAIL *mail) {
    if (mail == nullptr || mail->szHost == nullptr || mail->szRcpt == nullptr || mail->szRcpt[0] == '\0' ||
        mail->szFrom == nullptr || mail->szContent == nullptr || mail->szFromName == nullptr)
        return Status(err::BadArgument);
    // These texts go into the commands and the header: a line end would add a command or a header.
    // The sender's display name only stands in the header, which gets it with any other control
    // character written out.
    if (unsafeText(mail->szHost) || unsafeText(mail->szRcpt) || unsafeText(mail->szFrom) ||
        text::hasLineEnd(mail->szFromName))
        return Status(err::BadArgument);
    const char *lang = mail->szLang != nullptr ? mail->szLang : "enu";
    char charset[kCharsetSize];
    (void)SMTPIGetCharset(lang, charset, sizeof charset);
    const int sock = SMTPIConnect(mail->szHost, kSmtpPort);
    if (sock < 0) return -sock;
    UniqueFd owner(sock);
    return converse(sock, *mail, lang, charset);
}

} // namespace orva::smtp

extern "C" ORVA_API int ORVASMTPSend(int /*reserved*/, PORVASMTPMAIL mail) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::Result<int> result = orva::smtp::send(mail);
        return result ? *result : orva::fail(result.status());
    }());
}
