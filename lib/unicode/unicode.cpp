// UTF-8 case mapping, case-less comparison and character counting, through ICU's UTF-16.
#include <orva/unicode.h>

#include <cstring>
#include <new>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "lib/unicode/icu_text.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"

namespace orva::unicode {
namespace {

// One collator for the process, opened by the first comparison that needs it and kept until
// freeCollator closes it. Both compareCaseless and sameCaseless get it through collator(), so
// closing it while a comparison is running would leave that comparison with a dangling pointer.
UCollator *g_collator = nullptr;

UCollator *collator() {
    if (g_collator == nullptr) {
        UErrorCode status = U_ZERO_ERROR;
        // The empty name selects the root locale, so ordering doesn't depend on the machine's
        // language settings. After a failed open g_collator stays null and the next call tries
        // again.
        UCollator *opened = ucol_open("", &status);
        if (U_FAILURE(status)) return nullptr;
        g_collator = opened;
    }
    return g_collator;
}

} // namespace

Status utf8ToUtf16(std::string_view utf8, Utf16 &out) {
    int32_t length = icuLength(utf8.size(), 2);
    // Every UTF-16 unit takes at least one UTF-8 byte.
    return fillBuffer(out, length + 1, [&](UChar *buffer, int32_t capacity, UErrorCode &status) {
        int32_t written = 0;
        // written gets the full length even when the buffer is too short, which is the size
        // fillBuffer needs for its second call.
        u_strFromUTF8(buffer, capacity, &written, utf8.data(), length, &status);
        return written;
    });
}

Status utf16ToUtf8(const Utf16 &text, std::string &out) {
    // One UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair takes four for its two
    // units, so the first call always has room. The limit of 6 keeps length * 3 + 1 within
    // int32_t.
    int32_t length = icuLength(text.size(), 6);
    return fillBuffer(out, length * 3 + 1, [&](char *buffer, int32_t capacity, UErrorCode &status) {
        int32_t written = 0;
        u_strToUTF8(buffer, capacity, &written, text.data(), length, &status);
        return written;
    });
}

Status upperCase(const Utf16 &text, Utf16 &out) {
    int32_t length = icuLength(text.size(), 4);
    // Twice the length is only a first guess, because full case mapping can triple a character.
    // Two U+0390 give a capacity of 5 but need 6 units, so fillBuffer repeats the call with 7.
    return fillBuffer(out, length * 2 + 1, [&](UChar *buffer, int32_t capacity, UErrorCode &status) {
        return u_strToUpper(buffer, capacity, text.data(), length, "", &status);
    });
}

Status upperCaseUtf8(std::string_view utf8, std::string &out) {
    Utf16 wide, upper;
    if (Status s = utf8ToUtf16(utf8, wide); !s.ok()) return s;
    if (Status s = upperCase(wide, upper); !s.ok()) return s;
    return utf16ToUtf8(upper, out);
}

// The returned length tells the caller whether the text fitted: "abcde" with size 5 leaves an
// empty string and returns 5, so a buffer of 6 is needed. With size 0 dst is never touched, which
// allows measuring with a null dst.
int deliverMeasured(std::string_view result, char *dst, int size) {
    if (result.size() >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
    int length = static_cast<int>(result.size());
    if (length < size) {
        // result may be the caller's own source text, as when convertEntry copies for index 0, so
        // it may overlap dst.
        std::memmove(dst, result.data(), result.size());
        dst[length] = '\0';
    } else if (size >= 1) {
        dst[0] = '\0';
    }
    return length;
}

} // namespace orva::unicode

namespace {

namespace uc = orva::unicode;
namespace err = orva::err;

// Both texts are upper-cased before collation, so "straße" and "STRASSE" both become "STRASSE" and
// compare as 0. Failure is -2 because -1 already means that a comes first.
int compareCaseless(const char *a, const char *b) {
    uc::Utf16 wideA, wideB, upperA, upperB;
    orva::Status s = uc::utf8ToUtf16(a, wideA);
    if (s.ok()) s = uc::utf8ToUtf16(b, wideB);
    if (s.ok()) s = uc::upperCase(wideA, upperA);
    if (s.ok()) s = uc::upperCase(wideB, upperB);
    if (!s.ok()) {
        OLIBErrSet(s.code());
        return -2;
    }
    UCollator *coll = uc::collator();
    if (coll == nullptr) {
        OLIBErrSet(err::OpenFailed);
        return -2;
    }
    UCollationResult order = ucol_strcoll(coll, upperA.data(), static_cast<int32_t>(upperA.size()),
                                          upperB.data(), static_cast<int32_t>(upperB.size()));
    if (order == UCOL_LESS) return -1;
    if (order == UCOL_GREATER) return 1;

    // The collator calls canonically equivalent texts (a precomposed and a decomposed accent) and
    // texts that differ only in ignorable code points equal. The name indexes key on the upper-case
    // text itself, so two such names are different names there; ordering them by their upper-case
    // bytes keeps this a total order that agrees with the indexes.
    std::string bytesA, bytesB;
    s = uc::utf16ToUtf8(upperA, bytesA);
    if (s.ok()) s = uc::utf16ToUtf8(upperB, bytesB);
    if (!s.ok()) {
        OLIBErrSet(s.code());
        return -2;
    }
    int bytes = bytesA.compare(bytesB);
    // compare may return any negative number, so the result is reduced to its sign; a raw -2 would
    // read as a failure.
    return bytes < 0 ? -1 : bytes > 0 ? 1 : 0;
}

// Characters a UTF-8 lead byte announces after itself; 0 for any byte that leads nothing.
int continuationBytes(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF7) return 3;
    if (lead >= 0xF8 && lead <= 0xFB) return 4;
    if (lead == 0xFC || lead == 0xFD) return 5;
    return 0;
}

// True for 0x80 to 0xBF. The terminating NUL is not among them, so characterOffset can't skip past
// the end of the text.
bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

namespace orva::unicode {

int upperCase(const char *src, char *dst, int size) {
    if (src == nullptr || size < 0 || (dst == nullptr && size >= 1)) return orva::fail(err::BadArgument);
    std::string upper;
    if (orva::Status s = uc::upperCaseUtf8(src, upper); !s.ok()) return orva::fail(s);
    return uc::deliverMeasured(upper, dst, size);
}

int caseCompare(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        OLIBErrSet(err::BadArgument);
        return -2;
    }
    return compareCaseless(a, b);
}

bool sameCaseless(const char *a, const char *b) {
    auto ascii = [](const char *text) {
        for (; *text != '\0'; ++text)
            if (static_cast<unsigned char>(*text) >= 0x80) return false;
        return true;
    };
    // A null argument also goes to caseCompare, which stores the error code; its -2 then makes the
    // result false.
    if (a == nullptr || b == nullptr || !ascii(a) || !ascii(b)) return caseCompare(a, b) == 0;
    // The comparison fails without a collator, whatever the texts.
    if (uc::collator() == nullptr) {
        OLIBErrSet(err::OpenFailed);
        return false;
    }
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    // No separate check for the end of b is needed: its NUL never equals a non-NUL character of a,
    // so the loop stops there.
    for (; *a != '\0' && upper(*a) == upper(*b); ++a, ++b) {
    }
    // Equal only if both texts ended together: "ab" against "ABC" stops at NUL and 'C'.
    return *a == *b;
}

// Counts code points rather than UTF-16 units, so U+1F600, four bytes and two units, counts as
// one. Unlike characterOffset, it fails on malformed UTF-8.
int characterCount(const char *src) {
    if (src == nullptr) return orva::fail(err::BadArgument);
    uc::Utf16 wide;
    if (orva::Status s = uc::utf8ToUtf16(src, wide); !s.ok()) return orva::fail(s);
    return static_cast<int>(u_countChar32(wide.data(), static_cast<int32_t>(wide.size())));
}

} // namespace orva::unicode

