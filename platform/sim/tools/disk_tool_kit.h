// What the appliance's sfdisk and mdadm stand-ins share: the root they run in, the log of their calls
// in appliance view, the operands they accept (only disk nodes under the root), and the scripted
// failures a test arms for them. Test equipment: see platform/sim/README.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/disk_model.h"

namespace orva::sim::tools {

// One run of a stand-in.
struct ToolCall {
    std::string name;              // "sfdisk", "mdadm": names the log and the script
    std::string root;              // ORVA_ROOT as given
    std::vector<std::string> args; // the arguments, as the caller passed them
    std::string shownArgs;         // the arguments in appliance view, quoted as typed
};

// Starts a run: refuses to work without ORVA_ROOT (false, message on standard error) and appends
// the call, argument 0 included and every path under the root shown in appliance view, to
// "<root>/.platform/<name>.log".
bool beginCall(const char *name, int argc, char **argv, ToolCall &call);

// Writes "<name>: <message>" to standard error and returns status.
int complain(const ToolCall &call, const std::string &message, int status = 1);

// A disk node given on the command line as a host path: it must lie under the root (no "..", no
// link leading out of it), be a node the disk model knows, and its image must be a regular file (a
// link is refused, so a host device can never be reached). The node and the image's host path, or
// none with the reason in why; missing, when given, tells whether the only fault is that the disk's
// image (or the folder that holds it) does not exist: a device that is not there, which a tool may
// answer as the real one would.
struct NodeOperand {
    DiskNode node;
    std::string appliancePath; // "/dev/sda3"
    std::string imagePath;     // host path of the disk's image
};
std::optional<NodeOperand> nodeOperand(const ToolCall &call, const std::string &hostPath, std::string &why,
                                       bool *missing = nullptr);

// Appliance view of a host path under the root; any other text unchanged.
std::string shown(const ToolCall &call, const std::string &text);

// A scripted outcome of this call: the first line of "<root>/.platform/<name>.fail" whose pattern
// (a shell glob) matches the shown arguments; the line is used up.
struct Scripted {
    enum Kind { None, Fail, Kill, Status } kind = None;
    int value = 0; // exit status, or signal
};
Scripted takeScripted(const ToolCall &call);

// Decimal number of at most 19 digits, nothing else.
std::optional<unsigned long long> decimal(const std::string &text);

} // namespace orva::sim::tools
