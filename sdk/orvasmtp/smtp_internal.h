// The steps of the SMTP client, kept under the names the mail code and its tests know, and the
// Shift_JIS to ISO-2022-JP conversion that the subject and the body share.
#pragma once

#include <orva/smtp.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/status.h"

namespace orva::smtp {

// Sends one mail (the body of ORVASMTPSend): ORVA_SMTP_SENT (0) or the failure's ORVA_SMTP_ code;
// BAD_ARGUMENT for a mail that cannot be sent as it stands.
Result<int> send(const ORVASMTPMAIL *mail);

// Connects a TCP socket to the server's port: the socket, or minus the result of ORVASMTPSend
// (-1 not resolvable, -2 no socket, -3 refused), each with its event and system-log line.
int SMTPIConnect(const char *server, int port);
// Reads one reply: 0 when it carries the expected code (0: any positive answer to HELO or EHLO),
// -4 when none came in time or the stream ended, else the code read (-1 for a line without one).
int SMTPIReadReply(int expected, int sock);
// Writes one command (at most 1023 bytes) and reads its reply as SMTPIReadReply does; "Quit\r\n"
// is not answered (0). -1 when the write fails.
int SMTPICommand(int expected, int sock, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Writes text[0, length) with every lone '\n' sent as CR LF, and a '.' that begins a line doubled
// (the text given starts a line): length, or -1 when the write fails.
int SMTPIWrite(int sock, const char *text, int length);
// The base64 of text up to length or its first NUL (at most 1533 bytes), in a process-wide buffer.
const char *SMTPIBase64Encode(const char *text, int length);
// The mail charset of a language: the "charset" of its strings file, "iso-8859-1" without one,
// "ISO-2022-JP" for "jpn". 0.
int SMTPIGetCharset(const char *language, char *buffer, int size);
// The "Subject: " line of text as RFC 2047 encoded words (Q for a byte charset, B over ISO-2022-JP
// chunks of at most 40 bytes), cut at a whole character to fit size; "" when text does not begin
// with "Subject: ".
void SMTPIEncodeSubject(char *out, int size, const char *text, const char *charset);
// Writes the body: unchanged, or line by line in ISO-2022-JP. 0, or -1 when a write falls short.
int SMTPIWriteBody(int sock, const char *text, const char *charset);
// 1 when every byte of text is below 0x80.
int BlSMTPIIsAscii(const char *text);
// A Shift_JIS double-byte code to its JIS X 0208 row and cell, in place; pairs outside Shift_JIS's
// ranges stay as they are.
void SMTPISjisToJis(unsigned char *lead, unsigned char *trail);

// Shift_JIS to ISO-2022-JP, one character at a time, so that a caller can stop at a character
// boundary and still close the text in the ASCII state.
class JisEncoder {
  public:
    // Appends the character at text[at] (one or two bytes) and returns the bytes it took.
    size_t put(std::string_view text, size_t at, std::string &out);
    // Goes back to the ASCII state (ESC ( B) when the text left it.
    void close(std::string &out);
    // The most bytes one put() and a close() can add.
    static constexpr size_t kMaxCharacter = 3 + 2 + 3;

  private:
    enum class State { Ascii, Jis0208, Roman };
    void enter(State state, std::string &out);
    State state_ = State::Ascii;
};

// A whole text (no line ends in it) in ISO-2022-JP, ending in the ASCII state.
std::string toIso2022Jp(std::string_view sjis);

// Test hook: the limit for one reply (30 s).
void setReplyTimeout(std::chrono::milliseconds limit);

} // namespace orva::smtp

namespace orva::smtp {

// Sends one mail (the body of ORVASMTPSend): ORVA_SMTP_SENT (0) or the failure's ORVA_SMTP_ code;
// BAD_ARGUMENT for a mail that cannot be sent as it stands.
Result<int> send(const ORVASMTPMAIL *mail);
// A language that can name a folder of texts: one to eight letters or digits, nothing that could
// lead out of the folder.
bool isLanguageName(std::string_view language);
} // namespace orva::smtp
