// Pieces shared by the account tests: name indexes built from a table, and the mode of a file.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <orva/user.h>

#include "base/shell.h"
#include "base/status.h"
#include "sandbox.h"

#include "sdk/orvaaccount/name_index.h"

namespace orva::test {

// An index of name -> value pairs (keys upper-cased as the change builds them).
inline void fillIndex(account::OwnedHash &index,
                      std::initializer_list<std::pair<const char *, const char *>> pairs) {
    ASSERT_TRUE(index.allocate());
    for (const auto &[name, value] : pairs)
        ASSERT_TRUE(account::SDKIUserHashSet(index.address(), name, value).ok()) << name;
}

// A yes/no result as the rewriters' callers compare it: 1, 0, or -1 with the failure's code stored.
inline int flagOrFail(const Result<bool> &result) {
    return result ? (*result ? 1 : 0) : fail(result.status());
}

inline mode_t modeOf(const std::string &hostPath) {
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One request; the strings are the test's and are never written through.
inline ORVAUSER request(const char *oldName, const char *newName, const char *password,
                        const char *fullName = nullptr, int expireDay = 0) {
    return ORVAUSER{1,
                    const_cast<char *>(oldName),
                    const_cast<char *>(newName),
                    const_cast<char *>(password),
                    const_cast<char *>(fullName),
                    expireDay};
}

inline long daysNow() {
    return static_cast<long>(std::time(nullptr) / 86400);
}

// The MD5-crypt hash that openssl makes of the password with the salt of hash ("$1$salt$...").
// openssl's answer for a salt and a password is kept: a sweep asks for the same ones after many
// kills, and each openssl run costs two programs started.
inline std::string opensslHashLike(const std::string &hash, const std::string &password) {
    const size_t end = hash.find('$', 3);
    if (!hash.starts_with("$1$") || end == std::string::npos) return "not an MD5-crypt hash: " + hash;
    const std::string salt = hash.substr(3, end - 3);
    static std::map<std::pair<std::string, std::string>, std::string> answers;
    if (auto known = answers.find({salt, password}); known != answers.end()) return known->second;
    ShellOutput out =
        captureShell("openssl passwd -1 -salt " + shellQuote(salt) + " " + shellQuote(password));
    if (!out.succeeded()) return "openssl failed";
    const std::string answer = out.output.substr(0, out.output.find('\n'));
    answers[{salt, password}] = answer;
    return answer;
}

// The line of a colon-separated file that begins with "name:", without its line end; "" when none.
inline std::string lineOf(const Sandbox &sandbox, std::string_view appliancePath, const std::string &name) {
    for (const std::string &line : splitLines(sandbox.read(appliancePath)))
        if (line.starts_with(name + ":")) return line;
    return "";
}

// A field of that line.
inline std::string fieldOf(const std::string &line, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = line.find(':', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    return line.substr(start, line.find(':', start) - start);
}

} // namespace orva::test
