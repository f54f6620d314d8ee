// Free-text descriptions of groups: one "name:text" line per group in "/etc/group_desc", the text
// colon-encoded so that the line splits into exactly two fields.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include <orva/group.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvastr/colon.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvagrp/group_files.h"
#include "sdk/orvagrp/group_internal.h"

namespace orva::grp {
namespace {

constexpr unsigned kLockGroupShared = 0x25;
constexpr unsigned kLockGroupExclusive = 0x26;
// The reader takes a line of at most this many bytes; a longer one could be written but never read.
constexpr size_t kLineMax = 1023;

// Null and empty names are turned away before the text check, so callers can build "name:" keys
// from whatever passes here.
bool isDescName(const char *name) {
    return name != nullptr && name[0] != '\0' && !account::isUnfitAccountText(name, true);
}

} // namespace

// Meant to be called twice: a null buffer with size 0 returns 0 and only sets *needed, and a
// second call with a large enough buffer copies the text and returns 1. The lock is dropped
// between the two calls, so the text can grow meanwhile and the second call can still end in
// BufferTooSmall, with *needed updated.
Result<int> getDesc(const char *name, char *buffer, int size, int *needed) {
    if (!isDescName(name) || needed == nullptr || size < 0 || (buffer == nullptr && size != 0))
        return Status(err::BadArgument);
    LockGuard lock(kLockGroupShared, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);

    const HostPath path = hostPath(SZF_GROUP_DESC);
    // The colon belongs to the key: matched at the line's beginning, "dev:" cannot hit the line of
    // "devops".
    const std::string key = std::string(name) + ":";
    // A file that was never made holds no description either.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return Status(err::NotFound);
    char line[kLineMax + 1];
    int found =
        orva::copyDecidingLine(path, key.c_str(), line, sizeof line, OLIB_LINE_CASELESS | OLIB_LINE_BEGIN);
    if (found == 0) return Status(err::NotFound);
    if (found < 0) return storedFailure();

    const std::string_view text(line);
    const size_t colon = text.find(':');
    // Exactly one colon is accepted, so a hand-edited "dev:a:b" is reported as malformed rather
    // than cut at a guess.
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
        return Status(err::MalformedLine);
    const std::string_view encoded = text.substr(colon + 1);
    *needed = static_cast<int>(encoded.size()) + 1;
    if (buffer == nullptr) return 0;
    if (size < *needed) return Status(err::BufferTooSmall);
    if (Status s =
            orva::text::copyToBuffer(colon::decode(encoded), buffer, size, orva::text::Overflow::Refuse);
        !s.ok())
        return s;
    return 1;
}

Status setDesc(const char *name, const char *description) {
    if (!isAcceptableDescription(name, description)) return Status(err::BadArgument);
    LockGuard lock(kLockGroupExclusive, kLockSeconds);
    if (!lock.held()) return Status(err::LockFailed);
    // Runs only once the exclusive lock is held, and before GroupFiles reads anything.
    removeLeftovers(OLIB_LOCK_GR);
    // The edit happens on lines held in memory; until commit() the file keeps its old content, so
    // a failed setDescription needs no undoing.
    GroupFiles files;
    if (Status s = files.setDescription(name, description); !s.ok()) return s;
    if (Status s = files.commit(OLIB_LOCK_GR); !s.ok()) {
        ORVA_SYSLOG_ERR("%d: %s can not add line (szLine=%s)(%X)", 1988, SZF_GROUP_DESC, name,
                        static_cast<unsigned>(s.code()));
        return s;
    }
    return Status::Ok();
}

// "Dev:text" gives the caseless key of "Dev"; comment lines and lines without a colon give none,
// so callers keep them untouched.
std::optional<std::string> upperNameOf(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.starts_with('#') || line.starts_with(';'))
        return std::nullopt;
    return caselessKey(line.substr(0, colon));
}

bool isAcceptableDescription(const char *name, const char *description) {
    if (!isDescName(name)) return false;
    // A null description asks for removal, so there is no text to measure.
    if (description == nullptr) return true;
    // The encoded length counts, not the given one: with a 3-byte name and its colon, 1019 bytes
    // remain for the encoded text.
    return !account::isUnfitAccountText(description, false) &&
           std::strlen(name) + 1 + colon::encode(description).size() <= kLineMax;
}

// Names must already be in the form upperNameOf returns, as they are compared exactly. The result
// is only staged in out; committing it is left to the caller, who must not do so after an error,
// when out may hold a partial copy.
Status dropDescriptions(const std::vector<std::string> &upperNames, io::SafeRewrite &out) {
    if (upperNames.empty()) return Status::Ok();
    const HostPath path = hostPath(SZF_GROUP_DESC);
    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Missing:
        return Status::Ok();
    case io::Opened::Failed:
        return err::OpenFailed;
    case io::Opened::Yes:
        break;
    }
    if (Status s = out.open(path); !s.ok()) return s;
    io::LineReader reader(in.get());
    std::string_view line;
    bool changed = false;
    while (reader.read(line)) {
        const std::optional<std::string> upper = upperNameOf(line);
        // Every line of a listed name goes, duplicates included.
        if (upper && std::find(upperNames.begin(), upperNames.end(), *upper) != upperNames.end()) {
            changed = true;
            continue;
        }
        if (Status s = out.write(line); !s.ok()) return s;
    }
    // Checked before the copy counts as complete, since a read error ends the loop just as the end
    // of the file does.
    if (reader.failed()) return err::ReadFailed;
    // With no line dropped the copy equals the original, so no rewrite is left pending.
    if (!changed) out.discard();
    return Status::Ok();
}

} // namespace orva::grp

extern "C" {

ORVA_API int ORVAGroupGetDesc(const char *name, char *buffer, int size, int *needed) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::grp::getDesc(name, buffer, size, needed)));
}

ORVA_API int ORVAGroupSetDesc(const char *name, const char *description) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::grp::setDesc(name, description)));
}

} // extern "C"
