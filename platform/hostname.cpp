/*
 * Reads and sets the host name, by the system calls outside the sandbox and through a small file
 * under the root inside it. A sandboxed call first asks for an armed fault, then does its checks
 * and file work, and leaves one trace line with the outcome. Failures there go through one helper,
 * which traces the call and hands the error back in errno.
 */
#include "platform/hostname.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

#include "base/root.h"
#include "platform/simulator.h"
#include "platform/trace.h"

namespace orva::platform {

namespace {

// The kernel keeps at most 64 bytes of host name.
constexpr size_t kKernelNameMax = 64;

HostPath nameFile() {
    return hostPath("/.platform/hostname");
}

bool injected(const std::string &point) {
    auto fault = simulator::takeFault(rootDir(), {point});
    if (!fault) return false;
    // A fault armed with error 0 fails as EIO.
    errno = fault->error != 0 ? fault->error : EIO;
    return true;
}

bool failTraced(const std::string &call, int error, bool wasInjected) {
    trace(call + " = -1 " + simulator::errnoName(error) + (wasInjected ? " injected" : ""));
    // Set after the trace line, whose own work could change errno.
    errno = error;
    return false;
}

} // namespace

bool getHostName(std::string &name, size_t size) {
    if (!inSandbox()) {
        // The spare zero byte ends the string even when the call fills all size bytes.
        std::vector<char> buffer(size + 1, '\0');
        if (::gethostname(buffer.data(), size) != 0) return false;
        name.assign(buffer.data());
        return true;
    }
    if (injected("gethostname")) return failTraced("hostname get", errno, true);
    std::string stored;
    int error = simulator::readWholeFile(nameFile(), stored);
    if (error == ENOENT)
        stored.clear();
    else if (error != 0)
        return failTraced("hostname get", error, false);
    // Counts the closing NUL: size 65 takes a 64-byte name, size 64 does not.
    if (stored.size() + 1 > size) return failTraced("hostname get", ENAMETOOLONG, false);
    trace("hostname get " + stored + " = 0");
    name = stored;
    return true;
}

bool setHostName(std::string_view name) {
    if (!inSandbox()) return ::sethostname(name.data(), name.size()) == 0;
    const std::string call = "hostname set " + std::string(name);
    if (injected("sethostname")) return failTraced(call, errno, true);
    if (name.size() > kKernelNameMax) return failTraced(call, EINVAL, false);
    simulator::makeDirectories(hostPath("/.platform"));
    if (int error = simulator::replaceFile(nameFile(), name); error != 0)
        return failTraced(call, error, false);
    trace(call + " = 0");
    return true;
}

} // namespace orva::platform
