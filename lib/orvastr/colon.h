// The colon encoding that lets free text live in a colon-separated field: ':' is stored as ";,"
// and ';' as ";;".
#pragma once

#include <string>
#include <string_view>

namespace orva::colon {

std::string encode(std::string_view text);
// A ';' followed by any other byte, or by the end, ends the decoded text there.
std::string decode(std::string_view encoded);
// OLIBStrDecodeColon: src decoded into dst (size bytes, judged on the length of src); the decoded
// length, or -1 with the code stored.
int decodeColon(const char *src, char *dst, int size);

} // namespace orva::colon
