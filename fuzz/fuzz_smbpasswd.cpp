// The smbpasswd file as a user change reads it. Input: a user name (ended by a NUL byte), then the
// file. The user is renamed to "renamed" with his password kept, and then deleted: a file with a line
// of other than 7 fields fails the rename and stays as it was; otherwise every line is kept as it
// was except the user's, which gets the new name and keeps its uid and hashes, and the deletion
// drops exactly the lines whose first field names him. Nothing may crash or leave a temporary file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/user.h>

#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaaccount/rewriters.h"
#include "sdk/orvauser/password_files.h"
#include "support.h"

namespace {

using namespace orva::fuzz;

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::string withoutEnd(const std::string &line) {
    return line.substr(0, line.size() - orva::account::lineEnd(line).size());
}

bool names(const std::string &line, orva::account::OwnedHash &index) {
    return !line.empty() && line[0] != '\n' && line[0] != '#' &&
           orva::account::SDKIUserHashGet(index.get(), std::string_view(line).substr(0, line.find(':'))) !=
               nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = std::filesystem::create_directories(scratchDir() + "/usr/orva/etc/private");
    (void)made;
    std::string name = takeField(data, size);
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string path = scratchDir() + SZF_SMBPASSWD;
    writeInput(data, size, &SZF_SMBPASSWD[1]);

    char renamed[] = "renamed";
    ORVAUSER request{1, name.data(), renamed, nullptr, nullptr, 0};
    orva::account::OwnedHash modify, created, hashes, uids;
    check(modify.allocate() && created.allocate() && hashes.allocate() && uids.allocate());
    if (!orva::account::SDKISetUserPtr(modify.address(), name.c_str(), &request).ok()) return 0;

    const std::vector<std::string> before = lines(text);
    {
        orva::account::TempFiles files;
        const int result =
            orva::user::SDKIModifySmbpasswd(modify.get(), created.get(), hashes.get(), uids.get(), files);
        if (result < 0) {
            check(OLIBErrGet() == 0x4000);
            check(!exists(path + ".tmp"));
            check(readAll(path) == text);
            return 0;
        }
        check(orva::account::SDKIRenameTmpFiles(files).ok());
    }
    check(!exists(path + ".tmp"));
    const std::vector<std::string> after = lines(readAll(path));
    check(after.size() == before.size());
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (!names(before[i], modify)) {
            check(after[i] == before[i]);
            continue;
        }
        const std::string oldLine = withoutEnd(before[i]), newLine = withoutEnd(after[i]);
        const std::vector<std::string_view> was = orva::account::splitFields(oldLine, ':');
        const std::vector<std::string_view> now = orva::account::splitFields(newLine, ':');
        check(was.size() == 7 && now.size() == 7);
        check(now[0] == "renamed" && now[1] == was[1] && now[6].empty());
        check(now[2] == was[2].substr(0, 32) && now[3] == was[3].substr(0, 32) &&
              now[4] == was[4].substr(0, 31));
    }

    // Deleting him from the original file drops his lines and nothing else.
    writeInput(data, size, &SZF_SMBPASSWD[1]);
    orva::account::OwnedHash removal;
    check(removal.allocate() && orva::account::SDKIUserHashSet(removal.address(), name.c_str(), "").ok());
    orva::account::TempFiles files;
    const orva::Result<bool> dropped = orva::account::SDKIDelSmbpasswd(removal.get(), files);
    check(dropped.ok() && orva::account::SDKIRenameTmpFiles(files).ok());
    std::string kept;
    for (const std::string &line : before)
        if (!names(line, removal)) kept += line;
    check(readAll(path) == kept);
    check((dropped.ok() && *dropped) == (kept != text));
    return 0;
}
