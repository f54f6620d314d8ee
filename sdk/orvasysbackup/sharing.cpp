// The sharing categories of the configuration backup: the ordinary shares with their access lists,
// the Windows workgroup and WINS server, the AppleTalk protocols, the FTP service, the shares USB
// backup copies and the USB-copy destination. Each import reads and checks its whole body before
// the apply step changes anything.
#include <orva/apple.h>
#include <orva/eventlog.h>
#include <orva/keyvalue.h>
#include <orva/netserv.h>
#include <orva/share.h>
#include <orva/unicode.h>
#include <orva/usbcopy.h>
#include <orva/win.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/root.h"
#include "base/status.h"
#include "gpl/orvashare/share_lookup.h"
#include "gpl/orvausbcopy/dest_folder_get.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/unicode/utf8_text.h"
#include "platform/syslog.h"
#include "sdk/orvaapple/apple_service.h"
#include "sdk/orvaapple/apple_settings.h"
#include "sdk/orvanetserv/net_service.h"
#include "sdk/orvanetserv/switches.h"
#include "sdk/orvashare/share_internal.h"
#include "sdk/orvasysbackup/categories.h"
#include "sdk/orvasysbackup/category_support.h"
#include "sdk/orvasysbackup/sharing.h"
#include "sdk/orvausbcopy/usbcopy_internal.h"
#include "sdk/orvawin/win_conf.h"

namespace orva::sysbkp {
namespace {

// Each category id is a distinct single bit, and each export hands its own to writeRecord as the
// identity of its record.
constexpr long kShareId = 0x20;
constexpr long kAppleId = 0x40;
constexpr long kWindowsId = 0x80;
constexpr long kFtpId = 0x800;
constexpr long kUsbBackupListId = 0x4000;
constexpr long kUsbCopyId = 0x80000;

// Each category has one event for a failed export and one for a failed import. The share category
// has one more, for a share that finds no room, and that one is logged with the share's name.
constexpr unsigned kShareExportFailed = ORVA_EVENT_SYSBKP_SHARE_EXPORT_FAILED;
constexpr unsigned kShareImportFailed = ORVA_EVENT_SYSBKP_SHARE_IMPORT_FAILED;
constexpr unsigned kShareNoRoom = ORVA_EVENT_SYSBKP_SHARE_NO_ROOM;
constexpr unsigned kAppleExportFailed = ORVA_EVENT_SYSBKP_APPLE_EXPORT_FAILED;
constexpr unsigned kAppleImportFailed = ORVA_EVENT_SYSBKP_APPLE_IMPORT_FAILED;
constexpr unsigned kWindowsExportFailed = ORVA_EVENT_SYSBKP_WINDOWS_EXPORT_FAILED;
constexpr unsigned kWindowsImportFailed = ORVA_EVENT_SYSBKP_WINDOWS_IMPORT_FAILED;
constexpr unsigned kFtpExportFailed = ORVA_EVENT_SYSBKP_FTP_EXPORT_FAILED;
constexpr unsigned kFtpImportFailed = ORVA_EVENT_SYSBKP_FTP_IMPORT_FAILED;
constexpr unsigned kUsbBackupListExportFailed = ORVA_EVENT_SYSBKP_USBBKP_SHARELIST_EXPORT_FAILED;
constexpr unsigned kUsbBackupListImportFailed = ORVA_EVENT_SYSBKP_USBBKP_SHARELIST_IMPORT_FAILED;
constexpr unsigned kUsbCopyExportFailed = ORVA_EVENT_SYSBKP_USBCOPY_EXPORT_FAILED;
constexpr unsigned kUsbCopyImportFailed = ORVA_EVENT_SYSBKP_USBCOPY_IMPORT_FAILED;

// The size of the buffer for an upper-cased share name, terminator included.
constexpr int kShareNameBytes = 493;
// The destination's size limit with its terminator, so the longest folder name an import accepts
// is 491 bytes.
constexpr int kUsbCopyFolderBytes = 492;
// The longest port text kept. With its terminator it takes 8 bytes of szPort, so this may not grow
// beyond what that field can hold.
constexpr size_t kFtpPortChars = 7;
constexpr char kUsbBackupSharesKey[] = "usbbkpshares";

// The category's failure: its event, and the result every category function gives then.
int failed(unsigned event) {
    logCategoryEvent(event);
    return -1;
}

// The counterpart of failed() for the parse functions. An empty step means the body was refused; a
// category that merely has nothing to do returns nothingToApply() instead.
ApplyStep refused(unsigned event) {
    logCategoryEvent(event);
    return {};
}

// The names of the shares whose kind is in mask (0 for every kind), in file order; none after a
// message when they cannot be listed.
std::optional<std::vector<std::string>> shareNames(int mask) {
    // Both calls below go through this one lambda, so the size query and the real read use the
    // same mask.
    auto list = [mask](char **buffer, int size, int *needed) {
        return valueOrFail(share::enumerate(
            buffer, size, needed,
            mask != 0 ? mask : ORVA_SHARE_KIND_ORDINARY | ORVA_SHARE_KIND_USB | ORVA_SHARE_KIND_SATA));
    };
    int needed = 0;
    // With no buffer, the call only reports through needed how many bytes the list takes.
    if (list(nullptr, 0, &needed) < 0 || needed < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get share enum szie", __func__, __LINE__);
        return std::nullopt;
    }
    // Slots of char * keep the packed pointers aligned. The extra slot makes up for the rounding
    // down of the division and keeps the buffer from being empty: with 8-byte pointers, 20 bytes
    // give 20 / 8 + 1 = 3 slots, which is 24 bytes.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
    const int count = list(buffer.data(), static_cast<int>(buffer.size() * sizeof(char *)), &needed);
    if (count < 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVAShareEnum() failed", __func__, __LINE__);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // The buffer starts with the pointers to the names. They are copied into strings because the
    // buffer goes away on return.
    for (int i = 0; i < count && buffer[static_cast<size_t>(i)] != nullptr; ++i)
        names.emplace_back(buffer[static_cast<size_t>(i)]);
    return names;
}

// One share as ORVAShareGet packs it; the record points into the buffer.
struct ShareRead {
    // Moving a ShareRead keeps the vector's heap block, so the record's pointers stay good. A copy
    // would have a record whose texts still lie in the first object's buffer, so pass this type on
    // by move.
    std::vector<char *> buffer;
    PORVASHARE record() { return reinterpret_cast<PORVASHARE>(buffer.data()); }
};

// Reads a share in two calls: the first, without a buffer, must return 0 and give a size, and the
// second must return 1 for the one record it filled. Any other answer is logged with the share's
// name and gives none.
std::optional<ShareRead> readShare(const char *name) {
    int needed = 0;
    if (valueOrFail(share::get(1, name, nullptr, 0, &needed)) != 0 || needed <= 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail get size for share [%s]", __func__, __LINE__, name);
        return std::nullopt;
    }
    ShareRead read;
    read.buffer.assign(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
    if (valueOrFail(share::get(1, name, read.record(), static_cast<int>(read.buffer.size() * sizeof(char *)),
                               &needed)) != 1) {
        ORVA_SYSLOG_ERR("%s(%d): fail get info for share [%s]", __func__, __LINE__, name);
        return std::nullopt;
    }
    return read;
}

// Lets the callers treat a null text in a packed record as an empty one.
const char *orEmpty(const char *text) {
    return text != nullptr ? text : "";
}

// The upper-case form under which two share names are the same name; none when it cannot be had.
std::optional<std::string> upperName(const std::string &name) {
    // A fixed buffer takes the converted name; a negative result from the conversion gives no name
    // at all, so callers never compare a partly converted one.
    char upper[kShareNameBytes];
    if (unicode::upperCase(name.c_str(), upper, sizeof upper) < 0) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBUnicodeUTF8StrUpper() failed; [sharename] = [%s]\n", __func__, __LINE__,
                        name.c_str());
        return std::nullopt;
    }
    return std::string(upper);
}

// ----- shares -----

// A backed-up share as the apply step hands it to ORVAShareSet.
struct ShareValues {
    // parseShareBody fills this struct by position, so the order of the members matters: swapping
    // two of the strings here would still compile and would, for example, turn a read list into a
    // write list.
    std::string name, path, comment, writeList, readList, invalidUsers;
    int usersRight = 0;
    int browseable = 0;

