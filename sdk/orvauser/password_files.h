// The writers of "/etc/passwd", "/etc/shadow" and the smbpasswd file for a user change, the user id
// counter and the Unix password hash. The writers run in this order, each handing the next what it
// needs: the passwd writer gives new users their uids, the shadow writer records whose password
// changed, and the smbpasswd writer uses both.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <orva/strhash.h>
#include <orva/user.h>

#include "sdk/orvaaccount/rewriters.h"

namespace orva::user {

// The local uids in use, looked up in one table built once per change from its uid index (upper-case
// name -> uid text); the uids handed out during the change join it, so that one change never hands
// out a uid twice.
class UsedUids {
  public:
    explicit UsedUids(POLIBSZHASH uidIndex);
    bool used(int uid) const { return inRange(uid) && used_[static_cast<size_t>(uid - ORVA_UID_FIRST)]; }
    void take(int uid) {
        if (inRange(uid)) used_[static_cast<size_t>(uid - ORVA_UID_FIRST)] = true;
    }

    // From now on USERGetUid keeps the counter here instead of writing "/etc/curUID.conf" at once:
    // a change writes it with the account files (stageCounter), so that a kill never leaves the
    // counter moved past a user who was not created.
    void keepCounter() { keepCounter_ = true; }
    bool keepsCounter() const { return keepCounter_; }
    // The last uid handed out while the counter is kept here; none before the first.
    std::optional<int> keptCounter() const { return counter_; }
    void setKeptCounter(int uid) { counter_ = uid; }

  private:
    static bool inRange(int uid) { return uid >= ORVA_UID_FIRST && uid <= ORVA_UID_LAST; }
    std::array<bool, ORVA_UID_LAST - ORVA_UID_FIRST + 1> used_{};
    bool keepCounter_ = false;
    std::optional<int> counter_;
};

// The next free uid after the one "/etc/curUID.conf" names, wrapping from 2048 to 1024, recorded
// there at once: 0, or -1 with 0x1F00 when every uid is used and 0x0B00 when the counter cannot be
// written (a uid that is not recorded would be handed out again).
int USERGetUid(UsedUids &used, int *uid);
// The uid counter as the uids kept by used leave it, written into a temporary copy for the change
// to commit; the copy is left unopened when no uid was handed out. 0x0900, 0x0A00 or 0x0B00.
Status stageCounter(const UsedUids &used, io::SafeRewrite &out);

// The MD5-crypt hash of plain for a user whose hash is oldHash: the salt of an old "$1$" hash stays,
// anything else gets a fresh one of 8 characters from the kernel's random source. Nothing when the
// hash cannot be made (crypt() refusing, no random bytes).
std::optional<std::string> hashPassword(const char *plain, std::string_view oldHash);

// The passwd writer: the changed users' lines rewritten, new users appended with fresh uids (stored
// in the uid index). 1 when a request was handled, 0 for a plain copy, -1 (0x0D00, 0x0900, 0x0A00,
// 0x0B00, 0x2000 for a corrupt line, or USERGetUid's code).
int SDKIModifyPasswd(POLIBSZHASH modify, POLIBSZHASH created, POLIBSZHASH *uidIndex, UsedUids &used,
                     account::TempFiles &files);
// The shadow writer: changed users get their new hash (recorded in the hash index under the new
// name) and today as last change, new users their first line (in place of a line of the name that a
// creation which did not end left). lastChangedPassword is set to the plain
// password of the last changed user in file order whose password changed (else left alone). 1, 0,
// -1 (0x0D00, 0x0900, 0x0A00, 0x0B00, 0x4000 for a line without 9 fields, 0x8000 when a hash cannot
// be made).
int SDKIModifyShadow(POLIBSZHASH modify, POLIBSZHASH created, POLIBSZHASH *hashIndex,
                     account::TempFiles &files, const char **lastChangedPassword);
// The smbpasswd writer: new Windows hashes for the users in the hash index, a new last change for
// them and for renamed users, lines for new users (in place of a line of the name that a creation
// which did not end left). 1, 0, -1 (0x0D00, 0x0900, 0x0A00, 0x0B00, 0x4000
// for a line without 7 fields).
int SDKIModifySmbpasswd(POLIBSZHASH modify, POLIBSZHASH created, POLIBSZHASH hashIndex, POLIBSZHASH uidIndex,
                        account::TempFiles &files);

} // namespace orva::user
