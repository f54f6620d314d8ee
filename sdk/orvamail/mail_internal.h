// Inside the notification mail: the composition steps and the helpers of the senders, under the
// names the tests and the network backup know.
#pragma once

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
// Replaces every occurrence of each key by its value, left to right, never inside a value put in.
// A value holding a line end is not put in (it could add header lines to the mail).
void replacePlaceholders(std::string &text, const Placeholders &placeholders);
// Splits a composed text into the subject buffer (the rest of a first "Subject:" line, its newline
// included) and the body buffer (every line while the total stays below its size; NULL skips it).
// Both are cleared first. BUFFER_TOO_SMALL when a line does not fit.
Status ORVAMailIReadSubjectBody(std::string_view text, char *subject, int subjectSize, char *body,
                                int bodySize);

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

} // namespace orva::mail
