// The simulated appliance's ATA drives: what the IDE driver's HDIO_DRIVE_CMD, HDIO_DRIVE_RESET and
// HDIO_SET_DMA requests reach on a disk node. A stand-in for a drive, written from the ATA commands the
// system sends; the drive of disk "<disk>" ("hda", "sda") lives in "<root>/.platform/ata/<disk>/":
//
//   identify  the 512-byte IDENTIFY DEVICE block in the ATA standard's byte layout (word i at bytes 2i
//             (low) and 2i + 1 (high)); its presence makes the drive present
//   smart     the 512-byte SMART data block in the standard's byte layout (missing: SMART READ DATA
//             is refused)
//   refuse    command bytes the drive refuses (aborts), in hex, separated by blanks or lines ("E6 EC",
//             "0xb0"): E6 refused makes the system fall back to 99, EC to A1, B0 means no SMART
//   standby   the standby-timer code last set with E3, decimal
//   dma       the DMA setting last set with HDIO_SET_DMA, decimal
//   log       one line per request: "cmd EC 00 00 01 = 0" (command, value, feature and count bytes in
//             hex; "= -1 EIO" when refused), "reset = 0", "dma 1 = 0"
#pragma once

#include <cstdint>
#include <string>

namespace orva::sim {

// Serves one HDIO request on the drive of a disk ("hda"): 0 or -errno. A disk without a drive
// (no identify file) answers every request with -EIO, logging nothing.
//
// HDIO_DRIVE_CMD: arg points at 4 bytes (command, value, feature, count) followed by room for count
// sectors of 512 bytes. The drive serves IDENTIFY DEVICE (EC) and IDENTIFY PACKET DEVICE (A1) with the
// identify block, SMART (B0) ENABLE OPERATIONS (feature D8) and READ DATA (feature D0, the smart
// block), STANDBY TIMER (E3, the value is the code), FLUSH CACHE (E7), STANDBY IMMEDIATE (E6), SLEEP
// (99), and SET FEATURES (EF) with feature 02 / 82, which set / clear the write cache bit (word 85
// bit 5) of the identify block. Anything else, and any command in "refuse", is aborted: -EIO. As the
// IDE driver does, the 4 bytes come back as status, error and count (0x50 0x00 on success, 0x51 0x04
// when aborted), and the data follows as 16-bit words in the host's order (on a big-endian host each
// pair of bytes swapped against the standard's layout).
// HDIO_DRIVE_RESET: logged. HDIO_SET_DMA: arg is the setting itself, stored in "dma".
int ataRequest(const std::string &root, const std::string &disk, unsigned long request, uintptr_t arg);

// The folder of a disk's drive: "<root>/.platform/ata/<disk>".
std::string ataFolder(const std::string &root, const std::string &disk);

} // namespace orva::sim
