/*
 * Maps paths between the appliance's view and the host's, with the root read from the environment
 * again on each call. rootDir() is the base of it: hostPath() puts the root in front, callerPath()
 * also takes it off and resolves dots by text alone, and resolvedPath() walks the real file system
 * one component at a time, passing each step through hostPath(). Relative paths in the last two
 * start from workingDirectory(), which gives the current directory without the root. Failures
 * there come back as an empty optional, while a refused root is thrown.
 */
#include "base/root.h"

#include <orva/error.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orva {

std::optional<std::string> rootRefusal() {
#ifdef ORVA_NO_SIMULATOR
    const char *root = std::getenv("ORVA_ROOT");
    if (root == nullptr || *root == '\0') return std::nullopt;
    return "ORVA_ROOT \"" + std::string(root) +
           "\" refused: this build has no simulator (ORVA_SIMULATOR=OFF) and works only on the "
           "appliance's own files and devices; unset ORVA_ROOT, or use a build with the simulator";
#else
    return std::nullopt;
#endif
}

std::string rootDir() {
#ifdef ORVA_NO_SIMULATOR
    if (auto refusal = rootRefusal()) throw RootRefused(*refusal);
#endif
    const char *root = std::getenv("ORVA_ROOT");
    if (root == nullptr || *root == '\0') return {};
    std::string dir(root);
    // Callers append "/..." to the root and compare prefixes with root + "/", so it must not end
    // in a slash. Stopping at one character leaves "///" as "/" for the test below.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    // A root of "/" is the appliance's own root.
    if (dir == "/") return {};
    return dir;
}

bool inSandbox() {
    return !rootDir().empty();
}

HostPath hostPath(std::string_view appliancePath) {
    // A relative path returns before rootDir() is called, so it does not throw RootRefused.
    if (appliancePath.empty() || appliancePath.front() != '/') return HostPath(std::string(appliancePath));
    return HostPath(rootDir() + std::string(appliancePath));
}

namespace {

// The working directory as an appliance path ("" for the root itself): none, with errno set, when it
// cannot be had or lies outside the root (ENOENT).
std::optional<std::string> workingDirectory() {
    // With a null buffer getcwd() allocates one of the needed size, which has to be freed here.
    char *cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    std::string here(cwd);
    std::free(cwd);
    const std::string root = rootDir();
    if (root.empty()) return here;
    // The added slash keeps a sibling out: with root "/srv/box", "/srv/box2" shares the text but
    // is not inside.
    if (here != root && here.rfind(root + "/", 0) != 0) {
        errno = ENOENT;
        return std::nullopt;
    }
    return here.substr(root.size());
}

// "." and ".." and repeated '/' of an absolute path resolved by their text alone: "" for "/", else
// "/a/b". None when a ".." climbs above "/".
std::optional<std::string> lexicallyResolved(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Refused rather than held at "/", as the kernel would do: "/a/../.." pops "a" and
            // then finds nothing left to pop.
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string resolved;
    for (std::string_view part : parts) {
        resolved += '/';
        resolved += part;
    }
    return resolved;
}

} // namespace

std::optional<CallerPath> callerPath(std::string_view path) {
    const std::string root = rootDir();
    if (root.empty() || path.empty()) return CallerPath{HostPath(std::string(path)), std::string(path)};

    CallerPath views;
    std::string absolute;
    if (path.front() != '/') {
        auto here = workingDirectory();
        if (!here) return std::nullopt;
        views.appliance = std::string(path);
        // In the root itself *here is "", so "etc" still becomes the absolute "/etc".
        absolute = *here + "/" + std::string(path);
    } else {
        // With root "/srv/box", "/srv/box/etc/../tmp/" has the appliance view "/etc/../tmp/",
        // resolves to "/tmp" and gets the host view "/srv/box/tmp/".
        const bool insideRoot = path == root || path.rfind(root + "/", 0) == 0;
        views.appliance = insideRoot ? std::string(path.substr(root.size())) : std::string(path);
        if (views.appliance.empty()) views.appliance = "/";
        absolute = views.appliance;
    }
    auto resolved = lexicallyResolved(absolute);
    if (!resolved) return std::nullopt;
    views.host = HostPath(root + *resolved);
    if (path.back() == '/' && !resolved->empty()) views.host += "/";
    return views;
}

PathArgument::PathArgument(const char *path) {
    // A null argument leaves views_ empty with refused_ false, which is how it differs from a
    // refused path.
    if (path == nullptr) return;
    views_ = callerPath(path);
    if (!views_) {
        refused_ = true;
        OLIBErrSet(OLIB_ERR_BAD_ARGUMENT);
    }
}

std::optional<std::string> resolvedPath(std::string_view appliancePath) {
    // Components still to walk, the next one last.
    std::vector<std::string> pending;
    auto push = [&pending](std::string_view path) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            if (end > start) parts.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        // Added in reverse because the walk takes from the back: pushing "a/b" while "c" waits
        // gives c, b, a, so a comes next.
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };

    std::string resolved; // "" is the root
    if (appliancePath.empty() || appliancePath.front() != '/') {
        auto here = workingDirectory();
        if (!here) return std::nullopt;
        push(appliancePath);
        // Pushed last so that the working directory is walked before the path relative to it.
        push(*here);
    } else {
        push(appliancePath);
    }

    constexpr int kMaxLinks = 40;
    int links = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            const size_t slash = resolved.rfind('/');
            // Cutting the text gives the true parent because resolved holds no links by now; at
            // the root it stays empty.
            resolved.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = resolved + "/" + part;
        const HostPath host = hostPath(next);
        struct stat st;
        if (::lstat(host.c_str(), &st) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            // Counts links over the whole walk, not their nesting, so a loop ends at the 41st.
            if (++links > kMaxLinks) {
                errno = ELOOP;
                return std::nullopt;
            }
            // One byte more than the reported size, so a read that fills the buffer may be cut
            // short and is repeated with double the room. Some links, such as those in /proc,
            // report size 0 and start from 255.
            std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
            for (;;) {
                ssize_t got = ::readlink(host.c_str(), target.data(), target.size());
                if (got < 0) return std::nullopt;
                if (static_cast<size_t>(got) < target.size()) {
                    target.resize(static_cast<size_t>(got));
                    break;
                }
                target.resize(target.size() * 2);
            }
            // A relative target goes on from the link's own folder, since next has not been stored
            // in resolved.
            if (!target.empty() && target.front() == '/') resolved.clear();
            push(target);
            continue;
        }
        if (!pending.empty() && !S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return std::nullopt;
        }
        resolved = std::move(next);
    }
    return resolved.empty() ? std::string("/") : resolved;
}

} // namespace orva