    // The record borrows the strings' own storage. It is usable only while this object lives and
    // its strings stay unchanged, so it is built right before the setter is called. Fields not
    // assigned here stay zero.
    ORVASHARE record() {
        ORVASHARE share{};
        share.szName = name.data();
        share.szComment = comment.data();
        share.szPath = path.data();
        share.szInvalidUsers = invalidUsers.data();
        share.szWriteList = writeList.data();
        share.szReadList = readList.data();
        share.nUsersRight = usersRight;
        share.blBrowseable = browseable;
        return share;
    }
};

// Creates the share or, for one this appliance has, changes it in its own folder.
class ShareImport {
  public:
    explicit ShareImport(int fOverConfig) : overConfig_(fOverConfig) {}

    // The room and the existing names are read before the first change, so a failure there leaves
    // the appliance as it was. After that a share that fails is remembered and the rest are still
    // applied, so a result of -1 can mean that part of the shares were restored.
    int run(std::vector<ShareValues> &shares) {
        room_ = IMCIShareGetLimit();
        if (room_ == -1) {
            ORVA_SYSLOG_ERR("%s:(%d), ShareGetLimit return -1", __func__, __LINE__);
            return failed(kShareImportFailed);
        }
        // A mask of 0 asks for every kind, so a backed-up name that belongs to a USB or SATA share
        // here also counts as existing and is not created a second time. The room, by contrast,
        // counts ordinary shares alone.
        const std::optional<std::vector<std::string>> names = shareNames(0);
        if (!names) return failed(kShareImportFailed);
        for (const std::string &name : *names) {
            std::optional<std::string> upper = upperName(name);
            if (!upper) return failed(kShareImportFailed);
            // The key is the upper-case form and the value the name as this appliance spells it,
            // which change() needs for its lookup.
            existing_.emplace(std::move(*upper), name);
        }
        // No early exit: one bad share must not keep the later ones from being restored.
        for (ShareValues &share : shares)
            applyOne(share);
        return failed_ ? failed(kShareImportFailed) : 0;
    }

