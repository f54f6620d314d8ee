// The stand-in of the hardware driver "/dev/orvabios" for a test (platform/bios.h): creates the
// event FIFO under "<root>/.platform/bios/" and holds it open, so events posted stay pending until the
// library takes them, and reads back the control and clock records the library sent.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/bios.h"
#include "sandbox.h"

namespace orva::test {

class BiosStandIn {
  public:
    explicit BiosStandIn(const Sandbox &sandbox) : sandbox_(sandbox) {
        sandbox.mkdir("/.platform/bios");
        const std::string fifo = sandbox.path("/.platform/bios/events");
        if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
        fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("open " + fifo);
    }
    ~BiosStandIn() { ::close(fd_); }
    BiosStandIn(const BiosStandIn &) = delete;
    BiosStandIn &operator=(const BiosStandIn &) = delete;

    // Makes an event pending.
    void post(int32_t code) const {
        if (::write(fd_, &code, sizeof code) != sizeof code) throw std::runtime_error("post event");
    }
    std::vector<platform::BiosControlRecord> controls() const {
        return records<platform::BiosControlRecord>("control");
    }
    std::vector<std::array<uint8_t, 8>> clocks() const { return records<std::array<uint8_t, 8>>("clock"); }

  private:
    std::string raw(const char *name) const {
        const std::string path = std::string("/.platform/bios/") + name;
        return sandbox_.exists(path) ? sandbox_.read(path) : std::string();
    }
    template <class T> std::vector<T> records(const char *name) const {
        const std::string bytes = raw(name);
        if (bytes.size() % sizeof(T) != 0) throw std::runtime_error(std::string("partial record in ") + name);
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    const Sandbox &sandbox_;
    int fd_ = -1;
};

} // namespace orva::test
