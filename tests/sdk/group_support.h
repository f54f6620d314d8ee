// The group tests' fixture: the small account tree, calls with member lists written as C++ lists,
// and the account files as they were before the call.
#pragma once

#include <gtest/gtest.h>

#include <orva/group.h>

#include <string>
#include <vector>

#include "accounts.h"
#include "sandbox.h"

namespace orva::test {

// The names of a NULL-terminated pointer array.
inline std::vector<std::string> names(char *const *array) {
    std::vector<std::string> out;
    for (; *array != nullptr; ++array)
        out.emplace_back(*array);
    return out;
}

// text with the first occurrence of from replaced by to.
inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class GroupTest : public SandboxTest {
  protected:
    void SetUp() override {
        writeAccountTree(sandbox);
        groupBefore = sandbox.read("/etc/group");
        smbBefore = sandbox.read("/usr/orva/etc/smb.conf");
    }

    // ORVAGroupSet with members = {new name, member, ...}.
    static int set(const char *name, std::vector<const char *> members, int flags = 0, int kind = 1) {
        members.push_back(nullptr);
        return ORVAGroupSet(flags, kind, name, const_cast<char **>(members.data()));
    }

    std::string group() const { return sandbox.read("/etc/group"); }
    std::string smbConf() const { return sandbox.read("/usr/orva/etc/smb.conf"); }

    std::string groupBefore;
    std::string smbBefore;
};

} // namespace orva::test
