// Bytes of a configuration-backup file built from the format's own description (32-bit big-endian
// words), and the events the categories log, for the tests of the backup file and its categories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "eventlog_support.h"
#include "sandbox.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::test::backupfile {

inline std::string word(uint32_t value) {
    std::string out;
    put32(out, value);
    return out;
}
// A Long value.
inline std::string L(int64_t value) {
    return word(2) + word(4) + word(static_cast<uint32_t>(value));
}
// A String value with its NUL.
inline std::string S(const std::string &text) {
    return word(1) + word(static_cast<uint32_t>(text.size() + 1)) + text + std::string(1, '\0');
}
inline std::string header(uint32_t contentType, uint32_t category = 1) {
    return "ORVA" + word(category) + word(contentType);
}
inline std::string record(uint32_t id, const std::string &body, uint32_t version = 1) {
    return word(id) + word(version) + word(static_cast<uint32_t>(body.size())) + body;
}

// The ids of the events in the appliance's event log, oldest first.
inline std::vector<uint32_t> loggedEvents(const Sandbox &sandbox) {
    std::vector<uint32_t> ids;
    if (!sandbox.exists("/var/log/orvasys.log")) return ids;
    for (const std::string &raw : readRing(sandbox.read("/var/log/orvasys.log")).records)
        if (auto rec = eventlog::decodeRecord(raw)) ids.push_back(rec->eventId);
    return ids;
}

} // namespace orva::test::backupfile
