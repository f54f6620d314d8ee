// The "net ads info" answer as a join reads it: the domain controller's time is taken only from a
// "Server_time" value that is decimal seconds, and it is the time set, digit for digit.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "lib/orvafile/keyfile.h"
#include "scratch_root.h"
#include "sdk/orvawin/domain.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string root = orva::test::scratchRoot();
    static const bool made = [] {
        std::filesystem::create_directories(root + "/usr/orva/etc/private");
        return true;
    }();
    (void)made;
    const orva::HostPath info = orva::hostPath(orva::win::kAdsInfoFile);
    const std::string clock = root + "/.platform/clock";
    {
        std::ofstream out(info.str(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    std::filesystem::remove(clock);

    const auto value = orva::keyfile::readValue(info, "Server_time", 32);
    const std::optional<time_t> seconds =
        value && value->found ? orva::win::serverTime(value->value) : std::optional<time_t>();
    std::string clockWritten; // what a successful adjustment leaves in the clock file
    if (seconds) {
        std::string_view digits = value->value;
        while (digits.size() > 1 && digits.front() == '0')
            digits.remove_prefix(1);
        check(std::to_string(*seconds) == digits);
        clockWritten = std::to_string(*seconds) + "\n";
    }
    const int result = orva::win::WinIAdjustTime();
    check(result == (seconds ? 0 : -1));
    check(readFile(clock) == clockWritten);
    (void)orva::keyfile::readValue(info, "Realm", 1024);
    return 0;
}
