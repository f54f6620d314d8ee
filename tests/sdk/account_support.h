// Pieces shared by the account tests: name indexes built from a table, and the mode of a file.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "sdk/orvauser/name_index.h"

namespace orva::test {

// An index of name -> value pairs (keys upper-cased as the change builds them).
inline void fillIndex(user::OwnedHash &index,
                      std::initializer_list<std::pair<const char *, const char *>> pairs) {
    ASSERT_TRUE(index.allocate());
    for (const auto &[name, value] : pairs)
        ASSERT_GE(user::SDKIUserHashSet(index.address(), name, value), 0) << name;
}

inline mode_t modeOf(const std::string &hostPath) {
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace orva::test
