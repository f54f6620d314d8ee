// The md arrays' names and the shared command runner.
#include "raid/orvaraidvol/arrays.h"

#include <sys/wait.h>

#include "base/shell.h"
#include "platform/syslog.h"

namespace orva::raidvol {

bool isValidArray(int md) {
    return md >= 0 && md < kArrayCount;
}

std::string arrayDevice(int md) {
    return "/dev/md" + std::to_string(md);
}

std::string arrayMountPoint(int md) {
    return "/volume" + std::to_string(md - 1);
}

int exitStatusOf(int waitStatus) {
    if (waitStatus == -1 || !WIFEXITED(waitStatus)) return -1;
    return WEXITSTATUS(waitStatus);
}

bool runLoggingFailure(const char *source, int line, const std::string &command) {
    const int status = runShellStatus(command);
    if (status == -1) {
        ORVA_SYSLOG_ERR("%s(%d)Failed to fork : status = -1", source, line);
        ORVA_SYSLOG_ERR("%s(%d)Failed to execute cmd : %s , status = %d , WEXITSTATUS(status) = %d", source,
                        line, command.c_str(), status, (status >> 8) & 0xff);
        return false;
    }
    if (exitedWithZero(status)) return true;
    ORVA_SYSLOG_ERR("%s(%d)Failed to execute cmd : %s , status = %d , WEXITSTATUS(status) = %d", source, line,
                    command.c_str(), status, (status >> 8) & 0xff);
    return false;
}

} // namespace orva::raidvol

namespace orva::raidvol {
namespace {
int lastError = 0;
} // namespace

int fail(int code) {
    lastError = code;
    return 1;
}

int moduleError() {
    return lastError;
}

} // namespace orva::raidvol
