#include "sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileio.h"

namespace fs = std::filesystem;

namespace orva::test {

namespace {

// The fake tool: logs its command line, then answers from files beside it.
constexpr const char *kFakeTool = R"SH(#!/bin/sh
name=$(basename "$0")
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

std::string requireBase() {
    const char *base = std::getenv("ORVA_TEST_BASE");
    if (base == nullptr || *base == '\0' || std::string(base) == "/") {
        ADD_FAILURE() << "ORVA_TEST_BASE is not set: tests must run from the test main";
        std::abort();
    }
    return base;
}

} // namespace

Sandbox::Sandbox() {
    std::string templ = requireBase() + "/root-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    root_ = templ;
    // Refuse to run against the machine itself.
    if (root_.empty() || root_ == "/") std::abort();
    ::setenv("ORVA_ROOT", root_.c_str(), 1);
    const char *path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    fs::create_directories(root_ + "/.fakebin");
    // Every appliance has its /tmp (the lock directory lives in it).
    fs::create_directories(root_ + "/tmp");
    ::chmod((root_ + "/tmp").c_str(), 01777);
    ::setenv("PATH", (root_ + "/.fakebin:" + savedPath_).c_str(), 1);
}

Sandbox::~Sandbox() {
    io::clearFaults();
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::setenv("ORVA_ROOT", requireBase().c_str(), 1);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

std::string Sandbox::path(std::string_view appliancePath) const {
    std::string p(appliancePath);
    if (p.empty() || p.front() != '/') p.insert(0, "/");
    return root_ + p;
}

void Sandbox::write(std::string_view appliancePath, std::string_view content, mode_t mode) const {
    std::string host = path(appliancePath);
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ::chmod(host.c_str(), mode);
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

void Sandbox::mkdir(std::string_view appliancePath) const { fs::create_directories(path(appliancePath)); }

std::vector<std::string> Sandbox::list(std::string_view appliancePath) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto &entry : fs::directory_iterator(path(appliancePath), ec)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void Sandbox::fakeToolScript(const std::string &name, const std::string &body) const {
    std::string script = std::string(kFakeTool) + body + "\n";
    for (const char *dir : {"/.fakebin/", "/bin/", "/sbin/"}) {
        std::string file = root_ + dir + name;
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file, std::ios::trunc) << script;
        ::chmod(file.c_str(), 0755);
    }
}

void Sandbox::fakeTool(const std::string &name, const std::string &stdoutText, int status) const {
    std::string out = root_ + "/.fakebin/" + name + ".out";
    std::ofstream(out, std::ios::trunc) << stdoutText;
    fakeToolScript(name, "cat \"$dir/" + name + ".out\"\nexit " + std::to_string(status));
}

std::vector<std::string> Sandbox::toolCalls() const { return splitLines(read("/.fakebin/calls.log")); }

void Sandbox::linkHostTools(const std::vector<std::string> &names) const {
    fs::create_directories(root_ + "/bin");
    for (const auto &name : names) {
        for (const char *dir : {"/bin/", "/usr/bin/"}) {
            std::string host = std::string(dir) + name;
            if (::access(host.c_str(), X_OK) == 0) {
                std::error_code ec;
                fs::create_symlink(host, root_ + "/bin/" + name, ec);
                break;
            }
        }
    }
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

} // namespace orva::test
