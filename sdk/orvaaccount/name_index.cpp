/*
 * Maps user names to account requests, or to plain text values, in a string hash keyed by the
 * upper-case name, so that lookups ignore case. Setters and getters all pass the name through
 * indexKey, which keeps both sides agreed on the key. A request is stored as its address in
 * hexadecimal text and turned back into a pointer when read, so it must stay alive and in place
 * while the index is used. An index should hold one kind of value, as nothing in the stored text
 * tells an address from other text.
 */
#include "sdk/orvaaccount/name_index.h"

#include <orva/unicode.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/unicode/utf8_text.h"
#include "platform/syslog.h"

namespace orva::account {

namespace {

constexpr const char *kSource = "name_index.cpp";
// The room a key may take, its NUL included.
constexpr int kKeyRoom = 1004;

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// A request's address as SDKISetUserPtr stored it.
ORVAUSER *requestFrom(const char *text) {
    // Base 16 matches how SDKISetUserPtr prints the address; the text is not checked, so it must
    // come from there and not from SDKIUserHashSet.
    return reinterpret_cast<ORVAUSER *>(static_cast<uintptr_t>(std::strtoull(text, nullptr, 16)));
}

} // namespace

bool OwnedHash::allocate() {
    return strhash::Hash::allocate(1024);
}

std::optional<std::string> indexKey(std::string_view name) {
    // At most 1003 bytes pass, as the NUL takes the last of the 1004. An inner NUL is refused
    // because the hash is given C strings: "A", NUL, "B" would become the key "A".
    if (name.size() >= static_cast<size_t>(kKeyRoom) || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Names are nearly always ASCII, where the full case mapping is the plain one; the rest goes
    // through the Unicode layer.
    if (isAscii(name)) {
        std::string key(name);
        for (char &c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return key;
    }
    const std::string text(name);
    char upper[kKeyRoom];
    const int length = unicode::upperCase(text.c_str(), upper, sizeof upper);
    // Outside ASCII the upper-case form can differ in byte length from the name, so the length is
    // checked again after the mapping.
    if (length < 0 || length >= kKeyRoom) return std::nullopt;
    return std::string(upper, static_cast<size_t>(length));
}

std::optional<std::string> indexKey(const char *name) {
    if (name == nullptr) return std::nullopt;
    return indexKey(std::string_view(name));
}

Status SDKISetUserPtr(POLIBSZHASH *index, const char *name, const ORVAUSER *request) {
    if (index == nullptr || *index == nullptr || name == nullptr || request == nullptr)
        return err::BadArgument;
    const std::optional<std::string> key = indexKey(name);
    if (!key) {
        ORVA_SYSLOG_ERR("orvauser: SDKISetUserPtr(): OLIBUnicodeUTF8StrUpper() failed; [szName] = [%s]\n",
                        name);
        return err::BadArgument;
    }
    // "Bob" and "BOB" share the key "BOB": the second is refused and the first request keeps its
    // entry.
    if (strhash::valueOf(*index, key->c_str()) != nullptr) {
        ORVA_SYSLOG_ERR("orvauser: SDKISetUserPtr(): Duplicate user names\n");
        return OLIB_ERR_BAD_USER_NAME;
    }
    char text[32];
    // An address 0x7f10 becomes "7f10"; a 64-bit address needs 16 digits and the NUL, well within
    // the buffer.
    std::snprintf(text, sizeof text, "%" PRIxPTR, reinterpret_cast<uintptr_t>(request));
    if (strhash::setValue(index, key->c_str(), text) < 0) {
        ORVA_SYSLOG_ERR(
            "orvauser: SDKISetUserPtr(): OLIBSzHashSetValue(ppslhashDelUserPtr, szNameUpper, szTmp) "
            "failed; [szNameUpper] == [%s], szTmp = [%s]\n",
            key->c_str(), text);
        // The hash stores its own code; with every argument given it stores one on each failure.
        return storedFailure();
    }
    return Status::Ok();
}

Result<bool> SDKIGetUserPtr(POLIBSZHASH index, const char *name, ORVAUSER **request) {
    // Cleared before the checks, so the caller finds null after a failure or a miss and not an old
    // pointer.
    if (request != nullptr) *request = nullptr;
    if (index == nullptr || name == nullptr || request == nullptr) return Status(err::BadArgument);
    const std::optional<std::string> key = indexKey(name);
    if (!key) {
        ORVA_SYSLOG_ERR("orvauser: SDKIGetUserPtr(): OLIBUnicodeUTF8StrUpper() failed; [szName] = [%s]\n",
                        name);
        return Status(err::BadArgument);
    }
    const char *text = strhash::valueOf(index, key->c_str());
    // An absent name is a normal answer, false, kept apart from the failure statuses above.
    if (text == nullptr) return false;
    *request = requestFrom(text);
    return true;
}

// Gives null for an absent name and for one that cannot be a key alike; SDKIGetUserPtr tells the
// two apart.
ORVAUSER *requestOf(POLIBSZHASH index, std::string_view name) {
    const char *text = SDKIUserHashGet(index, name);
    return text != nullptr ? requestFrom(text) : nullptr;
}

Status SDKIUserHashSet(POLIBSZHASH *index, const char *name, const char *value) {
    if (index == nullptr || *index == nullptr || name == nullptr || value == nullptr) return err::BadArgument;
    const std::optional<std::string> key = indexKey(name);
    if (!key) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBUnicodeUTF8StrUpper() failed: [szName] = [%s]\n", kSource, __LINE__,
                        name);
        return err::BadArgument;
    }
    // Unlike SDKISetUserPtr, this does not look for an existing entry first, so a repeated name is
    // not refused here.
    if (strhash::setValue(index, key->c_str(), value) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBSzHashSetValue() failed; [szNameUpper] == [%s], szTmp = [%s]\n", kSource,
                        __LINE__, key->c_str(), value);
        // The hash stores its own code; with every argument given it stores one on each failure.
        return storedFailure();
    }
    return Status::Ok();
}

