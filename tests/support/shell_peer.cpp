/*
 * Lets a real /bin/sh source a sandbox file and reports what a key expands to, which shows whether
 * stored values stay plain data. hostileValues supplies values to store, sourceAndRead loads the
 * result, and hostileCommandRan looks for the files x, y and z that an executed value would
 * create. That search relies on sourceAndRead changing to the sandbox root first.
 */
#include "shell_peer.h"

#include <cstdio>

#include "base/shell.h"

namespace orva::test {
namespace {

bool isShellName(const std::string &key) {
    if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
    return key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
           std::string::npos;
}

} // namespace

Sourced sourceAndRead(const Sandbox &sandbox, std::string_view appliancePath, const std::string &key) {
    const std::string errorsFile = sandbox.path("/.peer-errors");
    // "$1" is the file. The printed text is "set" or nothing for OTHER, a '|', then the value.
    std::string script;
    std::string variable = key;
    if (isShellName(key)) {
        script = ". \"$1\" || exit 97\n";
    } else {
        // A line such as 12="a" becomes orva_peer_value="a" in a scratch file, and the shell
        // sources that instead.
        variable = "orva_peer_value";
        const std::string lines = sandbox.path("/.peer-lines");
        script = "sed -n 's/^" + key + "=/" + variable + "=/p' \"$1\" > " + shellQuote(lines) +
                 " || exit 96\n" + ". " + shellQuote(lines) + " || exit 97\n";
    }
    // ${OTHER+set} gives "set" even when OTHER is empty, so an assignment of nothing is noticed
    // too.
    script += "printf '%s|%s' \"${OTHER+set}\" \"$" + variable + "\"\n";
    // env -i keeps an OTHER from the test's own environment from being counted.
    const ShellOutput out =
        captureShell("cd " + shellQuote(sandbox.root()) + " && env -i PATH=/usr/bin:/bin /bin/sh -c " +
                     shellQuote(script) + " sh " + shellQuote(sandbox.path(appliancePath)) + " 2>" +
                     shellQuote(errorsFile));
    Sourced sourced;
    sourced.errors = sandbox.exists("/.peer-errors") ? sandbox.read("/.peer-errors") : "";
    std::remove(errorsFile.c_str());
    std::remove(sandbox.path("/.peer-lines").c_str());
    // The first bar is the separator, since "set" or nothing stands before it; a value like
    // "a|touch y" therefore stays whole.
    const size_t bar = out.output.find('|');
    sourced.ok = out.succeeded() && bar != std::string::npos;
    if (bar != std::string::npos) {
        sourced.otherSet = out.output.substr(0, bar) == "set";
        sourced.value = out.output.substr(bar + 1);
    }
    return sourced;
}

const std::vector<std::string> &hostileValues() {
    static const std::vector<std::string> values = {
        "a\";touch x;OTHER=1;\"",
        "$(touch y)",
        "`touch z`",
        "a\\",
        "\\\\\"",
        "'",
        "$HOME",
        "two words",
        "",
        "a;touch x;OTHER=1",
        "a|touch y",
        "a&&touch z",
        "\"quoted\"",
    };
    return values;
}

bool hostileCommandRan(const Sandbox &sandbox) {
    return sandbox.exists("/x") || sandbox.exists("/y") || sandbox.exists("/z");
}

} // namespace orva::test
