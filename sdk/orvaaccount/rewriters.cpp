/*
 * Produces edited copies of five account files and puts them in place together. A rewriter runs a
 * FilePass, which reads one file line by line and writes the kept or edited lines to that file's
 * entry in the caller's TempFiles. A name index decides what is edited: a name with a value in it
 * is a hit. SDKIRemoveTmpFiles has to run before the rewriters, because the temporary names are
 * fixed, and SDKIRenameTmpFiles runs last and commits whatever copies are still pending. A
 * rewriter that fails discards its own copy on the way out.
 */
#include "sdk/orvaaccount/rewriters.h"

#include <orva/lock.h>
#include <orva/service.h>
#include <orva/user.h>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/orvafile/change.h"
#include "platform/syslog.h"
#include "sdk/orvaaccount/name_index.h"

namespace orva::account {

namespace {

constexpr const char *kSource = "rewriters.cpp";

// Both paths are appliance paths and go through hostPath before they reach the file system.
struct FileNames {
    const char *file;
    const char *temporary;
    const char *removeMessage;
};

// Indexed by the numeric value of AccountFile, so the rows must stand in the order of the
// enumerators: SmbConf is row 0, Passwd row 4.
constexpr std::array<FileNames, kAccountFileCount> kFiles = {{
    {SZF_SMB_CONF, SZF_SMB_CONF ".tmp", "orvauser: SDKIRemoveTmpFiles(): remove(SZF_SMBCONF_TMP) failed\n"},
    {SZF_SMBPASSWD, SZF_SMBPASSWD ".tmp",
     "orvauser: SDKIRemoveTmpFiles(): remove(SZF_SMBPASSWD_TMP) failed\n"},
    {SZF_GROUP, SZF_GROUP ".tmp", "orvauser: SDKIRemoveTmpFiles(): remove(SZF_GROUP_TMP) failed\n"},
    {SZF_SHADOW, SZF_SHADOW ".tmp", "orvauser: SDKIRemoveTmpFiles(): remove(SZF_SHADOW_TMP) failed\n"},
    {SZF_PASSWD, SZF_PASSWD ".tmp", "orvauser: SDKIRemoveTmpFiles(): remove(SZF_PASSWD_TMP) failed\n"},
}};

constexpr std::array<AccountFile, kAccountFileCount> kCommitOrder = {
    AccountFile::SmbConf, AccountFile::Smbpasswd, AccountFile::Group, AccountFile::Shadow,
    AccountFile::Passwd};

// There is no range check: the argument must be one of the five enumerators.
const FileNames &namesOf(AccountFile file) {
    return kFiles[static_cast<size_t>(file)];
}

// A user list inside a line: what stands before it, the list, and what follows it (the line end,
// and in the group file the Windows tail).
struct ListInLine {
    // The three views point into the caller's line and together give it back byte for byte, so
    // they live no longer than that line.
    std::string_view head;
    std::string_view list;
    std::string_view tail;
};

// Matched exactly, with the leading tab and no blank before "=". The tab also keeps "\tvalid
// users=" from matching an "\tinvalid users=" line, so the order of the keys does not matter.
constexpr std::array<std::string_view, 4> kSmbListKeys = {
    "\twrite list=", "\tread list=", "\tvalid users=", "\tinvalid users="};

// For "\tvalid users=ann,bob\n" the head is the 13-byte key, the list has 21 - 13 - 1 = 7 bytes,
// "ann,bob", and the tail is "\n". Without the cut the last name would carry the line end and miss
// its key.
std::optional<ListInLine> smbConfList(std::string_view line) {
    for (std::string_view key : kSmbListKeys) {
        if (!line.starts_with(key)) continue;
        const std::string_view end = lineEnd(line);
        return ListInLine{line.substr(0, key.size()),
                          line.substr(key.size(), line.size() - key.size() - end.size()), end};
    }
    return std::nullopt;
}

// The member field is the fourth; a line with fewer fields, or a comment such as the gid-index
// line, has no list.
std::optional<ListInLine> groupList(std::string_view line) {
    if (line.empty() || line.front() == '#') return std::nullopt;
    // text starts where line starts, so offsets found in it are used on line below.
    const std::string_view text = line.substr(0, line.size() - lineEnd(line).size());
    size_t at = 0;
    // Each round steps past one colon. In "staff:x:100:ann,bob\n" at ends up as 12, the first byte
    // of "ann".
    for (int colons = 0; colons < 3; ++colons) {
        at = text.find(':', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    // find gives npos, the largest size_t, when no fourth colon follows, and min then picks the
    // end of the text. With a fourth colon the tail starts at that colon.
    const size_t end = std::min(text.find(':', at), text.size());
    return ListInLine{line.substr(0, at), line.substr(at, end - at), line.substr(end)};
}

// Copies the file with its user lists edited by SDKIModUserInList. The copy outlives the call only
// when at least one list changed.
Result<bool> rewriteLists(POLIBSZHASH index, AccountFile file, TempFiles &files) {
    const bool smbConf = file == AccountFile::SmbConf;
    if (index == nullptr) {
        ORVA_SYSLOG_ERR("orvauser: SDKIModifySmbConf(): Bad arguments: [pshDelUser] == [%p]\n",
                        static_cast<void *>(index));
        return Status(err::BadArgument);
    }
    // Covers every return below, the unchanged case included; only the changed path dismisses it.
    ScopeExit discard([&] { files.discard(file); });
    FilePass pass(file, files);
    if (Status s = pass.open(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): file open failed", kSource, __LINE__);
        return s;
    }
    bool changed = false;
    std::string newList;
    std::string_view line;
    while (pass.next(line)) {
        const std::optional<ListInLine> found = smbConf ? smbConfList(line) : groupList(line);
        bool edited = false;
        if (found) {
            const Result<bool> listEdit = SDKIModUserInList(index, found->list, newList);
            if (!listEdit) {
                ORVA_SYSLOG_ERR(
                    "orvauser: SDKIModifySmbConf(): SDKIModUserInList() return -1; when [szBuf] = [%s]\n",
                    std::string(line).c_str());
                return listEdit.status();
            }
            edited = *listEdit;
        }
        // An untouched line goes out whole, exactly as read. An edited one goes out in three
        // pieces, so the key and the tail keep their bytes and just the list differs.
        Status s = edited ? pass.write(found->head) : pass.write(line);
        if (s.ok() && edited) s = pass.write(newList);
        if (s.ok() && edited) s = pass.write(found->tail);
        if (!s.ok()) {
            ORVA_SYSLOG_ERR(
                smbConf ? "orvauser: SDKIModifySmbConf(): fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]\n"
                        : "orvauser: SDKIModifyGroup(): fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]\n",
                std::string(line).c_str());
            return s;
        }
        changed = changed || edited;
    }
    // next() returns false on a read error just as at the end of the file, so this call is what
    // keeps a copy cut short from being taken for a complete one.
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): file read error", kSource, __LINE__);
        return s;
    }
    if (!changed) return false;
    discard.dismiss();
    return true;
}

} // namespace

const char *accountFilePath(AccountFile file) {
    return namesOf(file).file;
}

const char *accountTempPath(AccountFile file) {
    return namesOf(file).temporary;
}

// "\r\n" is tested first because such a line also ends with "\n"; the other order would leave the
// '\r' stuck to the last name of a list.
std::string_view lineEnd(std::string_view line) {
    if (line.ends_with("\r\n")) return line.substr(line.size() - 2);
    if (line.ends_with('\n')) return line.substr(line.size() - 1);
    return {};
}

Status TempFiles::open(AccountFile file) {
    return at(file).openAt(hostPath(accountFilePath(file)), hostPath(accountTempPath(file)));
}

Status TempFiles::write(AccountFile file, std::string_view data) {
    return at(file).write(data);
}

Status TempFiles::finish(AccountFile file) {
    return at(file).finish();
}

void TempFiles::discard(AccountFile file) {
    at(file).discard();
}

bool TempFiles::written(AccountFile file) const {
    return files_[static_cast<size_t>(file)].pending();
}

// The input is opened first, so a missing file leaves no temporary file behind. next() and
// finish() dereference reader_, which is set only here, so they may be called only after a
// successful open.
Status FilePass::open() {
    if (io::openExisting(hostPath(accountFilePath(file_)), "r", in_) != io::Opened::Yes)
        return err::OpenFailed;
    if (Status s = files_.open(file_); !s.ok()) return s;
    reader_.emplace(in_.get());
    return Status::Ok();
}

// The empty piece returns early because back() needs at least one byte; it also leaves lineOpen_
// as the last real piece set it.
Status FilePass::write(std::string_view piece) {
    if (piece.empty()) return Status::Ok();
    if (Status s = files_.write(file_, piece); !s.ok()) return s;
    lineOpen_ = piece.back() != '\n';
    return Status::Ok();
}

// The newline goes through write(), which clears lineOpen_, so a second call adds nothing.
Status FilePass::endOpenLine() {
    return lineOpen_ ? write("\n") : Status::Ok();
}

Status FilePass::finish() {
    if (reader_->failed()) return err::ReadFailed;
    return files_.finish(file_);
}

Status SDKIRemoveTmpFiles() {
    bool failed = false;
    for (AccountFile file : kCommitOrder) {
        // Other writers of the file rewrite it through copies of their own names.
        io::removeDeadCopies(hostPath(accountFilePath(file)));
        const HostPath temporary = hostPath(accountTempPath(file));
        struct stat st;
        // lstat looks at the name itself, so a symbolic link there is found even when its target
        // is gone, and remove() takes away the link and not the target.
        if (::lstat(temporary.c_str(), &st) != 0) continue;
        if (std::remove(temporary.c_str()) != 0) {
            ORVA_SYSLOG_ERR("%s", namesOf(file).removeMessage);
            failed = true;
        }
    }
    return failed ? Status(err::WriteFailed) : Status::Ok();
}

Status SDKIRenameTmpFiles(TempFiles &files, std::initializer_list<io::SafeRewrite *> others) {
    change::Change change({OLIB_LOCK_PW | OLIB_LOCK_GR | OLIB_LOCK_SMB, {}});
    for (AccountFile file : kCommitOrder) {
        // A file whose rewriter discarded its copy, such as a group file with no list changed, is
        // left out of the change.
        if (!files.written(file)) continue;
        if (Status s = change.replaceFile(files.at(file)); !s.ok()) return s;
    }
    // Each pointer must be non-null; a rewrite with nothing pending is passed over.
    for (io::SafeRewrite *other : others) {
        if (!other->pending()) continue;
        if (Status s = change.replaceFile(*other); !s.ok()) return s;
    }
    if (Status s = change.commit(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): committing the account files failed (%X)", kSource, __LINE__,
                        static_cast<unsigned>(s.code()));
        return s;
    }
    return Status::Ok();
}

