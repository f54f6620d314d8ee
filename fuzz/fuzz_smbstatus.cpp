// smbstatus output as the Samba connection lookup reads it. The input is a mode byte (bit 0: 0 for a
// user, 1 for a share), a room byte, the name up to a NUL byte and then the output. The answer is
// the first of the process numbers of the matching lines, in order and joined by commas, that fit
// the room whole: a matching line comes before the first empty line, holds the name, and its third
// tab-separated field (user) or its fifth less one character (share) is the name; its first field
// is a decimal number within an int, blanks around it allowed.
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/orvanetserv/smb_connections.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string_view::npos; from = tab + 1)
        fields.push_back(line.substr(from, tab - from));
    fields.push_back(line.substr(from));
    return fields;
}

// The process number of a first field, or "" for none.
std::string processNumber(std::string_view field) {
    const std::string_view blanks = " \t\r\n";
    const size_t first = field.find_first_not_of(blanks);
    if (first == std::string_view::npos) return "";
    field = field.substr(first, field.find_last_not_of(blanks) - first + 1);
    long long value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return "";
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return "";
    }
    return std::to_string(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] & 1;
    const size_t room = data[1] * 5u;
    data += 2;
    size -= 2;
    const std::string name = takeField(data, size);
    const std::string_view output(reinterpret_cast<const char *>(data), size);
    const std::string answer = orva::netserv::smbConnectionIds(output, name, mode, room);

    std::vector<std::string> ids;
    for (size_t at = 0; at < output.size();) {
        const size_t newline = output.find('\n', at);
        std::string_view line =
            output.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline + 1 - at);
        at += line.size();
        line = line.substr(0, line.find('\0'));
        if (line.size() == 1) break;
        if (line.find(name) == std::string_view::npos) continue;
        const std::vector<std::string_view> fields = fieldsOf(line);
        const size_t wanted = mode == 0 ? 2 : 4;
        if (fields.size() <= wanted) continue;
        std::string_view compared = fields[wanted];
        if (mode == 1 && !compared.empty()) compared.remove_suffix(1);
        const std::string id = processNumber(fields[0]);
        if (compared == name && !id.empty()) ids.push_back(id);
    }
    std::string expected;
    for (const std::string &id : ids) {
        const size_t grown = expected.size() + (expected.empty() ? 0 : 1) + id.size();
        if (grown > room) break;
        expected += (expected.empty() ? "" : ",") + id;
    }
    check(answer == expected);
    check(answer.size() <= room);
    return 0;
}
