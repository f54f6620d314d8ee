// Writing the files of an appliance tree for the account benchmarks.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace orva::bench {

// Writes content to path, making its folders, with the given permissions.
inline void writeFile(const std::string &path, const std::string &content,
                      std::filesystem::perms perms = std::filesystem::perms(0644)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::trunc) << content;
    std::filesystem::permissions(path, perms);
}

// The name of the benchmarks' i-th user: "user0000", "user0001", ...
inline std::string userName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%04ld", i);
    return name;
}

} // namespace orva::bench
