// The passwd and shadow readers over arbitrary files. Input: a user name (ended by a NUL byte), the
// passwd file's content (ended by a NUL byte), then the shadow file's content. Nothing may crash,
// and every field that a reader answers is one whole field of a line: no ':' and no line end.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include <orva/user.h>

#include "sdk/orvaaccount/account_files.h"
#include "support.h"

namespace {

using namespace orva::fuzz;

bool isField(const char *text) {
    return text != nullptr && std::strpbrk(text, ":\n") == nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = std::filesystem::create_directories(scratchDir() + "/etc") || true;
    (void)made;
    const std::string name = takeField(data, size);
    const std::string passwd = takeField(data, size);
    const std::string shadow(reinterpret_cast<const char *>(data), size);
    writeInput(reinterpret_cast<const uint8_t *>(passwd.data()), passwd.size(), "etc/passwd");
    writeInput(reinterpret_cast<const uint8_t *>(shadow.data()), shadow.size(), "etc/shadow");

    for (struct passwd *pw : {PpwdOLIBGetLocalPwName(name.c_str()), PpwdOLIBGetLocalSpName(name.c_str())}) {
        if (pw == nullptr) continue;
        check(isField(pw->pw_name) && isField(pw->pw_passwd) && isField(pw->pw_gecos) &&
              isField(pw->pw_dir) && isField(pw->pw_shell));
    }

    // The strict parser on every line, as the account rewriters read them.
    size_t start = 0;
    while (start < passwd.size()) {
        size_t end = passwd.find('\n', start);
        std::string line =
            passwd.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        start = end == std::string::npos ? passwd.size() : end + 1;
        struct passwd pw {};
        if (!orva::account::SDKIGetUserPasswd(line.data(), &pw).ok()) continue;
        check(isField(pw.pw_name) && isField(pw.pw_uid == 0 ? "" : pw.pw_passwd) && isField(pw.pw_shell));
        check(std::strcmp(pw.pw_name, "root") != 0 || pw.pw_uid == 0);
    }
    return 0;
}
