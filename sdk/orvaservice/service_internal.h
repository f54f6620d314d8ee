// The services placed on volumes, inside the library: the built-in table, the places on a volume and
// the steps that several of the public functions share.
#pragma once

#include <orva/share.h>
#include <orva/volservice.h>

#include <string>
#include <string_view>

#include "base/root.h"
#include "base/status.h"

namespace orva::service {

inline constexpr char kSource[] = "sdk/orvaservice";
inline constexpr int kServiceCount = 8;
// How long the writers of "/etc/orvainfo.conf" try lock_orvainfo (5 s); tests shorten it.
inline int orvainfoLockSeconds = 5;

struct Entry {
    const char *name;
    const char *linkWord;
    const char *enableKey; // nullptr for the spool
    int shareType;
    int hasSwitch;
};

// The table entry of id 1..8, or nullptr.
const Entry *entry(int id);
// "/var/services/<link word>".
std::string linkPath(const Entry &service);
// The appliance path of a place named name of the given kind on the volume, "" for an unknown kind.
std::string placePath(int shareType, int volume, std::string_view name);
// A place name is one path component: not empty, no '/', no control character, not "." or "..".
bool isPlaceName(std::string_view name);

// What reading a directory found. Unreadable stores the library error code (0x9801 when missing or
// no directory, 0x8000 otherwise).
enum class DirState { Empty, NotEmpty, Unreadable };
DirState readDirState(const std::string &appliancePath);

// The volume a share-kind service's share lies on: the volume, 0 when no share of that name exists,
// -1 on a failure (code set).
int shareVolumeOrNone(const char *name);

// Hands an appliance path on as the exported share and volume functions take a caller's path:
// refused (-1, 0x0D00) when it cannot be read so.
template <class F> int withCallerPath(const char *path, F &&body) {
    const PathArgument argument(path);
    return argument.refused() ? -1 : body(argument.appliance());
}

// ORVAIsDir on an appliance path: 1 a directory, 0 not, -1 with the code stored.
int isDirectory(const char *appliancePath);

// Frees a share record of the share functions.
void freeShare(PORVASHARE share);

// What ORVAServiceActAll and ORVAServiceDisableByVolume do, for the modules above: the failure's
// code.
Status actAll(int kind);
Status disableByVolume(int volume);

} // namespace orva::service
