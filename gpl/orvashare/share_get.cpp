// Reading shares: one share into a record, the names of the shares of some kinds, and the names of
// the ordinary shares on one volume. Each call reads smb.conf once, under the shared smb lock.
#include <orva/share.h>
#include <orva/volume.h>

#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::share {
namespace {

// Argument checks come first, then the lock, then the parse of smb.conf into an SmbConf, whose
// sections carry the kind, path and right that the functions below filter on. Sizes are measured
// before anything is packed, so a caller can ask for the size with a null buffer and size 0, then
// call again with a buffer. Section names are views into the parsed text, so they are copied into
// the caller's buffer while the SmbConf still lives. The C functions at the end wrap these calls
// or test a name alone.
constexpr const char *kSource = "gpl/orvashare";

// A size as the interface reports it; false when it does not fit an int.
bool asInt(size_t size, int &out) {
    // The test precedes the cast: 2147483647 passes, 2147483648 fails and leaves out untouched.
    if (size > static_cast<size_t>(INT_MAX)) return false;
    out = static_cast<int>(size);
    return true;
}

} // namespace

// Returns 1 when the record was packed and 0 for a size query; in both cases needed holds the
// packed size.
Result<int> get(int level, const char *name, PORVASHARE buffer, int size, int *needed) {
    if (level != 1 || name == nullptr || needed == nullptr || (buffer == nullptr && size != 0) ||
        (buffer != nullptr && size < 1)) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: bad parameters!");
        return Status(err::BadArgument);
    }
    // Refused before the lock is taken, so "Global" fails the same way even when smb.conf has that
    // section.
    if (*name == '\0' || isReservedName(name)) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: no such share; szName=%s!", name);
        return Status(err::NoSuchSection);
    }
    try {
        LockGuard lock(kSmbShared, lockSeconds());
        if (!lock.held()) {
            ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: lock smb.conf failed!");
            return Status(err::LockFailed);
        }
        SmbConf conf;
        // A file that cannot be read is not a missing share: its own code tells the caller so.
        if (Status s = conf.read(); !s.ok()) {
            ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: OLIBFileGetSection() failed, szName=%s", name);
            return s;
        }
        ShareRecord record;
        // find() gives nullptr for an unknown name, which readShare() turns into NoSuchSection; a
        // section whose right cannot be told fails here too.
        if (Status s = readShare(conf.find(name), name, record); !s.ok()) return s;
        int total = 0;
        // Name "music" and path "/volume1/music" as the only texts need 6 + 15 = 21 bytes beyond
        // sizeof(ORVASHARE).
        if (!asInt(packedSize(record), total)) {
            ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: out of memory!");
            return Status(err::NoMemory);
        }
        *needed = total;
        int result = 0;
        // Kept until the lock has been released, so a failed unlock is reported ahead of a buffer
        // too small; needed is already set by then.
        Status tooSmall;
        if (buffer != nullptr) {
            // The caller's buffer is written only when the whole record fits.
            if (size < total) {
                tooSmall = err::BufferTooSmall;
            } else {
                packShare(record, buffer, static_cast<size_t>(size));
                result = 1;
            }
        }
        if (!lock.release().ok()) return Status(err::UnlockFailed);
        if (!tooSmall.ok()) return tooSmall;
        return result;
    } catch (const std::bad_alloc &) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: out of memory!");
        return Status(err::NoMemory);
    }
}

Result<int> enumerate(char **buffer, int size, int *needed, int mask) {
    if (needed == nullptr || (buffer == nullptr && size != 0) || (buffer != nullptr && size < 1))
        return Status(err::BadArgument);
    LockGuard lock(kSmbShared, lockSeconds());
    if (!lock.held()) return Status(err::LockFailed);
    SmbConf conf;
    if (Status s = conf.read(); !s.ok()) return s;

    // Empty and reserved names have kind 0, so no mask selects them, not even one with every bit
    // set.
    auto listed = [mask](const SmbConf::Section &section) { return (section.kind & mask) != 0; };
    // Counted first, so that a buffer too small stays as it was.
    NameListPacker counter(nullptr, 0);
    for (const auto &section : conf.sections())
        if (listed(section)) counter.add(section.name);
    int total = 0;
    if (!asInt(counter.needed(), total)) return Status(err::NoMemory);
    *needed = total;
    int result = 0;
    Status tooSmall;
    if (buffer != nullptr) {
        if (size < total) {
            tooSmall = err::BufferTooSmall;
        } else {
            NameListPacker packer(buffer, static_cast<size_t>(size));
            // Must select with the same test as the counting loop, since the size check above
            // rests on that count.
            for (const auto &section : conf.sections())
                if (listed(section)) packer.add(section.name);
            result = static_cast<int>(packer.count());
        }
    }
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    if (!tooSmall.ok()) return tooSmall;
    return result;
}

