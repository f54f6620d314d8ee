// The line-file functions over an arbitrary file. Input: one byte of flags, a pattern and a line
// (each ended by a NUL byte), then the file's content. Nothing may crash or leave a temporary copy,
// and what a change reports must be what the file then holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include <orva/linefile.h>

#include "support.h"

namespace {

using namespace orva::fuzz;

int countLines(const std::string &text) {
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines + (!text.empty() && text.back() != '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = *data++;
    --size;
    int flags = 0;
    if (selector & 0x01) flags |= OLIB_LINE_LAST;
    if (selector & 0x02) flags |= OLIB_LINE_BEGIN;
    if (selector & 0x04) flags |= OLIB_LINE_END;
    if (selector & 0x08) flags |= OLIB_LINE_AFTER;
    if (selector & 0x10) flags |= OLIB_LINE_CASELESS;
    const bool nullPattern = selector & 0x20;
    const std::string pattern = takeField(data, size);
    const std::string line = takeField(data, size);
    const char *patternArg = nullPattern ? nullptr : pattern.c_str();

    const std::string path = orva::fuzz::writeInput(data, size, "lines");
    const std::string original = readAll(path);
    const bool lineIsValid = line.find_first_of("\r\n") == std::string::npos;

    char buffer[64];
    int got = OLIBFileGetLine(path.c_str(), pattern.c_str(), buffer, sizeof buffer, flags);
    if (got > 0) check(std::string(buffer).size() + 1 == static_cast<size_t>(got));
    OLIBFileFindLine(path.c_str(), line.c_str());

    int set = OLIBFileSetLine(path.c_str(), pattern.c_str(), line.c_str(), flags);
    check(!temporaryLeft(path));
    if (set == 1) check(OLIBFileFindLine(path.c_str(), line.c_str()) > 0);
    if (set != 1) check(readAll(path) == original);
    if (!lineIsValid) check(set == -1);

    orva::fuzz::writeInput(data, size, "lines");
    int added = OLIBFileAddLine(path.c_str(), patternArg, line.c_str(), flags);
    check(!temporaryLeft(path));
    const std::string afterAdd = readAll(path);
    if (added == 1) {
        check(countLines(afterAdd) == countLines(original) + 1);
        check(OLIBFileFindLine(path.c_str(), line.c_str()) > 0);
    } else {
        check(afterAdd == original);
    }

    orva::fuzz::writeInput(data, size, "lines");
    OLIBFileSetLine(path.c_str(), pattern.c_str(), nullptr, flags);
    check(!temporaryLeft(path));

    // Reversing twice gives the file back, each line now ended.
    orva::fuzz::writeInput(data, size, "lines");
    check(OLIBFileReverseLines(path.c_str()) == 0);
    check(OLIBFileReverseLines(path.c_str()) == 0);
    check(!temporaryLeft(path));
    std::string ended = original;
    if (!ended.empty() && ended.back() != '\n') ended.push_back('\n');
    check(readAll(path) == ended);
    return 0;
}
