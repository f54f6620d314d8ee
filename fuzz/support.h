// Helpers shared by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "scratch_root.h"

namespace orva::fuzz {

// The process's scratch directory, which is also its appliance root.
inline const std::string &scratchDir() {
    return test::scratchRoot();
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

inline std::string readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// True when a rewrite left a temporary copy beside path ("<name>.tmp" and six unique characters).
inline bool temporaryLeft(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string prefix = path.substr(slash + 1) + ".tmp";
    DIR *listing = ::opendir(dir.c_str());
    if (listing == nullptr) return false;
    bool found = false;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) found = true;
    }
    ::closedir(listing);
    return found;
}

// A broken property is a finding: stop so the fuzzer keeps the input.
inline void check(bool condition) {
    if (!condition) std::abort();
}

// The next field of the input, up to a NUL byte or the end.
inline std::string takeField(const uint8_t *&data, size_t &size) {
    std::string field;
    while (size > 0) {
        char c = static_cast<char>(*data++);
        --size;
        if (c == '\0') break;
        field.push_back(c);
    }
    return field;
}

} // namespace orva::fuzz
