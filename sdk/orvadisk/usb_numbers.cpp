// USB disk numbers 1 to 15: the GUID map that lets a returning disk find its old number, the "used"
// list of numbers taken by disks present, registration and its roll-back, all changed under
// lock_usbidmap.
#include <orva/disk.h>
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/lock_wait.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/device_name.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvadisk/usb_numbers.h"

namespace orva::disk::usb {

namespace {

// Keeps two small records for USB disks: a map file whose keys are numbers and whose values are
// GUIDs, and a comma-separated list of numbers in use. Registration picks a number, writes the
// disk's GUID under it and then adds it to the list; roll-back writes the earlier GUID back and
// takes the number off the list. A lookup goes from device to GUID through the GUID table, then
// from GUID to number through the map, so the tables must name a device before it can be
// registered. The writing functions take lock_usbidmap themselves, while the lookups read without
// it. The exported C functions at the end only forward to the internal ones.
constexpr int kUsedSize = 1024;
constexpr int kGuidSize = static_cast<int>(kGuidBytes) + 1;

HostPath mapPath() {
    return hostPath(SZF_USBNO_GUID_MAP);
}
HostPath applyingPath() {
    return hostPath(SZF_USBDISKAPPLYING);
}

// The number a GUID is registered with: the first key of the map, in hash order, whose value is the
// GUID. An empty GUID never matches: a rolled-back number keeps an empty value.
std::optional<int> guidNumber(const std::string &guid) {
    if (guid.empty()) return std::nullopt;
    account::OwnedHash hash;
    if (!hash.allocate()) return std::nullopt;
    const int read = keyfile::readKeys(mapPath(), hash.address());
    if (read <= 0) return std::nullopt;
    std::vector<std::string> keys;
    if (!hashKeys(hash.get(), keys)) return std::nullopt;
    // A matching value under a key that is no disk number does not end the search: a later key
    // with the same GUID can still supply the number.
    for (const std::string &key : keys) {
        const char *value = strhash::valueOf(hash.get(), key.c_str());
        if (value == nullptr || guid != value) continue;
        // A key that is no number of a disk would hand out "0" or garbage as a number.
        if (auto number = diskNumber(key)) return number;
    }
    return std::nullopt;
}

// The result is -1 until a number is found. The GUID passes through the same 63-byte limit as
// stored ones, since an uncut longer GUID would never equal its stored form.
int guidGetNumber(const char *guid, int *number) {
    if (number != nullptr) *number = -1;
    if (guid == nullptr || number == nullptr) return fail(err::BadArgument);
    auto found = guidNumber(storableDeviceText(guid, kGuidBytes));
    if (!found) return fail(err::NotFound);
    *number = *found;
    return 0;
}

// The device's GUID from "/tmp/usbguidtab"; none (NOT_FOUND) when it has none.
std::optional<std::string> deviceGuid(const std::string &device) {
    auto guid = tableValue(hostPath(SZF_USBGUIDTAB), device, kGuidSize);
    if (!guid || guid->empty()) {
        // tableValue puts the error state back as it was, so the code for a missing GUID has to be
        // set here.
        setErrorCode(err::NotFound);
        return std::nullopt;
    }
    return guid;
}

int devGetNumber(const char *device, int *number) {
    if (number != nullptr) *number = -1;
    auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || number == nullptr) return fail(err::BadArgument);
    auto guid = deviceGuid(*name);
    // deviceGuid has already stored the code, so it is not set again.
    if (!guid) return -1;
    auto found = guidNumber(*guid);
    if (!found) return fail(err::NotFound);
    *number = *found;
    return 0;
}

// The items of a "used" value, empty ones left out.
std::vector<std::string> usedItems(const std::string &used) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < used.size()) {
        std::size_t comma = used.find(',', at);
        if (comma == std::string::npos) comma = used.size();
        if (comma > at) items.push_back(used.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

// The lowest number that "used" does not list, or the one the device's GUID already has.
int freeNumber(const std::string &device) {
    // A known GUID wins before the list is even read, so a returning disk gets its number although
    // the list may still hold it. Two disks with the same GUID therefore get the same number.
    if (auto guid = deviceGuid(device)) {
        if (auto known = guidNumber(*guid)) return *known;
    }
    auto used = tableValue(applyingPath(), SZK_USB_USED, kUsedSize);
    if (!used || used->empty()) return 1;
    // Indexed by the number itself, so entry 0 stays unused. A list of "1,2,4" marks those three
    // entries and the search below returns 3.
    std::array<bool, ORVA_USB_MAX_NUMBER + 1> taken{};
    for (const std::string &item : usedItems(*used)) {
        const long value = std::strtol(item.c_str(), nullptr, 10);
        if (value < 1 || value > ORVA_USB_MAX_NUMBER) {
            ORVA_SYSLOG_ERR("%d: Find an unreasonable share number %d", __LINE__, static_cast<int>(value));
            continue;
        }
        taken[static_cast<std::size_t>(value)] = true;
    }
    for (int number = 1; number <= ORVA_USB_MAX_NUMBER; ++number)
        if (!taken[static_cast<std::size_t>(number)]) return number;
    // Every number is taken; registerNumber hands this -1 on to its caller.
    return -1;
}

int getFreeNumber(const char *device) {
    auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name) return fail(err::BadArgument);
    return freeNumber(*name);
}

// The "used" value with the number added or removed, in the order the hash enumerates its keys
// (duplicates collapse); none with the code stored when memory ran out.
std::optional<std::string> changedUsed(const std::string &used, int number, bool remove) {
    account::OwnedHash hash;
    if (!hash.allocate()) return std::nullopt;
    bool ok = true;
    for (const std::string &item : usedItems(used))
        ok = ok && strhash::setValue(hash.address(), item.c_str(), "1") >= 0;
    const std::string key = std::to_string(number);
    if (ok && !remove) ok = strhash::setValue(hash.address(), key.c_str(), "1") >= 0;
    if (ok && remove) (void)strhash::removeKey(hash.get(), key.c_str());
    std::vector<std::string> keys;
    if (!ok || !hashKeys(hash.get(), keys)) {
        setErrorCode(err::NoMemory);
        return std::nullopt;
    }
    std::string value;
    for (const std::string &item : keys)
        if (!item.empty()) value += item + ",";
    if (!value.empty()) value.pop_back();
    return value;
}

int modifyUsed(int number, int remove) {
    // The range is checked only when adding. A removal accepts any number, so an unreasonable item
    // can still be taken off the list.
    if ((remove != 0 && remove != 1) || (remove == 0 && (number < 1 || number > ORVA_USB_MAX_NUMBER)))
        return fail(err::BadArgument);
    // Held from the read to the write: otherwise two processes could start from the same list and
    // the later write would lose the other's change.
    LockGuard lock(kUsbIdMapExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAIModifyUSBUsedList", __LINE__);
        return fail(err::LockFailed);
    }
    const std::string used = tableValue(applyingPath(), SZK_USB_USED, kUsedSize).value_or("");
    auto value = changedUsed(used, number, remove == 1);
    if (!value) return -1;
    if (setKeyValueChecked(applyingPath(), SZK_USB_USED, value->c_str(), kPairFormat) != 1) return -1;
    // Released by hand so that a failed unlock is reported; the new list is already written by
    // then.
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return 0;
}

// Zero or a negative forced number leaves the choice to freeNumber, while a positive one is used
// even when the GUID has another number or the list already holds it. previousGuid receives what
// rollBack needs to undo the registration.
int registerNumber(const char *device, int *number, char *previousGuid, int size, int forcedNumber) {
    auto name = device != nullptr ? kernelDeviceName(device) : std::nullopt;
    if (!name || forcedNumber > ORVA_USB_MAX_NUMBER) return fail(err::BadArgument);
    (void)text::copyToBuffer("", previousGuid, size, text::Overflow::Cut);
    LockGuard lock(kUsbIdMapExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAUSBRegisterPostFixNumberEx", __LINE__);
        return fail(err::LockFailed);
    }
    const int chosen = forcedNumber > 0 ? forcedNumber : freeNumber(*name);
    if (chosen < 0) return -1;
    // Set before the GUID is looked up and the tables are written, so it stands for a registered
    // number only when the function returns 0.
    if (number != nullptr) *number = chosen;
    auto guid = deviceGuid(*name);
    if (!guid) return -1;
    const std::string key = std::to_string(chosen);
    // Has to be read before the write below replaces it. It is empty when the number was never
    // used.
    if (previousGuid != nullptr && size > 0)
        (void)text::copyToBuffer(tableValue(mapPath(), key, kGuidSize).value_or(""), previousGuid, size,
                                 text::Overflow::Cut);
    if (setKeyValueChecked(mapPath(), key.c_str(), guid->c_str(), kPairFormat) != 1) return -1;
    // modifyUsed takes lock_usbidmap again while it is held here, so this relies on the lock being
    // granted once more to its holder.
    if (modifyUsed(chosen, 0) != 0) {
        ORVA_SYSLOG_ERR("%d:ORVAIModifyUSBUsedList add %d failed. ", __LINE__, chosen);
        return -1;
    }
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return 0;
}

// If number 3 held GUID A and was registered for B, this writes A back under 3 and takes 3 off the
// list. With an empty previousGuid the key stays with an empty value, which guidNumber does not
// match. Null is refused, although registerNumber accepts a null buffer.
int rollBack(int number, const char *previousGuid) {
    if (previousGuid == nullptr || number < 1 || number > ORVA_USB_MAX_NUMBER) return fail(err::BadArgument);
    LockGuard lock(kUsbIdMapExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileLock() failed.", "ORVAUSBRollBackPostFixNumberMap", __LINE__);
        return fail(err::LockFailed);
    }
    const std::string key = std::to_string(number);
    const std::string guid = storableDeviceText(previousGuid, kGuidBytes);
    if (setKeyValueChecked(mapPath(), key.c_str(), guid.c_str(), kPairFormat) != 1) return -1;
    if (modifyUsed(number, 1) != 0) {
        ORVA_SYSLOG_ERR("%d:ORVAIModifyUSBUsedList remove %d failed. ", __LINE__, number);
        return -1;
    }
    if (!lock.release().ok()) return fail(err::UnlockFailed);
    return 0;
}

} // namespace

