// The kernel's mount table as the volume functions read it. Every line splits into at most four
// fields, a counted field is never empty, "ro" is read-only only as a whole option, and the list of
// mounted volumes built from any table is sorted by number, holds only terminated texts that fit
// their fields and is freed whole (the sanitizers see a leak or an overrun).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <orva/volume.h>

#include "sdk/orvablock/mount_table.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

// Every data volume's mount point has statfs facts, so a list fails only on what the table holds.
bool writeFacts() {
    for (char digit = '0'; digit <= '9'; ++digit) {
        const std::string dir = scratchDir() + "/.platform/statfs";
        std::filesystem::create_directories(dir);
        FILE *facts = std::fopen((dir + "/volume" + digit).c_str(), "w");
        if (facts == nullptr) std::abort();
        std::fputs("4096 262144 131072\n", facts);
        std::fclose(facts);
    }
    std::filesystem::create_directories(scratchDir() + "/proc");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = writeFacts();
    (void)ready;
    std::string_view text(reinterpret_cast<const char *>(data), size);

    for (std::string_view rest = text; !rest.empty();) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const orva::volume::MountEntry entry = orva::volume::parseMountLine(line);
        check(entry.fields >= 0 && entry.fields <= 4);
        const std::string *fields[] = {&entry.device, &entry.dir, &entry.type, &entry.options};
        for (int i = 0; i < 4; ++i)
            check(fields[i]->empty() == (i >= entry.fields));
        const std::string framed = "," + entry.options + ",";
        check(orva::volume::hasReadOnlyOption(entry.options) == (framed.find(",ro,") != std::string::npos));
    }

    FILE *table = std::fopen((scratchDir() + "/proc/mounts").c_str(), "wb");
    if (table == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, table) != size) std::abort();
    std::fclose(table);
    PORVAVOLINFOLIST list = ORVAVolInfoListGet(size > 0 ? data[0] % 2 : 0);
    int previous = -1;
    for (PORVAVOLINFOLIST element = list; element != nullptr; element = element->next) {
        const ORVAVOLINFO &info = element->info;
        check(info.volume >= 0 && info.volume <= 9 && info.volume >= previous);
        previous = info.volume;
        check(info.state == 1 && (info.svi_writeable == 0 || info.svi_writeable == 1));
        check(::strnlen(info.szDevice, sizeof info.szDevice) < sizeof info.szDevice);
        check(::strnlen(info.szMountPoint, sizeof info.szMountPoint) < sizeof info.szMountPoint);
        check(std::strncmp(info.szMountPoint, "/volume", 7) == 0);
        check(info.total == 1.0f && info.available == 0.5f);
    }
    ORVAVolInfoListFree(list);
    return 0;
}
