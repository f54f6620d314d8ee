// The one reader of section files such as smb.conf: it walks the lines once and tells of each one
// whether it opens a section, is a key=value pair, or neither, and which section it stands in. The
// section functions, the share readers and share delete all read through it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "lib/orvafile/keyfile.h"

namespace orva::sections {

// How lines are told apart.
enum class Dialect {
    // The library's own: a line's text ends at its '\n' or at a NUL byte. "[name]" from the first
    // byte, nothing but white space after the ']', opens a section named as written between the
    // brackets (keyfile::sectionName). Any other line that begins with '[' ends the section it is
    // in: the lines up to the next section line stand in none. A pair is split at the first '='
    // with both sides trimmed and one pair of double quotes taken off (keyfile::splitPair).
    Library,
    // The file server's looser reading of smb.conf, for share delete, which must drop every section
    // the server takes for the share: white space (also '\v' and '\f') may stand around the line,
    // the name ends at the first ']' and is trimmed, and whatever follows that ']' is ignored; a
    // line that begins with '[' without a ']' stands in the section before it. A pair is split at
    // the first '=', both sides trimmed of white space, quotes kept. A NUL byte is a byte.
    Server,
};

struct Line {
    enum class Kind { Section, Pair, Other };
    Kind kind = Kind::Other;
    // The line as it stands in the file, its '\n' included when it has one.
    std::string_view raw;
    // Kind::Section: the name.
    std::string_view name;
    // Kind::Pair: the key (never empty) and the value.
    std::string_view key;
    std::string_view value;
    // The section the line stands in, a section line in the one it opens: its number in file order
    // from 0. None before the first section line and after a line that ends a section.
    std::optional<size_t> section;
};

// The state of one walk: lines handed in one after the other, in file order.
class LineSorter {
  public:
    explicit LineSorter(Dialect dialect) : dialect_(dialect) {}
    Line sort(std::string_view raw);

  private:
    Line sortLibrary(std::string_view raw);
    Line sortServer(std::string_view raw);

    Dialect dialect_;
    size_t sections_ = 0;
    std::optional<size_t> current_;
};

// Reads lines from any source with read(std::string_view &) and failed(), as io::LineReader and
// keyfile::TextLines give them, and sorts each. A view stays valid until the next call.
template <class Lines> class Reader {
  public:
    Reader(Lines &lines, Dialect dialect) : lines_(lines), sorter_(dialect) {}
    // The next line; false at the end or after a read failure, which failed() then tells apart.
    bool next(Line &line) {
        std::string_view raw;
        if (!lines_.read(raw)) return false;
        line = sorter_.sort(raw);
        return true;
    }
    bool failed() const { return lines_.failed(); }

  private:
    Lines &lines_;
    LineSorter sorter_;
};

} // namespace orva::sections
