// The requests of the appliance's flash drivers and the records they take: the Linux MTD requests,
// the two vendor requests of its MTD driver and those of the DiskOnChip driver. Shared by the door
// and the simulated flash behind it.
#pragma once

#include <cstdint>

#include <orva/mtd_requests.h>

namespace orva::platform {

// ---- Requests on an MTD device (Linux MTD interface and the appliance's driver) ----
inline constexpr unsigned long kMemGetInfo = 0x80204d01;      // MtdInfoUser
inline constexpr unsigned long kMemErase = 0x40084d02;        // EraseInfoUser
inline constexpr unsigned long kMemLock = 0x40084d05;         // EraseInfoUser
inline constexpr unsigned long kMemUnlock = 0x40084d06;       // EraseInfoUser
inline constexpr unsigned long kSetPartGeometry = 0x40084d16; // MTDPARTGEOMETRY
inline constexpr unsigned long kSetFisEntry = 0x401c4d17;     // MTDFISUPDATE
inline constexpr unsigned long kMsysGetTable = 0x80044d1a;    // MsysTable (64 bytes)
inline constexpr unsigned long kMsysFormat = 0x40044d18;      // argument is the unit count itself
inline constexpr unsigned long kMsysPartition = 0x40044d19;   // uint32_t[8] unit counts

// The kernel's mtd_info_user (32 bytes).
struct MtdInfoUser {
    uint8_t type;
    uint32_t flags;
    uint32_t size;
    uint32_t erasesize;
    uint32_t oobblock;
    uint32_t oobsize;
    uint32_t ecctype;
    uint32_t eccsize;
};
static_assert(sizeof(MtdInfoUser) == 32);

struct EraseInfoUser {
    uint32_t start;
    uint32_t length;
};

// The two vendor requests take the public records: MTDPARTGEOMETRY (the new flash address and size
// of the partition the request is sent to) and MTDFISUPDATE (the FIS directory entry of this name
// gets these values).
static_assert(sizeof(MTDPARTGEOMETRY) == 8);
static_assert(sizeof(MTDFISUPDATE) == 28);

// DiskOnChip partition table: size and data length of each of the 8 partitions.
struct MsysTable {
    uint32_t entry[8][2];
};
static_assert(sizeof(MsysTable) == 64);

} // namespace orva::platform
