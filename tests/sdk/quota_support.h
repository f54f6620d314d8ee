// Disk quotas in a sandbox: the state files that stand in for the kernel's quota files
// ("<root>/.platform/quota<device>", platform/sim/README.md) and stand-ins for the quota tools that
// change them.
#pragma once

#include <string>

#include "sandbox.h"

namespace orva::test {

// Writes a device's state: "quota on" or "quota off", then the id lines ("<id> <block hard> <block
// soft> <bytes used> <inode hard> <inode soft> <inodes> <block grace> <inode grace>").
inline void writeQuotaState(const Sandbox &sandbox, const std::string &device, bool on,
                            const std::string &idLines = "") {
    sandbox.write("/.platform/quota" + device, std::string(on ? "quota on\n" : "quota off\n") + idLines);
}

inline std::string quotaState(const Sandbox &sandbox, const std::string &device) {
    const std::string path = "/.platform/quota" + device;
    return sandbox.exists(path) ? sandbox.read(path) : "(none)";
}

// Stand-ins for the quota tools, logged like fake tools; the mount point is the last argument, a host
// path under the root, and its device comes from the root's "/proc/mounts":
// - `mount -o remount,usrquota,grpquota DIR` gives the device a state file with quota off (exit
//   status 32 when DIR is not mounted);
// - `quotacheck -c -g -u -F vfsv0 DIR` needs that state file (exit status 1 without it);
// - `quotaon -F vfsv0 DIR` needs it too and switches quota on.
inline void installQuotaTools(const Sandbox &sandbox) {
    const std::string device =
        "dir=$(eval echo \\${$#}); dir=${dir#\"$ORVA_ROOT\"}; "
        "dev=$(awk -v d=\"$dir\" '$2 == d { print $1; exit }' \"$ORVA_ROOT/proc/mounts\"); "
        "state=\"$ORVA_ROOT/.platform/quota$dev\"; ";
    sandbox.install(FakeTool("mount").runs(device +
                                           "[ -n \"$dev\" ] || exit 32; mkdir -p \"$(dirname \"$state\")\"; "
                                           "[ -e \"$state\" ] || echo 'quota off' > \"$state\""));
    sandbox.install(FakeTool("quotacheck").runs(device + "[ -n \"$dev\" ] && [ -e \"$state\" ]"));
    sandbox.install(FakeTool("quotaon").runs(device + "[ -n \"$dev\" ] && [ -e \"$state\" ] || exit 1; "
                                                      "sed -i '1s/.*/quota on/' \"$state\""));
}

} // namespace orva::test
