// The PPPoE secrets file. An input whose first byte is even is a "pap-secrets" file: the record read
// from it holds the user and the password of the first line that is no comment and holds a '*' (as
// far as a 512-byte line buffer holds the line, up to a NUL byte), trimmed and cut to their fields,
// or nothing. An odd first byte is followed by a user and a password: the writer refuses exactly the
// ones the dial-up scripts would read as something else and then changes no file; what it accepts is
// in both files and reads back, the secrets file 0600 and no temporary copy left.
#include <orva/error.h>
#include <orva/netserv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "support.h"

using namespace orva::fuzz;

namespace {

const std::string_view kBlanks = " \t\r\n";

std::string trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return "";
    s = s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return std::string(s);
}

struct Pair {
    std::string user;
    std::string pass;
};

Pair expectedRead(std::string_view file) {
    while (!file.empty()) {
        const size_t end = file.find('\n');
        std::string_view line = file.substr(0, end == std::string_view::npos ? file.size() : end + 1);
        file.remove_prefix(line.size());
        line = line.substr(0, std::min<size_t>(511, line.size()));
        line = line.substr(0, std::min(line.find('\0'), line.size()));
        const size_t star = line.find('*');
        if (line.empty() || line[0] == '#' || star == std::string_view::npos) continue;
        return {trimmed(line.substr(0, star)).substr(0, 255), trimmed(line.substr(star + 1)).substr(0, 31)};
    }
    return {};
}

bool refusedUser(const std::string &user) {
    for (unsigned char c : user)
        if (c < 0x20 || c == 0x7F ||
            std::string_view(" *\"'`$\\;&|<>()[]{}?~!#").find(static_cast<char>(c)) != std::string_view::npos)
            return true;
    return false;
}

bool refusedPassword(const std::string &pass) {
    return std::any_of(pass.begin(), pass.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7F;
    });
}

void checkRead(const uint8_t *data, size_t size) {
    writeInput(data, size, "etc/ppp/pap-secrets");
    ORVAPPPOECONF got;
    std::memset(&got, 0x5A, sizeof got);
    check(ORVAPPPoEConfGet(&got) == 0);
    check(std::memchr(got.szUser, '\0', sizeof got.szUser) != nullptr);
    check(std::memchr(got.szPass, '\0', sizeof got.szPass) != nullptr);
    const Pair want = expectedRead(std::string_view(reinterpret_cast<const char *>(data), size));
    check(want.user == got.szUser && want.pass == got.szPass);
}

void checkWrite(const uint8_t *data, size_t size) {
    const std::string user = takeField(data, size).substr(0, 255);
    const std::string pass = takeField(data, size).substr(0, 31);
    const std::string conf = scratchDir() + "/etc/ppp/pppoe.conf";
    const std::string secrets = scratchDir() + "/etc/ppp/pap-secrets";
    const std::string oldConf = "ETH=eth0\nUSER=old\n", oldSecrets = "old\t*\told\n";
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(oldConf.data());
    writeInput(bytes, oldConf.size(), "etc/ppp/pppoe.conf");
    bytes = reinterpret_cast<const uint8_t *>(oldSecrets.data());
    writeInput(bytes, oldSecrets.size(), "etc/ppp/pap-secrets");

    ORVAPPPOECONF in;
    std::memset(&in, 0, sizeof in);
    user.copy(in.szUser, sizeof in.szUser - 1);
    pass.copy(in.szPass, sizeof in.szPass - 1);
    const int result = ORVAPPPoEConfSet(in);
    check(!temporaryLeft(secrets));
    if (refusedUser(user) || refusedPassword(pass)) {
        check(result == -1 && OLIBErrGet() == OLIB_ERR_BAD_ARGUMENT);
        check(readAll(conf) == oldConf && readAll(secrets) == oldSecrets);
        return;
    }
    check(result == 0);
    check(readAll(conf) == "ETH=eth0\nUSER=" + user + "\n");
    check(readAll(secrets) == user + "\t*\t" + pass + "\n");
    struct stat st;
    check(::stat(secrets.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600);
    ORVAPPPOECONF out;
    check(ORVAPPPoEConfGet(&out) == 0);
    check(user == out.szUser && trimmed(pass) == out.szPass);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::filesystem::create_directories(scratchDir() + "/etc/ppp");
    if (size == 0) return 0;
    const bool write = (data[0] & 1) != 0;
    if (write)
        checkWrite(data + 1, size - 1);
    else
        checkRead(data + 1, size - 1);
    return 0;
}
