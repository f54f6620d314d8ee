// The web server's PHP switch: "phpregisterglobal" in orvainfo.conf and the register_globals line of
// php.ini, which is rewritten without its comment and empty lines.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/volservice.h>

#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvaservice/service_internal.h"

namespace orva::service {
namespace {

constexpr char kFunction[] = "ORVASetPHPConf";
constexpr std::string_view kRegisterGlobals = "register_globals";

// What one line of php.ini (its '\n' included) becomes: dropped, replaced or kept.
std::string_view phpLine(std::string_view line, bool on) {
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') return {};
    if (line.starts_with(kRegisterGlobals))
        return on ? "register_globals = On\n" : "register_globals = Off\n";
    return line;
}

int setPhpConf(int on) {
    LockGuard lock(OLIB_LOCK_ORVAINFO | 0x6u, orvainfoLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d): Failed to lock ORVAINFO", kFunction, __LINE__);
        return -1;
    }
    if (orva::setKeyValueChecked(hostPath(SZF_ORVAINFO), "phpregisterglobal", on ? "yes" : "no",
                                 "%s=\"%s\"\n") < 0) {
        ORVA_SYSLOG_ERR("%s(%d): Failed to set key value phpregisterglobal", kFunction, __LINE__);
        return -1;
    }
    const HostPath target = hostPath(SZF_ORVA_PHP_CONF);
    io::File in;
    if (io::openExisting(target, "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("%s(%d): fopen(SZF_ORVA_PHP_CONF, \"r\") failed", kFunction, __LINE__);
        return fail(err::OpenFailed);
    }
    // The new file is written, flushed and synced beside the old one before it replaces it, so a
    // crash leaves one of the two whole.
    io::SafeRewrite out;
    if (Status opened = out.open(target); !opened.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fopen(SZF_ORVA_PHP_CONF.tmp, \"w\") failed", kFunction, __LINE__);
        return fail(opened);
    }
    // Whole lines, however long: a line cut into pieces would be judged by its pieces' first bytes.
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line))
        if (Status written = out.write(phpLine(line, on != 0)); !written.ok()) return fail(written);
    if (reader.failed()) return fail(err::ReadFailed);
    if (Status committed = out.commit(); !committed.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): rename to SZF_ORVA_PHP_CONF failed", kFunction, __LINE__);
        return fail(committed);
    }
    return lock.release().ok() ? 0 : -1;
}

} // namespace
} // namespace orva::service

extern "C" ORVA_API int ORVASetPHPConf(int on) {
    return ORVA_C_EDGE(-1, orva::service::setPhpConf(on));
}
