// Inside group deletion: the passes over "/etc/group" and smb.conf that one deletion makes, their
// temporary files and commit, and the line editors the passes apply (kept apart from the files so
// that they can be exercised on any text).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <unordered_map>

#include "sdk/orvaaccount/rewriters.h"

namespace orva::grp {

// The delete index maps the upper-cased names asked for to what the group pass did with them:
// "" nothing yet, "L" a local group deleted, "N" an NT placeholder kept, "NL" a local group mapped
// to NT turned back into its placeholder. The smb.conf pass drops the groups whose value begins
// with 'N' or 'L'.
inline constexpr char kDeletedLocal[] = "L";
inline constexpr char kKeptPlaceholder[] = "N";
inline constexpr char kDemotedToPlaceholder[] = "NL";

// What the group pass does with one line of "/etc/group".
// The deletion's index: the upper-case name of every group asked for, with the mark the passes give
// it ("" until the group pass finds the group).
using DeleteIndex = std::unordered_map<std::string, std::string>;

struct GroupLineEdit {
    enum Action { Copy, Drop, Replace } action = Copy;
    std::string replacement;    // the whole new line, with the old line end (Replace)
    std::string key;            // the index key the line matched (Drop, Replace, or a kept placeholder)
    const char *mark = nullptr; // the value the key gets, none when the line is not the group's
    bool counted = false;       // a line deleted or turned into a placeholder
};

// The edit of one line (with its line end) for the index. Malformed lines, system groups and lines
// of groups not asked for are copied; the reason of a copy worth logging is logged here.
GroupLineEdit editGroupLine(std::string_view line, const DeleteIndex &index);

// The user-list line of smb.conf without the "@group" elements whose index value marks them
// deleted; none when the line is no list line or keeps every element.
std::optional<std::string> editShareListLine(std::string_view line, const DeleteIndex &index);

// The group pass into "/etc/group.tmp": the number of lines deleted or turned into placeholders
// (the temporary file then waits for the commit; with 0 it is removed), or -1 (0x0900, 0x0A00,
// 0x0B00, 0x0D00, 0x0200).
int SDKIModifyGroupFile(DeleteIndex &index, account::TempFiles &files);
// The smb.conf pass into its temporary file: 1 when an element was removed (the file waits for the
// commit), 0 (nothing left behind), or -1.
int SDKIDelGrpInSmbConf(const DeleteIndex &index, account::TempFiles &files);
// Commits the temporary files this deletion wrote, the group file first, and the rewrite of the
// descriptions when one is pending, as one change under lock_gr and lock_smb: a kill at any moment
// leaves all of them old or all new. The failure: 0x0B00 when the change could not be recorded
// (nothing committed), 0x8100 (a rename) or 0x0B00 when a step failed after it was recorded (the
// next holder of the locks completes it with the temporary files, which stay).
Status SDKIDelRenameTmpFile(account::TempFiles &files, io::SafeRewrite *descriptions = nullptr);
// Removes "/etc/group.tmp" and smb.conf's temporary file where they exist, and the copies that
// other writers of the group file, smb.conf and the descriptions left when their process died:
// 0x0B00 when a temporary file could not be removed (the other is still tried).
Status SDKIRemoveTmpFiles();

// How long a deletion tries the locks (5 s); tests shorten it.
void setDeleteLockSeconds(int seconds);

} // namespace orva::grp
