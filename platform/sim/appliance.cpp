/*
 * Builds a flash board as plain files under a root directory and reads it back. A layout, built in
 * or supplied by the caller, goes to createRedBoot or createMsys, which check it, compose the
 * whole chip as one string in memory, and record one window per device in a FlashState. saveModel
 * then stores chip and state, and furnish adds device markers, tools and the hardware option file
 * around them. No state is held between calls: the inspecting functions and reboot load the model
 * from the root again, so creation must come first.
 */
#include "platform/sim/appliance.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim/state_file.h"

namespace orva::sim {

// The order matters: createMsys and defaultMsysLayout pair these names by index with unit counts,
// contents and lengths, so moving a name would attach it to another partition's data.
const std::array<const char *, kMsysPartitions> kEightPartitionNames = {
    "RedBoot", "zImage", "rd.gz", "AllLib.tgz", "vendor", "orvacfg", "RedBoot Config", "FIS Directory"};

namespace {

constexpr const char *kAliasDevices[][2] = {{"/dev/mtd_orvacfg", "orvacfg"}, {"/dev/mtd_vender", "vendor"}};

// Needs the root's "bin" folder to exist. The result of unlink is ignored because a missing link
// is the normal case; if an old entry could not be removed, symlink fails and the throw reports
// it.
void linkTool(const std::string &root, const std::string &name, const std::string &target) {
    std::string link = root + "/bin/" + name;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
}

// The chip's surroundings: markers for the devices, the tools, the hardware facts.
void furnish(const std::string &root, const FlashState &state, const std::string &ddTool, bool msys) {
    // The folder must be made before the dd link below, since linkTool does not create it.
    makeDirectories(root + "/bin");
    for (const auto &window : state.windows)
        writeFile(root + window.device, "");
    // An alias gets a marker only if findWindow resolves it in this state, so no alias node
    // appears without a window behind it.
    for (const auto &alias : kAliasDevices)
        if (findWindow(state, alias[0]) != nullptr) writeFile(root + alias[0], "");
    if (!ddTool.empty()) linkTool(root, "dd", ddTool);
    linkHostTools(root, {"mv", "cp", "rm", "mkdir", "sh", "echo", "cat"});
    writeFile(root + "/.platform/syscall/hw_option", msys ? "0x1\n" : "0x0\n");
}

// The first step of creation that writes to the root. saveFlash returns an errno value, 0 meaning
// success, which becomes the exception's text.
void saveModel(const std::string &root, const FlashState &state, const std::string &chip) {
    if (!makeDirectories(flashDir(root))) throw std::runtime_error("cannot make " + flashDir(root));
    writeFile(chipPath(root), chip);
    if (int error = saveFlash(root, state))
        throw std::runtime_error("cannot write " + layoutPath(root) + ": " + std::strerror(error));
}

// Returns 14 bytes: twice six address bytes followed by the low byte of their sum. The first
// address adds up to 0x11 + 0x32 + 0x0A + 0x0B + 0x0C = 0x64, and the second, one higher in its
// last byte, gives 0x65.
std::string macBlock() {
    const unsigned char macs[2][6] = {{0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0C},
                                      {0x00, 0x11, 0x32, 0x0A, 0x0B, 0x0D}};
    std::string block;
    for (const auto &mac : macs) {
        unsigned sum = 0;
        for (unsigned char byte : mac) {
            block += static_cast<char>(byte);
            sum += byte;
        }
        block += static_cast<char>(sum & 0xFF);
    }
    return block;
}

// The vendor partition as manufacturing leaves it: the MAC block at 0, the version text at 0x12000.
std::string vendorContent() {
    std::string content = macBlock();
    // The gap is filled with 0xFF so that it looks like erased flash. The version field is padded
    // with NULs to 39 bytes, making the content 0x12000 + 39 = 0x12027 bytes, the data length the
    // built-in tables give for "vendor".
    content.resize(0x12000, '\xFF');
    std::string version = "Vendor Ver 2.0";
    version.resize(39, '\0');
    return content + version;
}

// The vendor branch ignores dataLength, so a table that lists "vendor" must itself say 0x12027 or
// the recorded length will differ from the content.
std::string contentFor(std::string_view name, uint32_t dataLength) {
    if (name == "vendor") return vendorContent();
    if (name == "orvacfg") return std::string(dataLength, '\0');
    return sampleImage(name, dataLength);
}

// The built-in layouts: the vendor partition holds a vendor block and the configuration area is blank.
RedBootLayout builtInLayout(uint32_t base, uint32_t chipSize, std::initializer_list<PartitionRow> rows) {
    RedBootLayout layout = redBootLayout(base, chipSize, 0x10000, rows, true);
    // redBootLayout has already filled each partition with sample bytes; this pass puts the
    // special contents in their place. The directory partition stays empty because createRedBoot
    // generates its bytes from the finished list.
    for (auto &partition : layout.partitions)
        if (partition.name != "FIS Directory")
            partition.content = contentFor(partition.name, partition.dataLength);
    return layout;
}

// Fifteen characters leave room for a terminating NUL in the 16-byte name field of a FIS entry. A
// newline would split the record's line in formatPartitionTable.
void checkName(const std::string &name) {
    if (name.empty() || name.size() > 15 || name.find('\n') != std::string::npos)
        throw std::invalid_argument("bad partition name: " + name);
}

} // namespace

// Judges the text alone and does not need the directory to exist. The empty test comes first
// because front() must not be called on an empty string.
void requireRoot(const std::string &root) {
    if (root.empty() || root == "/" || root.front() != '/')
        throw std::invalid_argument("an appliance root must be an absolute directory other than /");
}

// The path must contain a slash: what precedes the last one is created as the folder, so
// "/r/dev/mtd0" makes "/r/dev".
void writeFile(const std::string &path, std::string_view content, mode_t mode) {
    if (!makeDirectories(path.substr(0, path.rfind('/'))))
        throw std::runtime_error("cannot make the folder of " + path);
    if (int error = replaceFile(path, content, mode))
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

void linkHostTools(const std::string &root, const std::vector<std::string> &names) {
    if (!makeDirectories(root + "/bin")) throw std::runtime_error("cannot make " + root + "/bin");
    for (const std::string &name : names) {
        // The first executable match wins, so "/bin" takes precedence. The link holds the host's
        // absolute path, not a copy of the program.
        for (const char *dir : {"/bin/", "/usr/bin/"}) {
            std::string host = dir + name;
            if (::access(host.c_str(), X_OK) == 0) {
                linkTool(root, name, host);
                break;
            }
        }
    }
}

// Length and name together seed a 64-bit xorshift generator, so partitions of equal length still
// differ by name. The unsigned char cast keeps the seed independent of whether char is signed.
std::string sampleImage(std::string_view name, size_t length) {
    uint64_t state = 0x9E3779B97F4A7C15ull ^ length;
    for (char c : name)
        state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Each step yields eight bytes, lowest first, taken by shifts so that the host's byte
        // order has no effect. The second condition trims the last step: a length of 0x1A5EDA
        // leaves 2 bytes for it.
        for (size_t k = 0; k < 8 && i + k < length; ++k)
            bytes[i + k] = static_cast<char>(state >> (8 * k));
    }
    return bytes;
}

RedBootLayout redBootLayout(uint32_t base, uint32_t chipSize, uint32_t eraseBlock,
                            std::initializer_list<PartitionRow> rows, bool locked) {
    RedBootLayout layout{base, chipSize, eraseBlock, {}, false};
    for (const auto &row : rows) {
        // Row offsets become absolute addresses here, for example 0xFF000000 + 0xFB0000 =
        // 0xFFFB0000. Nothing is validated yet; createRedBoot does that.
        PartitionLayout partition{row.name, base + row.offset, row.size, row.dataLength, {}, locked, true};
        if (std::string_view(row.name) != "FIS Directory")
            partition.content = sampleImage(row.name, row.dataLength);
        layout.partitions.push_back(std::move(partition));
    }
    return layout;
}

// The rows adjoin and fill the chip exactly: the last starts at 0xFF0000 and ends at 0x1000000. A
// changed size therefore means moving the offsets after it. The directory's data length of 0x800
// is 0x100 for each of the eight entries.
RedBootLayout eightPartitionLayout() {
    return builtInLayout(0xFF000000, 0x1000000,
                         {{"RedBoot", 0x000000, 0x40000, 0x3A448},
                          {"zImage", 0x040000, 0x200000, 0x1A5EDA},
                          {"rd.gz", 0x240000, 0x400000, 0x3AEE2C},
                          {"AllLib.tgz", 0x640000, 0x970000, 0x8F1234},
                          {"vendor", 0xFB0000, 0x20000, 0x12027},
                          {"orvacfg", 0xFD0000, 0x10000, 0x4AC},
                          {"RedBoot Config", 0xFE0000, 0x10000, 0x1000},
                          {"FIS Directory", 0xFF0000, 0x10000, 0x800}});
}

RedBootLayout juniorLayout() {
    // There is no AllLib.tgz or orvacfg row; rd.gz takes 0x580000 bytes, so vendor starts at
    // 0x7C0000. Six directory entries of 0x100 bytes give the length 0x600.
    RedBootLayout layout = builtInLayout(0xFF800000, 0x800000,
                                         {{"RedBoot", 0x000000, 0x40000, 0x3A448},
                                          {"zImage", 0x040000, 0x200000, 0x1A5EDA},
                                          {"rd.gz", 0x240000, 0x580000, 0x3AEE2C},
                                          {"vendor", 0x7C0000, 0x20000, 0x12027},
                                          {"RedBoot Config", 0x7E0000, 0x10000, 0x1000},
                                          {"FIS Directory", 0x7F0000, 0x10000, 0x600}});
    layout.juniorModel = true;
    return layout;
}

MsysLayout defaultMsysLayout() {
    MsysLayout layout;
    // These add up to 916 of the 967 units, leaving 51 erased at the end. The 500 units of
    // AllLib.tgz hold 8192000 bytes, which is why its length below is smaller than in the RedBoot
    // layout.
    layout.units = {16, 128, 256, 500, 8, 4, 2, 2};
    const uint32_t lengths[kMsysPartitions] = {0x3A448, 0x1A5EDA, 0x3AEE2C, 0x5F1234,
                                               0x12027, 0x4AC,    0x1000,   0x800};
    for (int i = 0; i < kMsysPartitions; ++i)
        layout.contents[i] = contentFor(kEightPartitionNames[i], lengths[i]);
    return layout;
}

void createRedBoot(const std::string &root, const RedBootLayout &layout, const std::string &ddTool) {
    requireRoot(root);
    // Widened to 64 bits so the sums below cannot wrap. Both built-in chips end exactly at 4 GiB,
    // for example 0xFF000000 + 0x1000000, which would be 0 in 32 bits but passes the limit here.
    uint64_t base = layout.base, chipSize = layout.chipSize, erase = layout.eraseBlock;
    if (erase == 0 || (erase & (erase - 1)) != 0 || chipSize == 0 || chipSize % erase != 0 ||
        base + chipSize > (1ull << 32))
        throw std::invalid_argument("bad chip geometry");
    FlashState state;
    state.kind = FlashKind::RedBoot;
    state.base = base;
    state.chipSize = chipSize;
    state.eraseSize = layout.eraseBlock;
    // Starting from 0xFF leaves every byte that no partition writes in the erased state.
    std::string chip(chipSize, '\xFF');
    std::string directory;
    const PartitionLayout *fis = nullptr;
    for (const auto &partition : layout.partitions) {
        checkName(partition.name);
        uint64_t address = partition.flashAddress, size = partition.size;
        // Testing the lower bound here keeps address - base from going negative below. The content
        // limit keeps a partition's bytes inside its own window.
        if (address < base || address + size > base + chipSize || partition.content.size() > size)
            throw std::invalid_argument("partition outside the chip: " + partition.name);
        chip.replace(address - base, partition.content.size(), partition.content);
        directory += encodeFisEntry({partition.name, partition.flashAddress, partition.flashAddress,
                                     partition.size, 0, partition.dataLength});
        if (::strcasecmp(partition.name.c_str(), "FIS Directory") == 0) fis = &partition;
        // A partition without a device has already had its content and directory entry recorded;
        // it merely gets no window. Devices are numbered by windows, so if the second of three
        // partitions has none, the third becomes "/dev/mtd1".
        if (!partition.hasDevice) continue;
        if (state.windows.size() == kMsysPartitions) throw std::invalid_argument("more than eight devices");
        state.windows.push_back({"/dev/mtd" + std::to_string(state.windows.size()), partition.name, address,
                                 size, partition.locked, 0});
    }
    if (fis == nullptr || directory.size() > fis->size)
        throw std::invalid_argument("the FIS directory needs a \"FIS Directory\" partition that holds it");
    // Written after the loop because the directory needs every partition's entry, and so that it
    // replaces whatever content the directory partition was given.
    chip.replace(fis->flashAddress - base, directory.size(), directory);
    // The layout checks are finished by now, so a rejected layout leaves the root's files as they
    // were.
    saveModel(root, state, chip);
    furnish(root, state, ddTool, false);
    if (layout.juniorModel) writeFile(root + "/proc/sys/kernel/orva_hw_version", "2.1-j\n");
}

void createMsys(const std::string &root, const MsysLayout &layout, const std::string &ddTool) {
    requireRoot(root);
    uint64_t total = 0;
    for (auto units : layout.units)
        total += units;
    if (total > kMsysUnits) throw std::invalid_argument("partitions exceed the chip's 967 units");
    FlashState state;
    state.kind = FlashKind::Msys;
    state.chipSize = static_cast<uint64_t>(kMsysUnits) * kMsysUnit;
    state.eraseSize = kMsysUnit;
    std::string chip(state.chipSize, '\xFF');
    // Windows are laid end to end in device order. With the default units, "/dev/mtd1" starts at
    // 16 * 16384 = 0x40000.
    uint64_t address = 0;
    for (int i = 0; i < kMsysPartitions; ++i) {
        uint64_t size = static_cast<uint64_t>(layout.units[i]) * kMsysUnit;
        if (layout.contents[i].size() > size)
            throw std::invalid_argument(std::string("content larger than its partition: ") +
                                        kEightPartitionNames[i]);
        chip.replace(address, layout.contents[i].size(), layout.contents[i]);
        state.windows.push_back({"/dev/mtd" + std::to_string(i), kEightPartitionNames[i], address, size,
                                 false, static_cast<uint32_t>(layout.contents[i].size())});
        address += size;
    }
    saveModel(root, state, chip);
    furnish(root, state, ddTool, true);
}

void reboot(const std::string &root) {
    requireRoot(root);
    FlashState state = flashState(root);
    if (state.kind == FlashKind::RedBoot) {
        // Read before the loop changes anything, because the directory is reached through its own
        // current window, which the loop may move.
        std::vector<FisRecord> directory = partitionTable(root);
        for (auto &window : state.windows) {
            for (const auto &entry : directory) {
                // The first entry whose name matches, ignoring case, supplies address and size;
                // the window's lock flag and data length are left alone.
                if (::strcasecmp(entry.name.c_str(), window.name.c_str()) != 0) continue;
                window.address = entry.flashAddress;
                window.size = entry.size;
                break;
            }
        }
        if (int error = saveFlash(root, state))
            throw std::runtime_error("cannot write " + layoutPath(root) + ": " + std::strerror(error));
    }
    std::error_code ec;
    // A missing "tmp" gives an empty iteration and is not an error, whereas an entry that cannot
    // be removed is. A symbolic link is removed itself, without touching its target.
    for (const auto &entry : std::filesystem::directory_iterator(root + "/tmp", ec)) {
        std::filesystem::remove_all(entry.path(), ec);
        if (ec) throw std::runtime_error("cannot empty " + root + "/tmp: " + ec.message());
    }
}

// The caller gets its own copy; changes to it reach the appliance only through saveFlash.
FlashState flashState(const std::string &root) {
    FlashState state;
    if (int error = loadFlash(root, state))
        throw std::runtime_error("no flash model under " + root + ": " + std::strerror(error));
    return state;
}

std::vector<FisRecord> partitionTable(const std::string &root) {
    FlashState state = flashState(root);
    std::vector<FisRecord> records;
    if (state.kind == FlashKind::Msys) {
        for (const auto &w : state.windows)
            records.push_back({w.name, static_cast<uint32_t>(w.address), static_cast<uint32_t>(w.address),
                               static_cast<uint32_t>(w.size), 0, w.dataLength});
        return records;
    }
    // The directory is decoded from the chip's bytes, so it can disagree with the windows in the
    // state until reboot applies it. Without a directory window there is nothing to read, and the
    // call throws.
    for (const auto &w : state.windows)
        if (::strcasecmp(w.name.c_str(), "FIS Directory") == 0)
            return decodeFisDirectory(readPartition(root, w.device));
    throw std::runtime_error("no FIS Directory device under " + root);
}

std::string formatPartitionTable(const std::vector<FisRecord> &records) {
    std::string text;
    char line[96];
    for (const auto &r : records) {
        // A line takes 16 + 3 * 11 + 1 = 50 characters for names up to 16 long; snprintf cuts a
        // longer name's line to the buffer.
        std::snprintf(line, sizeof line, "%-16s 0x%08X 0x%08X 0x%08X\n", r.name.c_str(), r.flashAddress,
                      r.size, r.dataLength);
        text += line;
    }
    return text;
}

uint64_t chipChecksum(const std::string &root) {
    std::string chip;
    if (int error = readChip(root, chip))
        throw std::runtime_error("cannot read the chip under " + root + ": " + std::strerror(error));
    uint64_t hash = 0xCBF29CE484222325ull;
    // Without the unsigned char cast, bytes from 0x80 up would be sign-extended where char is
    // signed, and the checksum would vary by platform.
    for (char c : chip)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return hash;
}

std::string formatChecksum(uint64_t checksum) {
    // Room for 16 zero-padded digits and the NUL, so checksums have equal width and compare as
    // text.
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(checksum));
    return text;
}

// Takes a device path such as "/dev/mtd0", not a partition name.
std::string readPartition(const std::string &root, const std::string &device) {
    std::string image;
    if (int error = readImage(root, device, image))
        throw std::runtime_error("cannot read " + device + ": " + std::strerror(error));
    return image;
}

} // namespace orva::sim
