// The Windows password hashes that the smbpasswd file keeps: the NT hash (MD4 over the password as
// 16-bit little-endian units) and the LAN Manager hash (DES of a fixed text under the upper-cased
// password in the configured Windows code page).
#include "sdk/orvauser/password_hash.h"

#include <orva/error.h>
#include <orva/unicode.h>
#include <orva/user.h>

#include <nettle/des.h>
#include <nettle/md4.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unicode/utf16.h>

#include "base/status.h"
#include "lib/unicode/icu_text.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::user {
namespace {

constexpr size_t kHashSize = 16;
constexpr size_t kMaxPasswordUnits = 128;
constexpr int kTextBufferSize = 128;
constexpr size_t kLmKeyMaterial = 14;
constexpr uint8_t kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

using Hash = std::array<uint8_t, kHashSize>;

// The 16-bit units a Windows client hashes for the password: its UTF-16 form. Text that is not UTF-8
// keeps one unit per byte, which is the UTF-16 form of the same bytes read as Latin-1 and what the
// hashes of such passwords have always been. At most 128 units, never half of a surrogate pair.
unicode::Utf16 ntUnits(std::string_view plain) {
    unicode::Utf16 units;
    if (!unicode::utf8ToUtf16(plain, units).ok()) {
        units.clear();
        for (unsigned char byte : plain.substr(0, kMaxPasswordUnits))
            units.push_back(byte);
    }
    if (units.size() > kMaxPasswordUnits) {
        units.resize(kMaxPasswordUnits);
        if (U16_IS_LEAD(units.back())) units.pop_back();
    }
    return units;
}

Hash ntHash(std::string_view plain) {
    const unicode::Utf16 units = ntUnits(plain);
    std::array<uint8_t, kMaxPasswordUnits * 2> bytes{};
    size_t length = 0;
    for (UChar unit : units) {
        bytes[length++] = static_cast<uint8_t>(unit & 0xFF);
        bytes[length++] = static_cast<uint8_t>(unit >> 8);
    }
    md4_ctx context;
    md4_init(&context);
    md4_update(&context, length, bytes.data());
    Hash out;
    md4_digest(&context, out.size(), out.data());
    return out;
}

// A DES key from 7 bytes of key material: seven bits to a key byte, most significant first, the
// parity bit left 0 (DES ignores it).
std::array<uint8_t, 8> desKey(const uint8_t *half) {
    uint64_t bits = 0;
    for (int i = 0; i < 7; ++i)
        bits = bits << 8 | half[i];
    std::array<uint8_t, 8> key;
    for (int i = 0; i < 8; ++i)
        key[static_cast<size_t>(i)] = static_cast<uint8_t>(((bits >> (49 - 7 * i)) & 0x7F) << 1);
    return key;
}

// The LM hash into out, or -1 with the code of the failure. The text that cannot be upper-cased or
// converted within 128 bytes is refused with 0x8000.
int lmHash(const char *plain, Hash &out) {
    char upper[kTextBufferSize];
    if (unicode::upperCase(plain, upper, sizeof upper) < 0) return -1;
    if (*plain != '\0' && upper[0] == '\0') return fail(err::ConversionFailed);
    int index = 0;
    if (codepage::cpIndex(OLIB_CP_SMB, &index) != 1) return -1;
    char converted[kTextBufferSize];
    if (codepage::convertEntry(codepage::Direction::FromUtf8, index, upper, converted, sizeof converted) < 0)
        return -1;
    if (upper[0] != '\0' && converted[0] == '\0') return fail(err::ConversionFailed);

    std::array<uint8_t, kLmKeyMaterial> material{};
    std::memcpy(material.data(), converted, std::min(std::strlen(converted), kLmKeyMaterial));
    for (size_t half = 0; half < 2; ++half) {
        const auto key = desKey(material.data() + 7 * half);
        des_ctx context;
        // The empty password gives the all-zero key, a weak key that the hash uses all the same.
        (void)des_set_key(&context, key.data());
        des_encrypt(&context, sizeof kLmMagic, out.data() + 8 * half, kLmMagic);
    }
    return 0;
}

int ntHashEntry(const char *plain, unsigned char *out, int outSize) {
    if (plain == nullptr || out == nullptr) return fail(err::BadArgument);
    if (outSize < static_cast<int>(kHashSize)) return fail(err::BufferTooSmall);
    const Hash hash = ntHash(plain);
    std::memcpy(out, hash.data(), hash.size());
    return 0;
}

int lmHashEntry(const char *plain, unsigned char *out, int outSize) {
    if (outSize < static_cast<int>(kHashSize)) return fail(err::BufferTooSmall);
    if (plain == nullptr || out == nullptr) return fail(err::BadArgument);
    Hash hash;
    if (lmHash(plain, hash) != 0) return -1;
    std::memcpy(out, hash.data(), hash.size());
    return 0;
}

void writeHexText(const Hash &hash, char *text) {
    for (size_t i = 0; i < hash.size(); ++i)
        std::snprintf(text + 2 * i, 3, "%02X", hash[i]);
}

// The "no hash" text, so that a hash that cannot be made never leaves stray bytes in a line.
void writeNoHashText(char *text) {
    std::memset(text, 'X', 2 * kHashSize);
    text[2 * kHashSize] = '\0';
}

} // namespace

void SDKIAPPLEPwdEncrypt(const char *plain, char *text) {
    if (plain == nullptr || text == nullptr) {
        ORVA_SYSLOG_ERR(
            "orvauser: SDKIAPPLEPwdEncrypt(): Bad arguments: [szPlain] == [%p], [szLMPasswd] == [%p]\n",
            static_cast<const void *>(plain), static_cast<void *>(text));
        setErrorCode(err::BadArgument);
        return;
    }
    writeNoHashText(text);
    Hash hash;
    if (lmHash(plain, hash) == 0) writeHexText(hash, text);
}

void SDKINTPwdEncrypt(const char *plain, char *text) {
    if (plain == nullptr || text == nullptr) {
        ORVA_SYSLOG_ERR(
            "orvauser: SDKIAPPLEPwdEncrypt(): Bad arguments: [szPlain] == [%p], [szNTPasswd] == [%p]\n",
            static_cast<const void *>(plain), static_cast<void *>(text));
        setErrorCode(err::BadArgument);
        return;
    }
    writeNoHashText(text);
    writeHexText(ntHash(plain), text);
}

} // namespace orva::user

extern "C" {

ORVA_API int PwdNTHash(const char *plain, unsigned char *out, int outSize) {
    return ORVA_C_EDGE(-1, orva::user::ntHashEntry(plain, out, outSize));
}

ORVA_API int PwdLMHash(const char *plain, unsigned char *out, int outSize) {
    return ORVA_C_EDGE(-1, orva::user::lmHashEntry(plain, out, outSize));
}

} // extern "C"
