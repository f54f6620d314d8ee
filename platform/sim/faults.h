// Faults armed for a simulated appliance: "the nth call at this point fails with this errno" or, for
// a dd run, "is killed by this signal", before it copies anything or after its first N blocks. The
// list lives in a file under the root, with the count of
// calls seen so far on each line, so that child processes (the dd stand-in) count the same calls as
// the process that armed the fault. Syntax and points: platform/sim/README.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::sim {

struct FaultAction {
    int error = 0;  // errno the call fails with
    int signal = 0; // signal the process kills itself with (dd runs and steps only)
    // dd runs: the blocks copied before the signal ("SIGKILL@3"); 0, killed before anything is read.
    uint64_t blocks = 0;
};

std::string faultsPath(const std::string &root);

// Counts one call that answers to any of these point names against every armed fault, and returns
// the action of a fault whose nth call this is. Each fault fires once.
std::optional<FaultAction> takeFault(const std::string &root, const std::vector<std::string> &points);

// Arms a fault: point as in the README, nth >= 1 (counted from now on), how an errno name or
// number ("EIO", "5"), for the point "step" a signal name ("SIGKILL"), and for the point "dd" either,
// or a signal name and a block count ("SIGKILL@3"). Throws std::invalid_argument on a malformed fault.
void armFault(const std::string &root, const std::string &point, int nth, const std::string &how);
// Disarms every fault.
void clearFaults(const std::string &root);
// The armed faults as stored: "point nth how seen".
std::vector<std::string> listFaults(const std::string &root);

// The lines of the platform trace of a root.
std::vector<std::string> readTrace(const std::string &root);

// "EIO" for 5; the number when the name is unknown.
std::string errnoName(int error);
// errno of a name or a decimal number; 0 when neither.
int parseErrno(std::string_view text);
// Signal of a name ("SIGKILL", "KILL"); 0 when unknown.
int parseSignal(std::string_view text);
std::string signalName(int signal);

} // namespace orva::sim
