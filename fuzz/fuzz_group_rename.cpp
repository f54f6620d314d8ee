// What a group rename ("dev" to "Eng") carries along, over arbitrary bytes given as the lines of both
// smb.conf and "/etc/group_desc". Nothing may crash. In smb.conf only the elements "@dev" (any case)
// of the four list keys change, each into "@Eng", and every other byte stays. In the description
// file the first line of "dev" goes on under "Eng" and no other line of either name is left.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/orvagrp/group_files.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

// The lines of a text, each with its '\n' when it has one.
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

bool asciiCaselessEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y) return false;
    }
    return true;
}

bool isListLine(std::string_view line) {
    for (std::string_view key : {"\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="})
        if (line.starts_with(key)) return true;
    return false;
}

std::string expectedShareLine(std::string_view line) {
    if (!isListLine(line)) return std::string(line);
    const bool ended = line.ends_with('\n');
    if (ended) line.remove_suffix(1);
    const size_t equals = line.find('=');
    std::string out(line.substr(0, equals + 1));
    line.remove_prefix(equals + 1);
    for (;;) {
        const size_t comma = line.find(',');
        std::string_view element = line.substr(0, comma);
        out += asciiCaselessEquals(element, "@dev") ? std::string("@Eng") : std::string(element);
        if (comma == std::string_view::npos) break;
        out += ',';
        line.remove_prefix(comma + 1);
    }
    return ended ? out + "\n" : out;
}

std::string expectedDescriptions(std::string_view input) {
    std::string out;
    bool moved = false;
    for (std::string_view line : lines(input)) {
        const size_t colon = line.find(':');
        const bool comment = line.starts_with('#') || line.starts_with(';');
        const std::string_view name = line.substr(0, colon);
        const bool isDev = asciiCaselessEquals(name, "dev");
        if (colon == std::string_view::npos || comment || (!isDev && !asciiCaselessEquals(name, "eng"))) {
            out += line;
        } else if (isDev && !moved) {
            moved = true;
            out += "Eng" + std::string(line.substr(colon));
        }
    }
    return out;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> smbConf = orva::grp::splitLines(input);
    std::vector<std::string> descriptions = smbConf;
    check(joined(smbConf) == input);

    bool changed = false;
    check(orva::grp::renameInShareLists(smbConf, "dev", "Eng", changed).ok());
    check(orva::grp::renameDescription(descriptions, "dev", "Eng", changed).ok());

    std::string expected;
    for (std::string_view line : lines(input))
        expected += expectedShareLine(line);
    check(joined(smbConf) == expected);
    check(joined(descriptions) == expectedDescriptions(input));
    return 0;
}