Result<int> enumByVolume(int volume, char **buffer, int size, int *needed) {
    const bool sizeQuery = buffer == nullptr && size == 0 && needed != nullptr;
    if (!volume::isValid(volume) || (!sizeQuery && (buffer == nullptr || size <= 0))) {
        ORVA_SYSLOG_ERR("%s (%d) Bad parameter. ", kSource, __LINE__);
        return Status(err::BadArgument);
    }
    // Set early so that a query failing later, even on a total too large for an int, leaves 0
    // here.
    if (sizeQuery) *needed = 0;
    LockGuard lock(kSmbShared, lockSeconds());
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to lock LOCK_SMB", kSource, __LINE__);
        return Status(err::LockFailed);
    }
    SmbConf conf;
    if (Status s = conf.read(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to enum shares", kSource, __LINE__);
        return s;
    }

    size_t total = 0;
    size_t used = 0;
    char *textEnd = reinterpret_cast<char *>(buffer) + (sizeQuery ? 0 : size);
    int count = 0;
    for (const auto &section : conf.sections()) {
        if (section.kind != ORVA_SHARE_KIND_ORDINARY) continue;
        // A name listed twice is read as its first section, as the share query reads it.
        const SmbConf::Section &share = conf.first(section);
        // An unreadable share is logged and left out without failing the call. enumerate() looks
        // only at the kind of the name, so it can list a share that is missing here.
        if (!checkShare(&share, section.name).ok()) {
            ORVA_SYSLOG_ERR("%s (%d) Failed to get share [%.*s]", kSource, __LINE__,
                            static_cast<int>(section.name.size()), section.name.data());
            continue;
        }
        // A path on no volume is a share elsewhere, not a failure of this call.
        if (!share.path || conf.volumeOf(share) != volume) continue;
        // One pointer slot plus the text and its NUL: "music" takes 8 + 5 + 1 = 14 bytes with
        // 8-byte pointers.
        const size_t room = sizeof(char *) + section.name.size() + 1;
        if (sizeQuery) {
            total += room;
            ++count;
            continue;
        }
        // Stops at the first name that does not fit, even if a later one would; the call still
        // returns the count packed so far, where enumerate() fails with BufferTooSmall.
        if (used + room > static_cast<size_t>(size)) {
            ORVA_SYSLOG_ERR("%s (%d) Buffer not enough.", kSource, __LINE__);
            break;
        }
        used += room;
        // Texts grow down from the end while slots grow up from the front. With size 28, "music"
        // lands at 22 and "photo" at 16, just above the two slots in bytes 0 to 15; counting both
        // parts in used keeps them apart.
        textEnd -= section.name.size() + 1;
        std::memcpy(textEnd, section.name.data(), section.name.size());
        textEnd[section.name.size()] = '\0';
        buffer[count++] = textEnd;
    }
    if (sizeQuery && !asInt(total, *needed)) return Status(err::NoMemory);
    if (!lock.release().ok()) return Status(err::UnlockFailed);
    return count;
}

} // namespace orva::share

using namespace orva;

extern "C" ORVA_API int ORVAShareGet(int level, const char *name, PORVASHARE buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, valueOrFail(share::get(level, name, buffer, size, needed)));
}

extern "C" ORVA_API int ORVAShareEnum(char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, valueOrFail(share::enumerate(buffer, size, needed,
                                                        ORVA_SHARE_KIND_ORDINARY | ORVA_SHARE_KIND_USB |
                                                            ORVA_SHARE_KIND_SATA)));
}

extern "C" ORVA_API int ORVAShareEnum1(char **buffer, int size, int *needed, int mask) {
    return ORVA_C_EDGE(-1, valueOrFail(share::enumerate(buffer, size, needed, mask)));
}

extern "C" ORVA_API int ORVAShareEnumByVolume(int volume, char **buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, valueOrFail(share::enumByVolume(volume, buffer, size, needed)));
}

// Judges the spelling only, without reading smb.conf: "USBShare12" gives 1, "usbshare1a" gives 0,
// and a null name gives 0.
extern "C" ORVA_API int BlORVAShareIsUSBName(const char *name) {
    return name != nullptr && share::isUsbName(name) ? 1 : 0;
}

// Case matters here, unlike the "usbshare" prefix: "SataShare" gives 0.
extern "C" ORVA_API int BlORVAShareIsSATAName(const char *name) {
    return name != nullptr && share::isSataName(name) ? 1 : 0;
}