Result<bool> SDKIDelUserEntry(POLIBSZHASH index, AccountFile file, TempFiles &files) {
    if (index == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): SDKIRemoveUserEntry() bad parameters", kSource, __LINE__);
        return Status(err::BadArgument);
    }
    ScopeExit discard([&] { files.discard(file); });
    FilePass pass(file, files);
    if (Status s = pass.open(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): SDKIRemoveUserEntry() open file fail", kSource, __LINE__);
        return s;
    }
    bool dropped = false;
    std::string_view line;
    while (pass.next(line)) {
        // Blank and comment lines are copied without a lookup. For "ann:x:1000" the name looked up
        // is "ann"; any value drops the line, even an empty one, since only NULL means absent.
        if (line.front() != '\n' && line.front() != '#' &&
            SDKIUserHashGet(index, line.substr(0, line.find(':'))) != nullptr) {
            dropped = true;
            continue;
        }
        if (Status s = pass.write(line); !s.ok()) {
            ORVA_SYSLOG_ERR("%s(%d): SDKIRemoveUserEntry() write failed", kSource, __LINE__);
            return s;
        }
    }
    if (Status s = pass.finish(); !s.ok()) {
        ORVA_SYSLOG_ERR("orvauser: SDKIDelUserEntry(): writing or reading %s failed!\n",
                        accountFilePath(file));
        return s;
    }
    // Unlike rewriteLists, this keeps the copy even when no line was dropped. A caller that gets
    // false and does not discard it will have the file replaced by an equal copy.
    discard.dismiss();
    return dropped;
}