  private:
    void applyOne(ShareValues &share) {
        const std::optional<std::string> upper = upperName(share.name);
        if (!upper) return;
        const auto found = existing_.find(*upper);
        if (found != existing_.end()) {
            // Without fOverConfig a share that already exists is left as it is, and that is no
            // failure.
            if (overConfig_ != 0) change(found->second, share);
            return;
        }
        // The check comes after the lookup, so a full appliance can still have its existing shares
        // changed. With room for 2 and three new shares in the file, the first two are created and
        // the third is logged with its name and makes the import fail.
        if (room_ <= 0) {
            ORVA_SYSLOG_ERR("encounter share max problem, no adding anymore, mark log");
            logCategoryEvent(kShareNoRoom, share.name.c_str());
            failed_ = true;
            return;
        }
        ORVASHARE record = share.record();
        // No current name is passed, which makes this the creating call; change() passes one.
        if (Status s = share::setShare(1, nullptr, &record); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): fail to set share [%s]", __func__, __LINE__, share.name.c_str());
            failed_ = true;
            return;
        }
        // Reached after a successful creation only, so a share that failed does not use up room.
        --room_;
    }

    // The share keeps its folder and volume; everything else comes from the file.
    void change(const std::string &current, ShareValues &share) {
        // The lookup uses the appliance's own spelling, which may differ in letter case from the
        // name in the file.
        std::optional<ShareRead> read = readShare(current.c_str());
        if (!read) {
            ORVA_SYSLOG_ERR("%s(%d): fail to get original share data [%s]: %x", __func__, __LINE__,
                            current.c_str(), errorCode());
            return;
        }
        ORVASHARE record = share.record();
        // The folder from the file is replaced by the one the share has now. The copy must outlive
        // the setShare call, because the record merely points at it.
        std::string path = orEmpty(read->record()->szPath);
        record.szPath = path.data();
        // The first name selects the existing share, while the record carries the name as the file
        // spells it.
        if (Status s = share::setShare(1, current.c_str(), &record); !s.ok()) {
            setErrorCode(s.code());
            ORVA_SYSLOG_ERR("%s(%d): fail to set share [%s] : %x", __func__, __LINE__, share.name.c_str(),
                            s.code());
            failed_ = true;
        }
    }

    int overConfig_;
    // How many more shares may be created. It is set once in run() and counted down by applyOne().
    int room_ = 0;
    bool failed_ = false;
    // Shares created during the run are not added here. That is sound because parseShareBody has
    // already refused a file that names one share twice.
    std::unordered_map<std::string, std::string> existing_;
};

// A record the share setter would refuse, or whose path would lead it anywhere but to a folder on
// a data volume, cannot be restored: the body is malformed.
bool shareAcceptable(const ORVASHARE &share) {
    // Runs at parse time, so one unacceptable record refuses the whole body before any share is
    // touched.
    if (Status s = share::checkShareRecord(share); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): share [%s] cannot be restored (%x)", __func__, __LINE__, share.szName,
                        s.code());
        return false;
    }
    return true;
}

// ----- FTP -----

struct FtpValues {
    // 1 when the service was on at the time of the backup, else 0; parseRunFtpdBody lets no other
    // value through.
    long running = 0;
    ORVAFTPCONF conf{};
};

// The port as ORVAFTPConfSet takes it: empty (the default port) or a port number.
bool isFtpPort(const std::string &port) {
    return port.empty() || netserv::isPortText(port);
}

std::string effectivePort(const char *port) {
    // An empty port and "21" mean the same setting. Without this step a backup with one and an
    // appliance with the other would count as changed and FTP would be reconfigured for nothing.
    return *port == '\0' ? std::string("21") : std::string(port);
}

bool sameFtpSettings(const ORVAFTPCONF &a, const ORVAFTPCONF &b) {
    // The flags are compared as true or false, so 1 and 2 are equal, while the two rates must
    // match exactly.
    return effectivePort(a.szPort) == effectivePort(b.szPort) &&
           (a.blFlowControl != 0) == (b.blFlowControl != 0) && a.nMaxUploadRate == b.nMaxUploadRate &&
           a.nMaxDownloadRate == b.nMaxDownloadRate && (a.blAnonymousLogin != 0) == (b.blAnonymousLogin != 0);
}

