// Restoring shared folders from a backup server: the folders listed in the server's "NetBackup"
// module, the shares to restore recorded in the recovery progress file, and their data copied back
// into "/volume1" with rsync. Every name the server sends is checked before it reaches a share, a
// file or a command line.
#include "sdk/orvanetbkp/status.h"

#include <orva/check.h>
#include <orva/error.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/netbkp.h>
#include <orva/section.h>
#include <orva/share.h>
#include <orva/strhash.h>
#include <orva/strlist.h>
#include <orva/unicode.h>

#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/container/containers.h"
#include "lib/orvafile/files.h"
#include "lib/orvamisc/checks.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvanetserv/net_service.h"

namespace orva::netbkp {
namespace {

// Finds the share folders on a backup server and copies them back into "/volume1". getRestoreShare
// lists the server's folder, keeps the names in a hash under their upper-cased form and records it
// in the progress file; restoreData walks such a hash, makes each missing share and runs one rsync
// per share. Listing and copying both use the password file, which must be written before them.
// Names are checked while the listing is parsed and again in restoreData, whose hash comes from
// its caller. A share that cannot be made or copied does not stop the others.
constexpr size_t kEscapedNameLimit = 494;
// Counts the terminating NUL: module, slash and folder together may take 127 characters.
constexpr size_t kFolderPathSize = 128;
constexpr int kUpperSize = 493;
constexpr int kShareRecordSize = 620;
constexpr int kStringSize = 512;

constexpr int kManagementClass = 2;
constexpr unsigned kShareCreatedEvent = ORVA_EVENT_SHARE_CREATED;
constexpr unsigned kShareCreateFailedEvent = ORVA_EVENT_SHARE_CREATE_FAILED;
constexpr unsigned kShareCopyFailedEvent = ORVA_EVENT_NETBKP_SHARE_RESTORE_FAILED;

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// rsync writes a byte it will not print as a backslash and three octal digits; any other backslash
// is the name's own.
std::string decodeEscapes(std::string_view raw) {
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        // The bound on i keeps all three digits inside the text. A first digit above 3 would give
        // more than 255, which no byte holds, so that backslash is kept as it stands. "\303" gives
        // 3*64 + 0*8 + 3 = 195.
        if (raw[i] == '\\' && i + 3 < raw.size() && isOctal(raw[i + 1]) && isOctal(raw[i + 2]) &&
            isOctal(raw[i + 3]) && raw[i + 1] <= '3') {
            name.push_back(
                static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 + (raw[i + 3] - '0')));
            // Steps to the last digit; the loop's own increment then moves past it.
            i += 3;
        } else {
            name.push_back(raw[i]);
        }
    }
    return name;
}

// A restored name becomes a share, a folder under "/volume1" and a key of the progress file.
bool isRestorableName(const std::string &name) {
    // A slash would lead out of "/volume1", and a colon would split the "::" fields of the
    // parameter ensureShare builds. A NUL, which "\000" decodes to, would end the C string early,
    // so isShareName() would judge only a part of the name.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/:") != std::string::npos ||
        name.find('\0') != std::string::npos)
        return false;
    return orva::isShareName(name.c_str()) == 1;
}

// The section is added to the progress file in place, and the file lies in "/tmp": only a file of
// this user's that is no link is written, so that nobody can plant one that root would append
// through, nor swap a file of their own for one meanwhile. OPEN stored otherwise.
bool isOwnRegularFile(const HostPath &hostFile) {
    struct stat st {};
    // lstat() reports on a link itself, where stat() would follow it. A missing file is refused
    // too, so the progress file must exist before the section is added.
    if (::lstat(hostFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) return true;
    setErrorCode(err::OpenFailed);
    return false;
}

// The share folders of the server's folder: 0, or -1 with the code.
int listDirNames(const char *server, const char *folder, std::vector<std::string> &names) {
    if (server == nullptr || folder == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): wrong parameters!!", "ORVANetBkpListDir", __LINE__);
        return fail(err::BadArgument);
    }
    // The listing comes through a pipe, never through a file of a fixed name in "/tmp", where anybody
    // could plant a link for root to follow.
    const std::string command = std::string(kListCommand) +
                                " --password-file=" + shellQuote(hostPath(SZF_NETBKP_RESTORE_PASS).str()) +
                                " " + shellQuote("root@" + std::string(server) + "::" + folder + "/");
    // Server and folder are quoted together as one argument, so a blank or shell character in
    // either stays part of the rsync source.
    const ShellOutput listing = captureShell(command);
    // A non-zero exit is logged but does not fail the call: the names printed so far are still
    // used, and no output means an empty list and 0. Only a command that did not start or output
    // that could not be read gives -1. The exit code sits in the high byte of the wait status, so
    // 2560 is logged as 10.
    if (listing.status != 0)
        ORVA_SYSLOG_ERR("%s(%d): list backup host dir(s) failed!! cmd=[%s] errcode=[%d]", "ORVANetBkpListDir",
                        __LINE__, command.c_str(), listing.status == -1 ? -1 : listing.status >> 8);
    const bool read = listing.started && !listing.readFailed;
    if (!read) setErrorCode(err::ReadFailed);
    if (!read) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetBkpParseListFile(\"/tmp/netbkphost.list\") failed!!",
                        "ORVANetBkpListDir", __LINE__);
        return -1;
    }
    names = parseListing(listing.output);
    return 0;
}