namespace {

// Returns a pointer into src, just after the first count characters, or at the NUL if the text is
// shorter. For "aéb" and 2 it steps over 'a', then 0xC3 and its one continuation byte, and stops
// at 'b', offset 3.
const char *characterOffset(const char *src, int count) {
    if (src == nullptr || count < 1) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(src);
    for (int n = 0; n < count && *p != '\0'; ++n) {
        int more = continuationBytes(*p++);
        // A sequence cut short ends at the first byte that isn't a continuation, and that byte
        // starts the next character.
        while (more-- > 0 && isContinuation(*p))
            ++p;
    }
    return reinterpret_cast<const char *>(p);
}

int freeCollator() {
    if (uc::g_collator != nullptr) {
        ucol_close(uc::g_collator);
        // Clearing the pointer lets a later comparison open a new collator.
        uc::g_collator = nullptr;
    }
    return 1;
}

} // namespace

extern "C" {

ORVA_API int OLIBUnicodeUTF8StrUpper(const char *src, char *dst, int size) {
    return ORVA_C_EDGE(-1, orva::unicode::upperCase(src, dst, size));
}

ORVA_API int OLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b) {
    return ORVA_C_EDGE(-2, orva::unicode::caseCompare(a, b));
}

ORVA_API int OLIBUnicodeUTF8StrLen(const char *src) {
    return ORVA_C_EDGE(-1, orva::unicode::characterCount(src));
}

ORVA_API const char *OLIBUnicodeUTF8StrOffset(const char *src, int count) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), characterOffset(src, count));
}

// The string list brackets its searches with these; the collator is opened lazily instead.
ORVA_API int OLIBUnicodeOpenCollator(void) {
    return 1;
}
// Leaves the shared collator open for later searches; OLIBUnicodeFreeCollator is what releases it.
ORVA_API int OLIBUnicodeCloseCollator(void) {
    return 1;
}

ORVA_API int OLIBUnicodeFreeCollator(void) {
    return ORVA_C_EDGE(1, freeCollator());
}

} // extern "C"
