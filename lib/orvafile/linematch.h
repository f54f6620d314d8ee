// Which lines of a line file a pattern selects: shared by the line-file editors and the
// sub-directory listing, which match names by the same rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orva {

class LineMatcher {
  public:
    // flags: OLIB_LINE_BEGIN, OLIB_LINE_END and OLIB_LINE_CASELESS of <orva/linefile.h>. A NULL
    // pattern or negative flags select no line.
    LineMatcher(const char *pattern, int flags);

    // line: one line as read, its '\n' included when it has one. Like the C strings callers see,
    // the line ends at its first NUL byte.
    bool matches(std::string_view line) const;

  private:
    std::optional<std::string> pattern_; // upper-cased for a case-less match; empty: nothing matches
    int flags_;
};

// The Unicode upper-case form of a text without NUL bytes; nothing when the conversion fails.
// Running out of memory stores 0x0200; any other failure leaves the library error code as it was,
// since a text that cannot be converted merely does not match.
std::optional<std::string> upperCaseCopy(std::string_view text);

} // namespace orva
