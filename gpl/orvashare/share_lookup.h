// Internal pieces of the share lookup that the share writers use too: the kinds of section names,
// smb.conf read once into its sections, one share's record built from its section, and the test
// whether a user is named in a share's user list.
#pragma once

#include <orva/lock.h>
#include <orva/share.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"

namespace orva::share {

// The smb lock as readers and writers take it (shared or exclusive, without blocking); released
// with the mask OLIB_LOCK_SMB.
inline constexpr unsigned kSmbShared = OLIB_LOCK_SMB | 0x5;
inline constexpr unsigned kSmbExclusive = OLIB_LOCK_SMB | 0x6;
// How long the share functions try the smb lock: 5 seconds; tests shorten it.
int lockSeconds();
void setLockSeconds(int seconds);

// Equal when ASCII letters are compared ignoring their case, as the share keywords are compared.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// "global", "homes", "home" and "printers" in any case: sections that are never shares.
bool isReservedName(std::string_view name);
// "usbshare" in any case followed by nothing but decimal digits, or exactly "usbbackup".
bool isUsbName(std::string_view name);
// Exactly "satashare" or "satabackup".
bool isSataName(std::string_view name);
// ORVA_SHARE_KIND_ORDINARY, _USB or _SATA; 0 for an empty or reserved name, which no listing shows.
int shareKind(std::string_view name);

// smb.conf read in one pass by the section reader (its library dialect): every section line in file
// order, and the pairs of each section up to the next line that begins with '[' (a later pair of the
// same key replacing the earlier value). The views point into a text the object shares with the
// cache of the last smb.conf read.
class SmbConf {
  public:
    using Pair = std::pair<std::string_view, std::string_view>;
    struct Section {
        std::string_view name;
        std::span<const Pair> pairs;
        int kind = 0;     // shareKind(name)
        size_t first = 0; // the index in sections() of the first section of this name
        // Found once by the parse, as value("path") and the share record's right of "users" give
        // them; no right when the section has no pairs or its pairs give none.
        std::optional<std::string_view> path;
        std::optional<int> usersRight;
        // The value of the key (compared byte for byte), none when the section lacks it.
        std::optional<std::string_view> value(std::string_view key) const;
    };

    SmbConf() = default;
    SmbConf(const SmbConf &) = delete;
    SmbConf &operator=(const SmbConf &) = delete;

    // Reads the appliance's smb.conf; the caller holds the smb lock. OPEN (a missing file too) or
    // READ. The file is parsed again only when it is another file or has changed since the last
    // read in this process: its device, inode, size, modification and change times tell, and a file
    // changed so recently that a change within the same clock tick could still follow is not kept.
    Status read();
    // The same from smb.conf's text as a change that rewrites it has it.
    void load(std::string text);
    const std::vector<Section> &sections() const;
    // The first section of that name (compared byte for byte), or nullptr.
    const Section *find(std::string_view name) const;
    // The first section of the name of a section of sections(): the one a share of that name is.
    const Section &first(const Section &section) const { return sections()[section.first]; }
    // The volume of the section's path as ORVAVolGetIDByPath gives it (-1 without a path), leaving the
    // library error code as it was. An absolute path's volume is remembered with the parse.
    int volumeOf(const Section &section) const;
    // Whether the last read() took the sections parsed by an earlier one.
    bool fromCache() const { return fromCache_; }

    struct Parsed;

  private:
    std::shared_ptr<const Parsed> parsed_;
    bool fromCache_ = false;
};

// One share as ORVAShareGet answers it. A key the section lacks is none; the lists hold no "nobody".
struct ShareRecord {
    std::string name;
    std::optional<std::string> comment;
    std::optional<std::string> path;
    std::optional<std::string> invalidUsers;
    std::optional<std::string> writeList;
    std::optional<std::string> readList;
    int usersRight = ORVA_SHARE_NA;
    int browseable = 1;
};

// The record of the share called name from its section (nullptr when there is none), with the
// messages ORVAShareGet logs: NO_SUCH_SECTION for a missing section or one without pairs,
// CONVERSION when neither "@users" in a list nor the guest keys give the right of "users".
Status readShare(const SmbConf::Section *section, std::string_view name, ShareRecord &out);
// Whether readShare() would read the share, with the same messages, without making its record.
Status checkShare(const SmbConf::Section *section, std::string_view name);

// The bytes the record takes packed: its slots, and each text that is there and not empty for the
// name, with its NUL; one byte more for the empty string when there is no text at all.
size_t packedSize(const ShareRecord &record);
// Packs the record into a buffer of size bytes, at least packedSize(): the buffer is zeroed, the
// texts are copied downward from its end (the name highest) and the slot of a missing text or an
// empty name points at the buffer's last byte, an empty string.
void packShare(const ShareRecord &record, PORVASHARE buffer, size_t size);

// Every kind of share, as ORVAShareEnum lists them.
inline constexpr int kEveryKind = ORVA_SHARE_KIND_ORDINARY | ORVA_SHARE_KIND_USB | ORVA_SHARE_KIND_SATA;

// The bodies of ORVAShareGet, ORVAShareEnum1 (ORVAShareEnum lists every kind) and ParseShareParam
// for the other modules: their results and error codes.
Result<int> get(int level, const char *name, PORVASHARE buffer, int size, int *needed);
Result<int> enumerate(char **buffer, int size, int *needed, int mask);
Result<int> parse(const char *text, PORVASHARE buffer, int size);
// 1 when the user is named in the comma list: as an element equal to his name (case-less), through
// "@users" when his passwd entry has the primary group 0 or 100 (a user without a local entry is
// not in it, and the rest of the list is still looked at), or through "@group" when that local
// group lists him; else 0 (also for NULL). Empty elements name nobody.
int SHAREIIsUserInList(const char *user, const char *list);

// What ORVAShareGet, ORVAShareEnum1 and ORVAShareEnumByVolume give, for the modules above: the
// same results, or the failure's code.
Result<int> get(int level, const char *name, PORVASHARE buffer, int size, int *needed);
Result<int> enumerate(char **buffer, int size, int *needed, int mask);
Result<int> enumByVolume(int volume, char **buffer, int size, int *needed);

} // namespace orva::share
