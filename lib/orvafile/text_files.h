// The editors of the section, key=value and line files, on a file's text held in memory: a change
// that spans files (change.h) edits its drafts with them and stages each file once. Each gives the
// text the file function of the same name would leave in the file, byte for byte.
#pragma once

#include <orva/strhash.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace orva::textfile {

// ErrOLIBFileAddSection: the section appended (added true), or the text left as it is when a section
// of that name is there. BAD_ARGUMENT for what the file function refuses.
Status addSection(std::string &text, const char *section, POLIBSZHASH hash, const char *format, bool &added);
// ErrOLIBFileSetSection: the first section of that name (and any later one) replaced by the pairs
// under newName (NULL: its own name); found false when there is none, the text then unchanged.
Status setSection(std::string &text, const char *section, const char *newName, POLIBSZHASH hash,
                  const char *format, bool &found);
// OLIBFileGetSection: the pairs of the first section of that name put into *hash; the number of
// pairs the hash then holds, or -1 with the code stored.
int getSection(std::string_view text, const char *section, POLIBSZHASH *hash);
// OLIBFileEnumSection: the section names in text order.
std::vector<std::string> sectionNames(std::string_view text);

// OLIBFileSetKeyValue: the key's line replaced (later ones dropped) or appended.
Status setKeyValue(std::string &text, const char *key, const char *value, const char *format);
// OLIBFileGetKeyValue (first line of the key decides): the value, none when no line gives one.
std::optional<std::string> keyValue(std::string_view text, const char *key);

// The line OLIBFileGetLine and OLIBFileSetLine decide on: its number from 1 (0 when no line
// matches) and, when found is given, its text without the line end.
Status findLine(std::string_view text, const char *pattern, int flags, long &number, std::string *found);
// OLIBFileSetLine at a line found by findLine: replaced by line, or deleted when line is NULL.
Status editLine(std::string &text, long number, const char *line);
// OLIBFileAddLine with no pattern, after the last line: a last line without its line end gets one.
void appendLine(std::string &text, std::string_view line);

} // namespace orva::textfile
