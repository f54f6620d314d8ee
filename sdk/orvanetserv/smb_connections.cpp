// The Samba connections of a user or of a share, as the appliance's smbstatus lists them, and their
// end: the deletion of a user closes his connections.
#include "sdk/orvanetserv/smb_connections.h"

#include <orva/error.h>
#include <orva/netserv.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvamisc/pid_file.h"
#include "lib/orvamisc/tool_text.h"
#include "platform/c_edge.h"
#include "platform/process.h"
#include "platform/syslog.h"

namespace orva::netserv {

std::string smbConnectionIds(std::string_view output, std::string_view name, int mode, size_t room) {
    std::string ids;
    size_t at = 0;
    while (at < output.size()) {
        const size_t newline = output.find('\n', at);
        const size_t end = newline == std::string_view::npos ? output.size() : newline + 1;
        std::string_view line = output.substr(at, end - at);
        at = end;
        // The line as C text, its line end kept.
        line = line.substr(0, std::min(line.find('\0'), line.size()));
        if (line.size() == 1) break;
        if (line.find(name) == std::string_view::npos) continue;

        std::vector<std::string_view> fields;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(
                line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
            if (tab == std::string_view::npos) break;
            from = tab + 1;
        }
        const size_t wanted = mode == 0 ? 2 : 4;
        if (fields.size() <= wanted) continue;
        std::string_view compared = fields[wanted];
        if (mode != 0 && !compared.empty()) compared.remove_suffix(1);
        if (compared != name) continue;

        const std::optional<pid_t> pid = parsePidFile(fields[0]);
        if (!pid) continue;
        const std::string id = std::to_string(*pid);
        const size_t needed = (ids.empty() ? 0 : 1) + id.size();
        if (ids.size() + needed > room) break;
        if (!ids.empty()) ids += ',';
        ids += id;
    }
    return ids;
}

namespace {

constexpr char kSource[] = "sdk/orvanetserv";
// The answer as a 1024-byte buffer holds it.
constexpr size_t kAnswerRoom = 1023;

Status badParameter(int line) {
    ORVA_SYSLOG_ERR("%s(%d): Bad Parameter", kSource, line);
    return err::BadArgument;
}

// No user has an empty name, and every line holds the empty text. No user or share name begins
// with '-', which smbstatus would take for an option.
bool isQueryable(const char *name, int mode) {
    return name != nullptr && *name != '\0' && *name != '-' && mode >= 0 && mode <= 1;
}

Result<std::string> listConnections(const char *name, int mode, size_t room) {
    const std::string command = shellQuote(hostPath("/usr/orva/bin/smbstatus").str()) +
                                (mode == 0 ? " -u " : " -S ") + shellQuote(name);
    const ShellOutput listing = captureShell(command);
    if (!listing.started) return std::string();
    return smbConnectionIds(listing.output, name, mode, std::min(room, kAnswerRoom));
}

// ORVAGetUserConnOfSmb: the whole buffer cleared, then the list copied into it.
int getUserConnectionsInto(const char *name, int mode, char *buffer, int size) {
    if (!isQueryable(name, mode) || buffer == nullptr || size <= 0) return fail(badParameter(__LINE__));
    std::memset(buffer, 0, static_cast<size_t>(size));
    const Result<std::string> ids = listConnections(name, mode, static_cast<size_t>(size) - 1);
    if (!ids) return fail(ids.status());
    std::memcpy(buffer, ids->data(), ids->size());
    return 0;
}

} // namespace

Result<std::string> getUserConnections(const char *name, int mode, size_t room) {
    if (!isQueryable(name, mode) || room == 0) return badParameter(__LINE__);
    return listConnections(name, mode, room);
}

// Only a number that names one other process is signalled: never 0, 1 or a negative number (a
// process group, or every process), never this process or its parent.
Result<int> killUserConnections(const char *list) {
    if (list == nullptr) return badParameter(__LINE__);
    int items = 0;
    std::string_view rest(list);
    for (;;) {
        const size_t comma = rest.find(',');
        ++items;
        const std::optional<pid_t> pid = parsePidFile(rest.substr(0, comma));
        if (pid && isDaemonPid(*pid)) (void)platform::sendSignal(*pid, SIGTERM);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace orva::netserv

extern "C" {

ORVA_API int ORVAGetUserConnOfSmb(const char *name, int mode, char *buffer, int size) {
    return ORVA_C_EDGE(-1, orva::netserv::getUserConnectionsInto(name, mode, buffer, size));
}

ORVA_API int ORVAKillUserConnOfSmb(const char *list) {
    return ORVA_C_EDGE(-1, orva::valueOrFail(orva::netserv::killUserConnections(list)));
}

} // extern "C"
