// The host name: the kernel's, HOSTNAME of the network file, "/etc/hosts" and the AFP server's name
// changed together.
#include "sdk/orvanet1/net1_internal.h"

#include <orva/error.h>
#include <orva/keyvalue.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/hostname.h"
#include "platform/syslog.h"
#include "sdk/orvanet1/server_name.h"

namespace orva::net1 {

namespace {

// gethostname() into 64 bytes, as the appliance's tools ask.
constexpr size_t kHostNameBuffer = 64;

} // namespace

namespace {

// The first label of the host name; name is set before the lock is released, so that a caller's
// buffer receives it even when the release fails.
Status readHostname(std::optional<std::string> &name) {
    LockGuard lock(kHostShared, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d) ErrOLIBFileLock failed.", "ORVALnxGetHostname", __LINE__);
        return err::LockFailed;
    }
    std::string full;
    if (!platform::getHostName(full, kHostNameBuffer)) {
        ORVA_SYSLOG_ERR("%s(%d) gethostname failed.(strerror=%s)", "ORVALnxGetHostname", __LINE__,
                        std::strerror(errno));
        return err::SystemCallFailed;
    }
    // The first token between dots, as strtok finds it: leading dots are skipped.
    std::string_view token(full);
    token.remove_prefix(std::min(token.find_first_not_of('.'), token.size()));
    name = std::string(token.substr(0, token.find('.')));
    if (Status released = lock.release(); !released.ok()) return released;
    return Status::Ok();
}

// ORVALnxGetHostname: the caller's buffer holds at least 64 bytes.
int getHostnameInto(char *buffer) {
    if (buffer == nullptr) return fail(err::BadArgument);
    std::optional<std::string> name;
    const Status status = readHostname(name);
    if (name) std::memcpy(buffer, name->c_str(), name->size() + 1);
    if (!status.ok()) return fail(status);
    return name->empty() ? 0 : 1;
}

} // namespace

Result<std::string> getHostname() {
    std::optional<std::string> name;
    if (Status s = readHostname(name); !s.ok()) return s;
    return std::move(*name);
}

Status setHostname(const char *name) {
    if (name == nullptr || !isHostName(name)) {
        ORVA_SYSLOG_ERR("%s(%d) Bad parameters.", "ORVALnxSetHostname", __LINE__);
        return err::BadArgument;
    }
    LockGuard lock(kHostExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d) ErrOLIBFileLock failed.", "ORVALnxSetHostname", __LINE__);
        return err::LockFailed;
    }
    if (orva::setKeyValueChecked(hostPath(SZF_NETWORK), "HOSTNAME", name, "%s=%s\n") < 0) {
        ORVA_SYSLOG_ERR("%s(%d) OLIBFileSetKeyValue(%s, HOSTNAME) failed.(%X)", "ORVALnxSetHostname",
                        __LINE__, SZF_NETWORK, errorCode());
        return storedFailure();
    }
    const int cards = ORVANetEnumCard();
    if (cards < 1) {
        ORVA_SYSLOG_ERR("%s(%d) ORVANetEnumCard fail.(nCard=%d)", "ORVALnxSetHostname", __LINE__, cards);
        if (cards == 0) return err::NotFound;
        return storedFailure();
    }

    // Without eth0 up the file names localhost alone; eth0's settings that cannot be read fail the
    // change rather than drop the host's own line.
    std::string hosts = "127.0.0.1\tlocalhost\n";
    ORVANETCARD card{};
    const int eth0 = ORVANetGetCard1(0, nullptr, &card);
    if (eth0 < 0) {
        ORVA_SYSLOG_ERR("%s(%d): ORVANetGetCard1 failed.(%X)", "ORVALnxSetHostname", __LINE__, errorCode());
        return storedFailure();
    }
    if (eth0 >= 1) hosts += std::string(fieldText(card.szIP, sizeof card.szIP)) + "\t" + name + "\n";
    io::SafeRewrite out;
    if (Status s = out.open(hostPath(SZF_HOSTS)); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fopen %s (w) failed.", "ORVALnxSetHostname", __LINE__, SZF_HOSTS);
        return s;
    }
    if (!out.write(hosts).ok() || !out.finish().ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fprintf %s failed.", "ORVALnxSetHostname", __LINE__, SZF_HOSTS);
        return err::WriteFailed;
    }
    if (!platform::setHostName(name)) {
        ORVA_SYSLOG_ERR("%s(%d): sethostname(%s) failed.", "ORVALnxSetHostname", __LINE__, name);
        return err::WriteFailed;
    }
    if (Status s = out.commit(); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): OLIBSysRename(%s, %s) failed.(strerror=%s)", "ORVALnxSetHostname", __LINE__,
                        "/etc/hosts.tmp", SZF_HOSTS, std::strerror(errno));
        return s;
    }
    if (apple::APPLEISetServName(name) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): APPLEISetServName(%s) failed.(%X)", "ORVALnxSetHostname", __LINE__, name,
                        errorCode());
        return err::WriteFailed;
    }
    return lock.release();
}

} // namespace orva::net1

extern "C" {

ORVA_API int ORVALnxGetHostname(char *buffer) {
    return ORVA_C_EDGE(-1, orva::net1::getHostnameInto(buffer));
}

ORVA_API int ORVALnxSetHostname(const char *name) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::net1::setHostname(name)));
}

} // extern "C"
