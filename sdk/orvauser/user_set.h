// The user change transaction inside the library: the steps ORVAUserSet is made of, and the hooks
// the tests and the benchmark use.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <orva/strhash.h>
#include <orva/user.h>

#include "base/status.h"

namespace orva::user {

// What a committed change does with the password the rsync server takes from it (the network
// backup's server password setter): a failure is logged and changes nothing of the change's result.
using ServerPasswordHook = Status (*)(const char *plainPassword);

// Applies the requests in one transaction under lock_pw, lock_gr and lock_smb: 0, or -1 (the code
// set), -2 a bad new name (0x1A00), -3 a new name that is another user's (0x1C00), -4 an existing
// name that is no local user (0x1D00), -5 a renamed user takes a created user's name (0x2F00), -6
// the user limit (0x1F00), -7 the locks could not be released (0x0500). failed receives the names
// of the refused requests. -1 also comes after a commit when the AFP guest setting could not
// follow it. After a commit that changed a password the rsync server takes, setServerPassword
// (when given) is called with it, outside the locks.
int ORVAIUserSet(ORVAUSER *requests, int count, std::vector<std::string> &failed,
                 ServerPasswordHook setServerPassword = nullptr);

// ORVAUserSet without its C edge: kind 1, the number of requests applied (count less the refused
// ones), or the failure (the code the change stored; BAD_ARGUMENT). A committed change tells the
// download scheduler, and hands the rsync server's password to setServerPassword as ORVAIUserSet
// does.
Result<int> userSet(int kind, PORVAUSER requests, int count, ServerPasswordHook setServerPassword);

// Whether ORVAUserSet could take the request as it stands: false for one it would refuse before it
// reads the files (an existing name or a description no account file can hold, a new user without a
// password) or for a new name it refuses (not a user name, the list placeholder "nobody").
bool requestIsAcceptable(const ORVAUSER &request);

// Fills the uid index (upper-case name -> uid text) from "/etc/passwd"; writtenNames, when given,
// maps each key to the name as the file writes it. The number of users, or the failure (0x0D00,
// 0x0900, 0x0A00, 0x8100 for a corrupt line, the hash's code).
Result<int> SDKIGetPwdInfo(POLIBSZHASH *uidIndex,
                           std::unordered_map<std::string, std::string> *writtenNames = nullptr);
// 1 when the name is a key of the uid index, 0 when not, -1 (0x0D00).
int SDKICheckUserExist(POLIBSZHASH uidIndex, const char *name);
// Lists in list (emptied first) the keys of the modify index whose request's new name is a new
// user's: 1 when there are any, 0 when not, -1.
int SDKICheckCrossDupName(POLIBSZHASH newIndex, POLIBSZHASH modifyIndex, std::vector<std::string> &list);
// Turns the AFP guest login off (guestOff 1: "uams_noguest.so") or on (0: "uams_guest.so") in
// "/usr/orva/etc/afpd.conf" under lock_apple: 1 when the file changed, 0 when it has no "-uamlist"
// line or is already so, -1 (0x0700 for a missing file, 0x0400, the rewrite's code).
int SDKISetGuestAfpd(int guestOff);

// Tells the download scheduler to read the accounts again, when the model has one.
void signalDownloadScheduler();

// How long the locks are tried (5 s); tests shorten it.
void setLockSeconds(int seconds);
int lockSeconds();
// How long the last change that took the locks held them.
std::chrono::nanoseconds lastLockHoldTime();

} // namespace orva::user
