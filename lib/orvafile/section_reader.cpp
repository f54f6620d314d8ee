/*
 * Sorts single lines into section line, pair or neither, by the rules of one of two dialects. The
 * number of the current section and the count of sections seen are kept between calls, so the
 * lines must come in file order and one sorter serves one walk.
 */
#include "lib/orvafile/section_reader.h"

namespace orva::sections {
namespace {

// What the server takes for white space around a line, a name, a key and a value.
constexpr std::string_view kServerSpace = " \t\r\n\v\f";

std::string_view trimmedServerSpace(std::string_view text) {
    const size_t first = text.find_first_not_of(kServerSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kServerSpace) - first + 1);
}

} // namespace

Line LineSorter::sort(std::string_view raw) {
    return dialect_ == Dialect::Library ? sortLibrary(raw) : sortServer(raw);
}

Line LineSorter::sortLibrary(std::string_view raw) {
    Line line;
    line.raw = raw;
    const std::string_view text = keyfile::lineText(raw);
    if (auto name = keyfile::sectionName(text)) {
        line.kind = Line::Kind::Section;
        line.name = *name;
        // The count before the increment is the number, so the first section gets 0 and a repeated
        // name gets a new number.
        current_ = sections_++;
        line.section = current_;
        return line;
    }
    // Reached only when sectionName found no name: after "[a] x" a line "k=v" is still a pair, but
    // in no section.
    if (!raw.empty() && raw.front() == '[') {
        current_.reset();
        return line;
    }
    line.section = current_;
    if (auto pair = keyfile::splitPair(text)) {
        line.kind = Line::Kind::Pair;
        line.key = pair->key;
        line.value = pair->value;
    }
    return line;
}

Line LineSorter::sortServer(std::string_view raw) {
    Line line;
    line.raw = raw;
    const std::string_view text = trimmedServerSpace(raw);
    const size_t close = text.find(']');
    if (text.starts_with('[') && close != std::string_view::npos) {
        line.kind = Line::Kind::Section;
        // "[ a ] x" has its ']' at 4, so the three characters " a " are trimmed to "a".
        line.name = trimmedServerSpace(text.substr(1, close - 1));
        current_ = sections_++;
        line.section = current_;
        return line;
    }
    line.section = current_;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) return line;
    const std::string_view key = trimmedServerSpace(text.substr(0, equals));
    // "=x" stays Other but keeps its section.
    if (key.empty()) return line;
    line.kind = Line::Kind::Pair;
    line.key = key;
    line.value = trimmedServerSpace(text.substr(equals + 1));
    return line;
}

} // namespace orva::sections