Result<bool> SDKIDelPasswd(POLIBSZHASH index, TempFiles &files) {
    return SDKIDelUserEntry(index, AccountFile::Passwd, files);
}

Result<bool> SDKIDelShadow(POLIBSZHASH index, TempFiles &files) {
    return SDKIDelUserEntry(index, AccountFile::Shadow, files);
}

Result<bool> SDKIDelSmbpasswd(POLIBSZHASH index, TempFiles &files) {
    return SDKIDelUserEntry(index, AccountFile::Smbpasswd, files);
}

// With ANN mapped to "eve" and BOB to an empty value, "ann,bob,cy" becomes "eve,cy". newList is
// assigned only on the true return.
Result<bool> SDKIModUserInList(POLIBSZHASH index, std::string_view list, std::string &newList) {
    if (index == nullptr) {
        ORVA_SYSLOG_ERR(
            "orvauser: SDKIModUserInList(): Bad arguments: [pshModifyUser] = [%p]; [szUserList] = [%p]\n",
            static_cast<void *>(index), static_cast<const void *>(list.data()));
        return Status(err::BadArgument);
    }
    std::string joined;
    // Set by a hit in the index only: "ann,,bob" without a hit returns false, and the line keeps
    // its double comma.
    bool replaced = false;
    for (size_t start = 0;;) {
        const size_t comma = list.find(',', start);
        const std::string_view element =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::string_view kept = element;
        if (!element.empty()) {
            if (const char *value = SDKIUserHashGet(index, element); value != nullptr) {
                kept = value;
                replaced = true;
            }
        }
        if (!kept.empty()) {
            // The comma goes in front of a name only once something is joined, so removing the
            // first name leaves no leading comma.
            if (!joined.empty()) joined.push_back(',');
            joined.append(kept);
        }
        // The element after the last comma is handled before the loop ends, even when it is empty.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // A list that loses its last name stays as it was: an empty list would mean something else
    // ("everyone" in smb.conf) and could never be edited again.
    if (!replaced || joined.empty()) return false;
    newList = std::move(joined);
    return true;
}

Result<bool> SDKIModifySmbConf(POLIBSZHASH index, TempFiles &files) {
    return rewriteLists(index, AccountFile::SmbConf, files);
}

Result<bool> SDKIModifyGroup(POLIBSZHASH index, TempFiles &files) {
    return rewriteLists(index, AccountFile::Group, files);
}

} // namespace orva::account
