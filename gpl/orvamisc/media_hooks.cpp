// The thumbnail and media-index hooks: a file added to a volume's media folder is handed to the
// thumbnail maker or the media indexer, when the model has the feature.
#include "gpl/orvamisc/media_hooks.h"

#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/misc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::misc {
namespace {

constexpr char kSource[] = "gpl/orvamisc";
constexpr int kSwitchSize = 16;
constexpr size_t kMinimumPath = 10;
constexpr size_t kFolderAt = 9;
constexpr std::string_view kPhoto = "photo";
constexpr std::string_view kMediaFolders[] = {"photo", "video", "music"};

// -1 until the first call that needs it reads the model default; the answer holds for the
// process's life.
int g_photoSwitch = -1;
int g_mediaSwitch = -1;

// A file or key that cannot be read is an absent feature, and leaves no code behind.
bool readSwitch(const char *key) {
    ErrorStateKeeper keep;
    const auto read = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), key, kSwitchSize);
    return read && read->found && ::strcasecmp(read->value.c_str(), "yes") == 0;
}

bool switchOn(int &cached, const char *key) {
    if (cached < 0) cached = readSwitch(key) ? 1 : 0;
    return cached == 1;
}

bool startsCaseless(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// In the child, when the indexer could not be started.
void indexerNotStarted(int error) {
    ORVA_SYSLOG_ERR("%s (%d) Failed to run exec. (%s)", kSource, __LINE__, std::strerror(error));
}

void thumbAdd(const char *path) {
    if (path == nullptr || !switchOn(g_photoSwitch, SZK_SUPPORT_PHOTO)) return;
    if (!isPhotoPath(path)) return;
    const std::string command = shellQuote(hostPath(SZF_THUMB_MAKER).str()) + " -a " +
                                shellQuote(hostPath(path).str()) + " > /dev/null 2>&1";
    (void)runShellStatus(command);
}

void mediaIndexAdd(const char *path) {
    if (path == nullptr || !switchOn(g_mediaSwitch, SZK_SUPPORT_MEDIA)) return;
    if (!isMediaPath(path)) return;
    tool::Run indexer;
    indexer.path = hostPath(SZF_MEDIA_INDEXER);
    indexer.args = {"-a", hostPath(path).str()};
    indexer.execFailed = indexerNotStarted;
    // The runner clears SA_NOCLDWAIT for the wait and puts the caller's action back.
    (void)tool::runAndWait(indexer);
}

} // namespace

bool isPhotoPath(std::string_view path) {
    if (path.size() < kMinimumPath || path[8] != '/') return false;
    const std::string_view rest = path.substr(kFolderAt);
    if (!startsCaseless(rest, kPhoto)) return false;
    return rest.size() == kPhoto.size() || rest[kPhoto.size()] == '/';
}

bool isMediaPath(std::string_view path) {
    if (path.size() < kMinimumPath) return false;
    const std::string_view rest = path.substr(kFolderAt);
    for (std::string_view folder : kMediaFolders)
        if (startsCaseless(rest, folder) && rest.size() > folder.size() && rest[folder.size()] == '/')
            return true;
    return false;
}

} // namespace orva::misc

extern "C" {

ORVA_API void ORVAThumbAdd(const char *path) {
    ORVA_C_EDGE(0, [&] {
        const orva::PathArgument file(path);
        if (!file.refused()) orva::misc::thumbAdd(file.appliance());
        return 0;
    }());
}

ORVA_API void ORVAMediaIndexAdd(const char *path) {
    ORVA_C_EDGE(0, [&] {
        const orva::PathArgument file(path);
        if (!file.refused()) orva::misc::mediaIndexAdd(file.appliance());
        return 0;
    }());
}

} // extern "C"
