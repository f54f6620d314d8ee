// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace orva::fuzz {

// A private scratch directory for the whole fuzzing process, removed at exit; also the appliance
// root, so nothing the targets do reaches the machine.
inline const std::string &scratchDir() {
    static const std::string dir = [] {
        std::string templ = "/tmp/orva-fuzz-XXXXXX";
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        ::setenv("ORVA_ROOT", templ.c_str(), 1);
        static std::string toRemove = templ;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(toRemove, ec);
        });
        return templ;
    }();
    return dir;
}

// Writes the input to a file in the scratch directory and returns its path.
inline std::string writeInput(const uint8_t *data, size_t size, const char *name = "input") {
    std::string path = scratchDir() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

} // namespace orva::fuzz
