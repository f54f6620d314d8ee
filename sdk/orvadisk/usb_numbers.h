// What the USB disk numbering, plug-in, pull-out and batch mount share: lock_usbidmap and its
// waits, the tables' line format, and the checks of what the hot-plug program hands over.
#pragma once

#include <orva/lock.h>
#include <orva/strhash.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"

namespace orva::disk::usb {

// lock_usbidmap, exclusive and non-blocking, as ErrOLIBFileLock takes it.
inline constexpr unsigned kUsbIdMapExclusive = OLIB_LOCK_USBIDMAP | 0x6u;
inline constexpr int kLockSeconds = 5;
inline constexpr char kPairFormat[] = "%s=\"%s\"\n";
// Every reader of a GUID reads 64 bytes with the NUL: longer ones are cut before they are stored.
inline constexpr std::size_t kGuidBytes = 63;
inline constexpr std::size_t kBusPathBytes = 127;

// Takes lock_usbidmap within `seconds`: the first five polled by the lock itself, every further
// second one more try after a pause of a second (lockwait::pause, which a test's virtual clock runs
// at once).
bool takeUsbIdMap(int seconds);
// `seconds` more tries of lock_usbidmap, each after a pause of a second.
bool retryUsbIdMapEachSecond(int seconds);

// A number of 1 to 15 given as text ("3"); none for anything else.
std::optional<int> diskNumber(std::string_view text);

// Appends the hash's keys in the order it enumerates them; false with the code stored.
bool hashKeys(OLIBSZHASH *hash, std::vector<std::string> &keys);

// The value of a key of a key=value table, read with a buffer of `size` bytes; none when the file
// or key is missing or the value does not fit.
std::optional<std::string> tableValue(const HostPath &hostFile, const std::string &key, int size);

} // namespace orva::disk::usb
