// Group ids for the groups the system creates: the gid index line of "/etc/group" says where to look
// first, and every id handed out moves it on, so that a deleted group's id is not reused at once.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include <orva/group.h>
#include <orva/linefield.h>
#include <orva/linefile.h>
#include <orva/user.h>

#include "base/fileio.h"
#include "base/root.h"
#include "sdk/orvagrp/group_internal.h"

namespace orva::grp {
namespace {

constexpr std::string_view kIndexKey = "_@GID__INDEX@_";

struct IndexLine {
    std::string text; // as read, its '\n' included; empty when the file has no index line
    long value = ORVA_GID_FIRST;
};

// The first line holding '#' whose first token between '#' and '$' is the key; the next token up to
// '$' is the stored value.
Status readIndexLine(const std::string &path, IndexLine &out) {
    io::File in(io::openStream(path, "r"));
    if (!in) return err::OpenFailed;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        if (line.find('#') == std::string_view::npos) continue;
        size_t keyBegin = line.find_first_not_of("#$");
        if (keyBegin == std::string_view::npos) continue;
        size_t keyEnd = line.find_first_of("#$", keyBegin);
        if (line.substr(keyBegin, keyEnd - keyBegin) != kIndexKey) continue;
        std::string_view rest = keyEnd == std::string_view::npos ? "" : line.substr(keyEnd);
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of('$')));
        out.text.assign(line);
        out.value = std::strtol(std::string(rest.substr(0, rest.find('$'))).c_str(), nullptr, 10);
        return Status::Ok();
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

int following(int gid) {
    return gid == ORVA_GID_LAST ? ORVA_GID_FIRST : gid + 1;
}

} // namespace

int GROUPIGetFreeGid() {
    const std::string path = hostPath(SZF_GROUP);
    IndexLine index;
    if (!readIndexLine(path, index).ok()) return -1;
    // A value outside the range (a damaged line) would hand out a system group's id.
    const int start = index.value < ORVA_GID_FIRST || index.value > ORVA_GID_LAST
                          ? ORVA_GID_FIRST
                          : static_cast<int>(index.value);

    // One scan for every candidate: a range crowded after the index wrapped costs no more.
    std::unordered_set<int> used;
    if (!forEachGroup([&](const ORVAGROUP &group) {
             used.insert(group.gid);
             return Status::Ok();
         }).ok())
        return -1;
    int gid = start;
    while (used.contains(gid)) {
        gid = following(gid);
        if (gid == start) return -1;
    }

    std::string line = "#$" + std::string(kIndexKey) + "$" + std::to_string(following(gid)) + "$";
    if (index.text.empty()) return OLIBFileAddLine(path.c_str(), nullptr, line.c_str(), 0) == 1 ? gid : -1;
    if (index.text.back() == '\n') line.push_back('\n');
    return OLIBFileReplaceSubStr(path.c_str(), index.text.c_str(), line.c_str()) > 0 ? gid : -1;
}

} // namespace orva::grp
