// Building and inspecting a simulated appliance: the flash chip of a RedBoot or DiskOnChip board,
// the device markers under "<root>/dev", and the tools its commands name under "<root>/bin"
// ("/bin/dd" being the flash-aware stand-in). Used by tests, the orva-sim tool and the demo.
// Every function throws std::invalid_argument for a bad layout and std::runtime_error when the
// root cannot be written or holds no flash model.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "platform/sim/flash_model.h"

namespace orva::sim {

struct PartitionLayout {
    std::string name;          // at most 15 characters
    uint32_t flashAddress = 0; // absolute: base + offset into the chip
    uint32_t size = 0;
    uint32_t dataLength = 0; // as the FIS directory records it
    std::string content;     // written at the window's start; the rest of the window stays erased
    bool locked = false;
    bool hasDevice = true; // false: an entry of the FIS directory without a device
};

// The partitions with a device become "/dev/mtd0", "/dev/mtd1", ... in list order, and every
// partition gets a FIS directory entry in list order. The directory is written into the window of
// the partition named "FIS Directory" (its content is ignored), ended by erased flash.
struct RedBootLayout {
    uint32_t base = 0;
    uint32_t chipSize = 0;
    uint32_t eraseBlock = 0;
    std::vector<PartitionLayout> partitions;
    bool juniorModel = false; // the board reports the hardware version "2.1-j"
};

// One partition of a layout: its name, its offset from the chip's base, its size and data length.
struct PartitionRow {
    const char *name;
    uint32_t offset;
    uint32_t size;
    uint32_t dataLength;
};
// A RedBoot layout of these partitions; each but the "FIS Directory" holds sampleImage(name, data
// length).
RedBootLayout redBootLayout(uint32_t base, uint32_t chipSize, uint32_t eraseBlock,
                            std::initializer_list<PartitionRow> rows, bool locked);

// Eight partitions (RedBoot, zImage, rd.gz, AllLib.tgz, vendor, orvacfg, RedBoot Config, FIS
// Directory) on a 16 MiB chip at 0xFF000000 with erase blocks of 0x10000, all locked as the boot
// code leaves them.
RedBootLayout eightPartitionLayout();
// Six partitions (RedBoot, zImage, rd.gz, vendor, RedBoot Config, FIS Directory) on an 8 MiB chip
// at 0xFF800000, on a board that identifies as a junior model.
RedBootLayout juniorLayout();

// DiskOnChip: unit counts (16384 bytes each) and contents of "/dev/mtd0".."/dev/mtd7"; each
// partition's data length is its content's size.
struct MsysLayout {
    std::array<uint32_t, kMsysPartitions> units{};
    std::array<std::string, kMsysPartitions> contents{};
};
MsysLayout defaultMsysLayout();

// The partition names of the eight-partition layout, in device order.
extern const std::array<const char *, kMsysPartitions> kEightPartitionNames;

// Deterministic bytes standing for a partition's image: the same name and length give the same bytes.
std::string sampleImage(std::string_view name, size_t length);

// Makes the appliance under root (created when missing): chip image and layout, device markers,
// "/bin/dd" linked to ddTool (none when empty), the host's mv, cp, rm, mkdir, sh, echo and cat
// linked into "/bin", the hardware option word (bit 0 set on a DiskOnChip board) and, for a junior
// model, the hardware version file.
void createRedBoot(const std::string &root, const RedBootLayout &layout, const std::string &ddTool);
void createMsys(const std::string &root, const MsysLayout &layout, const std::string &ddTool);

// Throws std::invalid_argument unless root is an absolute directory other than "/".
void requireRoot(const std::string &root);
// Writes a file whole with the mode, its folders made: whatever stood at the path (a link to a host
// program, say) is replaced, never written through.
void writeFile(const std::string &path, std::string_view content, mode_t mode = 0644);
// Links the host's programs of these names (from "/bin", else "/usr/bin") into the root's "/bin",
// replacing what stood there; a name the host lacks is passed over.
void linkHostTools(const std::string &root, const std::vector<std::string> &names);

// What a reboot does to the appliance: on a RedBoot board the boot code sets each partition's window
// from the FIS directory again (a window the directory does not name stays as it is); a DiskOnChip's
// table is kept by its driver. "/tmp" is emptied.
void reboot(const std::string &root);

// The flash model's current state.
FlashState flashState(const std::string &root);
// RedBoot: the FIS directory on the chip. DiskOnChip: the driver's table, with the partition names
// of the eight-partition layout and flash addresses as offsets into the chip.
std::vector<FisRecord> partitionTable(const std::string &root);
// One line per record: name, flash address, size, data length.
std::string formatPartitionTable(const std::vector<FisRecord> &records);
// 64-bit FNV-1a of the whole chip image.
uint64_t chipChecksum(const std::string &root);
std::string formatChecksum(uint64_t checksum);
// The bytes of a device's window as it lies now.
std::string readPartition(const std::string &root, const std::string &device);

} // namespace orva::sim