int listDir(const char *server, const char *folder, POLIBSZLIST *list) {
    if (list == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): wrong parameters!!", "ORVANetBkpListDir", __LINE__);
        return fail(err::BadArgument);
    }
    // The names are gathered apart from the caller's list, which therefore stays untouched when
    // the listing fails or finds nothing.
    std::vector<std::string> names;
    if (listDirNames(server, folder, names) != 0) return -1;
    if (!names.empty()) {
        if (Status st = strlist::append(list, names); !st.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): ORVANetBkpParseListFile(\"/tmp/netbkphost.list\") failed!!",
                            "ORVANetBkpListDir", __LINE__);
            return fail(st);
        }
    }
    return 0;
}

// Reads a listing already saved to a file, with the same parser as the piped one. Lines that name
// no share folder are skipped without an error, so a file with none of them gives 0 and an
// unchanged list.
int parseListFile(const char *path, POLIBSZLIST *list) {
    if (path == nullptr || list == nullptr || *list == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): wrong parameters!!", "ORVANetBkpParseListFile", __LINE__);
        return fail(err::BadArgument);
    }
    io::File in;
    if (io::openExisting(hostPath(path), "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAFOpen(%s) failed!!", "ORVANetBkpParseListFile", __LINE__, path);
        return fail(err::OpenFailed);
    }
    // The reader leaves the line ends on its lines, so joining them restores the text that
    // parseListing splits at each '\n'.
    std::string listing;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line))
        listing.append(line);
    if (reader.failed()) return fail(err::ReadFailed);
    const std::vector<std::string> names = parseListing(listing);
    if (names.empty()) return 0;
    return zeroOrFail(strlist::append(list, names));
}

// The upper-cased name, or none (logged by the caller) when it cannot be converted.
bool upperName(const char *name, std::string &upper) {
    // A name whose upper-cased form cannot be made in this buffer counts as a failure, and upper
    // is set only on success.
    char buffer[kUpperSize];
    if (unicode::upperCase(name, buffer, sizeof buffer) < 0) return false;
    upper = buffer;
    return true;
}

// The local shares' names.
bool localShares(std::vector<std::string> &names) {
    // The first call passes no buffer and only learns the size in bytes; the second fetches the
    // names.
    int needed = 0;
    if (const Result<int> sized = share::enumerate(nullptr, 0, &needed, share::kEveryKind); !sized) {
        setErrorCode(sized.status().code());
        ORVA_SYSLOG_ERR("%s(%d): %s(NULL, 0, &cbNeed) failed!!", "ORVANetBkpGetRestoreShare", __LINE__,
                        "ORVAShareEnum");
        return false;
    }
    // The size is in bytes while the vector counts pointers. The extra element makes up for the
    // division's remainder and keeps the buffer from being empty: 20 bytes with 8-byte pointers
    // give 20/8 + 1 = 3 elements, or 24 bytes.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    const int size = static_cast<int>(buffer.size() * sizeof(char *));
    const Result<int> count = share::enumerate(buffer.data(), size, &needed, share::kEveryKind);
    if (!count) {
        setErrorCode(count.status().code());
        ORVA_SYSLOG_ERR("%s(%d): %s(pszShares, cbNeed=%d, &cbNeed) failed!!", "ORVANetBkpGetRestoreShare",
                        __LINE__, "ORVAShareEnum", needed);
        return false;
    }
    // The names are copied into strings, so nothing handed back refers to the buffer, which ends
    // with this function.
    for (int i = 0; i < *count; ++i)
        names.emplace_back(buffer[static_cast<size_t>(i)]);
    return true;
}

