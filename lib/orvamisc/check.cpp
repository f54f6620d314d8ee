// Checks of what a user typed before it goes into a configuration file: IPv4 addresses, netmasks
// and networks, mail addresses, account, share and host names; and two text converters.
#include <orva/check.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <orva/error.h>
#include <orva/unicode.h>

#include "base/status.h"
#include "lib/orvamisc/checks.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

// ---- Dotted IPv4 text ----

struct Dotted {
    // Only the first count entries were read from the text; the others stay 0. The values are not
    // range-checked here, so each user applies its own limits.
    std::array<long, 4> n{};
    int count = 0; // numbers read completely before a fault
    bool ok = false;
};

// Four numbers separated by '.', nothing after the fourth. A number counts as read when it has
// digits and ends where it should; an empty one ("1...1") is a fault, not a silent 0, so that a
// text of dots never passes for an address and the canonical form is never longer than the text.
Dotted parseDotted(const char *text) {
    Dotted d;
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        char *end = nullptr;
        // Base 0 lets strtol take octal and hexadecimal as well as decimal, after optional white
        // space and a sign: "010.0x10.0.1" reads as 8, 16, 0, 1. This is why accepted texts are
        // rewritten in plain decimal.
        long value = std::strtol(p, &end, 0);
        if (end == p) return d;
        if (*end == '\0') {
            d.n[i] = value;
            d.count = i + 1;
            d.ok = i == 3;
            return d;
        }
        // A fourth number followed by '.' is a fault and is not counted, so "1.2.3.4.5" gives a
        // count of 3. A count of 4 therefore goes with ok and with nothing else.
        if (*end != '.' || i == 3) return d;
        d.n[i] = value;
        d.count = i + 1;
        p = end + 1;
    }
    return d;
}

bool inByteRange(long v, long low = 0, long high = 255) {
    return v >= low && v <= high;
}

// Callers pass only numbers already held to a byte, so the result has at most 15 characters and
// the buffer is never filled.
std::string canonical(const std::array<long, 4> &n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%ld.%ld.%ld.%ld", n[0], n[1], n[2], n[3]);
    return buffer;
}

uint32_t toWord(const std::array<long, 4> &n) {
    return static_cast<uint32_t>(n[0]) << 24 | static_cast<uint32_t>(n[1]) << 16 |
           static_cast<uint32_t>(n[2]) << 8 | static_cast<uint32_t>(n[3]);
}

std::array<long, 4> fromWord(uint32_t w) {
    return {static_cast<long>(w >> 24), static_cast<long>((w >> 16) & 0xFF),
            static_cast<long>((w >> 8) & 0xFF), static_cast<long>(w & 0xFF)};
}

// Prefix length of a netmask, 0 for a zero mask, -1 when a number is out of range or the one-bits
// are not contiguous from the top.
int prefixOf(const std::array<long, 4> &n) {
    for (long v : n)
        if (!inByteRange(v)) return -1;
    uint32_t word = toWord(n);
    uint32_t hostBits = ~word;
    if ((hostBits & (hostBits + 1)) != 0) return -1;
    return std::popcount(word);
}

// Writes a result over the caller's text only when it fits in what the caller gave.
bool rewriteInPlace(char *text, const std::string &result) {
    // The length of the present text stands in for the buffer size, which is not known here. An
    // equal length still fits, since the old terminator's place takes the new one. On false the
    // text is unchanged.
    if (result.size() > std::strlen(text)) return false;
    std::memcpy(text, result.c_str(), result.size() + 1);
    return true;
}

// Gives the "no" of the yes/no checks together with the error code, so that a check can refuse in
// one return statement.
int refuseAddress() {
    OLIBErrSet(err::BadAddress);
    return 0;
}

// "address/x" texts: the address part must be four numbers of 0 to 254.
constexpr size_t kSlashTextMax = 64;

// The second half is kept as text because its meaning depends on the caller: maskToPrefix reads
// four numbers from it, prefixToMask a single one.
struct SlashText {
    Dotted address;
    std::string after;
};

