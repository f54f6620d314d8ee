// Exporting a removable disk as a share. The lists a disk's share had are remembered per share in
// share_right.map with the disk's GUID, so a disk that comes back gets them again (less the users
// deleted meanwhile) and any other disk starts from the defaults. Also here: removing every
// removable share at once, and the AppleTalk metadata that belongs to a removable volume.
#include <orva/check.h>
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/netserv.h>
#include <orva/section.h>
#include <orva/share.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"
#include "base/root.h"
#include "base/shell.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvadisk/removable_hooks.h"
#include "sdk/orvanetserv/net_service.h"

namespace orva::disk {
namespace {

constexpr const char *kSource = "sdk/orvadisk";
constexpr const char *kPairFormat = "\t%s=%s\n";
// The eSATA port holds one disk at a time; its share keeps its rights under this fixed GUID.
constexpr const char *kEsataGuid = "HAKULAMATATA";
constexpr size_t kGuidBuffer = 64;
// The share record's name and path fields of the appliance: longer texts are refused, not cut, so
// that no share is ever made under another name or on another folder than the one asked for.
constexpr size_t kMaxShareName = 63;
constexpr size_t kMaxSharePath = 127;
constexpr size_t kMaxComment = 127;
// The metadata of vfat volumes, which cannot hold it themselves, lives on the first data volume.
constexpr const char *kAppleRoot = "/volume1/@pplepriv@te";

constexpr const char *kGuidKey = "guid";
constexpr const char *kCommentKey = "comment";
constexpr const char *kWriteKey = "write list";
constexpr const char *kReadKey = "read list";
constexpr const char *kInvalidKey = "invalid users";
// A section with fewer pairs than guid, comment and the three lists counts as absent.
constexpr int kKnownPairs = 5;

const char *defaultComment(int esata) {
    return esata != 0 ? "SATA Disk" : "USB Disk";
}

// The disk's GUID as the hot-plug program left it in SZF_USBGUIDTAB; none for a disk without one.
std::optional<std::string> deviceGuid(const std::string &device) {
    const auto guid = keyfile::readValue(hostPath(SZF_USBGUIDTAB), device.c_str(), kGuidBuffer);
    if (!guid || guid->value.empty()) return std::nullopt;
    return guid->value;
}

// The vendor name the device record gives, fit for a share comment; none when the device is not
// known (logged) or names no vendor.
std::optional<std::string> vendorName(const std::string &device) {
    ORVAUSBDEVINFO info{};
    if (ORVAUSBDevGetInfo(device.c_str(), &info) != 0) {
        ORVA_SYSLOG_ERR("%d:ORVAUSBDevGetInfo(%s) failed.(0X%X)", __LINE__, device.c_str(), errorCode());
        return std::nullopt;
    }
    const std::string vendor = storableDeviceText(
        std::string_view(info.szManufacturer, strnlen(info.szManufacturer, sizeof info.szManufacturer)),
        kMaxComment);
    if (vendor.empty()) return std::nullopt;
    return vendor;
}

std::string pairValue(const account::OwnedHash &hash, const char *key) {
    const char *value = strhash::valueOf(hash.get(), key);
    return value != nullptr ? value : "";
}

// The map's comment is quoted as smb.conf's is; the section reader takes the quotes off again.
std::string quoted(const std::string &comment) {
    return "\"" + comment + "\"";
}

bool isRegularFile(const HostPath &host) {
    struct stat st {};
    return ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Puts an empty map in place of whatever stands at its path (nothing, a folder, a link, which is
// never written through).
bool replaceMap(const HostPath &host) {
    std::error_code ec;
    std::filesystem::remove_all(host.str(), ec);
    if (ec) return false;
    UniqueFd fd(::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    return fd.get() >= 0 && ::fchmod(fd.get(), 0644) == 0;
}

// The names of a remembered list that still exist, joined as the share writer joins them.
Status validUsers(const std::string &list, std::string &out, const RemovableHooks &hooks) {
    std::vector<char> buffer(std::max<size_t>(512, list.size() + 512));
    if (Status s = hooks.shares.validUserList(list.c_str(), buffer.data()); !s.ok()) return s;
    out = buffer.data();
    return Status::Ok();
}

// What a share of a removable disk is exported with.
struct Rights {
    std::string guid, comment, writeList, readList, invalidUsers;
};

// The rights as pairs: for the caller's hash, or (comment quoted) for the map.
Status putRights(POLIBSZHASH *hash, const Rights &rights, bool forMap) {
    const std::string comment = forMap ? quoted(rights.comment) : rights.comment;
    for (const auto &[key, value] : {std::pair<const char *, const std::string *>{kGuidKey, &rights.guid},
                                     {kCommentKey, &comment},
                                     {kWriteKey, &rights.writeList},
                                     {kReadKey, &rights.readList},
                                     {kInvalidKey, &rights.invalidUsers}})
        if (strhash::setValue(hash, key, value->c_str()) < 0) return err::NoMemory;
    return Status::Ok();
}

// The share's section when it was written for this disk: at least the five pairs and its GUID.
Status readKnownRights(const HostPath &map, const char *shareName, const std::string &guid,
                       std::optional<Rights> &out) {
    if (!isRegularFile(map)) return Status::Ok();
    account::OwnedHash section;
    if (!section.allocate()) return err::NoMemory;
    const int pairs = getSection(map, shareName, section.address());
    if (pairs < 0) return storedFailure();
    if (pairs < kKnownPairs || pairValue(section, kGuidKey) != guid) return Status::Ok();
    out = Rights{guid, pairValue(section, kCommentKey), pairValue(section, kWriteKey),
                 pairValue(section, kReadKey), pairValue(section, kInvalidKey)};
    return Status::Ok();
}

Status writeSection(const HostPath &map, const char *shareName, const Rights &rights, bool add) {
    account::OwnedHash pairs;
    if (!pairs.allocate()) return err::NoMemory;
    if (Status s = putRights(pairs.address(), rights, true); !s.ok()) return s;
    int written = add ? addSection(map, shareName, pairs.get(), kPairFormat) : 0;
    if (written == 0) written = setSection(map, shareName, shareName, pairs.get(), kPairFormat);
    if (written == 1) return Status::Ok();
    ORVA_SYSLOG_ERR("%s (%d) Failed to write section [%s] of %s", kSource, __LINE__, shareName,
                    SZF_SHARE_RIGHT_MAP);
    return written < 0 && errorCode() != 0 ? Status(errorCode()) : Status(err::WriteFailed);
}

// A known disk gets its lists back without the users that no longer exist; the map is cleaned of
// them too. When it cannot be rewritten the share is still exported with the cleaned lists, and
// the next export tries again.
Status takeKnownRights(const HostPath &map, const char *shareName, Rights &rights,
                       const RemovableHooks &hooks) {
    bool cleaned = false;
    for (std::string *list : {&rights.writeList, &rights.readList, &rights.invalidUsers}) {
        std::string valid;
        if (Status s = validUsers(*list, valid, hooks); !s.ok()) return s;
        cleaned = cleaned || valid != *list;
        *list = std::move(valid);
    }
    if (cleaned) (void)writeSection(map, shareName, rights, false);
    return Status::Ok();
}

// Any other disk starts from the defaults, written for it in place of the section.
Status writeDefaultRights(const HostPath &map, const std::string &device, const char *shareName, int esata,
                          Rights &rights) {
    if (!isRegularFile(map) && !replaceMap(map)) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to create %s", kSource, __LINE__, SZF_SHARE_RIGHT_MAP);
        return err::CreateFailed;
    }
    rights.comment = defaultComment(esata);
    if (esata == 0) rights.comment = vendorName(device).value_or(rights.comment);
    rights.writeList = "@users";
    rights.readList.clear();
    rights.invalidUsers.clear();
    return writeSection(map, shareName, rights, true);
}

Status shareRightGet(const char *device, const char *shareName, POLIBSZHASH *hash, int esata,
                     const RemovableHooks &hooks) {
    const std::optional<std::string> name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || shareName == nullptr || isShareName(shareName) != 1 || hash == nullptr || *hash == nullptr)
        return err::BadArgument;
    const std::optional<std::string> guid =
        esata != 0 ? std::optional<std::string>(kEsataGuid) : deviceGuid(*name);
    if (!guid) {
        ORVA_SYSLOG_ERR("%s (%d) No GUID for %s", kSource, __LINE__, name->c_str());
        return err::NotFound;
    }

    // share_right.map is written under lock_smb, as the share writer writes it.
    LockGuard lock(share::kSmbExclusive, share::lockSeconds());
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to lock LOCK_SMB", kSource, __LINE__);
        return lock.status();
    }
    const HostPath map = hostPath(SZF_SHARE_RIGHT_MAP);
    std::optional<Rights> known;
    if (Status s = readKnownRights(map, shareName, *guid, known); !s.ok()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to get section [%s] from %s", kSource, __LINE__, shareName,
                        SZF_SHARE_RIGHT_MAP);
        return s;
    }
    Rights rights = known.value_or(Rights{*guid, "", "", "", ""});
    const Status status = known ? takeKnownRights(map, shareName, rights, hooks)
                                : writeDefaultRights(map, *name, shareName, esata, rights);
    if (!status.ok()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to get the rights of [%s]. (0X%X)", kSource, __LINE__, shareName,
                        status.code());
        return status;
    }
    if (Status s = putRights(hash, rights, false); !s.ok()) return s;
    if (!lock.release().ok()) return err::UnlockFailed;
    return Status::Ok();
}

