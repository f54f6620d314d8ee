// The user-list rewriter: one list edited directly, and the same bytes as an smb.conf and a group file
// edited through their temporary files. Input: one byte giving the number of index entries (0 to 3),
// that many name and value pairs (each ended by a NUL byte; a value is a new name or empty, as a
// change makes them), then the list or file. Every element of
// an edited list is an element it had or a new name, none is empty, a list never becomes empty, and
// the rewriters keep every line that holds no list.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <orva/check.h>
#include <orva/service.h>
#include <orva/user.h>

#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvaaccount/rewriters.h"
#include "support.h"

namespace {

using namespace orva::fuzz;

std::vector<std::string> elements(std::string_view list) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        out.emplace_back(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start + 1));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

bool isListLine(const std::string &line, bool smbConf) {
    if (!smbConf) return !line.empty() && line[0] != '#';
    for (const char *key : {"\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="})
        if (line.starts_with(key)) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = [] {
        std::filesystem::create_directories(scratchDir() + "/etc");
        return std::filesystem::create_directories(scratchDir() + "/usr/orva/etc");
    }();
    (void)made;
    if (size == 0) return 0;
    const int pairs = *data++ % 4;
    --size;
    orva::account::OwnedHash index;
    check(index.allocate());
    std::vector<std::string> values;
    for (int i = 0; i < pairs; ++i) {
        const std::string name = takeField(data, size);
        const std::string value = takeField(data, size);
        // A change renames to valid user names only, and deletes with "".
        if (!value.empty() && BlOLIBIsUserName(value.c_str()) != 1) continue;
        if (orva::account::SDKIUserHashSet(index.address(), name.c_str(), value.c_str()).ok())
            values.push_back(value);
    }
    const std::string text(reinterpret_cast<const char *>(data), size);

    // The list itself (a C string, as it stands in a line).
    const std::string list = text.substr(0, text.find('\0'));
    std::string edited = "untouched";
    const orva::Result<bool> listEdit = orva::account::SDKIModUserInList(index.get(), list, edited);
    check(listEdit.ok());
    const int result = listEdit.ok() && *listEdit ? 1 : 0;
    if (result == 0) check(edited == "untouched");
    if (result == 1) {
        check(!edited.empty());
        for (const std::string &element : elements(edited)) {
            check(!element.empty());
            bool known = false;
            for (const std::string &old : elements(list))
                known =
                    known || (old == element && orva::account::SDKIUserHashGet(index.get(), old) == nullptr);
            for (const std::string &value : values)
                known = known || value == element;
            check(known);
        }
    }

    // The whole input as the two files the rewriters edit.
    for (bool smbConf : {true, false}) {
        const std::string path = scratchDir() + (smbConf ? SZF_SMB_CONF : SZF_GROUP);
        writeInput(data, size, &(smbConf ? SZF_SMB_CONF : SZF_GROUP)[1]);
        orva::account::TempFiles files;
        const orva::Result<bool> rewritten = smbConf ? orva::account::SDKIModifySmbConf(index.get(), files)
                                                     : orva::account::SDKIModifyGroup(index.get(), files);
        check(rewritten.ok());
        const int changed = rewritten.ok() && *rewritten ? 1 : 0;
        check(orva::account::SDKIRenameTmpFiles(files).ok());
        check(!exists(path + ".tmp"));
        const std::string after = readAll(path);
        if (changed == 0) check(after == text);
        const std::vector<std::string> before = lines(text), now = lines(after);
        check(before.size() == now.size());
        for (size_t i = 0; i < before.size() && i < now.size(); ++i)
            if (!isListLine(before[i], smbConf)) check(before[i] == now[i]);
    }
    return 0;
}