// Splits and checks the address half; -1 with the code set on a fault.
int splitSlashText(const char *text, SlashText &out) {
    if (text == nullptr) return fail(err::BadArgument);
    // Only 64 characters are considered; a longer text would be judged on a part of itself.
    size_t length = std::strlen(text);
    if (length > kSlashTextMax) return fail(err::BadArgument);
    const char *slash = std::strchr(text, '/');
    if (slash == nullptr) return fail(err::BadArgument);
    // The address is copied out because parseDotted accepts the fourth number only at a
    // terminator, not at the '/'.
    std::string address(text, slash);
    out.address = parseDotted(address.c_str());
    if (!out.address.ok) return fail(err::BadAddress);
    for (long v : out.address.n)
        if (!inByteRange(v, 0, 254)) return fail(err::BadAddress);
    out.after.assign(slash + 1);
    return 0;
}

int writeSlashResult(char *text, char *out, const std::string &result) {
    if (out != nullptr) {
        std::memcpy(out, result.c_str(), result.size() + 1);
        return 0;
    }
    return rewriteInPlace(text, result) ? 0 : fail(err::BufferTooSmall);
}

// ---- Mail ----

constexpr size_t kMailMax = 511;

bool isMailSpecial(unsigned char c) {
    // strchr also finds the terminator of its list, so without the first test a zero byte would
    // count as special.
    return c != 0 && std::strchr("\"(),.:;<>[\\]@", c) != nullptr;
}

bool isMailAtom(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes from 128 up pass unchecked, so UTF-8 text is accepted in an atom. Below that,
        // control characters and the blank fall to the range test on the next line.
        if (c >= 128) continue;
        if (c < 33 || c > 126 || isMailSpecial(c)) return false;
    }
    return true;
}

