// Line files edited by fields ("/etc/fstab" lines found by device or mount point), by substrings,
// and by commenting a line out with ';' or bringing it back. Every change goes through a temporary
// copy beside the file, which replaces the file only when the pass changed something.
#include <orva/linefield.h>
#include <orva/linefile.h>
#include <orva/strlist.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

using io::LineReader;

// The line as C callers see it: up to its first NUL byte.
std::string_view asCString(std::string_view line) {
    return line.substr(0, line.find('\0'));
}

bool endsLine(std::string_view s) {
    return !s.empty() && s.back() == '\n';
}

// A value to be written as (part of) a line: a CR or LF would make a second line, so one '\n' is
// allowed only as its last byte.
bool isOneLine(std::string_view value) {
    if (endsLine(value)) value.remove_suffix(1);
    return value.find_first_of("\r\n") == std::string_view::npos;
}

class FieldMatcher {
  public:
    FieldMatcher(POLIBSZLIST fields, const char *delimiters) : delimiters_(delimiters) {
        for (int i = 0; fields != nullptr && i < fields->nItem; ++i) {
            const char *item = SzOLIBSzListGet(fields, i);
            wanted_.emplace_back(item != nullptr ? item : "");
        }
    }

    bool matchesEveryLine() const { return wanted_.empty(); }

    // Fields beyond the list's length are not looked at; the line's '\n' belongs to its last field
    // unless it is a delimiter.
    bool matches(std::string_view line) const {
        if (wanted_.empty()) return true;
        line = asCString(line);
        if (!line.empty() && (line.front() == ';' || line.front() == '#')) return false;
        size_t index = 0;
        size_t pos = 0;
        while (index < wanted_.size()) {
            pos = line.find_first_not_of(delimiters_, pos);
            if (pos == std::string_view::npos) return false;
            size_t end = line.find_first_of(delimiters_, pos);
            if (end == std::string_view::npos) end = line.size();
            const std::string &want = wanted_[index++];
            if (!want.empty() && line.substr(pos, end - pos) != want) return false;
            pos = end;
        }
        return true;
    }

  private:
    std::string_view delimiters_;
    std::vector<std::string> wanted_;
};

