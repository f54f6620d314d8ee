// A share found by its name in any letter case, as one heap block the caller releases.
#include <orva/share.h>
#include <orva/unicode.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvashare/share_internal.h"

namespace orva::share {
namespace {

// Finds a share by name without regard to letter case and returns it as one packed heap block.
// Under a shared lock the configuration is read, its sections are scanned for the first match, and
// that section is read into a local record. The record is then packed into a single allocation
// after the lock is gone. Errors travel as a Result and become a null pointer and a stored error
// code at the C boundary.
constexpr const char *kSource = "sdk/orvashare";

unsigned code() {
    return static_cast<unsigned>(errorCode());
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Equal as OLIBUnicodeUTF8StrCaseCmp() finds them equal: their upper-case forms are the same bytes.
// Two ASCII names need no converter for that; a name beyond ASCII may still equal an ASCII one ("ı"
// is upper-cased to "I").
bool sameName(std::string_view section, const char *name, bool nameIsAscii) {
    // Both sides have to be ASCII for the short way; one name beyond ASCII sends the pair to the
    // converter. The section is copied there because a string_view need not end in a null byte,
    // which c_str() guarantees.
    if (nameIsAscii && isAscii(section)) return equalsIgnoringCase(section, name);
    return unicode::caseCompare(std::string(section).c_str(), name) == 0;
}

} // namespace

Result<PORVASHARE> getCaseLess(const char *name) {
    if (name == nullptr || *name == '\0') return Status(err::BadArgument);
    ShareRecord record;
    {
        LockGuard lock(kSmbShared, lockSeconds());
        SmbConf conf;
        if (!lock.held()) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAShareEnum", kSource, __LINE__, code());
            return lock.status();
        }
        if (Status s = conf.read(); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAShareEnum", kSource, __LINE__,
                            static_cast<unsigned>(s.code()));
            return s;
        }
        const bool nameIsAscii = isAscii(name);
        int shares = 0;
        const SmbConf::Section *match = nullptr;
        for (const auto &section : conf.sections()) {
            // Sections of kind 0 are not shares: they are neither counted nor compared, so a name
            // that matches only such a section is not found.
            if (shareKind(section.name) == 0) continue;
            ++shares;
            // The first match in section order wins. The loop still runs on, since shares counts
            // the sections for the check below.
            if (match == nullptr && sameName(section.name, name, nameIsAscii)) match = &section;
        }
        if (shares == 0) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] No shares or failed to enum shares : %d", kSource, __LINE__,
                            static_cast<unsigned>(err::NoSuchSection), shares);
            return Status(err::NoSuchSection);
        }
        // A missing name gives the same code as an empty configuration, but without a log line.
        if (match == nullptr) return Status(err::NoSuchSection);
        // Read under the name as the file spells it.
        const std::string spelled(match->name);
        if (Status s = readShare(conf.find(spelled), spelled, record); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAShareGet : Original name = %s, Case Name = %s", kSource,
                            __LINE__, static_cast<unsigned>(s.code()), name, spelled.c_str());
            return s;
        }
        // The record holds what packing needs, so the lock is not kept during the allocation. A
        // failed release fails the whole call, although the share was read.
        if (Status released = lock.release(); !released.ok()) return released;
    }
    const size_t size = packedSize(record);
    // packShare() gets the same size that was allocated, so packedSize() and packShare() must
    // agree on the layout of a record.
    auto *share = static_cast<PORVASHARE>(std::calloc(1, size));
    if (share == nullptr) {
        const int saved = errno;
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to allocate memory, errno=%s", kSource, __LINE__,
                        static_cast<unsigned>(err::NoMemory), std::strerror(saved));
        return Status(err::NoMemory);
    }
    packShare(record, share, size);
    return share;
}

} // namespace orva::share

// The block belongs to the caller, who gives it back through ORVAShareFree().
extern "C" ORVA_API PORVASHARE ORVAShareGetCaseLess(const char *name) {
    return ORVA_C_EDGE(static_cast<PORVASHARE>(nullptr), [&]() -> PORVASHARE {
        const orva::Result<PORVASHARE> share = orva::share::getCaseLess(name);
        if (share) return *share;
        orva::setErrorCode(share.status().code());
        return nullptr;
    }());
}

// Pairs with the calloc() in getCaseLess(); a change of allocator there has to be made here too.
// Null is accepted, as free() ignores it.
extern "C" ORVA_API void ORVAShareFree(PORVASHARE share) {
    std::free(share);
}