bool hashKeys(OLIBSZHASH *hash, std::vector<std::string> &keys) {
    return zeroOrFail(strhash::keysOf(hash, keys)) == 0;
}

// Zero or fewer seconds means no try at all and false.
bool retryUsbIdMapEachSecond(int seconds) {
    for (int waited = 0; waited < seconds; ++waited) {
        lockwait::pause(std::chrono::seconds(1));
        if (takeLocks(kUsbIdMapExclusive, 0).ok()) return true;
    }
    return false;
}

bool takeUsbIdMap(int seconds) {
    // A wait of 510 seconds becomes 5 polled by the lock and 505 single tries; a wait of 5 leaves
    // none for the second part.
    const int polled = std::min(seconds, kLockSeconds);
    if (takeLocks(kUsbIdMapExclusive, polled).ok()) return true;
    return retryUsbIdMapEachSecond(seconds - polled);
}

std::optional<int> diskNumber(std::string_view text) {
    // Two characters are enough for 15 and keep the sum from overflowing. "07" is accepted as 7,
    // while "0", "16" and "007" give none.
    if (text.empty() || text.size() > 2) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > ORVA_USB_MAX_NUMBER) return std::nullopt;
    return value;
}

std::optional<std::string> tableValue(const HostPath &hostFile, const std::string &key, int size) {
    // A miss is an ordinary answer here, so it must not replace a code stored by an earlier
    // failure.
    ErrorStateKeeper keep;
    auto value = keyfile::readValue(hostFile, key.c_str(), size);
    if (!value || !value->found) return std::nullopt;
    return std::move(value->value);
}

} // namespace orva::disk::usb