// Brings settings and service state to those of the backup, with as few service calls as the case
// allows. The current settings and state are read even without fOverConfig, so a failure to read
// them is reported in both modes.
int applyFtp(const FtpValues &backup, int fOverConfig) {
    ORVAFTPCONF current{};
    if (zeroOrFail(netserv::ftpConfGet(&current)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): get ftp config failed", __func__, __LINE__);
        return failed(kFtpImportFailed);
    }
    const int wasRunning = valueOrFail(netserv::ftpStatus());
    if (wasRunning == -1) {
        ORVA_SYSLOG_ERR("%s(%d): check ftp status failed", __func__, __LINE__);
        return failed(kFtpImportFailed);
    }
    // Worked out before anything is written, since both the settings step and the service step
    // below depend on it.
    const bool changed = !sameFtpSettings(backup.conf, current);
    if (fOverConfig != 0 && changed) {
        if (zeroOrFail(netserv::ftpConfSet(backup.conf)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): call ORVAFTPConfSet to set ftpd config", __func__, __LINE__);
            return failed(kFtpImportFailed);
        }
        // The service is turned off once the new settings are saved. If the backup had it on, the
        // call further down turns it on again, so the two together act as a restart.
        if (zeroOrFail(netserv::ORVAFTPIService(0)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): call ORVAFTPIService to disable ftpd service", __func__, __LINE__);
            return failed(kFtpImportFailed);
        }
    }
    if (fOverConfig == 0) return 0;
    if (backup.running == 1) {
        // The settings are the same and the service is already on, so a running service is left
        // undisturbed.
        if (!changed && wasRunning == 1) return 0;
        if (zeroOrFail(netserv::ORVAFTPIService(1)) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): call ORVAFTPIService to enable ftpd failed", __func__, __LINE__);
            return failed(kFtpImportFailed);
        }
        return 0;
    }
    // The backup has FTP off. Where new settings were saved and the service was not running, the
    // call above has already turned it off and nothing is left to do; the other cases go on to the
    // call below.
    if (changed && wasRunning != 1) return 0;
    if (zeroOrFail(netserv::ORVAFTPIService(0)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): call ORVAFTPIService to disable ftpd failed", __func__, __LINE__);
        return failed(kFtpImportFailed);
    }
    return 0;
}

// ----- USB-backup share list -----

std::vector<std::string_view> listItems(std::string_view list) {
    // The items are views into the caller's text, which must outlive the result.
    std::vector<std::string_view> items;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // A comma at position 0 means an empty item, which is dropped: "a,,b," gives "a" and "b".
        // With no comma left, substr takes the whole rest as the last item. Blanks around a name
        // are kept.
        if (comma != 0) items.push_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

// The items of the file that name an ordinary share here, in the file's order and letters.
std::optional<std::string> keptShares(const std::string &backup) {
    // USB and SATA shares are not listed, so an item naming one of those is dropped like an
    // unknown name.
    const std::optional<std::vector<std::string>> shares = shareNames(ORVA_SHARE_KIND_ORDINARY);
    if (!shares) return std::nullopt;
    std::string kept;
    for (std::string_view item : listItems(backup)) {
        const std::string name(item);
        for (const std::string &share : *shares) {
            // Letter case does not matter for the match, but the file's spelling is what is kept.
            // With shares "video" and "web" here, "Video,gone,web" becomes "Video,web".
            if (unicode::caseCompare(name.c_str(), share.c_str()) != 0) continue;
            kept.append(kept.empty() ? "" : ",").append(name);
            // One match is enough; going on could append the same item again.
            break;
        }
    }
    return kept;
}

} // namespace

// ----- share records -----

int ORVASysbkpIWriteShare(const char *name, int fd) {
    // The file layout of a share is six strings and then two numbers, without names or tags.
    // ORVASysbkpIReadShare relies on exactly this order, so the two functions must be changed
    // together.
    if (name == nullptr) return -1;
    std::optional<ShareRead> read = readShare(name);
    if (!read) return -1;
    const ORVASHARE &share = *read->record();
    // A null text is written as an empty string, since leaving it out would shift every value
    // after it.
    for (const char *text : {share.szName, share.szPath, share.szComment, share.szWriteList, share.szReadList,
                             share.szInvalidUsers})
        if (ORVASysbkpIWriteString(fd, orEmpty(text)) != 0) return -1;
    if (ORVASysbkpIWriteLong(fd, share.nUsersRight) != 0) return -1;
    return ORVASysbkpIWriteLong(fd, share.blBrowseable);
}

// The deleter behind OwnedShareRecord. It fits records made with new whose texts come from strdup;
// a record that points into a ShareRead buffer or at a ShareValues string must not be given to it.
// Texts never filled in are null, which free accepts.
void ShareRecordTexts::operator()(PORVASHARE record) const {
    if (record == nullptr) return;
    for (char *text : {record->szName, record->szPath, record->szComment, record->szWriteList,
                       record->szReadList, record->szInvalidUsers})
        std::free(text);
    delete record;
}

// Nothing is stored in the record until every value has been read and copied, so on failure it is
// unchanged. On success the caller owns the six texts. Pass an empty record, because existing
// pointers are overwritten without being freed.
int ORVASysbkpIReadShare(int fd, PORVASHARE record) {
    if (record == nullptr) return -1;
    std::optional<std::string> texts[6];
    for (std::optional<std::string> &text : texts) {
        text = readStringValue(fd);
        if (!text) return -1;
    }
    const std::optional<long> right = readLongValue(fd);
    if (!right) return -1;
    const std::optional<long> browseable = readLongValue(fd);
    if (!browseable) return -1;
    // Starts out all null, so that the cleanup below can free the whole array however many copies
    // were made.
    char *copies[6] = {};
    for (size_t i = 0; i < 6; ++i) {
        copies[i] = ::strdup(texts[i]->c_str());
        if (copies[i] == nullptr) {
            for (char *copy : copies)
                std::free(copy);
            return -1;
        }
    }
    // The indexes follow the order in which ORVASysbkpIWriteShare writes the strings.
    record->szName = copies[0];
    record->szPath = copies[1];
    record->szComment = copies[2];
    record->szWriteList = copies[3];
    record->szReadList = copies[4];
    record->szInvalidUsers = copies[5];
    // Both are 32-bit values in the file, as in the record.
    record->nUsersRight = static_cast<int>(*right);
    record->blBrowseable = static_cast<int>(*browseable);
    return 0;
}

