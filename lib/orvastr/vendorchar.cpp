// The vendor characters of Japanese text in code page 932 and their alternate codes.
#include <orva/strtools.h>

#include <array>
#include <cstring>

#include "platform/c_edge.h"

namespace orva {
namespace {

// Runs of pairs in which both codes rise by one, sorted by the CP932 code. Only the pairs whose
// values are known are listed; every other code of the vendor ranges stays unmapped and passes
// through unchanged, like a code outside the table.
struct Run {
    unsigned cp932;
    unsigned alt;
    unsigned count;
};

constexpr std::array<Run, 7> kRuns = {{
    {0x8740, 0x8540, 20},
    {0x8780, 0xF0FA, 1},
    {0x8794, 0xF0FC, 1},
    {0xF040, 0x855E, 20},
    {0xF0C0, 0x8740, 11},
    {0xF152, 0xEB6F, 12},
    {0xFA40, 0x85B3, 10},
}};

// Walks the runs in table order; the first pair whose `from` column holds the code decides.
template <unsigned Run::*From, unsigned Run::*To> unsigned lookUp(unsigned code) {
    for (const Run &run : kRuns) {
        const unsigned first = run.*From;
        if (code >= first && code - first < run.count) return run.*To + (code - first);
    }
    return code;
}

// A byte that starts a two-byte character when a non-NUL byte follows it.
bool isLeadByte(unsigned char c) {
    return c >= 0x80 && !(c >= 0xA1 && c <= 0xDF);
}

template <class ConvertsLead>
char *convertString(const char *src, char *dst, ConvertsLead convertsLead, unsigned (*convert)(unsigned)) {
    if (src == nullptr) return nullptr;
    char *out = dst != nullptr ? dst : const_cast<char *>(src);
    // Every character keeps its size, so writing at the reading position is safe in place.
    size_t i = 0;
    while (src[i] != '\0') {
        const auto lead = static_cast<unsigned char>(src[i]);
        if (isLeadByte(lead) && src[i + 1] != '\0') {
            const auto trail = static_cast<unsigned char>(src[i + 1]);
            unsigned code = lead * 256u + trail;
            if (convertsLead(lead)) code = convert(code);
            out[i] = static_cast<char>(code >> 8 & 0xFF);
            out[i + 1] = static_cast<char>(code & 0xFF);
            i += 2;
        } else {
            out[i] = src[i];
            ++i;
        }
    }
    out[i] = '\0';
    return out;
}

unsigned cp932ToAlt(unsigned code) {
    const bool inVendorRange = (code >= 0xFA40 && code <= 0xFA49) || (code >= 0x8740 && code <= 0x8799) ||
                               (code >= 0xF040 && code <= 0xF174);
    if (!inVendorRange) return code;
    return lookUp<&Run::cp932, &Run::alt>(code);
}

unsigned altToCp932(unsigned code) {
    return lookUp<&Run::alt, &Run::cp932>(code);
}

char *stringCp932ToAlt(const char *src, char *dst) {
    return convertString(
        src, dst,
        [](unsigned char lead) { return lead == 0xFA || lead == 0x87 || lead == 0xF0 || lead == 0xF1; },
        cp932ToAlt);
}

char *stringAltToCp932(const char *src, char *dst) {
    return convertString(
        src, dst,
        [](unsigned char lead) {
            return (lead >= 0x85 && lead <= 0x88) || (lead >= 0xEB && lead <= 0xED) || lead == 0xF0;
        },
        altToCp932);
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API unsigned OLIBCP932ToAltChar(unsigned code) {
    return ORVA_C_EDGE(code, orva::cp932ToAlt(code));
}

ORVA_API unsigned OLIBAltToCP932Char(unsigned code) {
    return ORVA_C_EDGE(code, orva::altToCp932(code));
}

ORVA_API char *OLIBStrCP932ToAlt(const char *src, char *dst) {
    return ORVA_C_EDGE(static_cast<char *>(nullptr), orva::stringCp932ToAlt(src, dst));
}

ORVA_API char *OLIBStrAltToCP932(const char *src, char *dst) {
    return ORVA_C_EDGE(static_cast<char *>(nullptr), orva::stringAltToCp932(src, dst));
}

} // extern "C"
