// The services placed on volumes in a sandbox: their links under "/var/services", the kernel's md
// arrays as sysfs fixture files, and stand-ins for mdadm and chown.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "sandbox.h"

namespace orva::test {

// Points "/var/services/<word>" at target, which stays in the appliance's view ("/volume1/photo"):
// the host never resolves it.
void linkService(const Sandbox &sandbox, std::string_view word, std::string_view target);
// The text of that link, "" when there is none.
std::string serviceLink(const Sandbox &sandbox, std::string_view word);

// One md array as the kernel shows it under "/sys/block/md<number>/md/": its "level" ("raid5",
// "raid0", "raid1", "linear"), "raid_disks", and one member link "dev-<name>" per member present
// ("sda3"). With a device, "/dev/md<number>" exists as an image file.
struct MdArray {
    int number = 2;
    std::string level = "raid1";
    int raidDisks = 2;
    std::vector<std::string> members;
    bool device = true;
};
void writeMdArrays(const Sandbox &sandbox, const std::vector<MdArray> &arrays);

// Stand-in for "/usr/orva/bin/mdadm -D DEVICE" (no real md array exists): it answers for the arrays
// of writeMdArrays, exit status 0 with the array's level and member count when the device's image
// and its sysfs folder exist, else 1 as for a device it cannot open. Any other call fails the test.
void installMdadm(const Sandbox &sandbox);

// Stand-in for "/bin/chown OWNER PATH...": it resolves OWNER in the root's "/etc/passwd" (never the
// host's) and runs the host's chown with the number; an unknown owner fails with status 1 as chown
// does. An operand outside the root fails the test and is refused before anything changes.
void installChown(const Sandbox &sandbox);

} // namespace orva::test
