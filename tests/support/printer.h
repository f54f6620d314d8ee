// A USB printer plugged into a sandbox, as the simulated appliance's printer model reads it
// (platform/sim/printer_model.h): the ID its driver hands over, scripted busy opens and failing ID
// requests, and the log of the requests it received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/printer_model.h"
#include "sandbox.h"

namespace orva::test {

// Plugs printer "name" ("lp0") in with an ID text; its two length bytes announce the text's length
// plus 2 unless declaredLength says otherwise.
inline void plugPrinter(const Sandbox &sandbox, const std::string &name, std::string_view idText,
                        std::optional<uint16_t> declaredLength = std::nullopt) {
    sandbox.write("/.platform/printer/" + name + "/id", sim::deviceIdBlob(idText, declaredLength));
}

// The next n opens fail with EBUSY; the next n ID requests fail with EIO.
inline void scriptBusyOpens(const Sandbox &sandbox, const std::string &name, int n) {
    sandbox.write("/.platform/printer/" + name + "/busy", std::to_string(n) + "\n");
}
inline void scriptIdFailures(const Sandbox &sandbox, const std::string &name, int n) {
    sandbox.write("/.platform/printer/" + name + "/idfail", std::to_string(n) + "\n");
}

// The requests the printer received, one per line ("vendor 0x40005008 = 0").
inline std::vector<std::string> printerLog(const Sandbox &sandbox, const std::string &name) {
    const std::string path = "/.platform/printer/" + name + "/log";
    return sandbox.exists(path) ? splitLines(sandbox.read(path)) : std::vector<std::string>{};
}

} // namespace orva::test
