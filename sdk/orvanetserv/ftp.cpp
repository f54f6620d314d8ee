// The FTP server's settings in "/etc/orvainfo.conf": port, flow control, upload and download rates
// and the anonymous login, read into one record and written back from it.
#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/lock.h>
#include <orva/netserv.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "sdk/orvanetserv/switches.h"

namespace orva::netserv {
namespace {

constexpr unsigned kInfoExclusive = OLIB_LOCK_ORVAINFO | 0x6; // without blocking
constexpr int kValueSize = 64;
constexpr char kDefaultPort[] = "21";
constexpr char kQuotedFormat[] = "%s=\"%s\"\n";

// A rate as the FTP server takes it: its leading decimal number, 0 for none, held within an int.
int decimalValue(const std::string &text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

Status ftpConfGet(PORVAFTPCONF conf) {
    if (conf == nullptr) return err::BadArgument;
    std::memset(conf, 0, sizeof *conf);
    const HostPath path = hostPath(SZF_ORVAINFO);
    auto read = [&](const char *key, int size) { return keyfile::readValue(path, key, size); };

    auto port = read("ftpport", sizeof conf->szPort);
    if (!port) return storedFailure();
    const std::string &portText = port->value.empty() ? std::string(kDefaultPort) : port->value;
    std::memcpy(conf->szPort, portText.c_str(), portText.size() + 1);

    auto flow = read("ftpflowcontrol", kValueSize);
    if (!flow) return storedFailure();
    conf->blFlowControl = flow->value == "yes" ? 1 : 0;

    auto upload = read("ftpmaxuploadrate", kValueSize);
    if (!upload) return storedFailure();
    conf->nMaxUploadRate = decimalValue(upload->value);

    auto download = read("ftpmaxdownloadrate", kValueSize);
    if (!download) return storedFailure();
    conf->nMaxDownloadRate = decimalValue(download->value);

    auto anonymous = read("ftpanonymouslogin", kValueSize);
    if (!anonymous) return storedFailure();
    conf->blAnonymousLogin = anonymous->value == "yes" ? 1 : 0;
    return Status::Ok();
}

namespace {

// The port must be text within its field: a record without its NUL would be read past its end. It
// goes into a file that the appliance's scripts source, so nothing but a port number is taken.
std::optional<std::string> portOf(const ORVAFTPCONF &conf) {
    const void *end = std::memchr(conf.szPort, '\0', sizeof conf.szPort);
    if (end == nullptr) return std::nullopt;
    std::string port(conf.szPort, static_cast<const char *>(end));
    if (port.empty()) return std::string(kDefaultPort);
    if (!isPortText(port)) return std::nullopt;
    return port;
}

} // namespace

Status ftpConfSet(const ORVAFTPCONF &conf) {
    std::optional<std::string> port = portOf(conf);
    if (!port) return err::BadArgument;
    LockGuard lock(kInfoExclusive, settingsLockSeconds());
    if (!lock.held()) return lock.status();

    const HostPath path = hostPath(SZF_ORVAINFO);
    const std::string upload = std::to_string(conf.nMaxUploadRate);
    const std::string download = std::to_string(conf.nMaxDownloadRate);
    const std::pair<const char *, const char *> keys[] = {
        {"ftpport", port->c_str()},
        {"ftpflowcontrol", conf.blFlowControl != 0 ? "yes" : "no"},
        {"ftpmaxuploadrate", upload.c_str()},
        {"ftpmaxdownloadrate", download.c_str()},
        {"ftpanonymouslogin", conf.blAnonymousLogin != 0 ? "yes" : "no"},
    };
    // Keys written before a failing one stay written.
    for (const auto &[key, value] : keys)
        if (orva::setKeyValueChecked(path, key, value, kQuotedFormat) < 0) return storedFailure();
    return lock.release();
}

} // namespace orva::netserv

extern "C" {

ORVA_API int ORVAFTPConfGet(PORVAFTPCONF conf) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::ftpConfGet(conf)));
}

ORVA_API int ORVAFTPConfSet(ORVAFTPCONF conf) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::netserv::ftpConfSet(conf)));
}

} // extern "C"
