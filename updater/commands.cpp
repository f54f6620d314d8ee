/*
 * Builds shell command lines for copying, moving and removing files, and runs such lines with
 * every outcome reduced to 0 or -1. The builders only return text, in which tools are mapped to
 * host paths and every path is quoted. Nothing runs until a caller hands the text to execute,
 * directly or through UPDTExecute. Apart from that, the records in use of a patch table are
 * counted here.
 */
#include "updater/commands.h"

#include <sys/wait.h>

#include "base/root.h"
#include "base/shell.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::updater {

std::string tool(const char *appliancePath) {
    return shellQuote(hostPath(appliancePath).str());
}

std::string ddCommand(const HostPath &from, const HostPath &to, bool blocks) {
    std::string command = tool("/bin/dd") + " if=" + shellQuote(from.str()) + " of=" + shellQuote(to.str());
    if (blocks) command += " bs=16384";
    return command;
}

std::string removeTreeCommand(const HostPath &path) {
    return tool("/bin/rm") + " -rf " + shellQuote(path.str());
}

std::string moveCommand(const HostPath &from, const HostPath &to) {
    return tool("/bin/mv") + " -f " + shellQuote(from.str()) + " " + shellQuote(to.str());
}

int execute(const char *command) {
    static const char *const fn = "UPDTExecute";
    if (command == nullptr) return -1;
    int status = runShellStatus(command);
    if (status == -1) {
        ORVA_SYSLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", fn, __LINE__, command, -1);
        return -1;
    }
    // A command killed by a signal has failed too, whatever its status divided by 256 says.
    if (!exitedWithZero(status)) {
        ORVA_SYSLOG_ERR("%s(%d): failed to execute cmd=[%s], ret = %d", fn, __LINE__, command,
                        WIFEXITED(status) ? WEXITSTATUS(status) : status);
        return -1;
    }
    return 0;
}

int patchRecords(const PATCHINFO *table, int count) {
    int n = 0;
    // Both limits are tested before the record is read, so a count of 0 or less gives 0 without
    // touching the table.
    while (n < count && n < UPDT_MAX_PATCH && table[n].szPartName != nullptr)
        ++n;
    return n;
}

} // namespace orva::updater

extern "C" int UPDTExecute(const char *command) {
    return ORVA_C_EDGE(-1, orva::updater::execute(command));
}
