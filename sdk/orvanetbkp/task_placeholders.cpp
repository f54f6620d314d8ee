// Placeholder of the network-backup tasks (see task_placeholders.h): no task exists to follow a
// share's rename or deletion.
#include "sdk/orvanetbkp/task_placeholders.h"

namespace orva::netbkp {

int ORVANetBkpRename(const char *, const char *) {
    return 0;
}

int ORVANetBackupDelete(char **, int) {
    return 0;
}

} // namespace orva::netbkp
