// The network-backup daemons (the rsync server, the network-backup daemon and, on models that have
// it, sshd) as the network-service control starts and stops them, and their switch.
#pragma once

namespace orva::netbkp {

// The body of BlORVANetBkpIsEnabled: 1 when "runnetbkp" of "/etc/orvainfo.conf" is "yes" (any
// case), else 0, also when lock_orvainfo cannot be had (shared, 3 s).
int isEnabled();

// Runs the rsync server's and then the network-backup daemon's start script with "stop" (kind 1) or
// "start" (kind 2), then sshd's when "supportssh" of the model defaults is "yes" (exactly). A script
// counts as done when it could be run, whatever its exit status. 0, or -1 with BAD_ARGUMENT (kind),
// COMMAND (a script could not be run; the later ones are not run) or READ ("supportssh" absent
// or unreadable, after the first two scripts ran).
int ORVANetBkpIDaemons(int kind);

} // namespace orva::netbkp