bool fits(const char *text, size_t max) {
    return std::strlen(text) <= max;
}

Status volExportEx(const char *device, const char *shareName, const char *sharePath, int usersRight,
                   const char *writeList, const char *readList, const char *invalidUsers, const char *comment,
                   const RemovableHooks &hooks) {
    const std::optional<std::string> name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || shareName == nullptr || sharePath == nullptr || !fits(shareName, kMaxShareName) ||
        !fits(sharePath, kMaxSharePath))
        return err::BadArgument;

    std::string shareComment;
    if (comment != nullptr)
        shareComment = comment;
    else
        shareComment = vendorName(*name).value_or("USB Disk");
    std::string nameText = shareName, pathText = sharePath, commentText = shareComment;
    std::string invalidText = invalidUsers != nullptr ? invalidUsers : "";
    std::string writeText = writeList != nullptr ? writeList : "";
    std::string readText = readList != nullptr ? readList : "";
    ORVASHARE share = {nameText.data(),  commentText.data(), pathText.data(), invalidText.data(),
                       writeText.data(), readText.data(),    usersRight,      1};
    if (const Status made = hooks.shares.create(&share); !made.ok()) {
        ORVA_SYSLOG_ERR("(%d)Failed to create the usb share, error number:0x%x", __LINE__, made.code());
        return made;
    }
    if (const Status hup = ORVA_DISK_STEP(netserv::serviceHup().status()); !hup.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrServiceHup failed", kSource, __LINE__);
        return hup;
    }
    return Status::Ok();
}

