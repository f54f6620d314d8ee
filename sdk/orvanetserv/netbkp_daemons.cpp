// The network-backup daemons: the rsync server, the network-backup daemon and, on models that have
// it, sshd, switched together by "runnetbkp" of "/etc/orvainfo.conf".
#include "sdk/orvanetserv/netbkp_daemons.h"

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/netbkp.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"

namespace orva::netbkp {
namespace {

constexpr int kLockSeconds = 3;
constexpr int kValueSize = 16;
constexpr int kStop = 1;
constexpr int kStart = 2;

// A script has done its part when it ran and ended, whatever its exit status.
int runScript(const char *script, const char *word) {
    tool::Run run;
    run.path = hostPath(script);
    run.args = {word};
    return tool::runAndWait(run) < 0 ? fail(err::CommandFailed) : 0;
}

// The three daemons in their order. The model defaults say whether sshd is one of them; the switch
// treats a model without the key as one without sshd, the service control as a failure.
int runDaemons(const char *word, bool sshKeyRequired) {
    for (const char *script : {SZF_RSYNCD_SCRIPT, SZF_NETBKPD_SCRIPT})
        if (runScript(script, word) != 0) return -1;
    auto ssh = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "supportssh", kValueSize);
    if (!ssh || !ssh->found) return sshKeyRequired ? fail(err::ReadFailed) : 0;
    return ssh->value == "yes" ? runScript(SZF_SSHD_SCRIPT, word) : 0;
}

int switchService(int on) {
    if (on != 0 && on != 1) return fail(err::BadArgument);
    const bool enabled = isEnabled() == 1;
    if ((on == 1) == enabled) return 0;
    if (orva::infoSetKeyValue("runnetbkp", on == 1 ? "yes" : "no") != 0) return -1;
    return runDaemons(on == 1 ? "start" : "stop", false);
}

} // namespace

int isEnabled() {
    return keyfile::infoSwitchOn("runnetbkp", kValueSize, kLockSeconds) ? 1 : 0;
}

int ORVANetBkpIDaemons(int kind) {
    if (kind != kStop && kind != kStart) return fail(err::BadArgument);
    return runDaemons(kind == kStart ? "start" : "stop", true);
}

} // namespace orva::netbkp

extern "C" {

ORVA_API int BlORVANetBkpIsEnabled(void) {
    return ORVA_C_EDGE(0, orva::netbkp::isEnabled());
}

ORVA_API int ORVANetBkpService(int on) {
    return ORVA_C_EDGE(-1, orva::netbkp::switchService(on));
}

} // extern "C"
