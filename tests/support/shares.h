// A small appliance with shares of every kind, for the share tests: sections written the way the
// share writer writes them, on a model with volumes 1 and 2.
#pragma once

#include <string>
#include <vector>

#include "sandbox.h"

namespace orva::test {

// One share as its smb.conf section holds it. Lists are given without the "nobody" frame; right is
// 1 read-only, 2 read-write, 4 no access for the group "users" and guests.
struct ShareDefinition {
    std::string name;
    std::string path;
    std::string comment{};
    std::string invalidUsers{};
    std::string writeList{};
    std::string readList{};
    int right = 2;
    bool browseable = true;
};

// The section of the share as the share writer writes it: "\t%s=%s\n" pairs, the comment quoted,
// every list framed by "nobody" ("nobody,nobody" when empty), "valid users" the union of the
// write and read lists, and "guest ok"/"writeable" from the right.
std::string shareSection(const ShareDefinition &share);

// The shares writeShareTree writes, in file order after "[global]" and "[homes]":
//   public    /volume1/public     everyone reads and writes
//   music     /volume1/music      "@users" in the write list, bob denied, alice reads
//   photo     /volume2/photo      "@staff" writes, users read only, not browseable
//   archive   /volume2/archive    only admin writes, no access for users
//   usbshare1 /volumeUSB1/usbshare1, usbbackup /volumeUSB2/usbbackup   USB shares
//   satashare /volumeSATA/satashare                                    the eSATA share
std::vector<ShareDefinition> fixtureShares();

// writeAccountTree (users admin, guest, alice, bob; groups users, staff with alice and bob, sales
// with bob), a RAID model with four volumes, and an smb.conf of "[global]", "[homes]" and the
// fixture shares, whose folders exist.
void writeShareTree(const Sandbox &sandbox);

// Writes smb.conf as "[global]" followed by the sections of these shares.
void writeSmbConf(const Sandbox &sandbox, const std::vector<ShareDefinition> &shares);

} // namespace orva::test
