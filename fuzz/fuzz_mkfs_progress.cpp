// The progress lines the file-system tool writes. A line gives a percentage only from two numbers
// "done/total" with 0 <= done <= total (or a total of 0), and the percentage always lies in 0..100,
// so it can never read as the failure result -1.
#include <cstdint>
#include <optional>
#include <string_view>

#include "sdk/orvavol/mkfs_progress.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const std::optional<int> percent = orva::mdvolume::progressPercent(line);
    if (!percent) return 0;
    check(*percent >= 0 && *percent <= 100);
    check(line.find('/') != std::string_view::npos);
    return 0;
}
