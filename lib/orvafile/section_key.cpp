// One key of a [section] file set in place of rewriting the whole section by hand.
#include <orva/error.h>
#include <orva/section.h>
#include <orva/strhash.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"

namespace orva {
namespace {

constexpr int kHashSize = 1024;

// The hash moves as it grows, so its owner holds the pointer that the hash functions update.
struct OwnedHash {
    POLIBSZHASH hash;
    ~OwnedHash() { OLIBSzHashFree(hash); }
};

int setSectionKey(const HostPath &path, const char *section, const char *key, const char *value,
                  const char *format) {
    // Checked before the section is appended, so that a pair the file cannot hold leaves it as it was.
    if (section == nullptr || key == nullptr || value == nullptr || !keyfile::isWritablePair(key, value))
        return fail(err::BadArgument);
    OwnedHash pairs{PshOLIBSzHashAlloc(kHashSize)};
    if (pairs.hash == nullptr) return -1;

    const int added = addSection(path, section, pairs.hash, format);
    if (added < 0) return -1;
    if (added == 0 && getSection(path, section, &pairs.hash) < 0) return -1;
    if (OLIBSzHashSetValue(&pairs.hash, key, value) < 0) return -1;
    return setSection(path, section, nullptr, pairs.hash, format);
}

} // namespace
} // namespace orva

extern "C" {

ORVA_API int ErrOLIBFileSetSectionKey(const char *path, const char *section, const char *key,
                                      const char *value, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setSectionKey(*file.host(), section, key, value, format);
    }());
}

} // extern "C"
