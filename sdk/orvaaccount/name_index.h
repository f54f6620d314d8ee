// The name indexes of a user change: string hashes keyed by the Unicode upper-case form of a user
// name, so that names match case-lessly while the values keep what the caller wrote.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orva/strhash.h>
#include <orva/user.h>

#include "base/status.h"
#include "lib/container/containers.h"

namespace orva::account {

// Owner of one index, freed when it goes. get() gives what the index functions take; an index that
// grows moves, so they take the address of the pointer.
class OwnedHash : public strhash::Hash {
  public:
    // False with NO_MEMORY when the block cannot be had.
    bool allocate();
};

// The key of a name: its upper-case form, which must fit 1004 bytes; nothing when the name is
// NULL, not UTF-8 or too long (the library error code is then left to the caller).
std::optional<std::string> indexKey(const char *name);
std::optional<std::string> indexKey(std::string_view name);

// The request index: the caller's request under its name, or the failure (0x1A00 for a name that
// is there already, 0x0D00 for NULL arguments or a name that cannot be a key, the hash's code).
Status SDKISetUserPtr(POLIBSZHASH *index, const char *name, const ORVAUSER *request);
// The request stored under the name: true found, false not found, or 0x0D00 (a NULL index or name,
// a name that cannot be a key). *request is NULL unless found.
Result<bool> SDKIGetUserPtr(POLIBSZHASH index, const char *name, ORVAUSER **request);
// The request stored under a name read from a file, or NULL: a name that cannot be a key (not UTF-8,
// a NUL byte) names no request, and its line is left as it is.
ORVAUSER *requestOf(POLIBSZHASH index, std::string_view name);
// Sets the name's value, replacing an old one, or the failure (0x0D00 for NULL arguments or a name
// that cannot be a key, the hash's code).
Status SDKIUserHashSet(POLIBSZHASH *index, const char *name, const char *value);
// The name's value, or NULL when it is absent or cannot be a key (0x0D00 for NULL arguments).
const char *SDKIUserHashGet(POLIBSZHASH index, const char *name);
const char *SDKIUserHashGet(POLIBSZHASH index, std::string_view name);

// A request index's keys and their requests, in the order the index enumerates its keys.
struct IndexedRequest {
    std::string key;
    ORVAUSER *request;
};
Status requestsOf(POLIBSZHASH index, std::vector<IndexedRequest> &requests);

} // namespace orva::account
