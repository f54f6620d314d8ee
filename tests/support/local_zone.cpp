#include "local_zone.h"

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orva::test {

LocalZone::LocalZone(const Sandbox &sandbox, const std::string &zone) {
    std::ifstream in("/usr/share/zoneinfo/" + zone, std::ios::binary);
    if (!in) throw std::runtime_error("no tzdata file for " + zone + " (install tzdata)");
    std::ostringstream data;
    data << in.rdbuf();
    sandbox.mkdir("/etc");
    sandbox.write("/etc/localtime", data.str());
    if (const char *value = std::getenv("TZ")) previous_ = value;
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
