// The identification sector of a backup disk (sector 16064, just before partition 1 at 16065) and
// the recognition of a disk as one: the layout of its partition table, the file system of its
// partition 1 and a sector that carries the magic.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/usbbkp.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "base/mbr.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvadisk/backup_disks.h"

namespace orva::usbbkp {
namespace {

// Reads, checks and writes one fixed sector of a disk, and judges from sector 0 whether the disk
// has the backup layout. isDevBkpDisk joins the parts: the partition table first, then the file
// system of partition 1, and the magic last, so that its outputs are filled after every test has
// passed. The exported functions at the end hand their arguments straight to the functions here,
// and nothing is remembered between calls.
constexpr char kSource[] = "sdk/orvausbbkp";
// The comparison has to stop here: the backup id starts at byte 16 (kIdOffset), and it differs
// from disk to disk.
constexpr size_t kMagicField = 16;
constexpr unsigned char kTypeFat32 = 0x0B;
constexpr unsigned char kTypeLinux = 0x83;

std::optional<std::string> deviceName(const char *device) {
    if (device == nullptr) return std::nullopt;
    return kernelDeviceName(device);
}

// The sector is read into a local buffer and copied out after the magic matched, so a failed call
// leaves the caller's 512 bytes as they were.
int getFromDev(const char *device, unsigned char *sector) {
    const auto name = deviceName(device);
    if (!name || sector == nullptr) return fail(err::BadArgument);
    Sector read{};
    if (ORVAReadOneSectorFromDev(name->c_str(), ORVA_UBDI_SECTOR, read.data()) != 0) return -1;
    if (!isValidUbdi(read)) {
        ORVA_SYSLOG_ERR("%s(%d): magic not matched ", "USBBKPGetUBDIFromDev", __LINE__);
        return -1;
    }
    std::memcpy(sector, read.data(), read.size());
    return 0;
}

// Replaces the whole sector and does not look at the magic. A caller that wants to keep the other
// bytes reads the sector first and changes that copy, as forgetId does.
int setToDev(const char *device, const unsigned char *sector) {
    const auto name = deviceName(device);
    if (!name || sector == nullptr) return fail(err::BadArgument);
    return ORVAWriteOneSectorToDev(name->c_str(), ORVA_UBDI_SECTOR, sector) == 0 ? 0 : -1;
}

// An id the disk already carried is lost, since everything after the magic is written as zero.
int makeUbdi(const char *device) {
    const Sector fresh = freshUbdi();
    return setToDev(device, fresh.data());
}

// The type number of the default file system of "/etc.defaults/orvainfo.conf".
int defaultFsType() {
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), SZK_DEFAULT_FS, 16);
    if (value && value->found && value->value == "ext3") return ORVA_FS_EXT3;
    // A missing key, an unreadable file and any value other than exactly "ext3" all end here.
    return ORVA_FS_REISERFS;
}

int isDevBkpDisk(const char *device, unsigned char *sector, int *fsType) {
    static constexpr char kFunction[] = "USBBKPIsDevBkpDisk";
    if (device == nullptr || sector == nullptr || fsType == nullptr) {
        ORVA_SYSLOG_ERR("%s: parameter error", kFunction);
        return fail(err::BadArgument);
    }
    const auto name = deviceName(device);
    if (!name) {
        ORVA_SYSLOG_ERR("%s: parameter error", kFunction);
        return fail(err::BadArgument);
    }
    Sector sector0{};
    if (ORVAReadOneSectorFromDev(name->c_str(), 0, sector0.data()) != 0) {
        ORVA_SYSLOG_ERR("%s: ORVAReadOneSectorFromDev failed.", kFunction);
        return -1;
    }
    // This must precede the use of mbr::entry below: the entry is dereferenced there without a
    // test, and NoSignature is the case in which it is empty.
    const auto layout = backupLayout(sector0);
    if (layout == Layout::NoSignature) {
        ORVA_SYSLOG_ERR("No DOS signature.");
        return -1;
    }
    if (layout == Layout::OtherType) {
        ORVA_SYSLOG_ERR("partition type is neither FAT nor Linux.");
        return -1;
    }
    // With partition 1 starting at, say, 2048, sector 16064 may lie inside its file system, so it
    // is not read as an identification sector.
    if (layout == Layout::OtherStart) return -1;

    int type;
    const std::string partition = *name + "1";
    // The type byte settles FAT32 by itself. 0x83 stands for ReiserFS and ext3 alike, so those two
    // need a probe of the partition.
    if (mbr::entry(sector0, 1)->type == kTypeFat32) {
        type = ORVA_FS_VFAT;
        ORVA_SYSLOG_ERR("%s:%d(%s) szDevPath[%s]", kSource, __LINE__, kFunction, name->c_str());
    } else if (BlORVAIIsReiserfs(partition.c_str()) == 1) {
        type = ORVA_FS_REISERFS;
        ORVA_SYSLOG_ERR("%s:%d(%s) szPart[%s]=reiserfs", kSource, __LINE__, kFunction, partition.c_str());
    } else if (BlORVAIIsExt3(partition.c_str()) == 1) {
        type = ORVA_FS_EXT3;
        ORVA_SYSLOG_ERR("%s:%d(%s) szPart[%s]=ext3", kSource, __LINE__, kFunction, partition.c_str());
    } else {
        // A Linux partition that neither probe recognises does not rule the disk out; the
        // configured default is reported for it.
        type = defaultFsType();
        ORVA_SYSLOG_ERR("%s:%d(%s) szDevPath[%s]", kSource, __LINE__, kFunction, name->c_str());
    }
    if (getFromDev(name->c_str(), sector) != 0) return -1;
    *fsType = type;
    return 0;
}

} // namespace

bool isValidUbdi(const Sector &sector) {
    return std::memcmp(sector.data(), ORVA_UBDI_MAGIC, kMagicField) == 0;
}

Sector freshUbdi() {
    Sector sector{};
    std::memcpy(sector.data(), ORVA_UBDI_MAGIC, sizeof ORVA_UBDI_MAGIC);
    return sector;
}

// The order of the tests picks the reason: type 0x07 starting at 2048 gives OtherType, 0x83
// starting at 2048 gives OtherStart, and 0x83 starting at 16065 gives Backup.
Layout backupLayout(const Sector &sector0) {
    const std::optional<mbr::Entry> first = mbr::entry(sector0, 1);
    if (!first) return Layout::NoSignature;
    if (first->type != kTypeFat32 && first->type != kTypeLinux) return Layout::OtherType;
    if (first->start != ORVA_BACKUP_PARTITION_START) return Layout::OtherStart;
    return Layout::Backup;
}

} // namespace orva::usbbkp

using namespace orva::usbbkp;

extern "C" {

ORVA_API int USBBKPGetUBDIFromDev(const char *device, unsigned char *sector) {
    return ORVA_C_EDGE(-1, getFromDev(device, sector));
}

ORVA_API int USBBKPSetUBDIToDev(const char *device, const unsigned char *sector) {
    return ORVA_C_EDGE(-1, setToDev(device, sector));
}

ORVA_API int USBBKPIMakeUBDI(const char *device) {
    return ORVA_C_EDGE(-1, makeUbdi(device));
}

// The callers in this library take any result but 0 as "no backup disk", so a read error makes
// them pass over the disk too.
ORVA_API int USBBKPIsDevBkpDisk(const char *device, unsigned char *sector, int *fsType) {
    return ORVA_C_EDGE(-1, isDevBkpDisk(device, sector, fsType));
}

} // extern "C"
