#include "platform/timezone.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/time.h>

#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {

long reloadZoneRules() {
    // The C library keeps the rules while TZ stays the same text. On the appliance TZ is unset and
    // it looks at "/etc/localtime" itself; in a simulated appliance TZ names the root's copy of that
    // file, so a changed copy is read only after TZ has changed once.
    if (inSandbox()) {
        if (const char *tz = std::getenv("TZ"); tz != nullptr) {
            const std::string saved(tz);
            ::setenv("TZ", "UTC0", 1);
            ::tzset();
            ::setenv("TZ", saved.c_str(), 1);
        }
    }
    ::tzset();
    return ::timezone;
}

bool setKernelTimeZone(int minutesWest, int dstKind) {
    if (!inSandbox()) {
        const struct timezone zone { minutesWest, dstKind };
        return ::settimeofday(nullptr, &zone) == 0;
    }
    const std::string call = "timezone set " + std::to_string(minutesWest) + " " + std::to_string(dstKind);
    auto fault = simulator::takeFault(rootDir(), {"settz"});
    int error = 0;
    if (fault) {
        error = fault->error != 0 ? fault->error : EPERM;
    } else {
        simulator::makeDirectories(hostPath("/.platform"));
        error = simulator::replaceFile(hostPath("/.platform/timezone"),
                                       std::to_string(minutesWest) + " " + std::to_string(dstKind) + "\n");
    }
    if (error != 0) {
        trace(call + " = -1 " + simulator::errnoName(error) + (fault ? " injected" : ""));
        errno = error;
        return false;
    }
    trace(call + " = 0");
    return true;
}

} // namespace orva::platform