// Gives how many more ordinary shares may be created: the "maxshares" default less those that
// exist. With a maximum of 100 and 37 shares the result is 63.
int IMCIShareGetLimit() {
    const std::optional<keyfile::ValueRead> max =
        keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "maxshares", 32);
    if (!max) return -1;
    // An empty maximum leaves no room for new shares, and the existing ones need not be counted.
    if (max->value.empty()) return 0;
    const std::optional<std::vector<std::string>> shares = shareNames(ORVA_SHARE_KIND_ORDINARY);
    if (!shares) return -1;
    // Text that does not start with a number is read as 0, which again leaves no room.
    const long long limit = std::strtoll(max->value.c_str(), nullptr, 10);
    const long long room = limit - static_cast<long long>(shares->size());
    // The subtraction is done in 64 bits and checked here, so the cast below cannot cut the value.
    if (room > INT32_MAX || room < INT32_MIN) return -1;
    return static_cast<int>(room);
}

int ORVASysbkpShareExport(int fd) {
    // The names are gathered before the record is begun, because their count has to be written
    // ahead of the shares.
    const std::optional<std::vector<std::string>> names = shareNames(ORVA_SHARE_KIND_ORDINARY);
    if (!names) return failed(kShareExportFailed);
    const bool whole = writeRecord(fd, kShareId, [&] {
        if (ORVASysbkpIWriteLong(fd, static_cast<long>(names->size())) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to write share count[%d]", __func__, __LINE__,
                            static_cast<int>(names->size()));
            return false;
        }
        for (const std::string &name : *names) {
            // A share that cannot be read fails the export instead of being skipped: the count is
            // already written, and a reader would then run out of records.
            if (ORVASysbkpIWriteShare(name.c_str(), fd) != 0) {
                ORVA_SYSLOG_ERR("%s(%d): fail to write share info", __func__, __LINE__);
                return false;
            }
        }
        return true;
    });
    return whole ? 0 : failed(kShareExportFailed);
}

ApplyStep parseShareBody(int fd, int) {
    const std::optional<long> count = readLongValue(fd);
    // A count of 0 is valid and gives a step that changes no share.
    if (!count || *count < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read share count", __func__, __LINE__);
        return refused(kShareImportFailed);
    }
    // Each record is read before the next: a count above the records ends at the body's end.
    std::vector<ShareValues> shares;
    std::unordered_map<std::string, long> seen;
    for (long i = 0; i < *count; ++i) {
        // The owner frees the record's texts on each of the refusals below as well as at the end
        // of a round.
        OwnedShareRecord record(new ORVASHARE{});
        if (ORVASysbkpIReadShare(fd, record.get()) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to read share parameters", __func__, __LINE__);
            return refused(kShareImportFailed);
        }
        if (!shareAcceptable(*record)) return refused(kShareImportFailed);
        // Two records of one share (in any letter case) cannot both be restored.
        const std::optional<std::string> upper = upperName(record->szName);
        // "Music" and "MUSIC" share one key, so the second is refused. A name without an
        // upper-case form is refused too, since it could not be compared.
        if (!upper || !seen.emplace(*upper, i).second) {
            ORVA_SYSLOG_ERR("%s(%d): share [%s] twice in the file", __func__, __LINE__, record->szName);
            return refused(kShareImportFailed);
        }
        // The values are given by position and must follow the member order of ShareValues. The
        // strings are copied, so the record may be freed afterwards.
        shares.push_back({record->szName, record->szPath, record->szComment, record->szWriteList,
                          record->szReadList, record->szInvalidUsers, record->nUsersRight,
                          record->blBrowseable});
    }
    // Data beyond the counted shares means that the count and the body disagree, so none of it is
    // used.
    if (!atBodyEnd(fd)) {
        ORVA_SYSLOG_ERR("%s(%d): values after the last share", __func__, __LINE__);
        return refused(kShareImportFailed);
    }
    // The step owns the shares and needs nothing more from fd. It is mutable because the records
    // built from them point into their strings through non-const pointers.
    return [shares = std::move(shares)](int fOverConfig) mutable {
        return ShareImport(fOverConfig).run(shares);
    };
}

int ORVASysbkpShareImport(int fd, int version, int fOverConfig) {
    return importWith(parseShareBody, fd, version, fOverConfig);
}

// ----- Windows networking -----

