// The appliance's file-system root: "/" on the appliance, the directory named by ORVA_ROOT elsewhere.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace orva {

// An appliance build leaves the simulator out (the CMake option ORVA_SIMULATOR): it cannot serve a
// simulated appliance, and must not serve the machine's own files and devices in its place. With
// ORVA_ROOT set (to anything but ""), every function below that needs the root throws RootRefused
// there; the C edge stores OLIB_ERR_BAD_ARGUMENT and logs the message (platform/c_edge.h).
class RootRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The refusal's message while ORVA_ROOT is set in a build without the simulator; none otherwise.
std::optional<std::string> rootRefusal();

// The directory named by ORVA_ROOT, or "" when it is unset or empty (the appliance itself).
std::string rootDir();

// True when the process runs against a simulated appliance (ORVA_ROOT set).
bool inSandbox();

struct CallerPath;

// A path this process opens: an appliance path mapped through the root by hostPath(), a caller's
// path argument mapped by callerPath(), or such a path with a name appended. Nothing else makes one,
// so that a path not mapped through the root cannot reach a function that opens a file.
class HostPath {
  public:
    HostPath() = default;
    const std::string &str() const { return path_; }
    const char *c_str() const { return path_.c_str(); }
    bool empty() const { return path_.empty(); }
    // The folder that holds the path: the text before its last '/' ("/" for a name in "/", "." for
    // a bare name).
    HostPath folder() const {
        const size_t slash = path_.rfind('/');
        return HostPath(slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash));
    }
    // The path with text appended: a name beside it ("<file>.bak") or an entry in it ("<dir>/<name>").
    HostPath operator+(std::string_view tail) const { return HostPath(path_ + std::string(tail)); }
    HostPath &operator+=(std::string_view tail) {
        path_ += tail;
        return *this;
    }
    bool operator==(const HostPath &) const = default;
    friend bool operator==(const HostPath &path, std::string_view text) { return path.path_ == text; }
    friend std::ostream &operator<<(std::ostream &out, const HostPath &path) { return out << path.path_; }
    // A path that is a host path by where it comes from and not by its text: a temporary file made
    // beside a host path, a name the kernel or a host tool gave. Every use says where it comes from.
    static HostPath alreadyMapped(std::string path) { return HostPath(std::move(path)); }

  private:
    explicit HostPath(std::string path) : path_(std::move(path)) {}
    friend HostPath hostPath(std::string_view appliancePath);
    friend std::optional<CallerPath> callerPath(std::string_view path);
    std::string path_;
};

// Turns an appliance path ("/etc/passwd") into the path this process opens. Relative paths are
// returned unchanged.
HostPath hostPath(std::string_view appliancePath);

// A path argument of a public function in its two views.
struct CallerPath {
    HostPath host;         // what this process opens
    std::string appliance; // what the appliance calls it: stored for other programs, shown, compared
};

// Reads a path argument of a public function. Without ORVA_ROOT both views are the path as given.
// With ORVA_ROOT set, an absolute path inside the root (the root itself or under "<root>/") is taken
// as it is and any other absolute path is an appliance path under the root; the appliance view is
// the caller's text without the root. A relative path is taken from the working directory, which must
// lie inside the root, and stays relative in the appliance view. The host view is the root and the
// appliance path with "." and ".." and repeated '/' resolved (a trailing '/' kept), so that it names
// the file that was checked whatever the working directory is later. None when a ".." climbs above
// the appliance's "/" or the working directory lies outside the root: the caller refuses the path
// (0x0D00). An empty path stays empty.
std::optional<CallerPath> callerPath(std::string_view path);

// A path argument of an exported C function read by callerPath(); NULL stays NULL. A refused path
// stores 0x0D00, and the function then returns its bad-argument result.
class PathArgument {
  public:
    explicit PathArgument(const char *path);
    bool refused() const { return refused_; }
    // The host view: the host path, or none for a NULL argument.
    class Host {
      public:
        explicit Host(const HostPath *path) : path_(path) {}
        const HostPath &operator*() const { return *path_; }
        const HostPath *operator->() const { return path_; }
        explicit operator bool() const { return path_ != nullptr; }
        bool operator==(std::nullptr_t) const { return path_ == nullptr; }

      private:
        const HostPath *path_;
    };
    Host host() const { return Host(views_ ? &views_->host : nullptr); }
    const char *appliance() const { return views_ ? views_->appliance.c_str() : nullptr; }

  private:
    std::optional<CallerPath> views_;
    bool refused_ = false;
};

// The canonical appliance path that realpath() gives on the appliance: every symbolic link followed
// (an absolute target from the appliance's root, so a link never leads out of a simulated
// appliance), "." and ".." and repeated '/' removed; a relative path starts at the working
// directory. None, with errno set, when a component is missing or not a directory where one is
// needed, links nest too deep (ELOOP), or the working directory lies outside the root.
std::optional<std::string> resolvedPath(std::string_view appliancePath);

} // namespace orva