// Opens the file to read and its temporary copy. A missing file is never created here.
Status openPass(const HostPath &path, io::File &in, io::SafeRewrite &out) {
    if (io::isDirectory(path) || io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    return out.open(path);
}

// Ends a pass: the copy replaces the file when the pass changed it, and is dropped otherwise.
Status finishPass(io::SafeRewrite &out, bool changed) {
    if (!changed) {
        out.discard();
        return Status::Ok();
    }
    return out.commit();
}

Status replaceSubstrings(const HostPath &path, std::string_view old, std::string_view replacement,
                         int &count) {
    io::File in;
    io::SafeRewrite out;
    if (Status s = openPass(path, in, out); !s.ok()) return s;
    LineReader reader(in.get());
    std::string_view line;
    std::string edited;
    count = 0;
    while (reader.read(line)) {
        edited.clear();
        size_t from = 0;
        for (size_t at; (at = line.find(old, from)) != std::string_view::npos; from = at + old.size()) {
            edited.append(line.substr(from, at - from));
            edited.append(replacement);
            ++count;
        }
        edited.append(line.substr(from));
        if (Status s = out.write(edited); !s.ok()) return s;
    }
    if (reader.failed()) return err::ReadFailed;
    return finishPass(out, count > 0);
}

Status replaceLines(const HostPath &path, const FieldMatcher &matcher, std::string_view newLine, int &count) {
    io::File in;
    io::SafeRewrite out;
    if (Status s = openPass(path, in, out); !s.ok()) return s;
    std::string entry(newLine);
    if (!entry.empty() && !endsLine(entry)) entry.push_back('\n');
    LineReader reader(in.get());
    std::string_view line;
    count = 0;
    while (reader.read(line)) {
        const bool hit = matcher.matches(line);
        count += hit;
        if (Status s = out.write(hit ? std::string_view(entry) : line); !s.ok()) return s;
    }
    if (reader.failed()) return err::ReadFailed;
    return finishPass(out, count > 0);
}

// The text is written unchanged; only a last line that lacks its '\n' is ended first, so that the
// text does not join it.
Status appendText(const HostPath &path, std::string_view text) {
    if (io::isDirectory(path)) return err::OpenFailed;
    io::File file(io::openStream(path, "a+"));
    if (!file) return err::OpenFailed;
    if (!text.empty()) {
        io::Appender append;
        append.attach(file.get());
        append.write(text);
        if (Status s = append.finish(); !s.ok()) return s;
    }
    return file.close() ? Status::Ok() : Status(err::WriteFailed);
}

Status insertLine(const HostPath &path, const FieldMatcher &matcher, std::string_view text, bool after,
                  bool &inserted) {
    io::File in;
    io::SafeRewrite out;
    if (Status s = openPass(path, in, out); !s.ok()) return s;
    std::string entry(text);
    if (!endsLine(entry)) entry.push_back('\n');
    LineReader reader(in.get());
    std::string_view line;
    inserted = false;
    while (reader.read(line)) {
        const bool here = !inserted && matcher.matches(line);
        if (here && !after)
            if (Status s = out.write(entry); !s.ok()) return s;
        if (Status s = out.write(line); !s.ok()) return s;
        if (here && after) {
            // An unterminated last line is ended, or the new line would be glued to it.
            if (!endsLine(line))
                if (Status s = out.write("\n"); !s.ok()) return s;
            if (Status s = out.write(entry); !s.ok()) return s;
        }
        inserted = inserted || here;
    }
    if (reader.failed()) return err::ReadFailed;
    return finishPass(out, inserted);
}

Status collectLines(const HostPath &path, const FieldMatcher &matcher, POLIBSZLIST *lines) {
    io::File in;
    if (io::isDirectory(path) || io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    LineReader reader(in.get());
    std::string_view line;
    std::string item;
    int pushed = 0;
    // On failure the caller's list is given back as it was.
    const auto undo = [&](Status status) {
        ErrnoKeeper keepErrno;
        for (; pushed > 0; --pushed)
            (void)SzOLIBSzListPop(*lines);
        return status;
    };
    while (reader.read(line)) {
        if (!matcher.matches(line)) continue;
        item.assign(line);
        if (OLIBSzListPush(lines, item.c_str()) < 0) {
            const int code = OLIBErrGet();
            return undo(code != 0 ? code : err::NoMemory);
        }
        ++pushed;
    }
    if (reader.failed()) return undo(err::ReadFailed);
    return Status::Ok();
}

std::string_view skipBlanks(std::string_view s) {
    const size_t start = s.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

class CommentEdit {
  public:
    CommentEdit(std::string_view pattern, int flags)
        : pattern_((flags & OLIB_LINE_BEGIN) ? skipBlanks(pattern) : pattern), flags_(flags) {}

    bool patternIsEmpty() const { return pattern_.empty(); }
    bool commentOut() const { return flags_ & OLIB_LINE_COMMENT; }
    bool lastMatch() const { return flags_ & OLIB_LINE_LAST; }

    // Commenting out looks at lines not yet commented; bringing back only at lines commented
    // with ';' ('#' lines stay as they are).
    bool matches(std::string_view line) const {
        line = asCString(line);
        if (commentOut()) {
            if (!line.empty() && (line.front() == ';' || line.front() == '#')) return false;
            return contains(line);
        }
        if (line.empty() || line.front() != ';') return false;
        return (flags_ & OLIB_LINE_BEGIN) ? contains(line.substr(1))
                                          : line.find(pattern_) != std::string_view::npos;
    }

    std::string rewritten(std::string_view line) const {
        return commentOut() ? ";" + std::string(line) : std::string(line.substr(1));
    }

  private:
    bool contains(std::string_view text) const {
        if (flags_ & OLIB_LINE_BEGIN) return skipBlanks(text).starts_with(pattern_);
        return text.find(pattern_) != std::string_view::npos;
    }

    std::string_view pattern_;
    int flags_;
};

// 0x2000 when no line matches.
Status commentLine(const HostPath &path, const CommentEdit &edit) {
    io::File in;
    if (io::isDirectory(path) || io::openExisting(path, "r", in) != io::Opened::Yes) return err::ReadFailed;

    long target = 0;
    {
        LineReader reader(in.get());
        std::string_view line;
        for (long number = 1; reader.read(line); ++number) {
            if (!edit.matches(line)) continue;
            target = number;
            if (!edit.lastMatch()) break;
        }
        if (reader.failed()) return err::ReadFailed;
    }
    if (target == 0) return err::NotFound;
    if (std::fseek(in.get(), 0, SEEK_SET) != 0) return err::ReadFailed;

    io::SafeRewrite out;
    if (!out.open(path).ok()) return err::CreateFailed;
    LineReader reader(in.get());
    std::string_view line;
    bool edited = false;
    for (long number = 1; reader.read(line); ++number) {
        Status s;
        if (number == target) {
            edited = true;
            s = out.write(edit.rewritten(line));
        } else {
            s = out.write(line);
        }
        if (!s.ok()) return s;
    }
    if (reader.failed()) return err::ReadFailed;
    // The file shrank between the two passes: nothing was changed.
    if (!edited) return err::NotFound;
    return out.commit();
}

} // namespace

int replaceSubstringsChecked(const HostPath &path, const char *old, const char *replacement) {
    if (old == nullptr || *old == '\0' || replacement == nullptr) return fail(err::BadArgument);
    // The replacement may end a line only where old ended one: no caller's text makes a new line.
    const std::string_view oldText(old);
    if (!orva::isOneLine(replacement) || (orva::endsLine(replacement) && !orva::endsLine(oldText)))
        return fail(err::BadArgument);
    int count = 0;
    if (Status s = orva::replaceSubstrings(path, oldText, replacement, count); !s.ok()) return fail(s);
    return count;
}

int replaceLinesByFields(const HostPath &path, POLIBSZLIST fields, const char *newLine,
                         const char *delimiters) {
    // An empty field list would match, and so replace or drop, every line of the file.
    if (fields == nullptr || fields->nItem <= 0 || delimiters == nullptr) return fail(err::BadArgument);
    if (newLine != nullptr && !orva::isOneLine(newLine)) return fail(err::BadArgument);
    int count = 0;
    if (Status s = orva::replaceLines(path, orva::FieldMatcher(fields, delimiters),
                                      newLine != nullptr ? newLine : "", count);
        !s.ok())
        return fail(s);
    return count;
}

int insertLineByFields(const HostPath &path, POLIBSZLIST fields, const char *text, int flags,
                       const char *delimiters) {
    if (delimiters == nullptr) return fail(err::BadArgument);
    if (text == nullptr) return 1;
    if (!orva::isOneLine(text)) return fail(err::BadArgument);
    const orva::FieldMatcher matcher(fields, delimiters);
    if (matcher.matchesEveryLine() && flags != 0) {
        if (Status s = orva::appendText(path, text); !s.ok()) return fail(s);
        return 0;
    }
    bool inserted = false;
    if (Status s = orva::insertLine(path, matcher, text, (flags & OLIB_LINE_AFTER) != 0, inserted); !s.ok())
        return fail(s);
    return inserted ? 1 : 0;
}

namespace {

int linesByFields(const HostPath &path, POLIBSZLIST fields, POLIBSZLIST *lines, const char *delimiters) {
    if (lines == nullptr || *lines == nullptr || delimiters == nullptr) return fail(err::BadArgument);
    if (Status s = orva::collectLines(path, orva::FieldMatcher(fields, delimiters), lines); !s.ok())
        return fail(s);
    return (*lines)->nItem;
}

int commentChecked(const HostPath &path, const char *pattern, int flags) {
    if (pattern == nullptr) return fail(err::BadArgument);
    const orva::CommentEdit edit(pattern, flags);
    // A pattern of blanks alone would pick an arbitrary first line.
    if (edit.patternIsEmpty()) return fail(err::BadArgument);
    if (edit.lastMatch() && !edit.commentOut()) return fail(err::ReadFailed);
    Status s = orva::commentLine(path, edit);
    if (s.code() == err::NotFound) {
        OLIBErrSet(err::NotFound);
        return 0;
    }
    if (!s.ok()) return fail(s);
    return 1;
}

} // namespace
} // namespace orva

using orva::fail;
using orva::Status;
namespace err = orva::err;

extern "C" {

ORVA_API int OLIBFileReplaceSubStr(const char *path, const char *old, const char *replacement) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::replaceSubstringsChecked(*file.host(), old, replacement);
    }());
}

ORVA_API int OLIBFileReplaceLineByFields(const char *path, POLIBSZLIST fields, const char *newLine,
                                         const char *delimiters) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::replaceLinesByFields(*file.host(), fields, newLine, delimiters);
    }());
}

ORVA_API int OLIBFileInsertLineByFields(const char *path, POLIBSZLIST fields, const char *text, int flags,
                                        const char *delimiters) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::insertLineByFields(*file.host(), fields, text, flags, delimiters);
    }());
}

ORVA_API int OLIBFileGetLinesByFields(const char *path, POLIBSZLIST fields, POLIBSZLIST *lines,
                                      const char *delimiters) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::linesByFields(*file.host(), fields, lines, delimiters);
    }());
}

ORVA_API int ErrOLIBFileComment(const char *path, const char *pattern, int flags) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::commentChecked(*file.host(), pattern, flags);
    }());
}

} // extern "C"
