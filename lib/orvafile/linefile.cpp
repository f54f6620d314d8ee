// Line files: find a line by a pattern and read, replace, delete or insert it; append, list, find
// and reverse lines; empty a file. Every change that is not an append rewrites the file through a
// temporary copy, so a failure at any step leaves the file as it was.
#include <orva/linefile.h>
#include <orva/strlist.h>

#include "platform/syslog.h"
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/line_edit.h"
#include "lib/orvafile/linematch.h"
#include "lib/orvafile/text_files.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

using io::LineReader;

// Takes off one '\n' and nothing else: "ab\r\n" becomes "ab\r", so a line ending in CR LF does not
// equal the plain text "ab" in findLine.
std::string_view withoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return line;
}

// Finds the deciding line: the first matching line, or the last with OLIB_LINE_LAST. number is
// 0 when no line matches; text, when given, receives the line as a C caller sees it, without '\n'.
template <class Lines>
Status findDecidingLine(Lines &lines, const LineMatcher &matcher, int flags, long &number,
                        std::string *text) {
    std::string_view line;
    long current = 0;
    // Reset before reading, so that a value the caller had stored (addLine passes in 1) is not
    // mistaken for a match.
    number = 0;
    while (lines.read(line)) {
        ++current;
        if (!matcher.matches(line)) continue;
        number = current;
        // The cut at the first NUL comes before the '\n' is taken off: "ab\0cd\n" gives "ab". With
        // OLIB_LINE_LAST each later match overwrites the text, which keeps it in step with number.
        if (text != nullptr) text->assign(withoutLineEnd(line.substr(0, line.find('\0'))));
        // The first match ends the search, so a read error further on does not matter. With
        // OLIB_LINE_LAST the whole input must be read, and an error fails the search even after a
        // match, since a later line might have been the deciding one.
        if (!(flags & OLIB_LINE_LAST)) return Status::Ok();
    }
    return lines.failed() ? Status(err::ReadFailed) : Status::Ok();
}

// Leaves the stream wherever reading stopped. A caller that goes on to copy from the same stream
// has to seek back to the start first, as rewriteWithEdit and stageSetLine do.
Status findDecidingLine(FILE *in, const LineMatcher &matcher, int flags, long &number, std::string *text) {
    LineReader reader(in);
    return findDecidingLine(reader, matcher, flags, number, text);
}

// Replace and Delete need the numbered line to exist; InsertBefore also accepts a number past the
// end.
enum class Edit { Replace, Delete, InsertBefore };

// A text in memory as the edit's output.
struct TextOut {
    // A reference, so the string must outlive this object. write has the call shape copyWithEdit
    // uses on io::SafeRewrite, which lets one copy loop serve both files and text in memory.
    std::string &text;
    Status write(std::string_view piece) {
        text.append(piece);
        return Status::Ok();
    }
};

// Copies the lines with one edit at line `number`. Inserting before the line one past the last
// appends, ending an unterminated last line first so that the two lines do not join.
template <class Lines, class Out>
Status copyWithEdit(Lines &lines, Out &out, long number, Edit edit, std::string_view newLine) {
    // The '\n' is added here, so newLine must come without one. A replaced last line ends up
    // terminated even if the old one was not.
    const std::string entry = std::string(newLine) + "\n";
    std::string_view line;
    long current = 0;
    bool edited = false;
    // Starts as true so that inserting into an empty file writes just the new line, with no blank
    // line ahead of it.
    bool lastEnded = true;
    while (lines.read(line)) {
        // Counts from 1, as findDecidingLine does. With lines a, b and number 2, inserting X
        // writes a, X, b; replacing writes a, X; deleting writes a.
        if (++current == number) {
            edited = true;
            if (edit != Edit::Delete)
                if (Status s = out.write(entry); !s.ok()) return s;
            // Replace and Delete skip the original line here, while an insertion falls through and
            // copies it after the new one.
            if (edit != Edit::InsertBefore) continue;
        }
        if (Status s = out.write(line); !s.ok()) return s;
        // back() needs a non-empty line, so a Lines type must not hand out an empty view; a blank
        // line arrives as "\n".
        lastEnded = line.back() == '\n';
    }
    if (lines.failed()) return err::ReadFailed;
    if (!edited) {
        // The line to replace or delete is gone (the file shrank since it was found): change nothing.
        if (edit != Edit::InsertBefore) return err::NotFound;
        // Reached when the number lies past the last line. For "a\nb" and number 3, the copy holds
        // "a\nb", then gets "\n" and "X\n", giving the three lines a, b, X.
        if (!lastEnded)
            if (Status s = out.write("\n"); !s.ok()) return s;
        if (Status s = out.write(entry); !s.ok()) return s;
    }
    return Status::Ok();
}