namespace {

// The workgroup and WINS server this appliance has; none after a message.
std::optional<std::pair<std::string, uint32_t>> currentWindowsConf() {
    // The same two calls as in readShare: 0 and a size from the first, 1 from the second.
    int needed = 0;
    const Result<int> sized = win::getConf(1, nullptr, 0, &needed);
    if (!sized) setErrorCode(sized.status().code());
    if (!sized || sized.value() != 0 || needed <= 0) {
        ORVA_SYSLOG_ERR("%s(%d)ORVAWinGetConf() failed\n", __func__, __LINE__);
        return std::nullopt;
    }
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1, nullptr);
    const Result<int> got = win::getConf(1, reinterpret_cast<char *>(buffer.data()),
                                         static_cast<int>(buffer.size() * sizeof(char *)), &needed);
    if (!got) setErrorCode(got.status().code());
    if (!got || got.value() != 1) {
        ORVA_SYSLOG_ERR("%s(%d)ORVAWinGetConf() failed\n", __func__, __LINE__);
        return std::nullopt;
    }
    // The workgroup text lies inside the buffer and is copied into a string before the buffer is
    // released.
    const auto *conf = reinterpret_cast<const ORVAWINCONF *>(buffer.data());
    // The record holds the address in network order; the file holds its number, as the big-endian
    // appliance writes the same bytes.
    return std::make_pair(std::string(orEmpty(conf->szWorkgroup)),
                          static_cast<uint32_t>(ntohl(static_cast<uint32_t>(conf->ulWinsServer))));
}

} // namespace

int ORVASysbkpWindowsExport(int fd) {
    const auto conf = currentWindowsConf();
    if (!conf) return failed(kWindowsExportFailed);
    const bool whole = writeRecord(fd, kWindowsId, [&] {
        // Workgroup first, then the address as a number: the address bytes 1, 2, 3, 4 are written
        // as 0x01020304, which is 16909060.
        return ORVASysbkpIWriteString(fd, conf->first.c_str()) == 0 &&
               ORVASysbkpIWriteLong(fd, static_cast<long>(conf->second)) == 0;
    });
    return whole ? 0 : failed(kWindowsExportFailed);
}

