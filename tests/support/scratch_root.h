// A private scratch directory for a whole fuzzing or benchmark process, removed at exit. It is also
// the appliance root (ORVA_ROOT), so nothing the process does reaches the machine.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace orva::test {

inline const std::string &scratchRoot() {
    static const std::string dir = [] {
        std::string templ = std::filesystem::temp_directory_path().string() + "/orva-scratch-XXXXXX";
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

} // namespace orva::test