Status volExport(const char *device, const char *shareName, const char *sharePath, int esata,
                 const RemovableHooks &hooks) {
    if (device == nullptr || !kernelDeviceName(device) || shareName == nullptr || sharePath == nullptr ||
        !fits(shareName, kMaxShareName) || !fits(sharePath, kMaxSharePath))
        return err::BadArgument;
    account::OwnedHash rights;
    if (!rights.allocate()) {
        ORVA_SYSLOG_ERR("%s (%d) Failed to allocate memory for hash. errno:%d", kSource, __LINE__, errno);
        return err::NoMemory;
    }
    // A disk whose rights cannot be had is exported with the defaults, its code left stored.
    if (const Status known = shareRightGet(device, shareName, rights.address(), esata, hooks); !known.ok()) {
        leaveStored(known);
        return volExportEx(device, shareName, sharePath, ORVA_SHARE_RW, "@users", nullptr, nullptr,
                           defaultComment(esata), hooks);
    }
    const std::string writeList = pairValue(rights, kWriteKey), readList = pairValue(rights, kReadKey),
                      invalidUsers = pairValue(rights, kInvalidKey), comment = pairValue(rights, kCommentKey);
    return volExportEx(device, shareName, sharePath, ORVA_SHARE_RW, writeList.c_str(), readList.c_str(),
                       invalidUsers.c_str(), comment.c_str(), hooks);
}

