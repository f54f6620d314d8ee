// The colon encoding that lets free text live in a colon-separated field: ':' is stored as ";,"
// and ';' as ";;".
#pragma once

#include <string>
#include <string_view>

namespace orva::colon {

std::string encode(std::string_view text);
// A ';' followed by any other byte, or by the end, ends the decoded text there.
std::string decode(std::string_view encoded);

} // namespace orva::colon
