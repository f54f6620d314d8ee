// Lines of "/etc/fstab": a volume's line appended, and every line of a mount point dropped, under
// lock_fstab.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/linefield.h>
#include <orva/linefile.h>
#include <orva/lock.h>
#include <orva/strlist.h>

#include <algorithm>
#include <atomic>

#include "base/root.h"
#include "base/status.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva::disk {
namespace {

constexpr unsigned kFstabExclusive = OLIB_LOCK_FSTAB | 0x6u;
// The appliance's readers of fstab take a line in 256 bytes.
constexpr size_t kLineMax = 255;

std::atomic<int> g_lockSeconds{5};

// Takes lock_fstab, runs the change and releases the lock: the change's code, else UNLOCK when the
// release fails.
template <class Change> int underFstabLock(Change &&change) {
    LockGuard lock(kFstabExclusive, lockSeconds());
    if (!lock.held()) return fail(err::LockFailed);
    if (!change()) return fail(err::WriteFailed);
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return 0;
}

int fstabLineAdd(const char *device, const char *mountPoint, const char *type) {
    if (device == nullptr || mountPoint == nullptr || type == nullptr) return fail(err::BadArgument);
    const auto line = fstabLine(device, mountPoint, type);
    if (!line) return fail(err::BadArgument);
    const HostPath path = hostPath(SZF_FSTAB);
    return underFstabLock(
        [&] { return insertLineByFields(path, nullptr, line->c_str(), OLIB_LINE_AFTER, "") >= 0; });
}

int fstabLineRemove(const char *mountPoint) {
    // An empty mount point would match every line's second field and empty the file.
    if (mountPoint == nullptr || !isFstabField(mountPoint)) return fail(err::BadArgument);
    strlist::List fields;
    if (!fields.allocate(0)) return fail(err::BufferTooSmall);
    if (!strlist::append(fields.address(), {"", mountPoint}).ok()) return fail(err::NoMemory);
    const HostPath path = hostPath(SZF_FSTAB);
    return underFstabLock([&] { return replaceLinesByFields(path, fields.get(), nullptr, " ") >= 0; });
}

} // namespace

void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

int lockSeconds() {
    return g_lockSeconds.load();
}

bool isFstabField(std::string_view field) {
    return !field.empty() && std::none_of(field.begin(), field.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7F;
    });
}

std::optional<std::string> fstabLine(std::string_view device, std::string_view mountPoint,
                                     std::string_view type) {
    if (!isFstabField(device) || !isFstabField(mountPoint) || !isFstabField(type)) return std::nullopt;
    std::string line =
        std::string(device) + ' ' + std::string(mountPoint) + ' ' + std::string(type) + " defaults 0 0\n";
    if (line.size() > kLineMax) return std::nullopt;
    return line;
}

} // namespace orva::disk

extern "C" {

ORVA_API int ORVAFstabLineAdd(const char *device, const char *mountPoint, const char *type) {
    return ORVA_C_EDGE(-1, orva::disk::fstabLineAdd(device, mountPoint, type));
}

ORVA_API int ORVAFstabLineRemove(const char *mountPoint) {
    return ORVA_C_EDGE(-1, orva::disk::fstabLineRemove(mountPoint));
}

} // extern "C"
