#include "smbconf.h"

#include "base/shell.h"

namespace orva::test {

std::string smbConfComplaints(const Sandbox &sandbox) {
    const std::string command =
        "testparm -s " + shellQuote(sandbox.path("/usr/orva/etc/smb.conf")) + " 2>&1 >/dev/null";
    ShellOutput out = captureShell(command);
    const bool unknown = out.output.find("nknown parameter") != std::string::npos;
    if (out.succeeded() && !unknown) return "";
    return "testparm (status " + std::to_string(out.status) + "):\n" + out.output;
}

} // namespace orva::test
