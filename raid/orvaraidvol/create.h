// Building an array: the mdadm command line and the data arrays' size limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace orva::raidvol {

// The size limit of a data array in KiB from the first file "/tmp/volume.<GiB>" (in name order)
// whose name ends in a number after its last '.'; none without such a file. The number is read from
// the file's name only.
std::optional<uint64_t> volumeLimitKiB();

// "mdadm -C /dev/mdN -amd -R -l<level> [-f] -n<slots> <members> missing... [-z <KiB>] > /dev/null":
// the member devices (appliance paths) become quoted host paths, "missing" fills each slot no member
// takes, and "-f" forces an array of one slot.
std::string createCommand(int md, int level, int slots, const std::vector<std::string> &members,
                          std::optional<uint64_t> limitKiB);

} // namespace orva::raidvol

namespace orva::raidvol {

// ORVARaidVolCreate: builds the array from partition part of the disks of mask and stores its md
// number; a failure carries the module error code. Looking for a free array number leaves the code
// of the last array found missing, as every state query does.
Status create(int mask, int part, int level, int slots, int *md);

} // namespace orva::raidvol
