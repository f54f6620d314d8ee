/*
 * Trims, escapes, checks and formats short pieces of text, and copies text into a caller's buffer.
 * The trimming functions return views into the text they were given, so that text must outlive the
 * result; the escaping and formatting functions build new strings. Escaping and unescaping for
 * double quotes share one test for the characters concerned, which keeps them inverse to each
 * other. A line format has to pass the pair check before it is applied, as the formatting step
 * does not check it again.
 */
#include "base/text.h"

#include <cstring>

namespace orva::text {

namespace {

bool keepsMeaningInDoubleQuotes(char c) {
    return c == '$' || c == '`' || c == '"' || c == '\\';
}

} // namespace

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    return trimTrailingBlanks(s);
}

std::string_view trimTrailingBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trimWhiteSpace(std::string_view s) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(kWhiteSpace);
    // Text of white space alone ends here, so the search from the end below is sure to find a
    // character.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

std::string_view trimSpace(std::string_view s) {
    return trimSpaceNotingQuotes(s).text;
}

Trimmed trimSpaceNotingQuotes(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size() && isBlank(s[begin]))
        ++begin;
    size_t end = s.size();
    // NUL bytes at the end go together with the blanks, in any mix, while a NUL at the front
    // stays.
    while (end > begin && (isBlank(s[end - 1]) || s[end - 1] == '\0'))
        --end;
    s = s.substr(begin, end - begin);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    // Blanks inside the quotes stay: " a " in quotes gives the three characters between them.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return {s.substr(1, s.size() - 2), true};
    return {s, false};
}

Status copyToBuffer(std::string_view text, char *buffer, long long size, Overflow overflow) {
    if (buffer == nullptr) return err::BadArgument;
    if (size <= 0) return err::BufferTooSmall;
    const auto room = static_cast<unsigned long long>(size);
    // The NUL needs a byte of its own, so equal sizes do not fit: four bytes of text for a buffer
    // of 4 are refused, or cut to three.
    if (text.size() >= room && overflow == Overflow::Refuse) return err::BufferTooSmall;
    const size_t n = text.size() < room ? text.size() : static_cast<size_t>(room - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return Status::Ok();
}

std::string escapeInDoubleQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (keepsMeaningInDoubleQuotes(c)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string unescapeInDoubleQuotes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Stepping onto the escaped character pushes it below without testing it again, so two
        // backslashes give one. A backslash at the very end has nothing to escape and is kept.
        if (s[i] == '\\' && i + 1 < s.size() && keepsMeaningInDoubleQuotes(s[i + 1])) ++i;
        out.push_back(s[i]);
    }
    return out;
}

bool hasLineEnd(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

namespace {

bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

} // namespace

std::string escapeControls(std::string_view s, bool keepTab) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // As a signed char, a UTF-8 byte above 0x7F would be negative and pass for a control
        // character.
        const auto c = static_cast<unsigned char>(ch);
        if (!isControl(c) || (keepTab && c == '\t')) {
            out.push_back(ch);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

bool hasControl(std::string_view s) {
    for (char c : s)
        if (isControl(static_cast<unsigned char>(c))) return true;
    return false;
}

bool isPairFormat(std::string_view format) {
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 >= format.size()) return false;
        // Taking the character after the percent sign here makes "%%s" a literal percent and an s,
        // not a conversion.
        char c = format[++i];
        if (c == '%') continue;
        if (c != 's') return false;
        ++conversions;
    }
    return conversions == 2;
}

bool isKeyEqualsValueFormat(std::string_view format) {
    // This check also guards the loop below: conv gets exactly two positions, and format[i + 1]
    // exists after every percent sign.
    if (!isPairFormat(format)) return false;
    // Positions of the two conversions (a "%%" is no conversion).
    size_t conv[2] = {0, 0};
    int n = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (format[i + 1] == 's') conv[n++] = i;
        ++i;
    }
    // Adding 2 steps over the "%s" itself. In "%s=%s\n" the conversions are at 0 and 3, the '=' at
    // 2 and the line feed at 5; other text may stand between them.
    size_t eq = format.find('=', conv[0] + 2);
    if (eq == std::string_view::npos || eq >= conv[1]) return false;
    return format.find('\n', conv[1] + 2) != std::string_view::npos;
}

std::string formatPair(std::string_view format, std::string_view first, std::string_view second) {
    std::string out;
    out.reserve(format.size() + first.size() + second.size());
    int n = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        char d = format[++i];
        // The first "%s" takes first and a later one second. Any other character after a percent
        // sign is copied alone, which turns "%%" into "%".
        if (d == 's')
            out.append(n++ == 0 ? first : second);
        else
            out.push_back(d);
    }
    return out;
}

} // namespace orva::text
