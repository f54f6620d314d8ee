// Tests that need real network interfaces or a loopback listener of their own run their body in a
// forked child with a network namespace of its own: veth pairs, addresses, routes and daemons made
// there vanish with the child, and the machine's own interfaces are never touched.
#pragma once

#include <functional>
#include <string>

namespace orva::test {

// Runs body in a forked child, in a fresh network namespace when privateNetwork is set (a test
// without root is skipped then: call it straight from the test body). The child prints its own
// failures; here they show as a failed exit status.
void inChild(bool privateNetwork, const std::function<void()> &body);

// Runs a shell command (ip, ...) and fails the test when it exits non-zero.
void runOrFail(const std::string &command);

} // namespace orva::test
