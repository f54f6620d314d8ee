// Section files: a "[name]" line opens a section whose key=value lines follow it until the next
// section line. Sections are read into a string hash, listed, appended, replaced, renamed, removed.
#include <orva/section.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/section_reader.h"
#include "lib/orvafile/text_files.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

// The three extra bytes reserved are the two brackets and the line end, so "global" needs 9 for
// its header line "[global]\n". The pair lines follow directly, without a blank line between.
std::string sectionText(std::string_view name, POLIBSZHASH hash, std::string_view format) {
    std::string text;
    text.reserve(name.size() + 3);
    text.append("[").append(name).append("]\n");
    return text.append(keyfile::pairLines(hash, format));
}

// Checks what a writer is about to write; the section's text, or none for bad input.
std::optional<std::string> checkedSectionText(std::string_view name, POLIBSZHASH hash, const char *format) {
    auto fmt = keyfile::lineFormat(format, true);
    // A line end inside the name would split the header into two lines, and the rest of the name
    // would then be read as a line of its own. Everything is checked before any text is built, so
    // callers can refuse bad input before they touch their file or string.
    if (!fmt || hash == nullptr || text::hasLineEnd(name) || !keyfile::checkPairs(hash).ok())
        return std::nullopt;
    return sectionText(name, hash, *fmt);
}

// The pairs of the first section of that name, up to the next line that begins with '['.
template <class Lines> Status sectionPairs(Lines &lines, std::string_view section, SectionPairs &pairs) {
    // The match is by name only until the first hit. After that the section's number from the
    // reader decides, so a second section of the same name ends the run instead of adding its
    // pairs.
    sections::Reader reader(lines, sections::Dialect::Library);
    sections::Line line;
    std::optional<size_t> wanted;
    while (reader.next(line)) {
        if (!wanted) {
            if (line.kind == sections::Line::Kind::Section && line.name == section) wanted = line.section;
            continue;
        }
        // The rest of the file is not read.
        if (line.section != wanted) break;
        if (line.kind == sections::Line::Kind::Pair) pairs.emplace_back(line.key, line.value);
    }
    // A section that is not there is no error: the result is Ok and pairs stays as it came in.
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

// Sets the pairs in the caller's hash: its number of items, or -1.
int storePairs(const SectionPairs &pairs, POLIBSZHASH *hash) {
    // The pairs go in file order, so a repeated key is set again with its later value. A failing
    // call ends the loop with the earlier pairs already stored, and -1 goes back without a code
    // being set here.
    for (const auto &[key, value] : pairs)
        if (OLIBSzHashSetValue(hash, key.c_str(), value.c_str()) < 0) return -1;
    // Read through the pointer only after the loop, as the setter is handed its address. The
    // number covers the whole hash, including items the caller had put there before.
    return (*hash)->nItem;
}

// Gathered first, so that a read error leaves the caller's hash as it was.
template <class Lines> int getSectionFrom(Lines &lines, const char *section, POLIBSZHASH *hash) {
    SectionPairs pairs;
    if (Status s = sectionPairs(lines, section, pairs); !s.ok()) return fail(s);
    return storePairs(pairs, hash);
}

} // namespace

// Appends to pairs without clearing them, and reports failure only through the Status. getSection
// turns that into -1 and a stored code for callers at the C edge.
Status readSection(const HostPath &path, const char *section, SectionPairs &pairs) {
    if (section == nullptr) return err::BadArgument;
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(in.get());
    return sectionPairs(reader, section, pairs);
}