// Copies the file into a temporary copy with the edit and moves the copy over the file.
Status rewriteWithEdit(FILE *in, const HostPath &path, long number, Edit edit, std::string_view newLine) {
    // The search for the line has already moved this stream; without the seek, the lines read by
    // then would be missing from the copy.
    if (std::fseek(in, 0, SEEK_SET) != 0) return err::ReadFailed;
    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return s;
    LineReader reader(in);
    if (Status s = copyWithEdit(reader, out, number, edit, newLine); !s.ok()) return s;
    return out.commit();
}

// A missing file becomes a file of the one line (or an empty file). A failed creation keeps the
// code the callers have always seen for it (0x0D00).
Status writeWithLine(const HostPath &path, const char *line, io::SafeRewrite &out) {
    if (!out.open(path).ok()) return err::BadArgument;
    if (line != nullptr)
        if (Status s = out.write(std::string(line) + "\n"); !s.ok()) return s;
    // Finished but not committed: the caller decides when the new file appears under its name.
    return out.finish();
}

Status createWithLine(const HostPath &path, const char *line) {
    io::SafeRewrite out;
    if (Status s = writeWithLine(path, line, out); !s.ok()) return s;
    return out.commit();
}

// Writes to the file itself and not to a copy, so the stream must be open for writing, and the
// entry must carry its own '\n'.
Status appendInPlace(io::File &file, std::string_view entry) {
    {
        // The inner block ends the Appender's life before the stream it is attached to is closed.
        io::Appender append;
        append.attach(file.get());
        append.write(entry);
        if (Status s = append.finish(); !s.ok()) return s;
    }
    return file.close() ? Status::Ok() : Status(err::WriteFailed);
}

// A search without a match is a success with matched false; found has meaning only when matched is
// true. That lets the caller tell "no such line" from a failed read.
Status getLine(const HostPath &path, const char *pattern, int flags, std::string &found, bool &matched) {
    io::File in(io::openStream(path, "r"));
    if (!in) return err::OpenFailed;
    long number = 0;
    if (Status s = findDecidingLine(in.get(), LineMatcher(pattern, flags), flags, number, &found); !s.ok())
        return s;
    matched = number != 0;
    return Status::Ok();
}

} // namespace

// Makes two passes over one stream: the first finds the line number, the second copies with the
// edit. The temporary copy is opened only between them, once a match is known, which is why a
// search without a match writes nothing.
Status stageSetLine(const HostPath &path, const char *pattern, const char *line, int flags,
                    io::SafeRewrite &out) {
    // Tested before opening, because on POSIX systems a directory can be opened for reading and
    // would fail only at the first read.
    if (io::isDirectory(path)) return err::BadArgument;
    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Missing:
        // Deleting from a file that does not exist deletes nothing.
        if (line == nullptr) return err::NotFound;
        // The pattern and flags play no part here: with no file there is nothing to match, and the
        // line becomes its whole content.
        return writeWithLine(path, line, out);
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes:
        break;
    }
    long number = 0;
    if (Status s = findDecidingLine(in.get(), LineMatcher(pattern, flags), flags, number, nullptr); !s.ok())
        return s;
    if (number == 0) return err::NotFound;
    if (std::fseek(in.get(), 0, SEEK_SET) != 0) return err::ReadFailed;
    if (Status s = out.open(path); !s.ok()) return s;
    LineReader reader(in.get());
    // NULL and "" differ: NULL removes the line, while "" replaces it with a blank one. NotFound
    // can still come from this step if the file lost lines after the search.
    if (Status s = copyWithEdit(reader, out, number, line != nullptr ? Edit::Replace : Edit::Delete,
                                line != nullptr ? line : "");
        !s.ok())
        return s;
    return out.finish();
}

