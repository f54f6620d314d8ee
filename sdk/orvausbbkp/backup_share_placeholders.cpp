// Placeholder of the USB-backup share list (see backup_shares.h): a model without USB backup.
#include "sdk/orvausbbkp/backup_shares.h"

namespace orva::usbbkp {

int USBBKPGetBackupShares(char **, int, int *needed) {
    if (needed != nullptr) *needed = 0;
    return 0;
}

int USBBKPDeleteBackupShare(char **, const char *, int) {
    return 0;
}

int USBBKPRenameBackupShare(char **, const char *, const char *, int) {
    return 0;
}

} // namespace orva::usbbkp
