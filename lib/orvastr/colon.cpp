/*
 * Replaces ':' and ';' by two-byte pairs and turns them back, so encoded text holds no ':' at all.
 * The string functions convert into a string of their own; the buffer functions check the
 * arguments first and copy the finished text out last. Encoding judges the buffer by the encoded
 * length, decoding by the length of the source.
 */
#include "lib/orvastr/colon.h"

#include <cstring>

#include <orva/strutil.h>

#include "base/status.h"
#include "base/text.h"
#include "platform/c_edge.h"

namespace orva::colon {

// The 5 bytes of "a:b;c" become the 7 of "a;,b;;c"; at worst the length doubles.
std::string encode(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == ':') {
            out += ";,";
        } else if (c == ';') {
            out += ";;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string decode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c != ';') {
            out += c;
            continue;
        }
        // A ';' at the very end is paired with a NUL, which avoids reading past the view and
        // matches neither pair.
        char next = i + 1 < encoded.size() ? encoded[i + 1] : '\0';
        if (next == ',') {
            out += ':';
        } else if (next == ';') {
            out += ';';
        } else {
            break;
        }
        // Skips the second byte of the pair, so "a;;,b" gives "a;,b" and its middle is not taken
        // for a colon.
        ++i;
    }
    return out;
}

} // namespace orva::colon

namespace {

// Does no size check: dst must have room for the result and its NUL, which decodeColon ensures
// beforehand.
int deliver(const std::string &result, char *dst) {
    std::memmove(dst, result.data(), result.size());
    dst[result.size()] = '\0';
    return static_cast<int>(result.size());
}

int encodeColon(const char *src, char *dst, int size) {
    if (src == nullptr || dst == nullptr || dst == src || size < 0) return orva::fail(orva::err::BadArgument);
    std::string encoded = orva::colon::encode(src);
    const orva::Status copied = orva::text::copyToBuffer(encoded, dst, size, orva::text::Overflow::Refuse);
    return copied.ok() ? static_cast<int>(encoded.size()) : orva::fail(copied);
}

} // namespace

namespace orva::colon {

int decodeColon(const char *src, char *dst, int size) {
    if (src == nullptr || dst == nullptr || dst == src || size < 0) return orva::fail(orva::err::BadArgument);
    // Judged on src's length, not the decoded one: the decoded text is never longer.
    if (std::strlen(src) >= static_cast<size_t>(size)) return orva::fail(orva::err::BufferTooSmall);
    return deliver(orva::colon::decode(src), dst);
}

} // namespace orva::colon

extern "C" {

ORVA_API int OLIBStrEncodeColon(const char *src, char *dst, int size) {
    return ORVA_C_EDGE(-1, encodeColon(src, dst, size));
}

ORVA_API int OLIBStrDecodeColon(const char *src, char *dst, int size) {
    return ORVA_C_EDGE(-1, orva::colon::decodeColon(src, dst, size));
}

} // extern "C"
