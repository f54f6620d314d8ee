// A local time zone for a test: a Debian tzdata file copied to the sandbox's "/etc/localtime", TZ
// pointed at that copy and tzset() called, so localtime() and mktime() in the process follow it. The
// previous TZ comes back (and tzset() again) when the fixture goes.
#pragma once

#include <optional>
#include <string>

#include "sandbox.h"

namespace orva::test {

class LocalZone {
  public:
    // zone: a name under /usr/share/zoneinfo, such as "Europe/Berlin".
    LocalZone(const Sandbox &sandbox, const std::string &zone);
    // Follows whatever the sandbox's "/etc/localtime" holds, as the code under test writes it.
    explicit LocalZone(const Sandbox &sandbox);
    ~LocalZone();
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

    // The TZ value the fixture set, for child processes such as coreutils `date`.
    const std::string &tz() const { return tz_; }

  private:
    void follow(const Sandbox &sandbox);

    std::optional<std::string> previous_;
    std::string tz_;
};

} // namespace orva::test
