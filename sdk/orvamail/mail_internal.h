// Inside the notification mail: the composition steps and the helpers of the senders, under the
// names the tests and the network backup know.
#pragma once

#include <orva/mail.h>
#include <orva/strhash.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace orva::mail {

using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Strips trailing blanks, tabs, CRs and LFs in place: 0, or -1 (logged) for NULL.
int ORVAMailITrimTail(char *text);
// Writes "orvamail: ORVAMAN_SYSLOG: <text>" to the system log, every '%' as '#'.
void ORVAMailISyslog(const char *text);

// The text of the tag's section of a template file: the lines after the first line of three or
// more characters that begins with '[' and holds "[tag]", up to the next such line, each with its
// trailing blanks removed and ended by '\n'. NOT_FOUND without the section, READ on a read error.
Status copySection(FILE *in, std::string_view tag, std::string &out);
// The section from the language's template (its model variant first): OPEN, NOT_FOUND,
// BUFFER_TOO_SMALL (a tag of 126 characters or more) or a read code.
Status ORVAMailIGetTemplate(const char *tag, bool english, std::string &text);
// Replaces every occurrence of each key by its value, key after key. In the header lines of the
// text (those before its first empty line: the "Subject:" line and any other) a value goes in with
// its control characters written out (text::escapeControls: "\r\n" as the four characters
// "\r\n"), so that no value can add a header line; after them it keeps its line breaks (CR LF as
// LF), other control characters but tab written out.
void replacePlaceholders(std::string &text, const Placeholders &placeholders);
// Where the header lines of a composed text end: the index of its first empty line, or its size
// when it has none.
size_t headerEnd(std::string_view text);
// A value as the body of a mail takes it: its lines (CR LF or LF ended) kept, every control
// character in them but tab written out.
std::string asBodyText(std::string_view value);
// Splits a composed text into the subject buffer (the rest of a first "Subject:" line, its newline
// included) and the body buffer (every line while the total stays below its size; NULL skips it).
// Both are cleared first. BUFFER_TOO_SMALL when a line does not fit.
Status ORVAMailIReadSubjectBody(std::string_view text, char *subject, int subjectSize, char *body,
                                int bodySize);

// The tags of the language's mail templates (the names of its "[tag]" lines), in file order. OPEN,
// READ (the tags read before the error are kept) or the code that finding the language left.
Status enumTags(std::vector<std::string> &tags);

// The body of SendEventMail: composes the mail of the tag with the hash's replacements and hands it
// over; a failure's code (ORVA_C_EDGE and zeroOrFail turn it into -1 and the library code).
Status sendEventMail(const char *tag, POLIBSZHASH hash);

// The mail settings SendEventMail needs.
struct Settings {
    std::string language, mail1, mail2, smtp, auth, user, pass;
};
// Reads them: NOT_FOUND when the language, first recipient or server is empty, a read code.
Status ORVAMailIGetSettings(Settings &settings);

// The room ORVAMailGet reads each setting into, its NUL included: a longer one cannot be read back.
inline constexpr int kSettingSize = 128;
// Whether ORVAMailSet stores a text (a line end would make it a second line of the settings file).
bool isStorableSetting(std::string_view value);

// Test hook: lock_orvainfo is tried for this many seconds (0: once) instead of the usual 5 s for
// the settings and 15 s for SendEventMail; -1 puts the usual waits back.
void setLockSeconds(int seconds);

// The notification mail settings as ORVAMailGet packs them and ORVAMailSet stores them, with the
// same arguments and codes.
Status mailGet(int version, void *buffer, int size, int *needed);
Status mailSet(int version, const ORVAMAIL *mail);

} // namespace orva::mail