// On success the hash holds the shares to restore and the progress file lists the same ones. An
// error midway leaves the names entered so far in the hash, so the caller must not use it after
// -1.
int getRestoreShare(const char *server, const char *folder, POLIBSZHASH *hash, int overwriteData) {
    if (server == nullptr || folder == nullptr || hash == nullptr || *hash == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - wrong parameter\n", kSource, "ORVANetBkpGetRestoreShare", __LINE__);
        return fail(err::BadArgument);
    }
    // listDirNames puts its folder directly after the "::", so the module has to be part of the
    // path here; restoreCopyCommand adds the module itself and takes the bare folder.
    const std::string path = std::string(kModule) + "/" + folder;
    if (path.size() >= kFolderPathSize) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - folder name too long\n", kSource, "ORVANetBkpGetRestoreShare",
                        __LINE__);
        return fail(err::BadArgument);
    }
    std::vector<std::string> names;
    if (listDirNames(server, path.c_str(), names) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetBkpListDir(ip=%s, path=%s, err=%d) failed!!",
                        "ORVANetBkpGetRestoreShare", __LINE__, server, path.c_str(), errorCode());
        return -1;
    }
    for (const std::string &folderName : names) {
        const char *name = folderName.c_str();
        std::string upper;
        if (!upperName(name, upper)) {
            ORVA_SYSLOG_ERR("%s(%d): OLIBUnicodeUTF8StrUpper() failed.\n", "ORVANetBkpGetRestoreShare",
                            __LINE__);
            return -1;
        }
        // The key is the upper-cased name, so shares are compared without regard to case, while
        // the value keeps the server's spelling for the share and its folder: "Photos" is stored
        // as PHOTOS=Photos.
        if (strhash::setValue(hash, upper.c_str(), name) < 0) {
            ORVA_SYSLOG_ERR(
                "%s(%d): OLIBSzHashSetValue(pszShares, szShareUpper=[%s], pszBkpShare=[%s]) failed!!",
                "ORVANetBkpGetRestoreShare", __LINE__, upper.c_str(), name);
            return -1;
        }
    }
    std::vector<std::string> local;
    if (!localShares(local)) return -1;
    // Without overwriting, a share that exists here is taken off the list whatever its case. If
    // the server has Photos and Music and this appliance has photos, only MUSIC=Music remains. A
    // local share the server lacks has no key to remove, so the result of the removal is ignored.
    if (overwriteData == 0) {
        for (size_t i = 0; i < local.size(); ++i) {
            std::string upper;
            if (!upperName(local[i].c_str(), upper)) {
                ORVA_SYSLOG_ERR("%s(%d): OLIBUnicodeUTF8StrUpper(pszShares[%d]=%s) failed.\n",
                                "ORVANetBkpGetRestoreShare", __LINE__, static_cast<int>(i), local[i].c_str());
                return -1;
            }
            (void)strhash::removeKey(*hash, upper.c_str());
        }
    }
    const HostPath progress = hostPath(SZF_NETBKP_DO_RECOVER);
    // The ownership check must come first, because addSection() writes to the file in place. The
    // hash is recorded only after the local shares were taken out, so the section names just what
    // is to be restored.
    if (!isOwnRegularFile(progress) || orva::addSection(progress, "share_list", *hash, "\t%s=%s\n") <= 0) {
        ORVA_SYSLOG_ERR("%s(%d): ErrOLIBFileAddSection(SZF_NETBKP_DO_RECOVER, \"share_list\") failed.\n",
                        "ORVANetBkpGetRestoreShare", __LINE__);
        // addSection() can give 0 without storing a code, as when the section is already there;
        // this way the caller still finds a reason behind the -1.
        if (errorCode() == 0) setErrorCode(err::AlreadyPresent);
        return -1;
    }
    return 0;
}