namespace {

Status setLine(const HostPath &path, const char *pattern, const char *line, int flags) {
    io::SafeRewrite out;
    if (Status s = stageSetLine(path, pattern, line, flags, out); !s.ok()) return s;
    return out.commit();
}

// The line must not be NULL, which addLineChecked ensures; the strings built from it depend on
// that. A missing file is created with the line whether or not a pattern was given.
Status addLine(const HostPath &path, const char *pattern, const char *line, int flags) {
    if (io::isDirectory(path)) return err::BadArgument;
    io::File file;
    switch (io::openExisting(path, "r+", file)) {
    case io::Opened::Missing:
        return createWithLine(path, line);
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes:
        break;
    }
    // With no pattern, "after" means the end of the file, the one case for an existing file that
    // needs no rewriting.
    if (pattern == nullptr && (flags & OLIB_LINE_AFTER)) return appendInPlace(file, std::string(line) + "\n");

    // With no pattern and no OLIB_LINE_AFTER this stays 1, and the line goes to the top of the
    // file.
    long number = 1;
    if (pattern != nullptr) {
        if (Status s = findDecidingLine(file.get(), LineMatcher(pattern, flags), flags, number, nullptr);
            !s.ok())
            return s;
        if (number == 0) return err::NotFound;
        if (flags & OLIB_LINE_AFTER) ++number;
    }
    return rewriteWithEdit(file.get(), path, number, Edit::InsertBefore, line);
}

Status appendLine(const HostPath &path, std::string_view text) {
    // Mode "a+" creates a missing file, and unlike "a" it also allows reading what is already
    // there.
    io::File file(io::openStream(path, "a+"));
    if (!file) return err::OpenFailed;
    std::string entry(text);
    entry.push_back('\n');
    return appendInPlace(file, entry);
}

Status getLines(const HostPath &path, POLIBSZLIST *list) {
    io::File in(io::openStream(path, "r"));
    if (!in) return err::OpenFailed;
    LineReader reader(in.get());
    std::string_view line;
    std::string item;
    while (reader.read(line)) {
        // The view is copied to get a NUL-terminated string for the list. Each item keeps its
        // '\n', and a line containing a NUL is cut there. Lines pushed before a failure stay in
        // the list, unlike in collectLines.
        item.assign(line);
        if (OLIBSzListPush(list, item.c_str()) < 0) return storedFailure();
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

// Compares whole lines exactly, with no pattern or flags, and stops at the first equal one. An
// empty text finds the first blank line; a text that ends in '\n' matches nothing, as the line is
// compared without its own.
Status findLine(const HostPath &path, std::string_view text, long &number) {
    io::File in(io::openStream(path, "r"));
    if (!in) return err::OpenFailed;
    LineReader reader(in.get());
    std::string_view line;
    number = 0;
    for (long current = 1; reader.read(line); ++current) {
        if (withoutLineEnd(line) == text) {
            number = current;
            return Status::Ok();
        }
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

Status reverseLines(const HostPath &path) {
    io::File in(io::openStream(path, "r"));
    if (!in) return err::OpenFailed;
    // Holds the whole file in memory, as owned strings, because the lines are still needed after
    // the reader is gone.
    std::vector<std::string> lines;
    {
        LineReader reader(in.get());
        std::string_view line;
        while (reader.read(line)) {
            lines.emplace_back(line);
        }
        if (reader.failed()) return err::ReadFailed;
    }

    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return s;
    // "a\nb" is written as "b\n" and then "a\n": the result always ends in '\n' unless the file
    // was empty.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (Status s = out.write(*it); !s.ok()) return s;
        // The old last line may lack its line end; once it moves up it must not join the next one.
        if (it->back() != '\n')
            if (Status s = out.write("\n"); !s.ok()) return s;
    }
    return out.commit();
}

// The result of a function that changes one line: 1 done, 0 with 0x2000 nothing to change, -1.
int changeResult(Status status) {
    if (status.ok()) return 1;
    if (status.code() == err::NotFound) {
        // This path does not go through fail(), so the code is set by hand; it is how a caller
        // learns why it got 0.
        OLIBErrSet(err::NotFound);
        return 0;
    }
    return fail(status);
}

} // namespace

int copyDecidingLine(const HostPath &path, const char *pattern, char *buffer, int size, int flags) {
    if (pattern == nullptr || buffer == nullptr || size <= 0 || flags < 0) return fail(err::BadArgument);
    std::string found;
    bool matched = false;
    if (Status s = orva::getLine(path, pattern, flags, found, matched); !s.ok()) return fail(s);
    // Returns before the buffer is touched, so after a search without a match the caller's old
    // content is still there.
    if (!matched) {
        OLIBErrSet(err::NotFound);
        return 0;
    }
    // The whole buffer is cleared first, also when the line does not fit.
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (Status s = text::copyToBuffer(found, buffer, size, text::Overflow::Refuse); !s.ok()) return fail(s);
    // The count includes the terminating NUL: "abc" gives 4 and a matched blank line gives 1,
    // which keeps 0 free for "no match".
    return static_cast<int>(found.size()) + 1;
}

int setLineChecked(const HostPath &path, const char *pattern, const char *line, int flags) {
    if (pattern == nullptr || flags < 0) return fail(err::BadArgument);
    // A line end inside the text would turn one line into two, and copyWithEdit adds the final
    // '\n' itself. A NULL line is let through, as it asks for deletion.
    if (line != nullptr && orva::text::hasLineEnd(line)) return fail(err::BadArgument);
    // Only logs, and does so before the edit, so the message appears whatever the outcome.
    // "(null)" stands in because passing a null pointer to %s is undefined.
    if (std::strstr(pattern, "defaultfs") != nullptr)
        ORVA_SYSLOG_ERR("szKey=%s, szLine=%s", pattern, line != nullptr ? line : "(null)");
    return orva::changeResult(orva::setLine(path, pattern, line, flags));
}

namespace {

// Unlike in setLineChecked, the pattern may be NULL, which addLine reads as the top or the end of
// the file, while the line is required.
int addLineChecked(const HostPath &path, const char *pattern, const char *line, int flags) {
    if (line == nullptr || flags < 0 || orva::text::hasLineEnd(line)) return fail(err::BadArgument);
    return orva::changeResult(orva::addLine(path, pattern, line, flags));
}

} // namespace

// Success is 0 here, not the 1 that the functions using changeResult return.
int appendLineChecked(const HostPath &path, const char *text) {
    if (text == nullptr || orva::text::hasLineEnd(text)) return fail(err::BadArgument);
    if (Status s = orva::appendLine(path, text); !s.ok()) return fail(s);
    return 0;
}

namespace {

int truncateFile(const HostPath &path) {
    // Opening with "w" is what empties the file, and it creates a missing one. A failed open also
    // yields 0; -1 comes only from finishing and closing.
    orva::io::File file(orva::io::openStream(path, "w"));
    if (!file) return 0;
    return orva::io::finishAndClose(file).ok() ? 0 : -1;
}

} // namespace

int listLines(const HostPath &path, POLIBSZLIST *list) {
    if (list == nullptr) return fail(err::BadArgument);
    if (Status s = orva::getLines(path, list); !s.ok()) return fail(s);
    return 0;
}

namespace {

int findLineNumber(const HostPath &path, const char *text) {
    if (text == nullptr) return fail(err::BadArgument);
    long number = 0;
    if (Status s = orva::findLine(path, text, number); !s.ok()) return fail(s);
    // Lines are numbered from 1, so 0 can mean that no line is equal to the text.
    if (number == 0) {
        OLIBErrSet(err::NotFound);
        return 0;
    }
    return static_cast<int>(number);
}

int reverseFile(const HostPath &path) {
    struct stat st;
    // A path that cannot be examined returns -1 straight away, without setting a code through
    // fail().
    if (::stat(path.c_str(), &st) != 0) return -1;
    Status s = orva::reverseLines(path);
    if (s.ok()) return 0;
    // Logged before fail() is called, so that errno is read as close to the failed rename as
    // possible.
    if (s.code() == err::RenameFailed)
        ORVA_SYSLOG_ERR("%s line %d: fail to rename errno=%d", "lib/orvafile", __LINE__, errno);
    return fail(s);
}

} // namespace
} // namespace orva

namespace orva::textfile {

// Runs the same search as for files, over text in memory. The number it gives suits editLine only
// while the text stays unchanged.
Status findLine(std::string_view text, const char *pattern, int flags, long &number, std::string *found) {
    keyfile::TextLines lines(text);
    return findDecidingLine(lines, LineMatcher(pattern, flags), flags, number, found);
}

Status editLine(std::string &text, long number, const char *line) {
    // Built in a second string because the lines are still being read from text. The text is
    // replaced only on success, so a number past the end gives NotFound and leaves it as it was.
    std::string edited;
    TextOut out{edited};
    keyfile::TextLines lines(text);
    if (Status s = copyWithEdit(lines, out, number, line != nullptr ? Edit::Replace : Edit::Delete,
                                line != nullptr ? line : "");
        !s.ok())
        return s;
    text = std::move(edited);
    return Status::Ok();
}

void appendLine(std::string &text, std::string_view line) {
    // "a" with "b" appended becomes "a\nb\n"; an empty text gets no leading line end.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text.append(line).push_back('\n');
}

} // namespace orva::textfile

using orva::fail;
using orva::Status;
namespace err = orva::err;

extern "C" {

ORVA_API int OLIBFileGetLine(const char *path, const char *pattern, char *buffer, int size, int flags) {
    // The path object lives in the lambda for the whole call, so the host path passed on by
    // reference stays valid. A refused path returns -1 directly, while a path without a host form
    // reports BadArgument.
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::copyDecidingLine(*file.host(), pattern, buffer, size, flags);
    }());
}

ORVA_API int OLIBFileSetLine(const char *path, const char *pattern, const char *line, int flags) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setLineChecked(*file.host(), pattern, line, flags);
    }());
}

ORVA_API int OLIBFileAddLine(const char *path, const char *pattern, const char *line, int flags) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::addLineChecked(*file.host(), pattern, line, flags);
    }());
}

ORVA_API int OLIBFileAppendLine(const char *path, const char *text) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::appendLineChecked(*file.host(), text);
    }());
}

ORVA_API int OLIBFileTruncate(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        // Differs from its neighbours: a path without a host form gives 0, not a BadArgument
        // failure.
        return file.refused() ? -1 : !file.host() ? 0 : orva::truncateFile(*file.host());
    }());
}

ORVA_API int OLIBFileGetLines(const char *path, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::listLines(*file.host(), list);
    }());
}

ORVA_API int OLIBFileFindLine(const char *path, const char *text) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::findLineNumber(*file.host(), text);
    }());
}

ORVA_API int OLIBFileReverseLines(const char *path) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        // Both path problems give a plain -1 here, with no code set through fail(), just as
        // reverseFile does when stat fails.
        return file.refused() ? -1 : !file.host() ? -1 : orva::reverseFile(*file.host());
    }());
}

} // extern "C"
