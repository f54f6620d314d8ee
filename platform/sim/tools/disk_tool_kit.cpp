/*
 * Gives a simulated disk tool its common ground: the root it works in, a log of its call, checked
 * operands and scripted outcomes. beginCall fills the ToolCall that the other functions read, so
 * it comes first, and a tool goes on only when it returned true. takeScripted then matches its
 * patterns against the shown arguments built there, and nodeOperand turns a host path into a disk
 * image below the same root. What passes from one run to the next lies in files under
 * "<root>/.platform".
 */
#include "platform/sim/tools/disk_tool_kit.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/root.h"
#include "base/shell.h"
#include "platform/sim/faults.h"
#include "platform/sim/state_file.h"

namespace orva::sim::tools {

namespace {

// Quoted as a shell would need it, so that a log line reads as the command was typed.
std::string typed(const std::string &word) {
    // An empty word counts as not plain and goes to shellQuote, since unquoted it would leave
    // nothing in the log but a space.
    bool plain = !word.empty();
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_./=:,@%+-", c) != nullptr))
            plain = false;
    return plain ? word : shellQuote(word);
}

// Inside this namespace it hides the appendLine of orva::sim; this one also makes the log's folder
// and does not follow a link.
void appendLine(const std::string &path, const std::string &line) {
    makeDirectories(std::filesystem::path(path).parent_path().string());
    // With O_NOFOLLOW a link standing in the log's place makes the open fail, so the line is
    // dropped instead of landing elsewhere.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    [[maybe_unused]] ssize_t put = ::write(fd, text.data(), text.size());
    ::close(fd);
}

} // namespace

bool beginCall(const char *name, int argc, char **argv, ToolCall &call) {
    call.name = name;
    call.root = rootDir();
    if (call.root.empty() || call.root == "/") {
        std::fprintf(stderr, "%s: ORVA_ROOT is not set: refusing to run outside a simulated appliance\n",
                     name);
        return false;
    }
    // shown() expects a '/' right after the root's text. With "/srv/sim/" kept as given,
    // "/srv/sim/dev/sda" would have a 'd' there and not be recognised.
    while (call.root.size() > 1 && call.root.back() == '/')
        call.root.pop_back();
    std::string line = typed(shown(call, argc > 0 ? argv[0] : name));
    // args keeps the host paths for opening files, while shownArgs is for the log and the
    // patterns: "-l /srv/sim/dev/sda" is shown as "-l /dev/sda".
    for (int i = 1; i < argc; ++i) {
        call.args.emplace_back(argv[i]);
        call.shownArgs += (i > 1 ? " " : "") + typed(shown(call, argv[i]));
    }
    appendLine(call.root + "/.platform/" + call.name + ".log",
               call.shownArgs.empty() ? line : line + " " + call.shownArgs);
    return true;
}

int complain(const ToolCall &call, const std::string &message, int status) {
    std::fprintf(stderr, "%s: %s\n", call.name.c_str(), message.c_str());
    return status;
}

// The '/' after the prefix must be there too: with the root "/srv/sim", "/srv/sim2/x" stays
// unchanged, and so does the root itself.
std::string shown(const ToolCall &call, const std::string &text) {
    if (text.size() > call.root.size() && text.compare(0, call.root.size(), call.root) == 0 &&
        text[call.root.size()] == '/')
        return text.substr(call.root.size());
    return text;
}

std::optional<NodeOperand> nodeOperand(const ToolCall &call, const std::string &hostPath, std::string &why,
                                       bool *missing) {
    if (missing != nullptr) *missing = false;
    std::string inside = shown(call, hostPath);
    if (inside == hostPath) {
        why = hostPath + " lies outside the root";
        return std::nullopt;
    }
    // A path that normalising would change is refused, not repaired: "/dev/../etc/x" and
    // "/dev//sda" both end here.
    std::string normal = std::filesystem::path(inside).lexically_normal().string();
    if (normal != inside) {
        why = hostPath + " is not a plain device path";
        return std::nullopt;
    }
    auto node = diskNode(normal);
    if (!node) {
        why = normal + " is no disk or partition of this appliance";
        return std::nullopt;
    }
    // The image is that of the whole disk even when the operand names a partition; node keeps
    // which one was meant.
    NodeOperand operand{*node, normal, call.root + node->disk};
    // The folders on the way must not lead out of the root either.
    char realRoot[PATH_MAX], realFolder[PATH_MAX];
    std::string folder = std::filesystem::path(operand.imagePath).parent_path().string();
    // The folder is resolved, not the image itself, so that lstat below still sees a link in the
    // image's place.
    if (::realpath(call.root.c_str(), realRoot) == nullptr ||
        ::realpath(folder.c_str(), realFolder) == nullptr) {
        if (missing != nullptr) *missing = errno == ENOENT;
        why = node->disk + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // The slash at both ends keeps "/srv/sim2" from passing as a folder under "/srv/sim".
    std::string base = std::string(realRoot) + "/";
    if (std::string(realFolder).append("/").compare(0, base.size(), base) != 0) {
        why = hostPath + " leads outside the root";
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(operand.imagePath.c_str(), &st) != 0) {
        if (missing != nullptr) *missing = errno == ENOENT;
        why = node->disk + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        why = node->disk + " is no disk image (a link or a special file)";
        return std::nullopt;
    }
    return operand;
}

// Returns kind None when the script cannot be read or no line fits, and then leaves the file
// untouched.
Scripted takeScripted(const ToolCall &call) {
    std::string path = call.root + "/.platform/" + call.name + ".fail";
    std::string content;
    if (readWholeFile(path, content) != 0) return {};
    std::string kept;
    Scripted found;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(pos, end - pos);
        pos = end + 1;
        if (found.kind == Scripted::None) {
            // "<fail|kill|status> <value> <pattern>"
            size_t a = line.find(' ');
            // The pattern is all that follows the second space, so it may hold spaces: "fail 5 -l
            // /dev/sd*" gives "fail", "5" and "-l /dev/sd*".
            size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (b != std::string::npos) {
                std::string how = line.substr(0, a), value = line.substr(a + 1, b - a - 1);
                std::string pattern = line.substr(b + 1);
                if (::fnmatch(pattern.c_str(), call.shownArgs.c_str(), 0) == 0) {
                    auto number = decimal(value);
                    // A matching line with an unknown word or a value out of range does not count:
                    // it is kept, and the search goes on.
                    if (how == "kill" && parseSignal(value) != 0)
                        found = {Scripted::Kill, parseSignal(value)};
                    else if (how == "fail" && number && *number <= 255)
                        found = {Scripted::Fail, static_cast<int>(*number)};
                    else if (how == "status" && number && *number <= 255)
                        found = {Scripted::Status, static_cast<int>(*number)};
                    // Skipping the append below is what uses the line up. Later lines are kept
                    // unread, so two equal lines serve two calls.
                    if (found.kind != Scripted::None) continue;
                }
            }
        }
        kept += line + "\n";
    }
    if (found.kind != Scripted::None) replaceFile(path, kept);
    return found;
}

std::optional<unsigned long long> decimal(const std::string &text) {
    // Nineteen nines still fit in 64 bits, so the sum below cannot overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

} // namespace orva::sim::tools
