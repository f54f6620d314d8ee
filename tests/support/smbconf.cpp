#include "smbconf.h"

#include "base/shell.h"

namespace orva::test {

namespace {

// testparm's complaints about the sandbox's smb.conf: "" when it loads the file and every unknown
// parameter it reports is one of those allowed.
std::string complaintsBesides(const Sandbox &sandbox, std::string_view allowedUnknown) {
    const std::string command =
        "testparm -s " + shellQuote(sandbox.path("/usr/orva/etc/smb.conf")) + " 2>&1 >/dev/null";
    ShellOutput out = captureShell(command);
    bool unknown = false;
    for (const std::string &line : splitLines(out.output))
        if (line.find("nknown parameter") != std::string::npos &&
            (allowedUnknown.empty() || line.find(allowedUnknown) == std::string::npos))
            unknown = true;
    if (out.succeeded() && !unknown) return "";
    return "testparm (status " + std::to_string(out.status) + "):\n" + out.output;
}

} // namespace

std::string smbConfComplaints(const Sandbox &sandbox) {
    return complaintsBesides(sandbox, "");
}

std::string smbConfComplaintsBesidesPrinterAdmin(const Sandbox &sandbox) {
    return complaintsBesides(sandbox, "\"printer admin\"");
}

} // namespace orva::test