bool isMailDomain(std::string_view text) {
    for (;;) {
        size_t dot = text.find('.');
        // Every part between dots must be a non-empty atom, which refuses ".a", "a..b" and "a.".
        // Without a dot, find gives npos and substr takes all that is left, so a single atom is a
        // valid domain.
        if (!isMailAtom(text.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// ---- Names ----

bool isAsciiLetter(unsigned char c) {
    // The ranges are spelled out so that the answer does not depend on the locale, as that of
    // isalpha would.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// "." and ".." name the directory itself or its parent wherever a name becomes a path.
bool onlyDots(std::string_view name) {
    // True for an empty name too, and for longer runs such as "...". Both callers rule out the
    // empty name before they ask.
    return name.find_first_not_of('.') == std::string_view::npos;
}

// User, group and share names: ASCII letters, digits, '.', '-', '_' and blanks, any byte from 128
// up, no leading '-' or blank, no trailing blank, 1 to maxChars Unicode characters.
bool isAccountName(const char *name, int maxChars) {
    // The empty name has to go first, because front() and back() below need at least one
    // character.
    if (name == nullptr || *name == '\0') return false;
    std::string_view text(name);
    if (onlyDots(text) || text.front() == '-' || text.front() == ' ' || text.back() == ' ') return false;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 128 || isAsciiLetter(c) || isAsciiDigit(c)) continue;
        if (c != '.' && c != '-' && c != '_' && c != ' ') return false;
    }
    int characters;
    {
        // Counting characters may set the error code for a malformed sequence; a check only answers.
        ErrorStateKeeper keep;
        characters = OLIBUnicodeUTF8StrLen(name);
    }
    // The limit is on characters, not bytes: fifteen two-byte letters take 30 bytes and still fit
    // a limit of 15. A count of 0 or below is refused as well.
    return characters >= 1 && characters <= maxChars;
}

// ---- HTML entities ----

// The Latin-1 entities, 160 ("nbsp") to 255 ("yuml"), in code order.
constexpr std::array<std::string_view, 96> kLatin1Entities = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",
    "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12",
    "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil",
    "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde",
    "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",
    "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",
    "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",
    "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};
// Length of the longest names in the table, such as "brvbar". decodeHtml uses it to skip the
// search for longer texts, so it must grow if a longer name is added.
constexpr size_t kEntityNameMax = 6;

// The index is the distance from code 160, so the order of the table matters. Case counts: "Auml"
// is 36 (code 196) and "auml" is 68 (code 228).
int entityIndex(std::string_view name) {
    for (size_t i = 0; i < kLatin1Entities.size(); ++i)
        if (kLatin1Entities[i] == name) return static_cast<int>(i);
    return -1;
}

int parseIpv4(const char *text, int numbers[4]) {
    if (text == nullptr || numbers == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    Dotted d = orva::parseDotted(text);
    for (int i = 0; i < d.count; ++i) {
        long v = d.n[i];
        // Where long is wider than int, a large number is clamped to the nearest int limit rather
        // than wrapped into one that might look valid.
        numbers[i] = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    }
    if (!d.ok) OLIBErrSet(err::BadAddress);
    return d.count;
}

int maskBits(const int mask[4]) {
    if (mask == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    int prefix = orva::prefixOf({mask[0], mask[1], mask[2], mask[3]});
    // A zero mask and a refused one both return 0; only the refused one sets the error code.
    return prefix < 0 ? orva::refuseAddress() : prefix;
}

} // namespace

int isHostAddressText(char *text) {
    if (text == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    Dotted d = orva::parseDotted(text);
    if (!d.ok) return orva::refuseAddress();
    const auto &n = d.n;
    bool host = orva::inByteRange(n[0], 1, 223) && n[0] != 127 && orva::inByteRange(n[1]) &&
                orva::inByteRange(n[2]) && orva::inByteRange(n[3], 1, 254);
    if (!host || !orva::rewriteInPlace(text, orva::canonical(n))) return orva::refuseAddress();
    return 1;
}

int isNetmaskText(char *text) {
    if (text == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    Dotted d = orva::parseDotted(text);
    if (!d.ok || orva::prefixOf(d.n) < 1 || !orva::rewriteInPlace(text, orva::canonical(d.n)))
        return orva::refuseAddress();
    return 1;
}

namespace {

int isNetworkText(char *network, const char *netmask) {
    if (network == nullptr || netmask == nullptr) {
        OLIBErrSet(err::BadArgument);
        return 0;
    }
    Dotted net = orva::parseDotted(network);
    Dotted mask = orva::parseDotted(netmask);
    if (!net.ok || !mask.ok) return orva::refuseAddress();
    const auto &n = net.n;
    const auto &m = mask.n;
    if (n[0] == 0 && n[1] == 0 && n[2] == 0 && m[0] == 0 && m[1] == 0 && m[2] == 0) return 1;
    int prefix = orva::prefixOf(m);
    if (prefix < 1) return orva::refuseAddress();
    // The last number is held to a byte as well: a multiple of 256 there is no network number.
    for (long v : n)
        if (!orva::inByteRange(v)) return orva::refuseAddress();
    if (n[0] == 0) return orva::refuseAddress();
    int whole = prefix / 8;
    int rest = prefix % 8;
    // A prefix of 32 leaves no host part, and whole would then index past the fourth number.
    if (whole == 4) return orva::refuseAddress();
    for (int i = whole + 1; i < 4; ++i)
        if (n[i] != 0) return orva::refuseAddress();
    if (n[whole] % (1L << (8 - rest)) != 0) return orva::refuseAddress();
    if (!orva::rewriteInPlace(network, orva::canonical(n))) return orva::refuseAddress();
    return 1;
}

// The mail and name checks answer NULL with a plain 0 and set no error code, unlike the address
// checks above.
int isMailAtomText(const char *text) {
    return text != nullptr && orva::isMailAtom(text) ? 1 : 0;
}

// A text longer than the 511 characters the checks consider is refused rather than judged on
// its beginning.
int isMailDomainText(const char *text) {
    if (text == nullptr || std::strlen(text) > orva::kMailMax) return 0;
    return orva::isMailDomain(text) ? 1 : 0;
}

int isMailAddressText(const char *text) {
    if (text == nullptr || std::strlen(text) > orva::kMailMax) return 0;
    std::string_view address(text);
    size_t at = address.find('@');
    if (at == std::string_view::npos) return 0;
    // The part before the '@' follows the same rule as the domain, dotted atoms, so "a.b@c" passes
    // and ".a@c" does not. A second '@' lands in the right half and is refused there as a special
    // character.
    return orva::isMailDomain(address.substr(0, at)) && orva::isMailDomain(address.substr(at + 1)) ? 1 : 0;
}

} // namespace

// User, group and share names follow one rule and differ only in the greatest length: 64, 15 and
// 32 characters.
int isUserName(const char *name) {
    return orva::isAccountName(name, 64) ? 1 : 0;
}

int isGroupName(const char *name) {
    return orva::isAccountName(name, 15) ? 1 : 0;
}

int isShareName(const char *name) {
    return orva::isAccountName(name, 32) ? 1 : 0;
}

namespace {

int isNetBiosName(const char *name) {
    if (name == nullptr) return 0;
    std::string_view text(name);
    // The limit of 15 is on bytes here, not on characters as in isAccountName, so a letter of two
    // bytes counts twice. Blanks are refused only at the ends.
    if (text.empty() || text.size() > 15 || text.front() == ' ' || text.back() == ' ' || orva::onlyDots(text))
        return 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes from 128 up are in none of these tests and so are accepted.
        if (c < 32 || c == 127 || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr) return 0;
    }
    return 1;
}

int isPlainName(const char *name) {
    if (name == nullptr) return 0;
    std::string_view text(name);
    if (text.size() > 15) return 0;
    // An empty name counts as valid, while NULL does not. The test also has to stand before
    // front(), which needs a character.
    if (text.empty()) return 1;
    auto first = static_cast<unsigned char>(text.front());
    if (!orva::isAsciiLetter(first) && first != '_') return 0;
    for (char ch : text.substr(1)) {
        auto c = static_cast<unsigned char>(ch);
        if (!orva::isAsciiLetter(c) && !orva::isAsciiDigit(c) && c != '-' && c != '_') return 0;
    }
    return 1;
}

// Replaces Latin-1 entities in place, each by its single Latin-1 byte and not by UTF-8: the six
// bytes of "&auml;" become the one byte 228. Names outside the table, "&amp;" among them, stay as
// they are.
int decodeHtml(char *text) {
    if (text == nullptr) return orva::fail(err::BadArgument);
    // The text only shrinks, so one pass writes behind the point it reads.
    size_t length = std::strlen(text);
    size_t read = 0;
    size_t write = 0;
    while (read < length) {
        if (text[read] == '&') {
            const char *semicolon =
                static_cast<const char *>(std::memchr(text + read + 1, ';', length - read - 1));
            if (semicolon != nullptr) {
                std::string_view name(text + read + 1, static_cast<size_t>(semicolon - (text + read + 1)));
                // When the name is unknown only the '&' is copied and reading goes on right behind
                // it. In "&&auml;" the first try sees "&auml" and fails, and the second '&' is
                // still decoded.
                int index = name.size() <= orva::kEntityNameMax ? orva::entityIndex(name) : -1;
                if (index >= 0) {
                    text[write++] = static_cast<char>(160 + index);
                    read = static_cast<size_t>(semicolon - text) + 1;
                    continue;
                }
            }
        }
        text[write++] = text[read++];
    }
    text[write] = '\0';
    return 0;
}

// Puts a backslash before every byte of src, whatever it is. size counts the whole of dst with its
// terminator, and the two buffers must not overlap, as dst grows twice as fast as src is read.
int escape(const char *src, char *dst, int size) {
    if (src == nullptr || dst == nullptr || size < 0) return orva::fail(err::BadArgument);
    // With no room at all not even a terminator can be written, so dst is left untouched.
    if (size == 0) return orva::fail(err::BufferTooSmall);
    auto room = static_cast<size_t>(size);
    size_t written = 0;
    for (const char *p = src; *p != '\0'; ++p) {
        // Two bytes for the pair and one kept for the terminator. "ab" needs a size of 5; with 4
        // the second letter fails the test, and dst holds the escaped "a", terminated, when the
        // error is returned.
        if (written + 3 > room) {
            dst[written] = '\0';
            return orva::fail(err::BufferTooSmall);
        }
        dst[written++] = '\\';
        dst[written++] = *p;
    }
    dst[written] = '\0';
    return 0;
}

int maskToPrefix(char *text, char *out) {
    orva::SlashText parts;
    if (orva::splitSlashText(text, parts) < 0) return -1;
    Dotted mask = orva::parseDotted(parts.after.c_str());
    int prefix = mask.ok ? orva::prefixOf(mask.n) : -1;
    if (prefix < 1) return orva::fail(err::BadAddress);
    // Both sides are known to be bytes by now, the address from splitSlashText and the mask from
    // prefixOf, as toWord requires.
    uint32_t network = orva::toWord(parts.address.n) & orva::toWord(mask.n);
    return orva::writeSlashResult(text, out,
                                  orva::canonical(orva::fromWord(network)) + "/" + std::to_string(prefix));
}

int prefixToMask(char *text, char *out) {
    orva::SlashText parts;
    if (orva::splitSlashText(text, parts) < 0) return -1;
    const char *start = parts.after.c_str();
    char *end = nullptr;
    long prefix = std::strtol(start, &end, 0);
    // Base 0 again, so "010" is a prefix of 8 and "0x18" one of 24. Anything after the number is
    // refused.
    if (end == start || *end != '\0' || prefix < 1 || prefix > 32) return orva::fail(err::BadAddress);
    auto mask = static_cast<uint32_t>(~(uint64_t{0xFFFFFFFF} >> prefix));
    uint32_t network = orva::toWord(parts.address.n) & mask;
    return orva::writeSlashResult(
        text, out, orva::canonical(orva::fromWord(network)) + "/" + orva::canonical(orva::fromWord(mask)));
}

} // namespace
} // namespace orva

using orva::Dotted;
namespace err = orva::err;

extern "C" {

// In each of these wrappers the first macro argument equals the wrapped function's own failure
// value: 0 for counts and yes/no answers, -1 for those that return a status.
ORVA_API int OLIBNetParseIPv4(const char *text, int numbers[4]) {
    return ORVA_C_EDGE(0, orva::parseIpv4(text, numbers));
}

ORVA_API int OLIBNetMaskBits(const int mask[4]) {
    return ORVA_C_EDGE(0, orva::maskBits(mask));
}

// The text must be writable, since an accepted address is put back in canonical form; the same
// goes for the netmask and network checks.
ORVA_API int BlOLIBNetIsHostIP(char *text) {
    return ORVA_C_EDGE(0, orva::isHostAddressText(text));
}

ORVA_API int BlOLIBNetIsNetmask(char *text) {
    return ORVA_C_EDGE(0, orva::isNetmaskText(text));
}

ORVA_API int BlOLIBNetIsNetwork(char *network, const char *netmask) {
    return ORVA_C_EDGE(0, orva::isNetworkText(network, netmask));
}

ORVA_API int OLIBNetMaskToPrefix(char *text, char *out) {
    return ORVA_C_EDGE(-1, orva::maskToPrefix(text, out));
}

// The result is often longer than the input, so rewriting in place with a NULL out succeeds only
// when the text happens to be long enough.
ORVA_API int OLIBNetPrefixToMask(char *text, char *out) {
    return ORVA_C_EDGE(-1, orva::prefixToMask(text, out));
}

ORVA_API int BlOLIBIsMailAtom(const char *text) {
    return ORVA_C_EDGE(0, orva::isMailAtomText(text));
}

ORVA_API int BlOLIBIsMailDomain(const char *text) {
    return ORVA_C_EDGE(0, orva::isMailDomainText(text));
}

ORVA_API int BlOLIBIsMailAddress(const char *text) {
    return ORVA_C_EDGE(0, orva::isMailAddressText(text));
}

ORVA_API int BlOLIBIsUserName(const char *name) {
    return ORVA_C_EDGE(0, orva::isUserName(name));
}
ORVA_API int BlOLIBIsGroupName(const char *name) {
    return ORVA_C_EDGE(0, orva::isGroupName(name));
}
ORVA_API int BlOLIBIsShareName(const char *name) {
    return ORVA_C_EDGE(0, orva::isShareName(name));
}

ORVA_API int BlOLIBIsNetBiosName(const char *name) {
    return ORVA_C_EDGE(0, orva::isNetBiosName(name));
}

ORVA_API int BlOLIBIsPlainName(const char *name) {
    return ORVA_C_EDGE(0, orva::isPlainName(name));
}

ORVA_API int OLIBStrDecodeHTML(char *text) {
    return ORVA_C_EDGE(-1, orva::decodeHtml(text));
}

ORVA_API int OLIBStrEscape(const char *src, char *dst, int size) {
    return ORVA_C_EDGE(-1, orva::escape(src, dst, size));
}

} // extern "C"
