// The share tests' appliance: the small account tree, a model with four data volumes, an smb.conf
// that Samba's checker accepts, the host's rm, mv, cp, mkdir and chmod behind the rooting guard,
// and helpers to build folder trees and read them back.
#pragma once

#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/share.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "accounts.h"
#include "base/fileio.h"
#include "sandbox.h"
#include "smbconf.h"

namespace orva::test {

// A share as ORVAShareGet reads it: name, comment, path, invalid users, write list, read list,
// right, browseable; empty when it cannot be read.
inline std::vector<std::string> readShareRecord(const char *name) {
    std::vector<char *> buffer(512);
    int needed = 0;
    auto *share = reinterpret_cast<PORVASHARE>(buffer.data());
    if (ORVAShareGet(1, name, share, static_cast<int>(buffer.size() * sizeof(char *)), &needed) != 1)
        return {};
    return {share->szName,
            share->szComment,
            share->szPath,
            share->szInvalidUsers,
            share->szWriteList,
            share->szReadList,
            std::to_string(share->nUsersRight),
            std::to_string(share->blBrowseable)};
}

inline const char kShareConf[] = "[global]\n"
                                 "\tworkgroup=WORKGROUP\n"
                                 "\tsecurity=user\n"
                                 "[public]\n"
                                 "\tcomment=\"everyone\"\n"
                                 "\tpath=/volume1/public\n"
                                 "\tbrowseable=yes\n"
                                 "\tinvalid users=nobody,nobody\n"
                                 "\twrite list=nobody,alice,@staff,nobody\n"
                                 "\tread list=nobody,bob,nobody\n"
                                 "\tvalid users=nobody,alice,@staff,bob,nobody\n"
                                 "\tguest ok=yes\n"
                                 "\twriteable=no\n"
                                 "[Photo]\n"
                                 "\tcomment=\"pictures\"\n"
                                 "\tpath=/volume1/pictures\n"
                                 "\tbrowseable=no\n"
                                 "\tinvalid users=nobody,bob,nobody\n"
                                 "\twrite list=nobody,alice,nobody\n"
                                 "\tread list=nobody,nobody\n"
                                 "\tvalid users=nobody,alice,nobody\n"
                                 "\tguest ok=no\n"
                                 "\twriteable=no\n"
                                 "[music]\n"
                                 "\tpath=/volume2/music\n"
                                 "\tguest ok=yes\n"
                                 "\twriteable=yes\n";

// Lays the share appliance into a sandbox: accounts, volumes 1 to 4 ("supportraid"), smb.conf,
// the folders of its shares with a file each, and the guarded host tools.
inline void layShareAppliance(const Sandbox &sandbox) {
    writeAccountTree(sandbox);
    sandbox.write("/etc.defaults/orvainfo.conf", "maxaccounts=\"16\"\n"
                                                 "guestsupport=\"yes\"\n"
                                                 "supportraid=\"yes\"\n");
    sandbox.write("/usr/orva/etc/smb.conf", kShareConf);
    for (const char *folder : {"/volume1/public", "/volume1/pictures", "/volume2/music"})
        sandbox.write(std::string(folder) + "/file.txt", std::string("data of ") + folder + "\n");
    sandbox.mkdir("/volume3");
    sandbox.mkdir("/volume4");
    sandbox.linkGuardedTools({"rm", "mv", "cp", "mkdir", "chmod"});
}

// A tree as "relative path" -> "file content", "->target" for a link, "/" for a folder.
using Tree = std::map<std::string, std::string>;

inline void makeTree(const Sandbox &sandbox, const std::string &at, const Tree &tree) {
    sandbox.mkdir(at);
    for (const auto &[name, content] : tree) {
        const std::string path = sandbox.path(at + "/" + name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        if (content == "/")
            std::filesystem::create_directories(path);
        else if (content.starts_with("->"))
            std::filesystem::create_symlink(content.substr(2), path);
        else
            sandbox.write(at + "/" + name, content);
    }
}

// The tree under an appliance folder as makeTree writes it, never following a link.
inline Tree readTree(const Sandbox &sandbox, const std::string &at) {
    namespace fs = std::filesystem;
    Tree tree;
    const fs::path base = sandbox.path(at);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().lexically_relative(base).string();
        if (it->is_symlink())
            tree[name] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "/";
        else
            tree[name] = sandbox.read(at + "/" + name);
    }
    return tree;
}

inline mode_t modeOf(const Sandbox &sandbox, const std::string &appliancePath) {
    struct stat st {};
    ::lstat(sandbox.path(appliancePath).c_str(), &st);
    return st.st_mode & 07777;
}

class ShareTest : public SandboxTest {
  protected:
    void SetUp() override { layShareAppliance(sandbox); }
    // Samba's checker must accept every smb.conf a test leaves.
    void TearDown() override {
        io::clearFaults();
        if (sandbox.exists("/usr/orva/etc/smb.conf")) {
            EXPECT_EQ(smbConfComplaints(sandbox), "");
        }
    }

    std::string smbConf() const { return sandbox.read("/usr/orva/etc/smb.conf"); }
};

} // namespace orva::test
