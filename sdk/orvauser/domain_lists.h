// Readers of the domain's user and group lists and of wbinfo's answers, kept apart from the files
// and the tool so that they can be tested and fuzzed on any text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::user {

// The names of a "wbinfo -u" or "-g" list: every line without its line end ("\r\n" or "\n"),
// empty lines left out, and with skipMachines every name holding a '$' (machine accounts).
std::vector<std::string> domainListNames(std::string_view content, bool skipMachines);

// The SID in a "wbinfo -n" answer: the first blank-separated token of its first line.
std::optional<std::string> sidFromAnswer(std::string_view answer);

// The uid in a "wbinfo -S" answer: the decimal number its first line begins with, above 0 and
// within an int.
std::optional<int> uidFromAnswer(std::string_view answer);

} // namespace orva::user