Result<int> shareDeleteAll(const RemovableHooks &hooks) {
    constexpr int kRemovableKinds = ORVA_SHARE_KIND_USB | ORVA_SHARE_KIND_SATA;
    std::vector<char *> names;
    Result<int> count = Status(err::BufferTooSmall);
    // A share made between the size query and the listing asks for a second try; a failed listing
    // leaves its code stored, as the listing's exported function does.
    for (int attempt = 0; attempt < 3 && !count; ++attempt) {
        int needed = 0;
        const Result<int> sized = ORVA_DISK_STEP(share::enumerate(nullptr, 0, &needed, kRemovableKinds));
        leaveStored(sized);
        if (!sized) {
            count = sized;
            break;
        }
        names.assign(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
        count = ORVA_DISK_STEP(share::enumerate(names.data(), static_cast<int>(names.size() * sizeof(char *)),
                                                &needed, kRemovableKinds));
        leaveStored(count);
        if (!count && count.status().code() != err::BufferTooSmall) break;
    }
    if (!count) {
        ORVA_SYSLOG_ERR("(%d)ORVAShareEnum1 failed. ", __LINE__);
        return count.status();
    }
    if (*count == 0) return 0;
    // Type 1 keeps the folders: they lie on the disks, which stay as they are.
    const Result<int> deleted = hooks.shares.dropKeepingFolders(names.data(), *count);
    if (!deleted) {
        ORVA_SYSLOG_ERR("(%d)ORVAIShareDelete() failed. Err Code: 0x%X", __LINE__, deleted.status().code());
        return deleted.status();
    }
    return *deleted;
}

// The volume part of a path: its first component with the leading '/' ("/volumeUSB3" of
// "/volumeUSB3/usbshare"); none when no '/' follows the first character.
std::optional<std::string_view> volumePart(std::string_view path) {
    const size_t slash = path.size() > 1 ? path.find('/', 1) : std::string_view::npos;
    if (slash == std::string_view::npos) return std::nullopt;
    return path.substr(0, slash);
}

// "/volumeUSB<n>" or "/volumeSATA": the only volumes whose metadata a disk's removal may clear.
bool isRemovableVolume(std::string_view volume) {
    constexpr std::string_view usb = ORVA_USB_VOLUME_PREFIX;
    if (volume == "/volumeSATA") return true;
    if (!volume.starts_with(usb) || volume.size() == usb.size()) return false;
    for (char c : volume.substr(usb.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

std::string metadataDir(std::string_view volume, int fsType, int esata) {
    if (fsType != ORVA_FS_VFAT) return std::string(volume) + "/@pplepriv@te";
    if (esata != 0) return std::string(kAppleRoot) + "/SATA";
    return std::string(kAppleRoot) + "/USB" + volume.back();
}

// Calls of this process so far: with the process id, it names each call's temporary folder.
std::atomic<unsigned> g_removals{0};

// "/volume1/@pplepriv@te/DEVTMP<pid>.<n>": a name no other call is using. Another process has
// another id; a call of this one takes the next number, and a name that is there (a removal still
// under way, a leftover of a process that had this id before) is passed over, since mv would put
// the folder inside it. None when a thousand names in a row are taken.
std::optional<std::string> freeTemporaryName() {
    const std::string stem = std::string(kAppleRoot) + "/DEVTMP" + std::to_string(::getpid()) + ".";
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string name = stem + std::to_string(g_removals.fetch_add(1));
        struct stat st {};
        if (::lstat(hostPath(name).c_str(), &st) != 0 && errno == ENOENT) return name;
    }
    return std::nullopt;
}

int macRemoveDb(const char *path, int fsType, int esata) {
    if (path == nullptr || path[0] != '/') return fail(err::BadArgument);
    const std::optional<std::string_view> volume = volumePart(path);
    if (!volume || !isRemovableVolume(*volume)) return fail(err::BadArgument);

    const std::string dir = metadataDir(*volume, fsType, esata);
    struct stat st {};
    if (::stat(hostPath(dir).c_str(), &st) != 0 && errno == ENOENT) return 0;
    const std::optional<std::string> name = freeTemporaryName();
    if (!name) {
        ORVA_SYSLOG_ERR("%s(%d) MV %s to %s fail", kSource, __LINE__, dir.c_str(), kAppleRoot);
        return fail(err::CommandFailed);
    }
    const std::string &tmp = *name;

    // The metadata is moved aside at once and removed in the background: a large tree must not
    // hold up the mount or unmount that asked for it.
    if (!runShell(shellQuote(hostPath("/bin/mv").str()) + " " + shellQuote(hostPath(dir).str()) + " " +
                  shellQuote(hostPath(tmp).str()) + " 2>&1")) {
        ORVA_SYSLOG_ERR("%s(%d) MV %s to %s fail", kSource, __LINE__, dir.c_str(), tmp.c_str());
        return fail(err::CommandFailed);
    }
    if (::lstat(hostPath(tmp).c_str(), &st) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) DEL %s fail", kSource, __LINE__, tmp.c_str());
        return fail(err::CommandFailed);
    }
    (void)runShellStatus(shellQuote(hostPath("/bin/rm").str()) + " -r " + shellQuote(hostPath(tmp).str()) +
                         " 2>&1 &");
    return 0;
}

const char *macDbPath(const char *path, int fsType) {
    static std::string result;
    if (path == nullptr) {
        setErrorCode(err::BadArgument);
        return nullptr;
    }
    const std::string_view text(path);
    const std::optional<std::string_view> volume = volumePart(text);
    if (!volume) {
        setErrorCode(err::BadArgument);
        return nullptr;
    }
    const std::string_view rest = text.substr(volume->size() + 1);
    if (fsType == ORVA_FS_VFAT)
        result = std::string(kAppleRoot) + "/USB" + volume->back() + "/" + std::string(rest);
    else
        result = std::string(*volume) + "/@pplepriv@te/" + std::string(rest);
    return result.c_str();
}

} // namespace

Status usbShareRightGet(const char *device, const char *shareName, POLIBSZHASH *hash, int esata,
                        const RemovableHooks &hooks) {
    return shareRightGet(device, shareName, hash, esata, hooks);
}

namespace {

// A share folder as a path argument of an exported function is read (NULL stays NULL): the
// appliance path handed to body, or BAD_ARGUMENT for a refused one.
template <class Body> Status withFolder(const char *sharePath, Body &&body) {
    if (sharePath == nullptr) return body(nullptr);
    const std::optional<CallerPath> folder = callerPath(sharePath);
    if (!folder) return err::BadArgument;
    return body(folder->appliance.c_str());
}

} // namespace

Status usbVolExport(const char *device, const char *shareName, const char *sharePath, int esata,
                    const RemovableHooks &hooks) {
    return withFolder(sharePath,
                      [&](const char *folder) { return volExport(device, shareName, folder, esata, hooks); });
}

Status usbVolExportEx(const char *device, const char *shareName, const char *sharePath, int usersRight,
                      const char *writeList, const char *readList, const char *invalidUsers,
                      const char *comment, const RemovableHooks &hooks) {
    return withFolder(sharePath, [&](const char *folder) {
        return volExportEx(device, shareName, folder, usersRight, writeList, readList, invalidUsers, comment,
                           hooks);
    });
}

Result<int> usbShareDeleteAll(const RemovableHooks &hooks) {
    return shareDeleteAll(hooks);
}

} // namespace orva::disk

extern "C" {

ORVA_API int ORVAIMacRemoveDb(const char *path, int fsType, int esata) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1 : orva::disk::macRemoveDb(file.appliance(), fsType, esata);
    }());
}

ORVA_API const char *ORVAIMacDbPath(const char *path, int fsType) {
    return ORVA_C_EDGE(static_cast<const char *>(nullptr), [&] {
        const orva::PathArgument file(path);
        return file.refused() ? static_cast<const char *>(nullptr)
                              : orva::disk::macDbPath(file.appliance(), fsType);
    }());
}

} // extern "C"
