// The AppleDouble copy over any header and descriptors: a byte for the mode, a byte for the length
// of a destination name and the name (0 and 1 characters included), then the source file. The name
// check answers what the name holds; a plan reads only inside the file and writes the layout of its
// mode; a conversion's file is exactly that plan, and a refused one leaves no file behind.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include <orva/usbbkp.h>

#include "base/big_endian.h"
#include "sdk/orvausbbkp/apple_double.h"
#include "support.h"

using namespace orva::fuzz;
namespace ad = orva::appledouble;

namespace {

uint32_t word(const std::string &s, size_t at) {
    return orva::bigendian::get32(reinterpret_cast<const unsigned char *>(s.data()) + at);
}

void checkName(const std::string &name) {
    const int r = ad::checkName(name);
    const std::string base(ad::baseName(name));
    const bool bad = base.find_first_of("\\/:*?\"><|\r\n") != std::string::npos;
    if (r == ad::kFolderIcon) {
        std::string lower = base.substr(2);
        for (char &c : lower)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        check(lower == "icon\r");
    } else {
        check(r == (bad ? ad::kBadCharacter : 0));
    }
}

// The head of a converted file: the source's magic and filler, the mode's version and count, the
// carried descriptors at the layout's offsets, and the ranges inside the file.
void checkConversion(const std::string &file, const ad::Plan &p, int mode) {
    const bool five = mode == 1;
    check(p.head.size() == (five ? 557u : 50u));
    check(p.head.compare(0, 4, file, 0, 4) == 0 && p.head.compare(8, 16, file, 8, 16) == 0);
    check(word(p.head, 4) == (five ? ad::kVersion1 : ad::kVersion2));
    check(ad::entryCount(std::string_view(p.head).substr(0, 26)) == (five ? 5 : 2));
    const size_t first = five ? 26 + 36 : 26;
    if (five) {
        const uint32_t fixed[3][2] = {{3, 86}, {4, 341}, {7, 541}};
        for (size_t k = 0; k < 3; ++k)
            check(word(p.head, 26 + 12 * k) == fixed[k][0] && word(p.head, 30 + 12 * k) == fixed[k][1] &&
                  word(p.head, 34 + 12 * k) == 0);
        check(p.head.find_first_not_of('\0', 86) == std::string::npos);
    }
    uint64_t forkLength = 0;
    for (size_t at = first; at < first + 24; at += 12) {
        const uint32_t id = word(p.head, at);
        check(id == ad::kFinderInfo || id == ad::kResourceFork);
        if (id == ad::kFinderInfo) {
            check(word(p.head, at + 4) == (five ? 557u : 50u) && word(p.head, at + 8) == 32);
        } else {
            check(word(p.head, at + 4) == (five ? 589u : 82u));
            forkLength = word(p.head, at + 8);
        }
    }
    check(word(p.head, first) != word(p.head, first + 12));
    uint64_t total = 0;
    for (const ad::Range &r : p.ranges) {
        check(r.offset <= file.size() && r.length <= file.size() - r.offset);
        total += r.length;
    }
    check(total == 32 + forkLength && !p.ranges.empty() && p.ranges[0].length == 32);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] & 1;
    const size_t nameLength = data[1] % 8 < size - 2 ? data[1] % 8 : size - 2;
    const std::string name(reinterpret_cast<const char *>(data) + 2, nameLength);
    const std::string file(reinterpret_cast<const char *>(data) + 2 + nameLength, size - 2 - nameLength);
    checkName(name);
    checkName("/dir/" + name);
    if (file.size() < ad::kHeaderBytes) return 0;

    const std::string_view header = std::string_view(file).substr(0, ad::kHeaderBytes);
    const size_t wanted = size_t{ad::entryCount(header)} * ad::kDescriptorBytes;
    const std::string_view rest = std::string_view(file).substr(ad::kHeaderBytes);
    const ad::Plan p =
        ad::plan(header, rest.size() >= wanted ? rest.substr(0, wanted) : rest, file.size(), mode);
    const uint32_t v = ad::version(header);
    switch (p.action) {
    case ad::Plan::Action::PlainCopy:
        check(v == ad::kVersion2 && (mode == 1 || ad::entryCount(header) == 2));
        return 0;
    case ad::Plan::Action::Fail:
        check(p.result == ad::kBadArgument || p.result == ad::kIoError || p.result == ad::kBadFinderInfo);
        check((p.result == ad::kBadArgument) == (v != ad::kVersion1 && v != ad::kVersion2));
        break;
    case ad::Plan::Action::Convert:
        checkConversion(file, p, mode);
        break;
    }

    // The same source through the public copy.
    writeInput(reinterpret_cast<const uint8_t *>(file.data()), file.size(), "src");
    const std::string target = scratchDir() + "/out";
    ::unlink(target.c_str());
    const int r = ORVAAppleDoubleCopy("/src", "/out", mode);
    if (p.action == ad::Plan::Action::Fail) {
        check(r == p.result && !exists(target));
        return 0;
    }
    std::string expected = p.head;
    for (const ad::Range &range : p.ranges)
        expected.append(file, static_cast<size_t>(range.offset), static_cast<size_t>(range.length));
    check(r == 0 && readAll(target) == expected);
    return 0;
}
