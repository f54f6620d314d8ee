// The destination share of USB copy ("usbcopyfolder" of "/etc/orvainfo.conf"): setting it tells
// the event daemon, its default is the share "public", and deleting the destination share resets it.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/share.h>
#include <orva/unicode.h>
#include <orva/usbcopy.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvausbcopy/usbcopy_internal.h"

namespace orva::usbcopy {
namespace {

constexpr const char *kSource = "sdk/orvausbcopy";
constexpr const char *kDefaultFolder = "public";
constexpr int kCopyDeviceSize = 64;
constexpr int kMinimumNameBuffer = 8;
// The code this system stores when the share names cannot be listed.
constexpr int kShareListFailed = 0x9400;
constexpr int kListAttempts = 8;

// The kernel name of the mounted front-port disk, "" when there is none or it cannot be read.
std::string copyDevice() {
    ErrorStateKeeper keep;
    auto read = keyfile::readValue(hostPath(SZF_USBDISKAPPLYING), SZK_USB_COPY_DEV, kCopyDeviceSize);
    return read ? read->value : std::string();
}

} // namespace

Status setDestination(const char *folder) {
    if (folder == nullptr) return err::BadArgument;
    // Under lock_orvainfo, through a renamed copy; a name the file cannot hold changes nothing.
    if (orva::infoSetKeyValue(SZK_USB_COPY_FOLDER, folder) != 0) return storedFailure();
    if (*folder == '\0') {
        (void)USBCOPYINotifyEventDaemon(SIGUSR2);
    } else if (!copyDevice().empty()) {
        (void)USBCOPYINotifyEventDaemon(SIGUSR1);
    } else {
        // A camera at the front port is copied from as well; the detector finds it now that there is
        // somewhere to copy to.
        (void)runShell(shellQuote(hostPath("/usr/orva/bin/orvausbcam").str()) + " --detect >/dev/null 2>&1");
    }
    return Status::Ok();
}

namespace {

int defaultFolder(char *buffer, int size) {
    if (buffer == nullptr || size < kMinimumNameBuffer) {
        ORVA_SYSLOG_ERR("%s(%d) bad parameter", "CheckUsbDefaultFolderExist", __LINE__);
        return fail(err::BadArgument);
    }
    // A share created between the size query and the listing makes the buffer too small: the
    // listing is asked again then, as another caller may keep adding shares only so often.
    std::vector<char *> names;
    int count = -1;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        int needed = 0;
        if (const Result<int> sized = share::enumerate(nullptr, 0, &needed, share::kEveryKind); !sized) {
            ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAShareEnum", "CheckUsbDefaultFolderExist", __LINE__,
                            static_cast<unsigned>(sized.status().code()));
            return fail(sized.status());
        }
        names.assign(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
        const Result<int> listed = share::enumerate(
            names.data(), static_cast<int>(names.size() * sizeof(char *)), &needed, share::kEveryKind);
        count = listed ? *listed : -1;
        if (listed || listed.status().code() != err::BufferTooSmall) break;
    }
    if (count < 0) {
        setErrorCode(kShareListFailed);
        ORVA_SYSLOG_ERR("%s(%d)[%X] Failed to ORVAShareEnum", "CheckUsbDefaultFolderExist", __LINE__,
                        static_cast<unsigned>(kShareListFailed));
        return -1;
    }
    for (int i = 0; i < count && names[static_cast<size_t>(i)] != nullptr; ++i) {
        const char *name = names[static_cast<size_t>(i)];
        if (unicode::caseCompare(name, kDefaultFolder) != 0) continue;
        // The collation ignores some characters, so a matching name may be longer than "public".
        if (Status s = text::copyToBuffer(name, buffer, size, text::Overflow::Refuse); !s.ok())
            return fail(s);
        return 1;
    }
    return 0;
}

} // namespace

Status setDefault() {
    char name[kFolderSize] = "";
    const int found = CheckUsbDefaultFolderExist(name, sizeof name);
    if (found < 0) {
        ORVA_SYSLOG_ERR("%s(%d) Failed to CheckUsbDefaultFolderExist", "SetUSBCopyFolderToDefault", __LINE__);
        return storedFailure();
    }
    if (found == 1) {
        if (USBCopySetDestFolder(name) != 0) {
            ORVA_SYSLOG_ERR("orvashare: %s(): USBCopySetDestFolder(SZK_USBCOPY_FOLDER_DEFAULT) fail",
                            "ORVAIShareDelete");
            return storedFailure();
        }
        return Status::Ok();
    }
    if (USBCopySetDestFolder("") != 0) {
        ORVA_SYSLOG_ERR("orvashare: %s(): USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail",
                        "ORVAIShareDelete");
        return storedFailure();
    }
    return Status::Ok();
}

Result<int> resetShareFolder(const char *current, const char *deleted) {
    if (current == nullptr || deleted == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d): parameter error", kSource, "USBCopyResetShareFolder", __LINE__);
        return Status(err::BadArgument);
    }
    if (std::strcmp(current, deleted) != 0) return 0;
    if (std::strcmp(deleted, kDefaultFolder) != 0) {
        if (const Status reset = setDefault(); !reset.ok()) return reset;
        return 1;
    }
    // "public" itself is gone: there is no default to fall back to.
    if (USBCopySetDestFolder("") != 0) {
        ORVA_SYSLOG_ERR("orvashare: %s(): USBCopySetDestFolder(SZK_EMPTY_FOLDER_DEFAULT) fail",
                        "ORVAIShareDelete");
        return storedFailure();
    }
    return 1;
}

} // namespace orva::usbcopy

extern "C" {

ORVA_API int USBCopySetDestFolder(const char *folder) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbcopy::setDestination(folder)));
}

ORVA_API int SetUSBCopyFolderToDefault(void) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbcopy::setDefault()));
}

ORVA_API int CheckUsbDefaultFolderExist(char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::usbcopy::defaultFolder(buffer, size));
}

ORVA_API int USBCopyResetShareFolder(const char *current, const char *deleted) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::Result<int> reset = orva::usbcopy::resetShareFolder(current, deleted);
        return reset ? *reset : orva::fail(reset.status());
    }());
}

} // extern "C"