ApplyStep parseWindowsBody(int fd, int) {
    const std::optional<std::string> workgroup = readStringValue(fd);
    if (!workgroup) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read workgroup name", __func__, __LINE__);
        return refused(kWindowsImportFailed);
    }
    const std::optional<long> wins = readLongValue(fd);
    if (!wins) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read wins ip", __func__, __LINE__);
        return refused(kWindowsImportFailed);
    }
    // An appliance whose smb.conf names no workgroup exports an empty one: a sound body, which fails
    // only where it would have to be set.
    if (!atBodyEnd(fd) || (!workgroup->empty() && !win::isValidWorkgroup(*workgroup))) {
        ORVA_SYSLOG_ERR("%s(%d): bad windows settings [%s]", __func__, __LINE__, workgroup->c_str());
        return refused(kWindowsImportFailed);
    }
    // Keeps the low 32 bits, so a number read as -1 and one read as 4294967295 stand for the same
    // address. It stays in host order, as currentWindowsConf returns it.
    const uint32_t address = static_cast<uint32_t>(*wins);
    return [workgroup = *workgroup, address](int fOverConfig) {
        // Read even when nothing may be overwritten, so an appliance whose settings cannot be read
        // reports a failure in both modes.
        const auto current = currentWindowsConf();
        if (!current) return failed(kWindowsImportFailed);
        if (fOverConfig == 0) return 0;
        // Both sides are in host order here. The workgroup is compared with its letter case, so a
        // name that differs in case alone is set again. Equal settings end the step without
        // calling the setter.
        if (current->first == workgroup && current->second == address) return 0;
        // The captured text is const inside the lambda while the record takes a writable pointer;
        // this copy has to live until setConf returns.
        std::string name = workgroup;
        ORVAWINCONF conf{};
        conf.szWorkgroup = name.data();
        // Back to network order, the reverse of the conversion in currentWindowsConf.
        conf.ulWinsServer = htonl(address);
        if (const Status set = win::setConf(1, &conf, netserv::runServices); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s(%d): fail to set windows config", __func__, __LINE__);
            return failed(kWindowsImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpWindowsImport(int fd, int version, int fOverConfig) {
    return importWith(parseWindowsBody, fd, version, fOverConfig);
}

// ----- AppleTalk -----

int ORVASysbkpAppleExport(int fd) {
    const Result<int> queried = apple::queryNetwork();
    if (!queried) setErrorCode(queried.status().code());
    // A failed query becomes -1, so one test covers it and a negative answer alike.
    const int bits = queried ? queried.value() : -1;
    if (bits < 0) {
        ORVA_SYSLOG_ERR("ORVAAppleQueryNetwork(): %ld errno=%08lX\n", static_cast<long>(bits),
                        static_cast<unsigned long>(errorCode()));
        return failed(kAppleExportFailed);
    }
    const bool whole = writeRecord(fd, kAppleId, [&] {
        // Other bits of the answer are masked off. They are no settings, and parseAppleBody would
        // refuse a body that had them.
        return ORVASysbkpIWriteLong(fd, bits & (ORVA_APPLE_TCP | ORVA_APPLE_DDP)) == 0;
    });
    return whole ? 0 : failed(kAppleExportFailed);
}

ApplyStep parseAppleBody(int fd, int) {
    const std::optional<long> bits = readLongValue(fd);
    if (!bits) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read apple setting", __func__, __LINE__);
        return refused(kAppleImportFailed);
    }
    // Only the two protocol bits are settings; any other bit is no value this category writes.
    if ((*bits & ~static_cast<long>(ORVA_APPLE_TCP | ORVA_APPLE_DDP)) != 0 || !atBodyEnd(fd)) {
        ORVA_SYSLOG_ERR("%s(%d): bad apple setting %ld", __func__, __LINE__, *bits);
        return refused(kAppleImportFailed);
    }
    // The check above leaves just the two protocol bits, so the cast loses nothing.
    const int wanted = static_cast<int>(*bits);
    return [wanted](int fOverConfig) {
        if (fOverConfig == 0) return 0;
        // Both protocol bits are passed as the second argument whatever is wanted. There is no
        // comparison with the current state, so the setter is called on every import that may
        // overwrite.
        const int rc = zeroOrFail(apple::setNetwork(wanted, ORVA_APPLE_TCP | ORVA_APPLE_DDP, 0));
        if (rc != 0) {
            ORVA_SYSLOG_ERR("ORVAAppleNetwork(%08lX) returned %d, errno=08%lX\n",
                            static_cast<unsigned long>(wanted), rc, static_cast<unsigned long>(errorCode()));
            return failed(kAppleImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpAppleImport(int fd, int version, int fOverConfig) {
    return importWith(parseAppleBody, fd, version, fOverConfig);
}

// ----- FTP -----

int ORVASysbkpRunFtpdExport(int fd) {
    // Status and settings are both read before the record is begun, so a failure of either writes
    // nothing.
    const int running = valueOrFail(netserv::ftpStatus());
    if (running == -1) {
        ORVA_SYSLOG_ERR("%s(%d): check ftp status failed", __func__, __LINE__);
        return failed(kFtpExportFailed);
    }
    ORVAFTPCONF conf{};
    if (zeroOrFail(netserv::ftpConfGet(&conf)) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): get ftp config failed", __func__, __LINE__);
        return failed(kFtpExportFailed);
    }
    const bool whole = writeRecord(fd, kFtpId, [&] {
        // Six values in a fixed order: state, port, flow control, upload rate, download rate,
        // anonymous login. parseRunFtpdBody reads them by position.
        return ORVASysbkpIWriteLong(fd, running) == 0 && ORVASysbkpIWriteString(fd, conf.szPort) == 0 &&
               ORVASysbkpIWriteLong(fd, conf.blFlowControl) == 0 &&
               ORVASysbkpIWriteLong(fd, conf.nMaxUploadRate) == 0 &&
               ORVASysbkpIWriteLong(fd, conf.nMaxDownloadRate) == 0 &&
               ORVASysbkpIWriteLong(fd, conf.blAnonymousLogin) == 0;
    });
    return whole ? 0 : failed(kFtpExportFailed);
}

ApplyStep parseRunFtpdBody(int fd, int) {
    FtpValues backup;
    const std::optional<long> running = readLongValue(fd);
    std::optional<std::string> port;
    std::optional<long> numbers[4];
    // The port is read only after the state was. After a first failed read nothing more is taken
    // from the body, and the single check below covers all six values.
    if (running) port = readStringValue(fd);
    bool read = running && port;
    for (std::optional<long> &number : numbers)
        if (read) read = (number = readLongValue(fd)).has_value();
    if (!read) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read ftp settings", __func__, __LINE__);
        return refused(kFtpImportFailed);
    }
    // A longer port text is cut to the field, as the settings have always held it.
    if (port->size() > kFtpPortChars) port->resize(kFtpPortChars);
    if ((*running != 0 && *running != 1) || !isFtpPort(*port) || !atBodyEnd(fd)) {
        ORVA_SYSLOG_ERR("%s(%d): bad ftp settings (state %ld, port [%s])", __func__, __LINE__, *running,
                        port->c_str());
        return refused(kFtpImportFailed);
    }
    backup.running = *running;
    // The extra byte copies the terminator. The cut above keeps the total within 8 bytes.
    std::memcpy(backup.conf.szPort, port->c_str(), port->size() + 1);
    // The indexes follow the order of the file: flow control, upload rate, download rate,
    // anonymous login.
    backup.conf.blFlowControl = static_cast<int>(*numbers[0]);
    backup.conf.nMaxUploadRate = static_cast<int>(*numbers[1]);
    backup.conf.nMaxDownloadRate = static_cast<int>(*numbers[2]);
    backup.conf.blAnonymousLogin = static_cast<int>(*numbers[3]);
    return [backup](int fOverConfig) { return applyFtp(backup, fOverConfig); };
}

int ORVASysbkpRunFtpdImport(int fd, int version, int fOverConfig) {
    return importWith(parseRunFtpdBody, fd, version, fOverConfig);
}

// ----- USB-backup share list -----

int ORVASysbkpUSBBkpShareListExport(int fd) {
    // The value is read whole, however many shares it names: the appliance's settings need not say
    // how many there may be.
    const HostPath file = hostPath(SZF_ORVAINFO);
    // No size limit is passed here, unlike the other two key reads of these categories.
    const std::optional<keyfile::ValueRead> value = keyfile::readValue(file, kUsbBackupSharesKey);
    if (!value) {
        ORVA_SYSLOG_ERR("%s(%d): Cannot get key value of %s", __func__, __LINE__, kUsbBackupSharesKey);
        return failed(kUsbBackupListExportFailed);
    }
    const std::string list = value->value;
    const bool whole =
        writeRecord(fd, kUsbBackupListId, [&] { return ORVASysbkpIWriteString(fd, list.c_str()) == 0; });
    return whole ? 0 : failed(kUsbBackupListExportFailed);
}

ApplyStep parseUSBBkpShareListBody(int fd, int) {
    const std::optional<std::string> list = readStringValue(fd);
    // An empty list is a sound body; it clears the setting when applied.
    if (!list || !atBodyEnd(fd)) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read share list", __func__, __LINE__);
        return refused(kUsbBackupListImportFailed);
    }
    // Whatever fOverConfig says: the list only ever names shares this appliance has.
    return [list = *list](int) {
        // Stays empty for an empty list, which is then stored without listing the shares at all. A
        // list in which no name matches is stored as empty too.
        std::string kept;
        if (!list.empty()) {
            // The shares are listed when the step runs, not when the body is parsed, so those that
            // exist by then count.
            const std::optional<std::string> shares = keptShares(list);
            if (!shares) return failed(kUsbBackupListImportFailed);
            kept = *shares;
        }
        if (orva::infoSetKeyValue(kUsbBackupSharesKey, kept.c_str()) != 0) {
            ORVA_SYSLOG_ERR("%s(%d): fail to write %s", __func__, __LINE__, kUsbBackupSharesKey);
            return failed(kUsbBackupListImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpUSBBkpShareListImport(int fd, int version, int fOverConfig) {
    return importWith(parseUSBBkpShareListBody, fd, version, fOverConfig);
}

// ----- USB-copy folder -----

int ORVASysbkpUSBCopySetExport(int fd) {
    // A model without USB copy writes no record and still reports success.
    if (!modelFeatureOn("usbcopy")) return 0;
    const std::optional<keyfile::ValueRead> folder =
        keyfile::readValue(hostPath(SZF_ORVAINFO), SZK_USB_COPY_FOLDER, kUsbCopyFolderBytes);
    if (!folder) {
        ORVA_SYSLOG_ERR("%s(%d): Cannot get key value of %s", __func__, __LINE__, SZK_USB_COPY_FOLDER);
        return failed(kUsbCopyExportFailed);
    }
    const bool whole =
        writeRecord(fd, kUsbCopyId, [&] { return ORVASysbkpIWriteString(fd, folder->value.c_str()) == 0; });
    return whole ? 0 : failed(kUsbCopyExportFailed);
}

ApplyStep parseUSBCopySetBody(int fd, int) {
    // Checked before anything is read from fd, so even a malformed body is passed over on a model
    // without the feature.
    if (!modelFeatureOn("usbcopy")) return nothingToApply();
    const std::optional<std::string> folder = readStringValue(fd);
    if (!folder) {
        ORVA_SYSLOG_ERR("%s(%d): fail to read backup usbcopy folder", __func__, __LINE__);
        return refused(kUsbCopyImportFailed);
    }
    // The destination is stored as a quoted value and read back into its field: it must fit there
    // and read back as itself. A name that is no share here is the USB-copy module's to reset.
    const bool acceptable = folder->size() < static_cast<size_t>(kUsbCopyFolderBytes) &&
                            !share::hasControlCharacter(*folder) && folder->find('"') == std::string::npos;
    if (!acceptable || !atBodyEnd(fd)) {
        ORVA_SYSLOG_ERR("%s(%d): bad usbcopy folder [%s]", __func__, __LINE__, folder->c_str());
        return refused(kUsbCopyImportFailed);
    }
    return [folder = *folder](int fOverConfig) {
        // The current folder is fetched in both modes, so a failure to read it is reported even
        // when nothing may be overwritten.
        const Result<std::string> current = usbcopy::getDestination(kUsbCopyFolderBytes);
        if (!current) {
            setErrorCode(current.status().code());
            ORVA_SYSLOG_ERR("%s(%d): fail to get current usbcopy folder", __func__, __LINE__);
            return failed(kUsbCopyImportFailed);
        }
        // The comparison is exact, so a folder that differs in letter case alone is set again.
        if (fOverConfig == 0 || folder == *current) return 0;
        if (const Status set = usbcopy::setDestination(folder.c_str()); !set.ok()) {
            setErrorCode(set.code());
            ORVA_SYSLOG_ERR("%s(%d) Failed to call USBCopySetDestFolder to set USBCopy destination folder",
                            __func__, __LINE__);
            return failed(kUsbCopyImportFailed);
        }
        return 0;
    };
}

int ORVASysbkpUSBCopySetImport(int fd, int version, int fOverConfig) {
    return importWith(parseUSBCopySetBody, fd, version, fOverConfig);
}

} // namespace orva::sysbkp
