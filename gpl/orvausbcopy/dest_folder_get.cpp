// Reading the USB-copy destination: a destination that is unset or names no share any more is
// replaced by the default for the next reader.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/section.h>
#include <orva/service.h>
#include <orva/usbcopy.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/root.h"
#include "base/status.h"
#include "gpl/orvausbcopy/dest_folder_get.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvausbcopy/usbcopy_internal.h"

namespace orva::usbcopy {
namespace {

constexpr const char *kSource = "gpl/orvausbcopy";

} // namespace

Result<std::string> getDestination(int size) {
    if (size <= 0) return Status(err::BadArgument);
    auto read = keyfile::readValue(hostPath(SZF_ORVAINFO), SZK_USB_COPY_FOLDER, size);
    if (!read) {
        ORVA_SYSLOG_ERR("%s(%d) Failed to call OLIBFileGetKeyValue to get USBCopy destination folder",
                        kSource, __LINE__);
        return storedFailure();
    }
    std::string &folder = read->value;
    if (folder.empty()) {
        if (const Status reset = setDefault(); !reset.ok()) {
            ORVA_SYSLOG_ERR(
                "%s(%d) Failed to call SetUSBCopyFolderToDefault to set USBCopy destination folder", kSource,
                __LINE__);
            return reset;
        }
    } else {
        SectionPairs pairs;
        // smb.conf that cannot be read says nothing about the share: the setting stays.
        if (Status s = readSection(hostPath(SZF_SMB_CONF), folder.c_str(), pairs); !s.ok()) return s;
        if (pairs.empty()) {
            if (const Status reset = setDefault(); !reset.ok()) {
                ORVA_SYSLOG_ERR(
                    "%s(%d) Failed to call SetUSBCopyFolderToDefaultr to set USBCopy destination folder",
                    kSource, __LINE__);
                return reset;
            }
        }
    }
    // The caller gets the value as it was read; a replacement is what the next call reads.
    return std::move(folder);
}

Status copyDestination(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return err::BadArgument;
    const Result<std::string> folder = getDestination(size);
    if (!folder) return folder.status();
    std::memcpy(buffer, folder->c_str(), folder->size() + 1);
    return Status::Ok();
}

} // namespace orva::usbcopy

extern "C" ORVA_API int USBCopyGetDestFolder(char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::usbcopy::copyDestination(buffer, size)));
}
