/*
 * Reads the root's mount table into MountEntry records and fills a volume record's sizes from a
 * statfs record. readMountTable hands each line to parseMountLine, which splits it and passes each
 * field through decodeMountName. grepMountTable takes a separate path to the same table through
 * the shell and returns the line raw, with its octal escapes still in place.
 */
#include "sdk/orvablock/mount_table.h"

#include <cstdint>
#include <sys/wait.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"

namespace orva::volume {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

} // namespace

std::string decodeMountName(std::string_view raw) {
    std::string name;
    name.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // The bound keeps all three digits inside the view; a name that ends in a cut escape such
        // as "\04" is copied unchanged.
        if (raw[i] == '\\' && i + 3 < raw.size() && isOctal(raw[i + 1]) && isOctal(raw[i + 2]) &&
            isOctal(raw[i + 3])) {
            const int code = (raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0');
            // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. Another code, such as "\101" (65), stays
            // as its four characters.
            if (code == ' ' || code == '\t' || code == '\n' || code == '\\') {
                name.push_back(static_cast<char>(code));
                i += 3;
                continue;
            }
        }
        name.push_back(raw[i]);
    }
    return name;
}

MountEntry parseMountLine(std::string_view line) {
    MountEntry entry;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at]))
        ++at;
    if (at < line.size() && line[at] == '#') return entry;
    std::string *fields[] = {&entry.device, &entry.dir, &entry.type, &entry.options};
    for (std::string *field : fields) {
        while (at < line.size() && isBlank(line[at]))
            ++at;
        if (at == line.size()) break;
        // The field is cut out before it is decoded, so "/my\040disk" stays one field although its
        // decoded name holds a blank.
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at]))
            ++at;
        *field = decodeMountName(line.substr(start, at - start));
        ++entry.fields;
    }
    return entry;
}

bool hasReadOnlyOption(std::string_view options) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = options.find(',', start);
        if (options.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) ==
            "ro")
            return true;
        if (comma == std::string_view::npos) return false;
        start = comma + 1;
    }
}

Status readMountTable(std::vector<MountEntry> &entries) {
    io::File table;
    if (io::openExisting(hostPath(kProcMounts), "r", table) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(table.get());
    std::string_view line;
    // Gathered apart, so a failed read leaves the caller's entries untouched and a good one
    // replaces them.
    std::vector<MountEntry> read;
    while (reader.read(line)) {
        MountEntry entry = parseMountLine(line);
        if (entry.fields >= 2) read.push_back(std::move(entry));
    }
    if (reader.failed()) return err::ReadFailed;
    entries = std::move(read);
    return Status::Ok();
}

bool grepMountTable(const std::string &pattern, std::string &firstLine) {
    const ShellOutput grep =
        captureShell("grep " + shellQuote(pattern) + " " + shellQuote(hostPath(kProcMounts).str()));
    // grep answers 1 when nothing matched; anything else but 0 means it could not read the table.
    if (!grep.started || grep.readFailed || grep.status == -1 || !WIFEXITED(grep.status) ||
        WEXITSTATUS(grep.status) > 1)
        return false;
    // Without a line end find gives npos and the whole output is taken; an empty output gives "".
    firstLine = grep.output.substr(0, grep.output.find('\n'));
    return true;
}

void storeSizes(const struct statfs &stats, ORVAVOLINFO &info) {
    constexpr float kGiB = 1073741824.0f;
    // Signed 64-bit products as the appliance computes them; unsigned arithmetic keeps a wild
    // record from being undefined behaviour.
    const auto bytes = [&](uint64_t blocks) {
        // Block size 4096 times 262144 blocks is 1073741824 bytes, stored as 1.0.
        return static_cast<int64_t>(static_cast<uint64_t>(stats.f_bsize) * blocks);
    };
    info.available = static_cast<float>(bytes(stats.f_bavail)) / kGiB;
    info.total = static_cast<float>(bytes(stats.f_blocks)) / kGiB;
}

} // namespace orva::volume
