// Small text helpers shared by the configuration-file dialects.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"

namespace orva::text {

// Blank: tab, space, CR or LF.
constexpr bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Removes blanks at both ends, and nothing else.
std::string_view trimBlanks(std::string_view s);
// Removes blanks at the end.
std::string_view trimTrailingBlanks(std::string_view s);
// Removes blanks, vertical tabs and form feeds at both ends: all that isspace() takes for white
// space, as Samba does when it reads smb.conf.
std::string_view trimWhiteSpace(std::string_view s);

// Removes blanks at both ends, then one pair of enclosing double quotes (text inside is kept).
std::string_view trimSpace(std::string_view s);

// What trimSpace() keeps, and whether it removed a pair of enclosing double quotes.
struct Trimmed {
    std::string_view text;
    bool quoted = false;
};
Trimmed trimSpaceNotingQuotes(std::string_view s);

// Text to stand between double quotes for the shell: '$', '`', '"' and '\\' keep a meaning there, so
// each gets a backslash before it and the shell reads the text back as it is.
std::string escapeInDoubleQuotes(std::string_view s);
// Undoes escapeInDoubleQuotes(): a backslash before one of those four is dropped. A backslash before
// anything else stays, as the shell keeps it there.
std::string unescapeInDoubleQuotes(std::string_view s);

// True when the text holds a CR or LF: such text would become a second line of a line file.
bool hasLineEnd(std::string_view s);

// The text with its control characters written out, so that it stays one line whoever reads it:
// LF as the two characters "\n", CR as "\r", tab as "\t" unless keepTab, every other byte below
// 0x20 and DEL as "\x" and two upper-case hex digits ("\x1B"). Other bytes, backslashes and UTF-8
// sequences included, are kept as they are.
std::string escapeControls(std::string_view s, bool keepTab);
// True when the text holds a byte that escapeControls(s, false) writes out.
bool hasControl(std::string_view s);

// A caller's line format holds exactly two "%s" conversions and no other conversion but "%%".
bool isPairFormat(std::string_view format);
// A pair format whose conversions read "%s", then '=', then "%s", then '\n', in this order.
bool isKeyEqualsValueFormat(std::string_view format);
// Applies a format that isPairFormat() accepted.
std::string formatPair(std::string_view format, std::string_view first, std::string_view second);

// How a caller's buffer takes text longer than it holds.
enum class Overflow {
    Refuse, // the buffer stays as it was
    Cut,    // the first size - 1 bytes go in
};
// Copies text and a terminating NUL into a caller's buffer of size bytes. BAD_ARGUMENT for a NULL
// buffer; BUFFER_TOO_SMALL when size leaves no room for the NUL (0 or below), or when the text and
// its NUL need more than size bytes and the overflow is refused. The buffer is written only on
// success.
Status copyToBuffer(std::string_view text, char *buffer, long long size, Overflow overflow);

} // namespace orva::text
