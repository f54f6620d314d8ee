/*
 * Ends the process by a signal, and takes its parent along when that is a shell running just this
 * one command. dieBySignal reads the parent's arguments from /proc and lets isSimpleCommand judge
 * the text after -c.
 */
#include "platform/sim/tools/signal_death.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "platform/sim/state_file.h"

namespace orva::sim::tools {

bool isSimpleCommand(const std::string &command) {
    char quote = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (quote != 0) {
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '\\')
                ++i;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\') {
            // Steps over the escaped character, so "\;" does not end the command.
            ++i;
        } else if (c == '&' && i > 0 && (command[i - 1] == '>' || command[i - 1] == '<')) {
            continue;
        } else if (c == ';' || c == '&' || c == '|' || c == '\n') {
            return false;
        }
    }
    return true;
}

void dieBySignal(int signal) {
    pid_t parent = ::getppid();
    std::string cmdline;
    if (readWholeFile("/proc/" + std::to_string(parent) + "/cmdline", cmdline) == 0) {
        std::vector<std::string> argv;
        // The kernel ends each argument with a zero byte.
        for (size_t start = 0; start < cmdline.size();) {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            argv.push_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        if (argv.size() >= 3 && argv[1] == "-c" && isSimpleCommand(argv[2])) {
            std::string shell = argv[0].substr(argv[0].rfind('/') + 1);
            // The shell goes first, as nothing runs here after this process's own death.
            if (shell == "sh" || shell == "dash" || shell == "bash" || shell == "ash") ::kill(parent, signal);
        }
    }
    std::signal(signal, SIG_DFL);
    ::kill(::getpid(), signal);
    // Reached when the signal did not end the process, for instance because it is blocked; signal
    // 15 then gives status 143.
    std::_Exit(128 + signal);
}

} // namespace orva::sim::tools
