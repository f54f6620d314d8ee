/*
 * Splits lines of key=value and section files into their parts and formats pairs back into lines.
 * A line is first reduced by lineText(), then tested as a comment or section, or cut into a pair;
 * valueText() makes the final value. For writing, lineFormat() and isWritablePair() vet the input,
 * pairLine() formats it and LineSink keeps the pieces on separate lines. The views returned point
 * into the text they were cut from, which must outlive them.
 */
#include "lib/orvafile/keyfile.h"

#include "base/text.h"

namespace orva::keyfile {

std::string_view lineText(std::string_view line) {
    // The '\n' goes first, then the NUL cut: "a=b\0c\n" becomes "a=b". A '\r' stays in the text.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (size_t nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
    return line;
}

bool isCommentLine(std::string_view text) {
    return !text.empty() && (text[0] == '#' || text[0] == ';');
}

std::optional<std::string_view> sectionName(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    if (text.empty() || text[0] != '[') return std::nullopt;
    size_t last = text.find_last_not_of(kSpace);
    // A lone "[" fails on last < 1. "[]" passes with an empty name, and "[a]b]" gives "a]b".
    if (last == std::string_view::npos || last < 1 || text[last] != ']') return std::nullopt;
    return text.substr(1, last - 1);
}

std::optional<Cut> cutAtEquals(std::string_view text) {
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return Cut{text.substr(0, eq), text.substr(eq + 1)};
}

// "a = b=c" gives key "a" and value "b=c"; "a=" gives an empty value, and "=b" gives none.
std::optional<Pair> splitPair(std::string_view text) {
    const auto cut = cutAtEquals(text);
    if (!cut) return std::nullopt;
    std::string_view key = text::trimSpace(cut->before);
    if (key.empty()) return std::nullopt;
    const text::Trimmed value = text::trimSpaceNotingQuotes(cut->after);
    return Pair{key, value.text, value.quoted};
}

bool quotesValue(std::string_view format) {
    // The second "%s" of a format that isPairFormat() accepted ("%%" is no conversion).
    int seen = 0;
    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        // In "%s=\"%s\"\n" the second conversion starts at index 4 with quotes at 3 and 6, so the
        // answer is true.
        if (format[i + 1] == 's' && ++seen == 2)
            return i > 0 && format[i - 1] == '"' && i + 2 < format.size() && format[i + 2] == '"';
        // Steps over the character after '%', so the 's' of "%%s" is not taken for a conversion.
        ++i;
    }
    return false;
}

std::string pairLine(std::string_view format, std::string_view key, std::string_view value) {
    if (!quotesValue(format)) return text::formatPair(format, key, value);
    return text::formatPair(format, key, text::escapeInDoubleQuotes(value));
}

std::string valueText(std::string_view trimmed, bool quoted) {
    return quoted ? text::unescapeInDoubleQuotes(trimmed) : std::string(trimmed);
}

std::optional<std::string_view> lineFormat(const char *format, bool keyEqualsValue) {
    if (format == nullptr) return kDefaultFormat;
    std::string_view f(format);
    if (keyEqualsValue ? !text::isKeyEqualsValueFormat(f) : !text::isPairFormat(f)) return std::nullopt;
    return f;
}

// The value may hold '=', since splitPair() cuts at the first one only.
bool isWritablePair(std::string_view key, std::string_view value) {
    return !key.empty() && key.find('=') == std::string_view::npos && !text::hasLineEnd(key) &&
           !text::hasLineEnd(value);
}

Status checkPairs(POLIBSZHASH hash) {
    bool ok = true;
    forEachPair(hash, [&](std::string_view key, std::string_view value) {
        if (!isWritablePair(key, value)) ok = false;
    });
    return ok ? Status::Ok() : Status(err::BadArgument);
}

std::string pairLines(POLIBSZHASH hash, std::string_view format) {
    std::string out;
    forEachPair(hash, [&](std::string_view key, std::string_view value) {
        out += text::formatPair(format, key, value);
    });
    return out;
}

Status LineSink::put(std::string_view piece) {
    if (file_ != nullptr) return file_->write(piece);
    text_->append(piece);
    return Status::Ok();
}

Status LineSink::write(std::string_view piece) {
    // back() is undefined on an empty view, so an empty piece returns early and leaves lineOpen_
    // unchanged.
    if (piece.empty()) return Status::Ok();
    if (lineOpen_) {
        if (Status s = put("\n"); !s.ok()) return s;
    }
    if (Status s = put(piece); !s.ok()) return s;
    // "a=1" followed by "b=2\n" comes out as "a=1\nb=2\n"; a last piece without '\n' stays without
    // it.
    lineOpen_ = piece.back() != '\n';
    return Status::Ok();
}

bool TextLines::read(std::string_view &line) {
    if (rest_.empty()) return false;
    const size_t end = rest_.find('\n');
    // "a\nb" is handed out as "a\n", then "b", then false.
    line = rest_.substr(0, end == std::string_view::npos ? rest_.size() : end + 1);
    rest_.remove_prefix(line.size());
    return true;
}

} // namespace orva::keyfile
