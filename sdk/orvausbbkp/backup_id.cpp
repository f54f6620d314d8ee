// The backup id that ties backup disks to this appliance: kept under "usbbkpid" of the appliance's
// settings and in the identification sector of the online disk.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/net.h>
#include <orva/usbbkp.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/backup_disks.h"
#include "sdk/orvadisk/backup_internal.h"
#include "sdk/orvanet1/net1_internal.h"

namespace orva::usbbkp {

namespace {

constexpr char kResultKey[] = "usbbkpresult";
constexpr char kPairFormat[] = "%s=\"%s\"\n";
constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6;
constexpr int kLockSeconds = 5;

// An id goes into a quoted value and a 28-byte field: printable, no quote or backslash, 27 at most.
bool isStorableId(const char *id) {
    // strnlen stops after 28 bytes, so an id of 28 or more characters counts as 28 and is refused,
    // while 27 leave room for the terminator. An empty id passes, since the loop below never runs.
    const size_t length = strnlen(id, kIdBytes);
    if (length >= static_cast<size_t>(kIdBytes)) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(id[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    }
    return true;
}

int setInfoKey(const char *function, const char *key, const char *value) {
    LockGuard lock(kInfoExclusive, kLockSeconds);
    if (!lock.held()) return fail(err::LockFailed);
    if (orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), key, value, kPairFormat) < 0) {
        ORVA_SYSLOG_ERR("%s: OLIBFileSetKeyValue() failed", function);
        return -1;
    }
    // The explicit release lets a failed unlock reach the caller. The value has been written by
    // then, so this failure does not mean the old one is still there.
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return 0;
}

int idToLocal(const char *id) {
    if (id == nullptr || !isStorableId(id)) return fail(err::BadArgument);
    return setInfoKey("USBBKPSetBkpIDToLocal", kIdKey, id);
}

int setResult(unsigned long result) {
    char value[24];
    std::snprintf(value, sizeof value, "0x%lX", result);
    return setInfoKey("USBBKPSetBkpResult", kResultKey, value);
}

int idFromUsb(char *buffer, int size) {
    if (buffer == nullptr || size < kIdBytes) return fail(err::BadArgument);
    unsigned char sector[kSectorBytes];
    if (const Status read = onlineSector(sector, false); !read.ok()) return fail(read);
    const char *field = reinterpret_cast<const char *>(sector + kIdOffset);
    // Takes at most 27 of the field's 28 bytes, so a field with no terminator still yields a
    // terminated string. The whole buffer is zeroed first, which isSameId relies on when it
    // compares all 28 bytes.
    const size_t length = strnlen(field, kIdBytes - 1);
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, field, length);
    return 0;
}

// The sector is read, changed and written back as a whole, so that what it holds outside the id
// field is kept.
int idToUsb(const char *id) {
    static constexpr char kFunction[] = "USBBKPSetBkpIDToUSB";
    if (id == nullptr || !isStorableId(id)) return fail(err::BadArgument);
    unsigned char sector[kSectorBytes];
    if (const Status read = onlineSector(sector, false); !read.ok()) {
        // A disk without a readable sector gets a fresh one; the failure stays reported.
        setErrorCode(read.code());
        ORVA_SYSLOG_ERR("%s: USBBKPGetUBDI() failed", kFunction);
        const Sector fresh = freshUbdi();
        std::memcpy(sector, fresh.data(), fresh.size());
    }
    // Clearing the whole field first removes the tail of a longer old id. isStorableId has already
    // limited the new one to 27 bytes, so at least one zero stays behind it.
    std::memset(sector + kIdOffset, 0, kIdBytes);
    std::memcpy(sector + kIdOffset, id, std::strlen(id));
    if (const Status written = onlineSector(sector, true); !written.ok()) {
        ORVA_SYSLOG_ERR("%s: USBBKPSetUBDI() failed", kFunction);
        return fail(written);
    }
    return 0;
}

// The settings come first, so an id that cannot be stored stops here before the disk is touched. A
// failed disk write leaves the new id in the settings alone.
int setId(const char *id) {
    if (idToLocal(id) != 0) return -1;
    return idToUsb(id);
}

int isSameId() {
    char local[kIdBytes] = {};
    char usb[kIdBytes] = {};
    if (const Status read = idFromLocal(local, kIdBytes); !read.ok()) return fail(read);
    if (idFromUsb(usb, kIdBytes) != 0) return -1;
    // An empty disk id never matches, even when the local one is empty too. The comparison covers
    // the bytes after the terminator as well, which is why both arrays start as zeros.
    if (usb[0] == '\0' || std::memcmp(local, usb, kIdBytes) != 0) {
        ORVA_SYSLOG_ERR("%s: magic un-matched! local=[%s], usb = [%s]", "USBBKPIsSameBkpID", local, usb);
        return -1;
    }
    return 0;
}

int backupId(char *buffer, int size) {
    if (buffer == nullptr || size < kIdBytes) return fail(err::BadArgument);
    std::memset(buffer, 0, static_cast<size_t>(size));
    ORVANETCARD card{};
    const Result<int> found = net1::getCard(0, nullptr, &card);
    if (!found) return fail(found.status());
    if (found.value() != 1) return fail(err::NotFound);
    const time_t now = std::time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) return fail(err::SystemCallFailed);
    // 14 digits of local time, a dash and 12 hex digits make 27 characters, which with the
    // terminator fill the 28 bytes that size must allow. tm_year counts from 1900 and tm_mon from
    // 0, so 124 and 2 print as 202403, and a MAC byte of 10 prints as 0A.
    std::snprintf(buffer, static_cast<size_t>(size), "%04d%02d%02d%02d%02d%02d-%02X%02X%02X%02X%02X%02X",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                  local.tm_sec, card.rgbMac[0], card.rgbMac[1], card.rgbMac[2], card.rgbMac[3],
                  card.rgbMac[4], card.rgbMac[5]);
    return 0;
}

} // namespace

} // namespace orva::usbbkp

using namespace orva::usbbkp;

extern "C" {

ORVA_API int USBBKPGetBkpIDFromUSB(char *buffer, int size) {
    return ORVA_C_EDGE(-1, idFromUsb(buffer, size));
}

ORVA_API int USBBKPSetBkpIDToUSB(const char *id) {
    return ORVA_C_EDGE(-1, idToUsb(id));
}

ORVA_API int USBBKPSetBkpIDToLocal(const char *id) {
    return ORVA_C_EDGE(-1, idToLocal(id));
}

ORVA_API int USBBKPSetBkpResult(unsigned long result) {
    return ORVA_C_EDGE(-1, setResult(result));
}

ORVA_API int USBBKPSetBkpID(const char *id) {
    return ORVA_C_EDGE(-1, setId(id));
}

// 0 is a match; -1 covers a mismatch as well as an id that could not be read.
ORVA_API int USBBKPIsSameBkpID(void) {
    return ORVA_C_EDGE(-1, isSameId());
}

ORVA_API int ORVAUSBGetBackupID(char *buffer, int size) {
    return ORVA_C_EDGE(-1, backupId(buffer, size));
}

} // extern "C"
