/*
 * Sets the clock and sleeps through the kernel, or in a sandbox only leaves a file and trace lines
 * behind.
 */
#include "platform/clock.h"

#include <cerrno>
#include <string>
#include <sys/time.h>
#include <time.h>

#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {

bool setSystemTime(time_t seconds) {
    if (!inSandbox()) {
        const timeval value{seconds, 0};
        return ::settimeofday(&value, nullptr) == 0;
    }
    const std::string call = "clock set " + std::to_string(seconds);
    auto fault = simulator::takeFault(rootDir(), {"settimeofday"});
    int error = 0;
    if (fault) {
        // EPERM is what settimeofday() gives a caller without the privilege, so it stands for a
        // fault armed without an errno.
        error = fault->error != 0 ? fault->error : EPERM;
    } else {
        simulator::makeDirectories(hostPath("/.platform"));
        error = simulator::replaceFile(hostPath("/.platform/clock"), std::to_string(seconds) + "\n");
    }
    if (error != 0) {
        trace(call + " = -1 " + simulator::errnoName(error) + (fault ? " injected" : ""));
        errno = error;
        return false;
    }
    trace(call + " = 0");
    return true;
}

void sleepSeconds(unsigned seconds) {
    if (inSandbox()) {
        trace("sleep " + std::to_string(seconds));
        return;
    }
    timespec left{static_cast<time_t>(seconds), 0};
    // On EINTR nanosleep() puts the unslept time in left, so the next round waits only for the
    // rest: 10 s interrupted after 4 goes on for 6.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace orva::platform
