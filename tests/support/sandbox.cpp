#include "sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.h"
#include "base/shell.h"
#include "platform/sim/appliance.h"
#include "status_record.h"

namespace fs = std::filesystem;

namespace orva::test {

namespace {

constexpr const char *kCallLog = "/.fakebin/calls.log";
constexpr const char *kStateFailures = "/.fakebin/state-failures.log";

// Logs the command line, quoting what a shell would need quoted.
// Every fake tool and guard runs it, so it starts no program of its own for the name.
constexpr const char *kPreamble = R"SH(#!/bin/sh
name=${0##*/}
dir="$ORVA_ROOT/.fakebin"
line="$name"
for a in "$@"; do
  case "$a" in
    ''|*[!A-Za-z0-9_./=:,@%+-]*) a="'$(printf '%s' "$a" | sed "s/'/'\\\\''/g")'" ;;
  esac
  line="$line $a"
done
printf '%s\n' "$line" >> "$dir/calls.log"
)SH";

constexpr const char *kCanaryText = "a directory beside the root that no test may touch\n";

// Refuses, before the real tool runs, any path given that does not lie under the root once its
// folder is resolved (the path itself may be a link, which the tools act on, not through). The
// folder is what dirname gives, taken in the shell: the guard runs for every call of a guarded tool,
// and one program per operand (realpath) is its whole cost.
constexpr const char *kGuardFunction = R"SH(refuse_outside_root() {
  for a in "$@"; do
    d=$a
    while [ "$d" != "${d%/}" ] && [ -n "${d%/}" ]; do d=${d%/}; done
    case "$d" in
      */*) d=${d%/*} ;;
      *) [ "$d" = / ] || d=. ;;
    esac
    while [ "$d" != "${d%/}" ] && [ -n "${d%/}" ]; do d=${d%/}; done
    [ -n "$d" ] || d=/
    folder=$(realpath -m -- "$d")
    case "$folder/" in
      "$root"/*) ;;
      *) printf '%s: operand outside the root: %s\n' "$line" "$a" >> "$dir/state-failures.log"
         echo "$name: refused: $a lies outside the root" >&2
         exit 96 ;;
    esac
  done
}
)SH";

// The guarded host tools' operands: every argument but options and the first `skip` others.
// An option named in valued (" -m ") takes the next argument as its value ("mkdir -m 777 -p").
constexpr const char *kGuardOperands = R"SH(value=
for a in "$@"; do
  if [ -n "$value" ]; then value=; continue; fi
  case "$valued" in *" $a "*) value=1; continue ;; esac
  case "$a" in -*) continue ;; esac
  if [ "$skip" -gt 0 ]; then skip=$((skip - 1)); continue; fi
  refuse_outside_root "$a"
done
)SH";

// The guard's definition for a tool installed in this root.
std::string guardDefinition(const std::string &root) {
    return "root=" + shellQuote(root) + "\n" + kGuardFunction;
}

std::string requireBase() {
    const char *base = std::getenv("ORVA_TEST_BASE");
    if (base == nullptr || *base == '\0' || std::string(base) == "/") {
        ADD_FAILURE() << "ORVA_TEST_BASE is not set: tests must run from the test main";
        std::abort();
    }
    return base;
}

// Writes a fixture file: it is renamed over whatever stood at the path, so a link to a host program is
// replaced, never written through. Fixtures are no steps of the change under test: the seam neither
// fails nor counts them.
void writeFresh(const std::string &host, std::string_view content, mode_t mode) {
    fs::create_directories(fs::path(host).parent_path());
    io::SeamPause pause;
    // A path in this sandbox's own root, which need not be the one ORVA_ROOT names while another
    // sandbox lives.
    if (Status s =
            io::writeWholeFile(HostPath::alreadyMapped(host), content, {mode, io::Durability::Volatile});
        !s.ok())
        ADD_FAILURE() << "cannot write " << host << ": " << std::strerror(errno);
}

// Temporary copies that a rewrite or a lookup failed to remove.
std::vector<std::string> leftoverTemporaries(const std::string &root) {
    std::vector<std::string> left;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename();
        if (it->is_directory(ec) && (name == ".fakebin" || name == ".platform")) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (name.find(".tmp") != std::string::npos || name.rfind("tempOLIB", 0) == 0)
            left.push_back(it->path().string().substr(root.size()));
    }
    return left;
}

} // namespace

std::string FakeTool::script(const std::string &root) const {
    std::string script = kPreamble;
    if (guarded_) script += guardDefinition(root);
    for (const auto &[what, condition] : checks_) {
        script += "if ! sh -c " + shellQuote(condition) + " \"$0\" \"$@\"; then\n";
        script += "  printf '%s: %s\\n' \"$line\" " + shellQuote(what) + " >> \"$dir/state-failures.log\"\n";
        script += "  exit 97\nfi\n";
    }
    if (!exec_.empty()) return script + "exec " + shellQuote(exec_) + " \"$@\"\n";
    if (!body_.empty()) return script + body_ + "\n";
    if (!output_.empty()) script += "printf '%s' " + shellQuote(output_) + "\n";
    return script + "exit " + std::to_string(status_) + "\n";
}

Sandbox::Sandbox(std::string_view rootPrefix) {
    std::string templ = requireBase() + "/" + std::string(rootPrefix) + "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    root_ = templ;
    // Refuse to run against the machine itself.
    if (root_.empty() || root_ == "/") std::abort();
    const char *outer = std::getenv("ORVA_ROOT");
    savedRoot_ = outer != nullptr ? outer : "";
    ::setenv("ORVA_ROOT", root_.c_str(), 1);
    const char *path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    fs::create_directories(root_ + "/.fakebin");
    writeFresh(canary(), kCanaryText, 0644);
    // Every appliance has its /tmp (the lock directory lives in it).
    fs::create_directories(root_ + "/tmp");
    ::chmod((root_ + "/tmp").c_str(), 01777);
    ::setenv("PATH", (root_ + "/.fakebin:" + savedPath_).c_str(), 1);
}

Sandbox::~Sandbox() {
    io::clearFaults();
    for (const std::string &left : leftoverTemporaries(root_))
        ADD_FAILURE() << "a temporary file was left behind: " << left;
    std::string failures = read(kStateFailures);
    if (!failures.empty()) ADD_FAILURE() << "fake tools were called in the wrong state:\n" << failures;
    // Kernel objects outlive the root's directory: the status record's go with their root.
    StatusRecordObjects::remove();
    ::setenv("PATH", savedPath_.c_str(), 1);
    // A nested sandbox gives the outer one its root back.
    if (savedRoot_.empty())
        ::unsetenv("ORVA_ROOT");
    else
        ::setenv("ORVA_ROOT", savedRoot_.c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
    std::ifstream in(canary());
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (seen != kCanaryText) ADD_FAILURE() << "the canary beside the root was touched: " << canary();
    fs::remove_all(fs::path(canary()).parent_path(), ec);
}

std::string Sandbox::canary() const {
    return root_ + ".canary/keep";
}

std::string Sandbox::path(std::string_view appliancePath) const {
    std::string p(appliancePath);
    if (p.empty() || p.front() != '/') p.insert(0, "/");
    return root_ + p;
}

void Sandbox::write(std::string_view appliancePath, std::string_view content, mode_t mode) const {
    writeFresh(path(appliancePath), content, mode);
}

std::string Sandbox::read(std::string_view appliancePath) const {
    std::ifstream in(path(appliancePath), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Sandbox::exists(std::string_view appliancePath) const {
    struct stat st;
    return ::lstat(path(appliancePath).c_str(), &st) == 0;
}

void Sandbox::mkdir(std::string_view appliancePath) const {
    fs::create_directories(path(appliancePath));
}

std::vector<std::string> Sandbox::list(std::string_view appliancePath) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &entry : fs::directory_iterator(path(appliancePath), ec))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void Sandbox::install(const FakeTool &tool) const {
    std::vector<std::string> places = tool.paths();
    if (places.empty()) places = {"/.fakebin/" + tool.name(), "/bin/" + tool.name(), "/sbin/" + tool.name()};
    const std::string script = tool.script(root_);
    for (const std::string &place : places)
        writeFresh(path(place), script, 0755);
}

void Sandbox::fakeTool(const std::string &name, const std::string &stdoutText, int status) const {
    install(FakeTool(name).prints(stdoutText).exits(status));
}

void Sandbox::fakeToolScript(const std::string &name, const std::string &body) const {
    install(FakeTool(name).runs(body));
}

std::vector<std::string> Sandbox::toolCalls() const {
    return splitLines(read(kCallLog));
}

void Sandbox::linkHostTools(const std::vector<std::string> &names) const {
    sim::linkHostTools(root_, names);
}

void Sandbox::linkGuardedTools(const std::vector<std::string> &names) const {
    for (const std::string &name : names) {
        std::string host;
        for (const char *dir : {"/bin/", "/usr/bin/"})
            if (host.empty() && ::access((dir + name).c_str(), X_OK) == 0) host = dir + name;
        if (host.empty()) {
            ADD_FAILURE() << "no host tool " << name;
            continue;
        }
        // chmod's mode and chown's owner come before the paths.
        const int notPaths = name == "chmod" || name == "chown" ? 1 : 0;
        std::string script = kPreamble;
        // mkdir's mode comes as the value of -m.
        const std::string valued = name == "mkdir" ? " -m " : " ";
        script += guardDefinition(root_) + "skip=" + std::to_string(notPaths) +
                  "\nvalued=" + shellQuote(valued) + "\n" + kGuardOperands;
        script += "exec " + shellQuote(host) + " \"$@\"\n";
        writeFresh(path("/bin/" + name), script, 0755);
    }
}

std::string takesOnlyOptions(const std::string &patterns) {
    std::string condition = "for a in \"$@\"; do\n  case \"$a\" in\n    --) exit 0 ;;\n";
    if (!patterns.empty()) condition += "    " + patterns + ") ;;\n";
    return condition + "    -*) exit 1 ;;\n  esac\ndone\n";
}

std::vector<std::string> splitLines(std::string_view content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string_view::npos) end = content.size();
        lines.emplace_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string commandLine(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words) {
        if (!line.empty()) line.push_back(' ');
        bool plain =
            !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                    "0123456789_./=:,@%+-") == std::string::npos;
        line += plain ? word : shellQuote(word);
    }
    return line;
}

} // namespace orva::test
