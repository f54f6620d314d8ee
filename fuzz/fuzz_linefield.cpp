// The line-field functions over an arbitrary file. Input: one selector byte (low two bits: the
// number of field items), the delimiters and the items (each ended by a NUL byte), then the file's
// content. Which lines match is checked against a plain strtok() reading of each line; the editors
// must report what the file then holds and never leave a temporary copy.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <orva/linefield.h>
#include <orva/strlist.h>

#include "support.h"

namespace {

using namespace orva::fuzz;

// Works out from the input what the file should give, then holds each library call to it.
// splitLines() cuts the content into lines, referenceMatch() judges each one, and the entry point
// sorts them into the matches a search must return and the text a delete must leave. The search
// only reads, but each editor changes the file, so the same bytes are written again before the
// next editor runs.
std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The newline stays with its line, so the lines joined give the text back: "a\nb" becomes
        // "a\n" and "b".
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The reference reading: the line as a C string, cut by strtok().
bool referenceMatch(const std::string &line, const std::vector<std::string> &items,
                    const std::string &delimiters) {
    if (items.empty()) return true;
    // The copy ends at the line's first NUL, and strtok_r() needs text it may write to.
    std::string copy(line.c_str());
    if (!copy.empty() && (copy[0] == '#' || copy[0] == ';')) return false;
    char *save = nullptr;
    char *token = strtok_r(copy.data(), delimiters.c_str(), &save);
    for (const auto &item : items) {
        if (token == nullptr) return false;
        // An empty item accepts any token, but a token must be there. With the delimiter "=" and
        // the items "a" and "", "a=1" matches and "a" does not; tokens after the last item are
        // ignored.
        if (!item.empty() && item != token) return false;
        token = strtok_r(nullptr, delimiters.c_str(), &save);
    }
    return true;
}

// The destructor frees whatever the pointer holds at the end of the scope, so a list replaced
// through &list is still the one freed. A copy of the owner would free it twice.
struct ListOwner {
    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    ~ListOwner() { OLIBSzListFree(list); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = *data++;
    --size;
    const std::string delimiters = takeField(data, size);
    std::vector<std::string> items;
    for (int i = 0; i < (selector & 3); ++i)
        items.push_back(takeField(data, size));

    const std::string path = orva::fuzz::writeInput(data, size, "fields");
    const std::string original = readAll(path);
    const std::vector<std::string> lines = splitLines(original);

    ListOwner fields;
    for (const auto &item : items)
        check(OLIBSzListPush(&fields.list, item.c_str()) >= 0);

    std::vector<std::string> expected;
    std::string kept;
    for (const auto &line : lines) {
        // A match is compared as a C string, cut at a NUL, while a kept line goes in whole because
        // the file must still hold its bytes.
        if (referenceMatch(line, items, delimiters))
            expected.emplace_back(line.c_str());
        else
            kept += line;
    }

    ListOwner found;
    check(OLIBFileGetLinesByFields(path.c_str(), fields.list, &found.list, delimiters.c_str()) ==
          static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
        check(expected[i] == SzOLIBSzListGet(found.list, static_cast<int>(i)));

    const int dropped = OLIBFileReplaceLineByFields(path.c_str(), fields.list, nullptr, delimiters.c_str());
    check(!temporaryLeft(path));
    // Without items the search returns every line, but the delete must refuse with -1 and leave
    // the file alone.
    if (items.empty()) {
        check(dropped == -1 && readAll(path) == original);
    } else {
        check(dropped == static_cast<int>(expected.size()));
        check(readAll(path) == kept);
    }

    orva::fuzz::writeInput(data, size, "fields");
    const int inserted = OLIBFileInsertLineByFields(path.c_str(), fields.list, "NEW",
                                                    (selector & 4) ? OLIB_LINE_AFTER : 0, delimiters.c_str());
    check(!temporaryLeft(path));
    const std::string afterInsert = readAll(path);
    if (inserted == 1) check(splitLines(afterInsert).size() == lines.size() + 1);
    // A result of 0 means an unchanged file, except without items and with OLIB_LINE_AFTER, where
    // the content is not compared.
    if (inserted == 0 && !(items.empty() && (selector & 4))) check(afterInsert == original);

    // An empty text would never move the counting loop forward. Occurrences are counted within a
    // line and do not overlap: "aa" is found once in "aaa".
    if (!items.empty() && !items[0].empty()) {
        orva::fuzz::writeInput(data, size, "fields");
        size_t occurrences = 0;
        for (const auto &line : lines)
            for (size_t at = line.find(items[0]); at != std::string::npos;
                 at = line.find(items[0], at + items[0].size()))
                ++occurrences;
        const int replaced = OLIBFileReplaceSubStr(path.c_str(), items[0].c_str(), "");
        check(!temporaryLeft(path));
        check(replaced == static_cast<int>(occurrences));
    }

    orva::fuzz::writeInput(data, size, "fields");
    const int commented =
        ErrOLIBFileComment(path.c_str(), delimiters.c_str(), 0x100 | (selector & 0x30) >> 4);
    check(!temporaryLeft(path));
    if (commented != 1) check(readAll(path) == original);
    // Success adds exactly one byte to the file.
    if (commented == 1) check(readAll(path).size() == original.size() + 1);
    return 0;
}
