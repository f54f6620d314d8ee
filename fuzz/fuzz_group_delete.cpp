// The passes of a group deletion ("staff" deleted, "team" turned back into its NT placeholder) over
// arbitrary bytes given as both "/etc/group" and smb.conf. Nothing may crash or stay behind as a
// temporary copy; no line of another group may change, move or go; in smb.conf only the elements
// "@staff" and "@team" (any case) of the four list keys go, a list never becomes empty, and every
// other byte stays.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvagrp/group_delete.h"
#include "sdk/orvagrp/group_internal.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

bool isDeletedName(std::string_view name) {
    const auto key = orva::grp::caselessKey(name);
    return key && (*key == "STAFF" || *key == "TEAM");
}

// The lines that name neither group, in order.
std::vector<std::string_view> otherGroups(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::string_view line : lines(text))
        if (!isDeletedName(line.substr(0, line.find(':')))) out.push_back(line);
    return out;
}

std::string expectedShareLine(std::string_view line) {
    std::string_view key;
    for (std::string_view k : {"\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="})
        if (line.starts_with(k)) key = k;
    if (key.empty()) return std::string(line);
    std::string_view end = line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
    std::string_view list = line.substr(key.size(), line.size() - key.size() - end.size());
    std::string kept;
    bool any = false, removed = false;
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view element = list.substr(0, comma);
        if (element.starts_with('@') && isDeletedName(element.substr(1))) {
            removed = true;
        } else {
            if (any) kept += ',';
            kept += element;
            any = true;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!removed || !any) return std::string(line);
    return std::string(key) + kept + std::string(end);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool made = (std::filesystem::create_directories(scratchDir() + "/usr/orva/etc"),
                              std::filesystem::create_directories(scratchDir() + "/etc"), true);
    (void)made;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string group = writeInput(data, size, "etc/group");
    const std::string smbConf = writeInput(data, size, "usr/orva/etc/smb.conf");

    orva::grp::DeleteIndex index = {{"STAFF", ""}, {"TEAM", ""}};
    orva::account::TempFiles files;
    const int count = orva::grp::SDKIModifyGroupFile(index, files);
    check(count >= 0);
    // The smb.conf pass runs whether or not a line changed: a kept placeholder leaves the lists too.
    index["STAFF"] = orva::grp::kDeletedLocal;
    index["TEAM"] = orva::grp::kKeptPlaceholder;
    check(orva::grp::SDKIDelGrpInSmbConf(index, files) >= 0);
    check(orva::grp::SDKIDelRenameTmpFile(files).ok());
    check(!temporaryLeft(group) && !temporaryLeft(smbConf));

    const std::string groupAfter = readAll(group);
    const std::string smbAfter = readAll(smbConf);
    // The demoted line is renamed after its NT name, which may be anything: only the others compare.
    std::vector<std::string_view> before = otherGroups(input), after = otherGroups(groupAfter);
    check(lines(groupAfter).size() + static_cast<size_t>(count) >= lines(input).size());
    check(lines(groupAfter).size() <= lines(input).size());
    check(count > 0 || groupAfter == input);
    // Every other line stays, in order; what is added between them is the demoted lines.
    size_t at = 0;
    for (std::string_view line : after)
        if (at < before.size() && line == before[at]) ++at;
    check(at == before.size() && after.size() - before.size() <= static_cast<size_t>(count));

    std::string expected;
    for (std::string_view line : lines(input))
        expected += expectedShareLine(line);
    check(smbAfter == expected);
    return 0;
}
