// The account categories of the configuration backup inside the library: the records their parse
// steps read, and the pieces of their imports and exports that tests call one by one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orva::sysbkp {

// One user of the user category.
struct UserRecord {
    std::string name;
    std::string hash; // of "/etc/shadow"
    std::string fullName;
    std::string lmHash; // the smbpasswd file's LAN Manager and NT fields
    std::string ntHash;
    int expireDay = 0;
};

// One group of the group category.
struct GroupRecord {
    std::string name;
    long gid = 0;
    std::string description;
    std::vector<std::string> members;
};

// One user's record of the user-quota category: a limit in MiB per device ("/dev/md" or "/dev/hda"
// and a number).
struct QuotaEntry {
    std::string base;
    long number = 0;
    long megabytes = 0;
};
struct QuotaRecord {
    std::string name;
    std::vector<QuotaEntry> entries;
};

// The names of the local users as the user enumeration gives them; none when it fails.
std::optional<std::vector<std::string>> localUserNames();

// Writes one user's record: 0, or -1 after a message.
int ORVASysbkpIWriteUserData(const char *name, int fd);
// Reads one user's record and checks that every value can be applied as it stands: 0, or -1 after
// a message.
int ORVASysbkpIGetUserSetting(int fd, UserRecord &record);
// Room for new users ("maxaccounts" less the local users, below 0 when the appliance is past it),
// or -1 when it cannot be read.
int IMCIUserGetLimit();
// Puts the backed-up hashes into the user's smbpasswd and shadow lines under the account locks:
// 0, or -1 (a NULL argument, a line missing or malformed, the locks, a rewrite).
int ORVAImportUserResetPasswd(const char *name, const char *hash, const char *lmHash, const char *ntHash);

// The records of the groups of a type (only 1, local): the number written, or -1.
int IMSIGroupRead(int fd, int type);
// One group's record: 1 written, 0 nothing (a type other than 1 or no such local group), -1.
int IMSIWriteGroup(int fd, int type, const char *name);
// Room for new groups ("maxgroups" less the local groups, never below 0), or -1.
int IMCIGroupGetLimit();
// Reads one group's record and checks it: 0, or -1 after a message.
int IMCIGroupGet(int fd, GroupRecord &record);
// Creates or changes one group: 1 done, 0 skipped (it exists and fOverConfig is 0), -1 failure
// (room counts down as groups are created).
int IMCIGroupSet(const GroupRecord &record, int &room, int fOverConfig);
// Applies the groups of a parsed body: 0, or -1 after the category's failure event.
int IMCIGroupMerge(const std::vector<GroupRecord> &groups, int fOverConfig);

// One user's quota record: the name, then a device entry per array of mask (RAID) or the single
// data partition. 0, or -1 after a message.
int ORVASysbkpIWriteUserQuota(const char *name, int fd, int blSupportRaid, int iRaidDevNum, int arrayMask);

} // namespace orva::sysbkp