extern "C" {

ORVA_API int ORVAIUSBGuidGetPostfixNumber(const char *guid, int *number) {
    return ORVA_C_EDGE(-1, orva::disk::usb::guidGetNumber(guid, number));
}

ORVA_API int ORVAIUSBDevGetPostfixNumber(const char *device, int *number) {
    return ORVA_C_EDGE(-1, orva::disk::usb::devGetNumber(device, number));
}

// The number itself is the return value, and nothing is reserved by asking: only registration
// writes the tables.
ORVA_API int ORVAIUSBGetFreePostfixNumber(const char *device) {
    return ORVA_C_EDGE(-1, orva::disk::usb::getFreeNumber(device));
}

ORVA_API int ORVAIModifyUSBUsedList(int number, int remove) {
    return ORVA_C_EDGE(-1, orva::disk::usb::modifyUsed(number, remove));
}

ORVA_API int ORVAUSBRegisterPostFixNumberEx(const char *device, int *number, char *previousGuid, int size,
                                            int forcedNumber) {
    return ORVA_C_EDGE(-1, orva::disk::usb::registerNumber(device, number, previousGuid, size, forcedNumber));
}

ORVA_API int ORVAUSBRegisterPostFixNumber(const char *device, int *number, char *previousGuid, int size) {
    // The last argument, 0, means no forced number: the GUID's known number or the lowest free one
    // is taken.
    return ORVA_C_EDGE(-1, orva::disk::usb::registerNumber(device, number, previousGuid, size, 0));
}

ORVA_API int ORVAUSBRollBackPostFixNumberMap(int number, const char *previousGuid) {
    return ORVA_C_EDGE(-1, orva::disk::usb::rollBack(number, previousGuid));
}

} // extern "C"