// Makes the share a restored folder needs when this appliance lacks it: true when it exists or was
// made. A share that cannot be made is logged as an event.
bool ensureShare(const std::string &name, ShareSetter setShare) {
    // The lookup passes no buffer, since only the share's existence matters and not its record.
    int needed = 0;
    const Result<int> found = share::get(1, name.c_str(), nullptr, 0, &needed);
    if (found) return true;
    // Only a definite "no such share" leads on to making one. After any other error the share may
    // well exist, so nothing is made.
    if (found.status().code() != OLIB_ERR_NO_SUCH_SHARE) {
        ORVA_SYSLOG_ERR("%s(%d): %s(%s) failed!!", "ORVANetBkpRestoreData", __LINE__, "ORVAShareGet",
                        name.c_str());
        return false;
    }
    // For Photos this is "Photos::/volume1/Photos::admin::SHARE_RW:1". The fields are split at
    // "::", which is why the name must hold no colon.
    const std::string param = name + "::/volume1/" + name + "::admin::SHARE_RW:1";
    // The record needs kShareRecordSize bytes, more than one ORVASHARE may have, but aligned for
    // that type. Rounding up in whole elements gives both: with a size of 100 it would be 620/100
    // + 1 = 7 elements, or 700 bytes.
    std::vector<ORVASHARE> record(kShareRecordSize / sizeof(ORVASHARE) + 1);
    const int size = static_cast<int>(record.size() * sizeof(ORVASHARE));
    // Parsing and setting can each fail; the flag brings both outcomes to the one place where a
    // single event is logged.
    bool made = false;
    if (!share::parse(param.c_str(), record.data(), size)) {
        ORVA_SYSLOG_ERR("%s(%d): %s() failed!!", "ORVANetBkpRestoreData", __LINE__, "ParseShareParam");
    } else if (!setShare(1, nullptr, record.data()).ok()) {
        ORVA_SYSLOG_ERR("%s(%d): %s() failed!! share name=[%s]", "ORVANetBkpRestoreData", __LINE__,
                        "ORVAShareSet", name.c_str());
    } else {
        made = true;
    }
    if (made)
        (void)eventlog::logSet(kManagementClass, 1, kShareCreatedEvent, name.c_str(), "", "", "");
    else
        (void)eventlog::logSet(kNetBackupClass, 1, kShareCreateFailedEvent, name.c_str(), "", "", "");
    return made;
}

// Copies one share's folder back; false (with its event) when rsync failed.
bool copyShare(const char *server, const char *folder, const std::string &name) {
    // The destination is "/volume1/" and not the share's own folder: the source ends in the name
    // without a slash, so rsync creates or updates that folder below it.
    const std::string command = restoreCopyCommand(server, folder, name, hostPath("/volume1") + "/");
    const int status = runShellStatus(command);
    if (status == 0) return true;
    ORVA_SYSLOG_ERR("%s(%d): exec [%s] fail! return [%d]", "ORVANetBkpRestoreData", __LINE__, command.c_str(),
                    status);
    // The rsync exit status is turned into a backup error code, from which the text and the
    // event's level are both taken.
    const int code = NetBkpIRsyncExitToErr(status);
    char text[kStringSize];
    // Without a text no event is logged, only the system log entry; the copy counts as failed
    // either way.
    if (NetBkpGetErrSting(NetBkpIErrKey(code), text, sizeof text) != 0) {
        ORVA_SYSLOG_ERR("%s(%d) NetBkpGetErrSting(szKey=%s) failed.", "ORVANetBkpRestoreData", __LINE__,
                        NetBkpIErrKey(code));
        return false;
    }
    const std::string detail = "[" + std::to_string(code) + "] " + text;
    (void)eventlog::logSet(kNetBackupClass, NetBkpIErrLevel(code), kShareCopyFailedEvent, name.c_str(),
                           detail.c_str(), "", "");
    return false;
}

} // namespace

Status restoreData(const char *server, const char *folder, POLIBSZHASH hash, ShareSetter setShare) {
    if (server == nullptr || folder == nullptr || hash == nullptr) {
        ORVA_SYSLOG_ERR("%s: %s(%d) - wrong parameter\n", kSource, "ORVANetBkpRestoreData", __LINE__);
        return err::BadArgument;
    }
    // The shares are restored in the case-less order of their keys.
    std::vector<std::string> keys;
    // An unused bucket has a null key and is passed over. The keys are copied because sorting
    // works on a list of strings, not on the hash.
    for (int i = 0; i < hash->nBucket; ++i)
        if (hash->rgBucket[i].szKey != nullptr) keys.emplace_back(hash->rgBucket[i].szKey);
    std::vector<std::string> ordered;
    if (Status st = strlist::inListOrder(keys, OLIB_SZLIST_SORT_CASELESS, ordered); !st.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): pslShare = PslOLIBSzListAlloc(BUFSIZ) failed!!", "ORVANetBkpRestoreData",
                        __LINE__);
        return st;
    }

    // Remembers a failure while the loop goes on, so one bad share does not keep the rest from
    // being restored.
    bool failed = false;
    for (const std::string &key : ordered) {
        // The share's name is the value; the key is only its upper-cased form. A key without a
        // value ends the run at once instead of counting as one failed share.
        const char *value = strhash::valueOf(hash, key.c_str());
        if (value == nullptr) {
            ORVA_SYSLOG_ERR("%s(%d): SzOLIBSzHashGetValue() failed.\n", "ORVANetBkpRestoreData", __LINE__);
            return err::NotFound;
        }
        const std::string name = value;
        // The hash may come from anywhere: a name must be fit for a share before it is one.
        if (!isRestorableName(name)) {
            ORVA_SYSLOG_ERR("%s(%d): bad share name [%s]", "ORVANetBkpRestoreData", __LINE__, name.c_str());
            failed = true;
            continue;
        }
        if (!ensureShare(name, setShare)) {
            failed = true;
            continue;
        }
        (void)orva::setKeyValueChecked(hostPath(SZF_NETBKP_DO_RECOVER), "share", name.c_str(), "%s=\"%s\"\n");
        // Reached only when the share exists or was just made, so rsync does not fill a folder
        // that no share stands for.
        if (!copyShare(server, folder, name)) failed = true;
    }
    (void)ORVA_C_EDGE(-1, valueOrFail(netserv::serviceHup()));
    // Whichever step failed for whichever share, the caller gets this one code; the particulars
    // are in the system log and the events.
    return failed ? Status(err::CommandFailed) : Status::Ok();
}

