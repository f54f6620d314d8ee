// The places a share's folder may be, the tools that change share folders, and the one-pass
// readers of smb.conf that the share writers use.
#include <orva/section.h>
#include <orva/service.h>
#include <orva/strhash.h>

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <dirent.h>

#include "base/fd.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/run_tool.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvashare/share_internal.h"

namespace orva::share {
namespace {

// Empty text is refused, so "volume" without a number does not pass as a data volume. The cast
// matters because isdigit is undefined for negative char values.
bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

} // namespace

// Refuses bytes 0 to 31 and 127, which include tab and newline. Bytes from 128 up pass, so UTF-8
// text is accepted.
bool hasControlCharacter(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
    return false;
}

// The parts are views into path, so its text must outlive them. Empty parts are kept: "/a//b"
// gives "a", "", "b" and "/a/" gives "a", "", which lets isNormalisedPath refuse both.
std::vector<std::string_view> pathComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) path.remove_prefix(1);
    for (size_t slash;; path.remove_prefix(slash + 1)) {
        slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        // The break must come before the loop's step: npos + 1 wraps to 0, so nothing would be
        // removed and the loop would never end.
        if (slash == std::string_view::npos) break;
    }
    return parts;
}

// Judges the text alone and does not look at the disk; "/" is refused by its length.
bool isNormalisedPath(std::string_view path) {
    if (path.size() < 2 || path[0] != '/') return false;
    for (std::string_view part : pathComponents(path))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

bool liesBelowVolume(std::string_view path, VolumeKind kind) {
    if (!isNormalisedPath(path)) return false;
    const std::vector<std::string_view> parts = pathComponents(path);
    // A volume's own root is not enough: "/volume1" is refused, "/volume1/photo" passes.
    if (parts.size() < 2) return false;
    const std::string_view volume = parts[0];
    switch (kind) {
    case VolumeKind::Data:
        // The digits check keeps the kinds apart: "volumeUSB1" also starts with "volume", but
        // "USB1" is not a number.
        return volume.starts_with("volume") && allDigits(volume.substr(6));
    case VolumeKind::Usb:
        return volume.starts_with("volumeUSB") && allDigits(volume.substr(9));
    case VolumeKind::Sata:
        return volume == "volumeSATA";
    }
    return false;
}

// Checks "/volume1", then "/volume1/a" and so on down. It stops with false at the first part lstat
// cannot read, so false does not mean that the path exists.
bool passesThroughLink(std::string_view appliancePath) {
    std::string prefix;
    for (std::string_view part : pathComponents(appliancePath)) {
        prefix.append("/").append(part);
        struct stat st;
        if (::lstat(hostPath(prefix).c_str(), &st) != 0) return false;
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

// lstat does not follow a link in the last part, so a link to a directory is not a real one.
bool isRealDirectory(const HostPath &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Options are passed on unchanged, while tool and paths go through hostPath here; callers
// therefore give appliance paths, not mapped ones.
bool runTool(const char *tool, const std::vector<std::string> &options,
             const std::vector<std::string> &paths) {
    tool::Run run;
    run.path = hostPath(tool);
    run.args = options;
    for (const std::string &path : paths)
        run.args.push_back(hostPath(path).str());
    return tool::runAndWait(run) == 0;
}

// umask returns the mask it replaces, so one call both sets the new one and saves the old.
UmaskScope::UmaskScope(mode_t mask) : saved_(::umask(mask)) {}

UmaskScope::~UmaskScope() {
    ::umask(saved_);
}

// member is written only when the section could be read; a missing "security" key then means
// false.
Status serverIsDomainMember(bool &member) {
    SectionPairs global;
    if (Status s = readSection(hostPath(SZF_SMB_CONF), "global", global); !s.ok()) return s;
    const std::string *security = sectionValue(global, "security");
    member = security != nullptr &&
             (::strcasecmp(security->c_str(), "domain") == 0 || ::strcasecmp(security->c_str(), "ads") == 0);
    return Status::Ok();
}

// A name of one folder: not empty, no '/', not "." or "..".
bool isFolderName(const char *name) {
    if (name == nullptr) return false;
    // A string_view must not be built from null, hence the test before it.
    const std::string_view text(name);
    return !text.empty() && text.find('/') == std::string_view::npos && text != "." && text != "..";
}

// An optional subfolder below a volume: none, or a relative path of folder names.
bool isSubfolder(const char *subfolder) {
    if (subfolder == nullptr || *subfolder == '\0') return true;
    // The added '/' lets isNormalisedPath judge a relative path: "a/b" passes, "a/../b" and "a/"
    // do not.
    return subfolder[0] != '/' && isNormalisedPath(std::string("/") + subfolder);
}

// Only joins, checking nothing: 1, "a/b" and "photo" give "/volume1/a/b/photo"; a null or empty
// subfolder gives "/volume1/photo".
std::string volumePath(int volume, const char *subfolder, const std::string &name) {
    std::string path = "/volume" + std::to_string(volume);
    if (subfolder != nullptr && *subfolder != '\0') path.append("/").append(subfolder);
    return path.append("/").append(name);
}

std::string tmpFolder(int volume) {
    return "/volume" + std::to_string(volume) + "/@tmp";
}

// Removes a folder this module made in "@tmp", keeping the failure already reported.
void removeTmpEntry(const std::string &path) {
    // Must stand before the removal, whose own failure is ignored.
    ErrorStateKeeper keep;
    (void)SHAREIRemoveDir(path.c_str(), 0);
}

// A folder that cannot be opened counts as not empty, so tmpToNew leaves it in place.
bool isEmptyDirectory(const HostPath &host) {
    DirStream dir(::opendir(host.c_str()));
    if (!dir) return false;
    while (const dirent *entry = ::readdir(dir.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return false;
    return true;
}

} // namespace orva::share