// Searches from the back, so the last line with a repeated key wins: with a=1 and then a=2, the
// value for a is "2". The pointer leads into pairs and holds only until that vector changes or
// goes.
const std::string *sectionValue(const SectionPairs &pairs, std::string_view key) {
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// Counts distinct keys rather than lines: a=1, a=2, b=3 gives 2. The set holds views into the
// strings of pairs, which stay unchanged while it lives.
int sectionKeyCount(const SectionPairs &pairs) {
    std::set<std::string_view> keys;
    for (const auto &pair : pairs)
        keys.insert(pair.first);
    return static_cast<int>(keys.size());
}

int getSection(const HostPath &path, const char *section, POLIBSZHASH *hash) {
    if (section == nullptr || hash == nullptr || *hash == nullptr) return fail(err::BadArgument);
    // Gathered first, so that a read error leaves the caller's hash as it was.
    SectionPairs pairs;
    if (Status s = readSection(path, section, pairs); !s.ok()) return fail(s);
    return storePairs(pairs, hash);
}

namespace {

// Names are appended in file order, and a section that occurs twice is listed twice.
template <class Lines> Status sectionNamesFrom(Lines &lines, std::vector<std::string> &names) {
    sections::Reader reader(lines, sections::Dialect::Library);
    sections::Line line;
    while (reader.next(line)) {
        if (line.kind == sections::Line::Kind::Section) names.emplace_back(line.name);
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

} // namespace

Status readSectionNames(const HostPath &path, std::vector<std::string> &names) {
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(in.get());
    return sectionNamesFrom(reader, names);
}

// All names are collected before the first push, so a read error leaves the caller's list
// untouched. The result is the length of the whole list, which includes entries it held before.
int enumSection(const HostPath &path, POLIBSZLIST *list) {
    if (list == nullptr || *list == nullptr) return fail(err::BadArgument);
    std::vector<std::string> names;
    if (Status s = readSectionNames(path, names); !s.ok()) return fail(s);
    for (const auto &name : names)
        if (OLIBSzListPush(list, name.c_str()) < 0) return -1;
    return (*list)->nItem;
}

namespace {

// Whether a line names the section, and whether there are lines at all.
template <class Lines> Status findSection(Lines &lines, std::string_view section, bool &found, bool &empty) {
    found = false;
    empty = true;
    sections::Reader reader(lines, sections::Dialect::Library);
    sections::Line line;
    // found is tested first, so nothing is read beyond the matching line. One line of any kind,
    // even a blank one, is enough to clear empty.
    while (!found && reader.next(line)) {
        empty = false;
        found = line.kind == sections::Line::Kind::Section && line.name == section;
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

// An empty file gets a blank line before its first section.
std::string sectionToAppend(bool emptyFile, std::string_view text) {
    return (emptyFile ? "\n" : "") + std::string(text);
}

} // namespace

// Answers 1 when the section was appended, 0 when one of that name is already there and the file
// is left alone, and -1 on failure.
int addSection(const HostPath &path, const char *section, POLIBSZHASH hash, const char *format) {
    if (section == nullptr) return fail(err::BadArgument);
    auto text = checkedSectionText(section, hash, format);
    // Both checks come before the open, so bad input never reaches the file, and a directory is
    // reported as a bad argument rather than as a failed open.
    if (!text || io::isDirectory(path)) return fail(err::BadArgument);

    io::File file;
    // Opened for update because the same stream is first read through for the name and then
    // written to.
    if (io::openExisting(path, "r+", file) != io::Opened::Yes) return fail(err::OpenFailed);
    bool found = false;
    bool empty = true;
    {
        // The block ends the reader's life before the appender takes over the stream. By then the
        // search has read up to the end of the file, since a match returns from inside the block.
        io::LineReader reader(file.get());
        if (Status s = findSection(reader, section, found, empty); !s.ok()) return fail(s);
        if (found) return 0;
    }
    // A last line without its line end gets one from the appender.
    io::Appender append;
    append.attach(file.get());
    append.write(sectionToAppend(empty, *text));
    if (Status s = append.finish(); !s.ok()) return fail(s);
    // Closing can still report a write error, so 1 is returned only after the close has succeeded
    // too.
    if (!file.close()) return fail(err::WriteFailed);
    return 1;
}

namespace {

// The lines with the section replaced by replacement, or removed when there is none.
template <class Lines>
Status replaceSection(Lines &lines, keyfile::LineSink &sink, std::string_view section,
                      const std::string *replacement, bool &found) {
    // With the replacement "[a]\ny=2\n", the lines "[a]", "x=1", "# note", a blank line and "[b]"
    // become "[a]", "y=2", "# note", "[b]". Without a replacement the comment and "[b]" remain.
    found = false;
    bool skipping = false;
    sections::Reader reader(lines, sections::Dialect::Library);
    sections::Line line;
    while (reader.next(line)) {
        const bool opens = line.kind == sections::Line::Kind::Section;
        // Tested before the skipping state, so a matching section right after another one is
        // handled as well. Every section of that name is replaced, not just the first: two of them
        // yield two copies of the replacement.
        if (opens && line.name == section) {
            found = true;
            skipping = true;
            if (replacement != nullptr) {
                if (Status s = sink.write(*replacement); !s.ok()) return s;
            }
            continue;
        }
        // A section line with another name ends the skipping and falls through to the write below,
        // so the next section keeps its header.
        if (skipping) {
            // Comments of the old section stay; its pairs and blank lines go.
            if (opens)
                skipping = false;
            else if (!keyfile::isCommentLine(line.raw))
                continue;
        }
        if (Status s = sink.write(line.raw); !s.ok()) return s;
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

} // namespace

// Bit 0 of flags chooses between rewriting the section and removing it; the other bits are not
// looked at. Answers 1 when the section was found, 0 when it was not and -1 on failure.
int modifySection(const HostPath &path, const char *section, const char *newName, POLIBSZHASH hash, int flags,
                  const char *format) {
    if (section == nullptr) return fail(err::BadArgument);
    const bool rewrite = (flags & 1) != 0;
    std::string replacement;
    if (rewrite) {
        // A null newName keeps the present name. The hash and the format are examined only on this
        // path, which is why a removal may pass null for both.
        auto text = checkedSectionText(newName != nullptr ? newName : section, hash, format);
        if (!text) return fail(err::BadArgument);
        replacement = std::move(*text);
    }
    if (io::isDirectory(path)) return fail(err::BadArgument);

    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    // The old file is read through one stream while the new lines go to a separate output, so
    // writing cannot overtake lines still to be read.
    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return fail(s);
    keyfile::LineSink sink(out);
    bool found = false;
    io::LineReader reader(in.get());
    if (Status s = replaceSection(reader, sink, section, rewrite ? &replacement : nullptr, found); !s.ok())
        return fail(s);
    // Reached only after every line was read and written without error; the returns above leave
    // without a commit. It also runs when no section matched, in which case the lines written are
    // the ones that were read.
    if (Status s = out.commit(); !s.ok()) return fail(s);
    return found ? 1 : 0;
}

// Passes flag 1, so this is always a rewrite. A section that does not exist is not added: the
// result is then 0.
int setSection(const HostPath &path, const char *section, const char *new_name, POLIBSZHASH hash,
               const char *format) {
    if (hash == nullptr) return orva::fail(orva::err::BadArgument);
    return orva::modifySection(path, section, new_name, hash, 1, format);
}

} // namespace orva

namespace orva::textfile {

// Ok alone does not mean the text changed. A section already there also gives Ok, and added tells
// the two cases apart.
Status addSection(std::string &text, const char *section, POLIBSZHASH hash, const char *format, bool &added) {
    added = false;
    if (section == nullptr) return err::BadArgument;
    auto appended = checkedSectionText(section, hash, format);
    if (!appended) return err::BadArgument;
    keyfile::TextLines lines(text);
    bool found = false;
    bool empty = true;
    // One return serves two cases: the error when the search failed, or Ok with added still false
    // when the name was found. The lines are not read again afterwards, so text may change below.
    if (Status s = findSection(lines, section, found, empty); !s.ok() || found) return s;
    // Without this the header would join an unfinished last line: "a=1" has to become "a=1\n"
    // before "[s]\n" follows. An empty text is excluded because sectionToAppend already gives it a
    // blank line.
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += sectionToAppend(empty, *appended);
    added = true;
    return Status::Ok();
}

// The counterpart of the file rewrite for a text in memory. A section that is not there gives Ok
// with found false, not an error.
Status setSection(std::string &text, const char *section, const char *newName, POLIBSZHASH hash,
                  const char *format, bool &found) {
    found = false;
    if (section == nullptr || hash == nullptr) return err::BadArgument;
    auto replacement = checkedSectionText(newName != nullptr ? newName : section, hash, format);
    if (!replacement) return err::BadArgument;
    std::string out;
    keyfile::LineSink sink(out);
    keyfile::TextLines lines(text);
    if (Status s = replaceSection(lines, sink, section, &*replacement, found); !s.ok()) return s;
    // The result is built apart, since text is still being read while it grows. Moving it in only
    // here leaves text as it was after an error or when nothing matched.
    if (found) text = std::move(out);
    return Status::Ok();
}

// Returns the number of items in the hash, or -1. A section that is missing from the text adds
// nothing and yields the count the hash already had.
int getSection(std::string_view text, const char *section, POLIBSZHASH *hash) {
    if (section == nullptr || hash == nullptr || *hash == nullptr) return fail(err::BadArgument);
    keyfile::TextLines lines(text);
    return getSectionFrom(lines, section, hash);
}

// Keeps the order of the text and repeats a name as often as its section line occurs.
std::vector<std::string> sectionNames(std::string_view text) {
    std::vector<std::string> names;
    keyfile::TextLines lines(text);
    (void)sectionNamesFrom(lines, names);
    return names;
}

} // namespace orva::textfile

extern "C" {

ORVA_API int OLIBFileGetSection(const char *path, const char *section, POLIBSZHASH *hash) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        // The order of the tests matters: the host path is dereferenced only when the argument was
        // neither refused nor without a path. A refused path gives -1 with no code set here, while
        // one without a host path is stored as a bad argument. The other entry points below do the
        // same.
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::getSection(*file.host(), section, hash);
    }());
}

ORVA_API int OLIBFileEnumSection(const char *path, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::enumSection(*file.host(), list);
    }());
}

ORVA_API int ErrOLIBFileAddSection(const char *path, const char *section, POLIBSZHASH hash,
                                   const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::addSection(*file.host(), section, hash, format);
    }());
}

ORVA_API int ErrOLIBIFileModifySection(const char *path, const char *section, const char *new_name,
                                       POLIBSZHASH hash, int flags, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::modifySection(*file.host(), section, new_name, hash, flags, format);
    }());
}

// A removal is a modification with flags 0. The null name, hash and format are allowed because
// modifySection reads them only when bit 0 is set.
ORVA_API int ErrOLIBFileRemoveSection(const char *path, const char *section) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::modifySection(*file.host(), section, nullptr, nullptr, 0, nullptr);
    }());
}

ORVA_API int ErrOLIBFileSetSection(const char *path, const char *section, const char *new_name,
                                   POLIBSZHASH hash, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setSection(*file.host(), section, new_name, hash, format);
    }());
}

} // extern "C"
