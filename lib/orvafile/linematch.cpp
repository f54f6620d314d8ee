/*
 * Decides whether one line fits a pattern at its start, at its end or anywhere, with or without
 * regard to case. The constructor upper-cases a case-less pattern once, and matches puts each line
 * through the same upperCaseCopy, so both sides are compared in the same form. A missing or
 * unconvertible pattern leaves pattern_ empty, and matches then answers false.
 */
#include "lib/orvafile/linematch.h"

#include <cerrno>
#include <orva/linefile.h>
#include <orva/unicode.h>

#include "base/status.h"

namespace orva {

std::optional<std::string> upperCaseCopy(std::string_view text) {
    std::string source(text);
    // Upper case can grow a text; start with room to spare and retry once at the exact size.
    std::string out(source.size() * 2 + 16, '\0');
    bool outOfMemory = false;
    {
        ErrorStateKeeper keep;
        for (int round = 0; round < 2; ++round) {
            int length = OLIBUnicodeUTF8StrUpper(source.c_str(), out.data(), static_cast<int>(out.size()));
            if (length < 0) break;
            if (static_cast<size_t>(length) < out.size()) {
                out.resize(static_cast<size_t>(length));
                return out;
            }
            out.assign(static_cast<size_t>(length) + 1, '\0');
        }
        outOfMemory = OLIBErrGet() == err::NoMemory;
    }
    if (outOfMemory) OLIBErrSet(err::NoMemory);
    return std::nullopt;
}

LineMatcher::LineMatcher(const char *pattern, int flags) : flags_(flags) {
    if (pattern == nullptr || flags < 0) return;
    if (flags & OLIB_LINE_CASELESS)
        pattern_ = upperCaseCopy(pattern);
    else
        pattern_ = std::string(pattern);
}

bool LineMatcher::matches(std::string_view line) const {
    if (!pattern_) return false;
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && (line.front() == ';' || line.front() == '#')) return false;

    std::optional<std::string> upper;
    if (flags_ & OLIB_LINE_CASELESS) {
        // From here line views upper, which is declared outside this block so that it outlives the
        // comparisons below.
        upper = upperCaseCopy(line);
        if (!upper) return false;
        line = *upper;
    }
    const std::string &pattern = *pattern_;
    // BEGIN is tested before END, so with both set only the start counts.
    if (flags_ & OLIB_LINE_BEGIN) return line.starts_with(pattern);
    if (flags_ & OLIB_LINE_END) return line.substr(0, line.find('\n')).ends_with(pattern);
    return line.find(pattern) != std::string_view::npos;
}

} // namespace orva
