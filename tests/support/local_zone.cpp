/*
 * Switches the whole process to a sandbox's zone through TZ. Both constructors end in follow(),
 * which saves the old value, and the destructor puts it back. Fixtures that overlap must therefore
 * end in reverse order.
 */
#include "local_zone.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orva::test {

namespace {

std::string zoneFile(const std::string &zone) {
    std::ifstream in("/usr/share/zoneinfo/" + zone, std::ios::binary);
    if (!in) throw std::runtime_error("no tzdata file for " + zone + " (install tzdata)");
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

} // namespace

LocalZone::LocalZone(const Sandbox &sandbox, const std::string &zone) {
    // The file comes first: the C library reads a zone file again only when TZ changes.
    sandbox.mkdir("/etc");
    sandbox.write("/etc/localtime", zoneFile(zone));
    follow(sandbox);
}

LocalZone::LocalZone(const Sandbox &sandbox) {
    follow(sandbox);
}

void LocalZone::follow(const Sandbox &sandbox) {
    // previous_ stays empty when TZ was not set, so that the destructor removes the variable
    // again.
    if (const char *value = std::getenv("TZ")) previous_ = value;
    // The leading colon makes the C library read the rest as a file path.
    tz_ = ":" + sandbox.path("/etc/localtime");
    ::setenv("TZ", tz_.c_str(), 1);
    ::tzset();
}

LocalZone::~LocalZone() {
    if (previous_)
        ::setenv("TZ", previous_->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace orva::test
