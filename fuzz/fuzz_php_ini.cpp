// The PHP switch over arbitrary bytes given as php.ini; the first byte chooses on or off. Nothing may
// crash or stay behind as a temporary copy, and the new php.ini is the old one's lines, each whole,
// in order, without those beginning '#', ';', '\r' or '\n', with every line beginning
// "register_globals" replaced by the one switch line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <orva/keyvalue.h>
#include <orva/volservice.h>

#include "sdk/orvaservice/service_internal.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

void require(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string expected(std::string_view text, bool on) {
    std::string out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        if (line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') continue;
        if (line.starts_with("register_globals"))
            out += on ? "register_globals = On\n" : "register_globals = Off\n";
        else
            out += line;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool on = (data[0] & 1) != 0;
    const std::string ini(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string &root = scratchDir();
    orva::service::orvainfoLockSeconds = 0;
    std::filesystem::create_directories(root + "/usr/orva/etc");
    std::filesystem::create_directories(root + "/etc");
    std::filesystem::create_directories(root + "/tmp");
    const std::string phpIni = root + SZF_ORVA_PHP_CONF;
    FILE *f = std::fopen(phpIni.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (!ini.empty() && std::fwrite(ini.data(), 1, ini.size(), f) != ini.size()) std::abort();
    std::fclose(f);

    require(ORVASetPHPConf(on ? 1 : 0) == 0, "the rewrite succeeds");
    require(readAll(phpIni) == expected(ini, on), "whole lines kept, dropped or replaced");
    for (const auto &entry : std::filesystem::directory_iterator(root + "/usr/orva/etc"))
        require(entry.path().filename().string().find(".tmp") == std::string::npos, "no temporary copy left");
    return 0;
}
