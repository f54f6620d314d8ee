// The kernel's partition table as the internal-disk functions read it. Every listed number belongs to
// a whole IDE or SCSI disk, IDE ones come first, a disk's name is never one that could leave "/dev",
// and the public listing hands out exactly the numbers the parser found.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <orva/disk.h>

#include "sdk/orvadisk/disk_internal.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

uint32_t majorOf(uint32_t device) {
    return (device >> 8) & 0xFFF;
}

uint32_t minorOf(uint32_t device) {
    return (device & 0xFF) | ((device >> 12) & 0xFFF00);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = std::filesystem::create_directories(scratchDir() + "/proc") || true;
    (void)ready;
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> owned;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        owned.push_back(text.substr(start, end - start));
        start = end;
    }
    const std::vector<std::string_view> lines(owned.begin(), owned.end());

    const std::vector<uint32_t> disks = orva::disk::internalDisks(lines);
    bool scsiSeen = false;
    for (uint32_t device : disks) {
        const uint32_t major = majorOf(device);
        const uint32_t minor = minorOf(device);
        const bool ide = orva::disk::isIdeWholeDisk(major, minor);
        check(ide || orva::disk::isScsiWholeDisk(major, minor));
        check(!(ide && scsiSeen));
        scsiSeen = scsiSeen || !ide;
        const auto name = orva::disk::internalDiskName(lines, device);
        if (name) {
            check(!name->empty() && name->size() < 64 && name->find('/') == std::string::npos);
            check(*name != "." && *name != "..");
        }
    }

    // The file's reader takes its lines as C strings, so a NUL byte (which the kernel's file never
    // holds) ends a line there; the listing is compared only for text without one.
    if (text.find('\0') != std::string::npos) return 0;
    writeInput(data, size, "proc/partitions");
    unsigned int *listed = nullptr;
    const int count = ORVAHDEnum(1, &listed);
    check(count == static_cast<int>(disks.size()));
    for (int i = 0; i < count; ++i)
        check(listed[i] == disks[static_cast<size_t>(i)]);
    std::free(count > 0 ? listed : nullptr);
    return 0;
}
