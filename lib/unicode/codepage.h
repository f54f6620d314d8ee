// Code-page converters opened under the system's own names ("orva_win_english", ...).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unicode/ucnv.h>
#include <vector>

namespace orva::codepage {

// The file, in each data directory, that maps the system's converter names to ICU's.
inline constexpr const char *kTableFile = "orva_codepages.map";

// The directories searched for the table: those of ICU_DATA in order, then the data beside the
// loaded library, then the configured data directory.
std::vector<std::string> tableDirectories();

// The ICU converter that the first table naming it maps a system name to; lines that are not a
// well-formed "<orva name> <ICU name>" pair are skipped.
std::optional<std::string> mappedConverter(std::string_view name);

// Opens the converter of a system name: ICU's own of that name, else the one the table maps it to.
// nullptr when neither opens, which is logged with where the table was looked for; the caller closes
// what it gets.
UConverter *openConverter(const char *name);

// The value that the "codepage" settings hold for a row of the code-page table, or NULL for an index
// outside it.
const char *settingValue(int index);

// Whether the text names a row of the code-page table: its setting value ("850") or its converter
// ("orva_win_westeuro").
bool isTableName(std::string_view text);

} // namespace orva::codepage
