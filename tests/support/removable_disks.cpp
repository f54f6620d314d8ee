/*
 * Makes and identifies file systems inside a sandbox's disk image, working at an offset in the
 * image file, so neither a loop device nor a mount is needed.
 */
#include "removable_disks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "base/shell.h"

namespace orva::test {
namespace {

// The host's program, never a stand-in that a sandbox put first on PATH.
std::string hostTool(const char *name) {
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    // Found in none of the directories, the bare name is left to the shell's PATH.
    return name;
}

} // namespace

void makeFileSystem(const Sandbox &sandbox, std::string_view disk, uint64_t startSector, uint64_t sectors,
                    FileSystem kind) {
    const std::string image = shellQuote(sandbox.path(disk));
    // Both tools take the size in KiB, two 512-byte sectors each: 2048 sectors give 1024. An odd
    // last sector is left out.
    const uint64_t kib = sectors / 2;
    std::string command;
    // The offsets differ in unit: for start sector 2048 mke2fs gets 1048576 bytes, mkfs.vfat gets
    // 2048 sectors.
    if (kind == FileSystem::Ext3) {
        command = shellQuote(hostTool("mke2fs")) +
                  " -q -F -t ext3 -b 1024 -E offset=" + std::to_string(startSector * 512) + " " + image +
                  " " + std::to_string(kib);
    } else {
        command = shellQuote(hostTool("mkfs.vfat")) + (kind == FileSystem::Fat32 ? " -F 32" : " -F 16") +
                  " --offset=" + std::to_string(startSector) + " " + image + " " + std::to_string(kib);
    }
    const ShellOutput made = captureShell(command + " 2>&1");
    ASSERT_TRUE(made.succeeded()) << command << "\n" << made.output;
}

std::string blkidType(const Sandbox &sandbox, std::string_view disk, uint64_t startSector) {
    const ShellOutput found = captureShell(shellQuote(hostTool("blkid")) + " -p -o value -s TYPE -O " +
                                           std::to_string(startSector * 512) + " " +
                                           shellQuote(sandbox.path(disk)) + " 2>/dev/null");
    // The exit status is not checked: where blkid recognises nothing, the type is an empty string.
    std::string type = found.output;
    while (!type.empty() && (type.back() == '\n' || type.back() == ' '))
        type.pop_back();
    return type;
}

} // namespace orva::test
