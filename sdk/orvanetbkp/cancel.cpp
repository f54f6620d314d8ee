// Cancelling the running backup: its rsync is found in the process list and sent SIGTERM through
// the process door.
#include <orva/error.h>
#include <orva/netbkp.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/shell.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvamisc/pid_file.h"
#include "lib/orvamisc/proc_listing.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "platform/syslog.h"
#include "sdk/orvanetbkp/tasks.h"

namespace orva::netbkp {
namespace {

// The backup program starts its rsync with these options; ps shows the command after two blanks.
constexpr std::string_view kBackupRsync = "  rsync -a --delete --timeout=60";

int cancelRunning() {
    const int pid = NetBkpIGetRsyncPid();
    if (pid < 0) return -1;
    // A listing names any number: never this process, its parent or init.
    if (!isDaemonPid(pid) || platform::sendSignal(pid, SIGTERM) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): system[/bin/kill -15 %d > /dev/null 2>&1] failed!",
                        "ORVANetBkpCancelCurrRsync", __LINE__, pid);
        return fail(err::SystemCallFailed);
    }
    return 0;
}

} // namespace

int NetBkpIGetRsyncPid() {
    // The name is predictable, so the file is made fresh and exclusively: never through a planted
    // symlink, never another process's file.
    io::removeLeftoversOfDeadProcesses(hostPath("/tmp"), "tempRsyncPs", 0);
    const HostPath temp = hostPath("/tmp/tempRsyncPs" + std::to_string(static_cast<unsigned>(::getpid())));
    ::unlink(temp.c_str());
    io::File created(io::openStream(temp, "wx"));
    if (!created) return fail(err::ReadFailed);
    ScopeExit removeListing([&temp] {
        ErrnoKeeper keep;
        std::remove(temp.c_str());
    });
    if (!created.close()) return fail(err::ReadFailed);

    // grep's exit status only says whether anything matched; the listing says the rest.
    (void)runShellStatus(shellQuote(hostPath("/bin/ps").str()) + " -awx | " +
                         shellQuote(hostPath("/bin/grep").str()) + " rsync > " + shellQuote(temp.str()) +
                         " 2>&1");

    io::File listing;
    if (io::openExisting(temp, "r", listing) != io::Opened::Yes) return fail(err::ReadFailed);
    int pid = 0;
    io::LineReader reader(listing.get());
    std::string_view line;
    while (reader.read(line))
        if (line.find(kBackupRsync) != std::string_view::npos) pid = leadingProcessId(text::trimSpace(line));
    if (reader.failed()) return fail(err::ReadFailed);
    return pid > 0 ? pid : fail(err::NotFound);
}

} // namespace orva::netbkp

extern "C" ORVA_API int ORVANetBkpCancelCurrRsync(void) {
    return ORVA_C_EDGE(-1, orva::netbkp::cancelRunning());
}
