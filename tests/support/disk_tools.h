// The appliance's sfdisk and mdadm stand-ins (platform/sim/tools/) installed in a sandbox: the disk
// modules run "/sbin/sfdisk" with its path and "sfdisk" and "mdadm" bare, so the stand-ins go to
// "<root>/sbin/sfdisk" and first on the sandbox's PATH. Their calls are logged, in appliance view, to
// "<root>/.platform/sfdisk.log" and "mdadm.log". Header-only: the programs' paths come from the
// orva_sim_kit target, which the test executable links.
#pragma once

#include <string>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

namespace orva::test {

inline void installDiskTools(const Sandbox &sandbox) {
    struct Link {
        const char *at;
        const char *program;
    };
    const Link links[] = {
        {"/sbin/sfdisk", ORVA_SIM_SFDISK_PATH},
        {"/.fakebin/sfdisk", ORVA_SIM_SFDISK_PATH},
#ifdef ORVA_SIM_MDADM_PATH
        {"/.fakebin/mdadm", ORVA_SIM_MDADM_PATH},
#endif
    };
    for (const auto &link : links) {
        sandbox.mkdir(std::string(link.at).substr(0, std::string(link.at).rfind('/')));
        std::string host = sandbox.path(link.at);
        ::unlink(host.c_str());
        if (::symlink(link.program, host.c_str()) != 0) ADD_FAILURE() << "cannot link " << host;
    }
}

// The calls a stand-in ("sfdisk", "mdadm") logged, one command line per call, as typed.
inline std::vector<std::string> diskToolCalls(const Sandbox &sandbox, const std::string &tool) {
    std::string log = "/.platform/" + tool + ".log";
    return sandbox.exists(log) ? splitLines(sandbox.read(log)) : std::vector<std::string>{};
}

// Arms a scripted outcome for the first later call of the stand-in whose arguments (in appliance
// view, as logged without the program) match the shell glob: "fail N" exits with N before doing
// anything, "kill SIGNAME" dies by the signal, "status N" does the work and exits with N.
inline void scriptDiskTool(const Sandbox &sandbox, const std::string &tool, const std::string &how,
                           const std::string &pattern) {
    std::string file = "/.platform/" + tool + ".fail";
    std::string before = sandbox.exists(file) ? sandbox.read(file) : "";
    sandbox.write(file, before + how + " " + pattern + "\n");
}

} // namespace orva::test
