// The files a group change edits - "/etc/group", "/etc/group_desc" and smb.conf - read when first
// needed, changed in memory by the rules of ORVAGroupSet and ORVAGroupSetDesc, and committed as one
// change (lib/orvafile/change.h): the edits of one call, or of a whole restore of groups, reach the
// files together, and a kill at any moment leaves all of them old or all new. The caller holds the
// locks of the calls whose work it does.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "sdk/orvaaccount/account_files.h"
#include "sdk/orvagrp/group_internal.h"

namespace orva::grp {

// What a change needs of a group as the group lookups find it.
struct FoundGroup {
    std::string name; // as "/etc/group" writes it
    int gid = 0;
    int type = 0;
    std::string ntName;
    unsigned long rid = 0;
};

class GroupFiles {
  public:
    // Removes what writers of the three files that died before their rename left beside them.
    GroupFiles();

    // The local group of that name (compared case-less) as the lookups find it in the files as they
    // stand here; found is left empty when there is none. A file that cannot be read fails.
    Status find(const char *name, std::optional<FoundGroup> &found);
    // ORVAGroupSet's work once its arguments are checked and its locks held, or the code ORVAGroupSet
    // stores. After a failure the files here may hold part of the call: they are dropped, never
    // committed.
    Status set(const char *name, char **members);
    // ORVAGroupSetDesc's work once its arguments are checked and its lock held, or the code
    // ORVAGroupSetDesc stores.
    Status setDescription(const char *name, const char *description);
    // Hands out the next free gid from the gid index line and moves the index past it: the gid, or
    // -1 (no code of its own).
    int freeGid();
    // Writes the files that changed into temporary copies and commits them as one change recorded
    // under the given locks (bits of the lock table), the group file first; nothing when none
    // changed. The codes of the rewrite and of the change.
    Status commit(unsigned locks);

  private:
    // A line of "/etc/group" and what the lookups and the line editors see in it.
    struct GroupLine {
        std::string text;                  // as read, with its line end
        bool entry = false;                // a group entry the lookups read
        FoundGroup group;                  // the entry
        std::optional<std::string> key;    // the entry's name, upper-case
        std::optional<std::string> prefix; // the text before the first ':', upper-case
    };
    // A file of lines, each with its line end.
    struct TextFile {
        const char *path;
        bool read = false;
        Status status;
        bool exists = false;
        bool changed = false;
        std::vector<std::string> lines;
    };

    Status readGroup();
    Status readText(TextFile &file);
    static GroupLine groupLine(std::string text);
    void appendGroupLine(const std::string &line);
    UserCheck checkMember(const char *name, std::string &asWritten);
    Status joinMembers(char **members, std::string &text);
    int createGroup(const std::string &newName, const std::string &memberText);
    int changeGroup(const char *name, const std::string &newName, bool sameName,
                    const std::string &memberText);

    bool groupRead_ = false;
    Status groupStatus_;
    bool groupChanged_ = false;
    std::vector<GroupLine> group_;
    // The gids of the entries of group_, once freeGid has gathered them; none when not gathered.
    std::optional<std::unordered_set<int>> usedGids_;
    TextFile descriptions_;
    TextFile smbConf_;
    account::LocalUserFiles users_;
};

// Removes what killed writers left beside the files that a change under these locks (lock-table
// bits, all held) writes: the copies of dead processes beside the records of changes under any of
// those locks, and under the three account locks the account writers' fixed temporary files
// ("/etc/group.tmp").
void removeLeftovers(unsigned locks);

// A rename's share lists over the lines of smb.conf: every element "@oldName" of the four user-list
// keys, compared case-less, becomes "@newName". changed tells whether a line did.
Status renameInShareLists(std::vector<std::string> &lines, const std::string &oldName,
                          const std::string &newName, bool &changed);
// A rename's description over the lines of "/etc/group_desc": the line of the old name is given
// the new name and every other line of either name goes, so that no later group inherits a text.
Status renameDescription(std::vector<std::string> &lines, const std::string &oldName,
                         const std::string &newName, bool &changed);
// The lines of a text, each with its '\n' (the last one without, when the text does not end so).
std::vector<std::string> splitLines(std::string_view text);

} // namespace orva::grp