const char *SDKIUserHashGet(POLIBSZHASH index, std::string_view name) {
    if (index == nullptr) {
        setErrorCode(err::BadArgument);
        return nullptr;
    }
    const std::optional<std::string> key = indexKey(name);
    // A name that cannot be a key names nobody in the index.
    if (!key) return nullptr;
    return strhash::valueOf(index, key->c_str());
}

const char *SDKIUserHashGet(POLIBSZHASH index, const char *name) {
    // Checked before the string_view is built, since building one from a null pointer is
    // undefined.
    if (name == nullptr) {
        setErrorCode(err::BadArgument);
        return nullptr;
    }
    return SDKIUserHashGet(index, std::string_view(name));
}

Status requestsOf(POLIBSZHASH index, std::vector<IndexedRequest> &requests) {
    if (index == nullptr) return err::BadArgument;
    // The keys in bucket order, the order in which the hash enumerates them.
    std::vector<std::string> keys;
    // Slots with a null key are empty. The keys are copied, so the lookups below do not depend on
    // pointers into the buckets.
    for (int i = 0; i < index->nBucket; ++i)
        if (index->rgBucket[i].szKey != nullptr) keys.emplace_back(index->rgBucket[i].szKey);
    for (const std::string &key : keys) {
        ORVAUSER *request = nullptr;
        const Result<bool> found = SDKIGetUserPtr(index, key.c_str(), &request);
        if (!found) {
            ORVA_SYSLOG_ERR("%s(%d): SDKIGetUserPtr() failed", kSource, __LINE__);
            return found.status();
        }
        // The key goes through indexKey again and must map to itself: one stored directly as "bob"
        // would be sought as "BOB" and end here.
        if (!*found) {
            ORVA_SYSLOG_ERR("%s(%d): internal error: mismatch in hash and list", kSource, __LINE__);
            return err::ConversionFailed;
        }
        // Entries are appended to what the caller's vector holds, and those added before a failure
        // remain in it.
        requests.push_back({key, request});
    }
    return Status::Ok();
}

} // namespace orva::account
