// Substring edits inside a caller's buffer, hexadecimal encoding and lower case.
#include <orva/strtools.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

// The result of an edit is built apart and then copied, so out may be buffer itself or overlap it,
// and the inserted text may come from inside buffer.
int spliceInto(const char *buffer, size_t at, size_t removed, std::string_view inserted, char *target) {
    std::string_view whole(buffer);
    std::string result;
    result.reserve(whole.size() - removed + inserted.size());
    result.append(whole.substr(0, at));
    result.append(inserted);
    result.append(whole.substr(at + removed));
    std::memcpy(target, result.c_str(), result.size() + 1);
    return 1;
}

// True when the result of resultLength bytes and its NUL fit into size bytes.
bool fits(long long resultLength, long long size) {
    return resultLength + 1 <= size;
}

int replaceFirst(char *buffer, const char *old, const char *replacement, char *out, int size) {
    const size_t length = std::strlen(buffer);
    const size_t oldLength = std::strlen(old);
    const size_t newLength = std::strlen(replacement);
    // The size is judged before the search: callers size the buffer for the replacement.
    if (!fits(static_cast<long long>(length) - static_cast<long long>(oldLength) +
                  static_cast<long long>(newLength),
              size))
        return fail(err::BufferTooSmall);
    const char *found = std::strstr(buffer, old);
    if (found == nullptr) return 0;
    return spliceInto(buffer, static_cast<size_t>(found - buffer), oldLength, replacement,
                      out != nullptr ? out : buffer);
}

int insertAt(char *buffer, size_t at, const char *text, char *out, long long size) {
    const size_t length = std::strlen(buffer);
    if (!fits(static_cast<long long>(length + std::strlen(text)), size)) return fail(err::BufferTooSmall);
    return spliceInto(buffer, at, 0, text, out != nullptr ? out : buffer);
}

int insertNear(char *buffer, const char *find, const char *text, char *out, int size, bool after) {
    if (buffer == nullptr || find == nullptr || text == nullptr) return fail(err::BadArgument);
    const char *found = std::strstr(buffer, find);
    if (found == nullptr) return 0;
    size_t at = static_cast<size_t>(found - buffer);
    if (after) at += std::strlen(find);
    return insertAt(buffer, at, text, out, size);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of an upper-case hexadecimal digit, -1 for any other byte.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Lower case of the default ("C") locale, whatever locale the calling program has set.
char lowerByte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void lowerInto(const char *src, char *dst) {
    size_t i = 0;
    for (; src[i] != '\0'; ++i)
        dst[i] = lowerByte(src[i]);
    dst[i] = '\0';
}

int replace(char *buffer, const char *old, const char *replacement, char *out, int size) {
    if (buffer == nullptr || old == nullptr || replacement == nullptr) return fail(err::BadArgument);
    return replaceFirst(buffer, old, replacement, out, size);
}

int insertAtPosition(char *buffer, char *position, const char *text, char *out, unsigned size) {
    if (buffer == nullptr || position == nullptr || text == nullptr) return fail(err::BadArgument);
    // A position outside the buffer's text would write through a stray pointer.
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const auto at = reinterpret_cast<std::uintptr_t>(position);
    if (at < begin || at - begin > std::strlen(buffer)) return fail(err::BadArgument);
    return insertAt(buffer, at - begin, text, out, size);
}

int hexEncode(const char *src, char *dst, unsigned size) {
    if (src == nullptr || dst == nullptr || src == dst) return fail(err::BadArgument);
    const size_t length = std::strlen(src);
    if (length > static_cast<size_t>(std::numeric_limits<int>::max() / 2)) return fail(err::BadArgument);
    if (static_cast<uint64_t>(size) < 2 * static_cast<uint64_t>(length) + 1) return fail(err::BufferTooSmall);
    std::string digits;
    digits.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(src[i]);
        digits.push_back(kHexDigits[byte >> 4]);
        digits.push_back(kHexDigits[byte & 0xF]);
    }
    // dst may overlap src without being equal to it.
    std::memmove(dst, digits.c_str(), digits.size() + 1);
    return static_cast<int>(digits.size());
}

int hexDecode(const char *src, char *dst, unsigned size) {
    if (src == nullptr || dst == nullptr || src == dst) return fail(err::BadArgument);
    const size_t length = std::strlen(src);
    // At most length / 2 bytes and the NUL are written, which never exceeds max(length, 1).
    if (size == 0 || size < length) return fail(err::BufferTooSmall);
    std::string bytes;
    for (size_t i = 0; i < length;) {
        if (src[i] == 'x') ++i;
        if (i + 1 >= length) break;
        const int high = hexValue(src[i]);
        const int low = hexValue(src[i + 1]);
        if (high < 0 || low < 0) break;
        bytes.push_back(static_cast<char>(high << 4 | low));
        i += 2;
    }
    std::memmove(dst, bytes.data(), bytes.size());
    dst[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

char *lowerCopy(const char *src, char *dst) {
    if (src == nullptr || dst == nullptr) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    lowerInto(src, dst);
    return dst;
}

char *lower(const char *src, char *dst, unsigned size) {
    if (src == nullptr) {
        OLIBErrSet(err::BadArgument);
        return nullptr;
    }
    const size_t length = std::strlen(src);
    if (dst != nullptr) {
        if (size != 0 && length + 1 > size) {
            OLIBErrSet(err::BufferTooSmall);
            return nullptr;
        }
        lowerInto(src, dst);
        return dst;
    }
    if (length > size) {
        OLIBErrSet(err::BufferTooSmall);
        return nullptr;
    }
    // Without dst the caller hands over its own writable text.
    char *text = const_cast<char *>(src);
    lowerInto(text, text);
    return text;
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API int OLIBStrReplace(char *buffer, const char *old, const char *replacement, char *out, int size) {
    return ORVA_C_EDGE(-1, orva::replace(buffer, old, replacement, out, size));
}

ORVA_API int OLIBStrRemove(char *buffer, const char *old, char *out, int size) {
    return ORVA_C_EDGE(-1, orva::replace(buffer, old, "", out, size));
}

ORVA_API int OLIBStrInsertAt(char *buffer, char *position, const char *text, char *out, unsigned size) {
    return ORVA_C_EDGE(-1, orva::insertAtPosition(buffer, position, text, out, size));
}

ORVA_API int OLIBStrInsertBefore(char *buffer, const char *find, const char *text, char *out, int size) {
    return ORVA_C_EDGE(-1, orva::insertNear(buffer, find, text, out, size, false));
}

ORVA_API int OLIBStrInsertAfter(char *buffer, const char *find, const char *text, char *out, int size) {
    return ORVA_C_EDGE(-1, orva::insertNear(buffer, find, text, out, size, true));
}

ORVA_API int OLIBStrHexEncode(const char *src, char *dst, unsigned size) {
    return ORVA_C_EDGE(-1, orva::hexEncode(src, dst, size));
}

ORVA_API int OLIBStrHexDecode(const char *src, char *dst, unsigned size) {
    return ORVA_C_EDGE(-1, orva::hexDecode(src, dst, size));
}

ORVA_API char *OLIBIStrLower(const char *src, char *dst) {
    return ORVA_C_EDGE(static_cast<char *>(nullptr), orva::lowerCopy(src, dst));
}

ORVA_API char *OLIBStrLower(const char *src, int ignored, char *dst, unsigned size) {
    (void)ignored;
    return ORVA_C_EDGE(static_cast<char *>(nullptr), orva::lower(src, dst, size));
}

} // extern "C"
