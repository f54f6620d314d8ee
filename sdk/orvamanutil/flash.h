// The flash module's internal C++ interface: the one place, besides the exported ORVAMTD* and
// manufacturing functions, that issues flash requests. The updater's DiskOnChip path and its repair
// of a broken FIS directory go through these functions; the FIS entry codec serves both the
// directory reader and the updater.
#pragma once

#include <cstddef>
#include <cstdint>

#include <orva/manutil.h>
#include <orva/mtd.h>
#include <orva/mtd_requests.h>

#include "base/status.h"
#include "platform/flash_requests.h"

// The records that lie on the flash have the size the boot code and the other tools expect (the
// request records are checked where they meet the driver, in platform/flash_requests.h).
static_assert(sizeof(FISENTRY) == 256);
static_assert(sizeof(ORVAINSTOPTIONS) == ORVA_INSTOPTIONS_SIZE);
static_assert(sizeof(MACADDRBLOCK) == 14);

namespace orva::flash {

inline constexpr size_t kFisEntrySize = sizeof(FISENTRY);

// One FIS directory entry: big-endian on the flash, host order in FISENTRY, field by field.
void decodeFisEntry(const unsigned char *raw, FISENTRY &entry);
void encodeFisEntry(const FISENTRY &entry, unsigned char *raw);

// ---- DiskOnChip driver on "/dev/mtd0" ----
inline constexpr int kMsysPartitions = 8;
inline constexpr uint32_t kMsysUnitSize = 16384;
inline constexpr uint32_t kMsysChipUnits = 967;

// The driver's table of the eight partitions; 0 or -1 (logged under caller's name).
int msysReadTable(const char *caller, platform::MsysTable &table);
// Formats the chip and partitions it with these unit counts; 0 or -1 (logged under caller's name).
int msysFormat(const char *caller, const uint32_t (&units)[kMsysPartitions]);

// Writes bytes from the start of a flash device that the caller has erased; OPEN or READ (a write
// that fails) after the message "<source>:<line>(<caller>) ...".
Status writeDevice(const char *source, const char *caller, const char *device, const void *data, size_t size);

// Whether the board boots from a DiskOnChip (the hardware option word's bit; 0 on a board that does
// not answer): BlORVAMTDIsMSys.
int isMsys();
// Whether the model is a junior model (its unique name, or else its hardware version file):
// BlORVAIsJuniorModel.
bool isJuniorModel();

} // namespace orva::flash