std::string listingName(std::string_view rawLine) {
    const std::string_view line = text::trimSpace(rawLine);
    // The mode column of a folder starts with 'd'. Files, links and blank lines are passed over
    // without a log entry.
    if (line.empty() || line[0] != 'd') return "";
    // Mode, size and date hold no colon, so the first one belongs to the time, and the name starts
    // after the next blank. "drwxr-xr-x 4096 DATE 12:30:45 My Photos" gives "My Photos": blanks
    // and colons within the name do not disturb the search.
    const size_t colon = line.find(':');
    // Without a colon, blank becomes npos as well, so the one test below covers both malformed
    // cases.
    const size_t blank = colon == std::string_view::npos ? colon : line.find(' ', colon);
    if (blank == std::string_view::npos) {
        ORVA_SYSLOG_ERR("%s(%d): format error!!", "ORVANetBkpParseListFile", __LINE__);
        return "";
    }
    const std::string_view raw = line.substr(blank + 1);
    // The source path ends in a slash, so rsync lists the folder itself as "."; these entries are
    // expected and are skipped without a log entry.
    if (raw == "." || raw == ".." || raw == "@eaDir") return "";
    // The limit applies to the raw text, where one escaped byte takes four characters, and only
    // when a backslash is present.
    if (raw.find('\\') != std::string_view::npos && raw.size() >= kEscapedNameLimit) return "";
    // Decoding comes before the check, because an escape can hide a forbidden character: "\057" is
    // a slash.
    std::string name = decodeEscapes(raw);
    if (!isRestorableName(name)) {
        // The log gets the raw form, in which unprintable bytes are still escaped. The view has no
        // NUL of its own, hence the copy.
        std::string shown(raw);
        ORVA_SYSLOG_ERR("%s(%d): not a share folder, skipped: [%s]", "ORVANetBkpParseListFile", __LINE__,
                        shown.c_str());
        return "";
    }
    return name;
}

std::vector<std::string> parseListing(std::string_view listing) {
    std::vector<std::string> names;
    while (!listing.empty()) {
        // A last line without '\n' is still taken: end is npos, substr() gives the rest, and the
        // listing is then emptied to end the loop.
        const size_t end = listing.find('\n');
        std::string name = listingName(listing.substr(0, end));
        if (!name.empty()) names.push_back(std::move(name));
        listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    }
    return names;
}

std::string restoreCopyCommand(const char *server, const char *folder, std::string_view name,
                               const HostPath &destination) {
    // One builder serves the configuration file and the share folders; name may be either. For
    // folder "nas1" and name "Photos" the source ends in "/nas1/Photos". Source and destination
    // are each quoted whole, so a name with blanks stays one argument.
    const std::string source =
        "root@" + std::string(server) + "::" + kModule + "/" + folder + "/" + std::string(name);
    return std::string(kCopyCommand) +
           " --password-file=" + shellQuote(hostPath(SZF_NETBKP_RESTORE_PASS).str()) + " " +
           shellQuote(source) + " " + shellQuote(destination.str());
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int ORVANetBkpListDir(const char *server, const char *folder, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, orva::netbkp::listDir(server, folder, list));
}

ORVA_API int ORVANetBkpParseListFile(const char *path, POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, [&] {
        // The lambda lets both steps stand as the macro's single expression; a refused path gives
        // -1 before parseListFile sees it.
        const orva::PathArgument listing(path);
        return listing.refused() ? -1 : orva::netbkp::parseListFile(listing.appliance(), list);
    }());
}

ORVA_API int ORVANetBkpGetRestoreShare(const char *server, const char *folder, POLIBSZHASH *hash,
                                       int overwriteData) {
    return ORVA_C_EDGE(-1, orva::netbkp::getRestoreShare(server, folder, hash, overwriteData));
}

} // extern "C"
