// The internal disk's health flags in "/tmp/hdhealth": one bit per key and value.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>

#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "sdk/orvadisk/disk_internal.h"

namespace orva::disk {
namespace {

struct HealthFlag {
    int bit;
    const char *key;
    const char *value;
};

// "hda3mount" holds one of two values: "fail" outranks "ro".
constexpr HealthFlag kFlags[] = {
    {ORVA_HD_DATA_MOUNT_FAIL, "hda3mount", "fail"},
    {ORVA_HD_DATA_READONLY, "hda3mount", "ro"},
    {ORVA_HD_SYS_MOUNT_FAIL, "hda1mount", "fail"},
    {ORVA_HD_DATA_PART_FAIL, "hda3partition", "fail"},
    {ORVA_HD_SYS_PART_FAIL, "hda1partition", "fail"},
    {ORVA_HD_DISK_FAIL, "hda", "fail"},
    {ORVA_HD_SKIP_UI, "skipui", "yes"},
};
constexpr int kValueSize = 1024;
constexpr char kLineFormat[] = "%s=\"%s\"\n";

int healthGet() {
    // A missing file or key sets no bit and leaves no code behind.
    ErrorStateKeeper keep;
    const HostPath path = hostPath(SZF_HDHEALTH);
    int mask = 0;
    for (const HealthFlag &flag : kFlags) {
        if (flag.bit == ORVA_HD_DATA_READONLY && (mask & ORVA_HD_DATA_MOUNT_FAIL) != 0) continue;
        const auto read = keyfile::readValue(path, flag.key, kValueSize);
        if (read && read->found && read->value == flag.value) mask |= flag.bit;
    }
    return mask;
}

int healthSet(int bit, int set) {
    for (const HealthFlag &flag : kFlags) {
        if (flag.bit != bit) continue;
        const int written =
            setKeyValueChecked(hostPath(SZF_HDHEALTH), flag.key, set != 0 ? flag.value : "", kLineFormat);
        return written < 0 ? -1 : 0;
    }
    return fail(err::BadArgument);
}

} // namespace
} // namespace orva::disk

extern "C" {

ORVA_API int ORVAHDHealthGet(void) {
    return ORVA_C_EDGE(0, orva::disk::healthGet());
}

ORVA_API int ORVAHDHealthSet(int bit, int set) {
    return ORVA_C_EDGE(-1, orva::disk::healthSet(bit, set));
}

} // extern "C"
