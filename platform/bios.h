// The board controller's hardware driver "/dev/orvabios": control requests, the real-time clock
// request and the hardware events it delivers. On the appliance each call is the real open, ioctl
// and poll on the device. In a simulated appliance the driver is a stand-in under
// "<root>/.platform/bios/" (no device file, so no test ever reaches a real driver):
//   events    a FIFO the test creates and writes 4-byte event codes into; the driver is present
//             only while it exists (a missing FIFO: open fails with ENOENT, as without the driver),
//             and its readiness is what poll() waits on, with real time-outs
//   control   every control record appended byte for byte (136 bytes each)
//   clock     every real-time clock record appended byte for byte (8 bytes each)
// Calls are traced ("bios control 0x4003 = 0"); the fault points "open:/dev/orvabios",
// "ioctl:BIOSCONTROL", "ioctl:BIOSEVENT" and "ioctl:BIOSCLOCK" make them fail.
#pragma once

#include <cstdint>

#include "base/fd.h"

namespace orva::platform {

inline constexpr unsigned long kBiosControl = 0xC0884B01;
inline constexpr unsigned long kBiosWaitEvent = 0xC0044B02;
inline constexpr unsigned long kBiosSetClock = 0xC0084B06;

// The control request's record.
struct BiosControlRecord {
    int32_t code;
    int32_t argument;
    char text[128];
};
static_assert(sizeof(BiosControlRecord) == 136);

// The driver, opened read-write for the lifetime of the object.
class Bios {
  public:
    Bios();
    Bios(const Bios &) = delete;
    Bios &operator=(const Bios &) = delete;

    // false (with errno) when the driver could not be opened.
    bool ok() const { return fd_.ok(); }
    // The request's result: 0, or -1 with errno.
    int control(const BiosControlRecord &record) const;
    int setClock(const uint8_t (&record)[8]) const;
    // Waits until an event is pending: 1 pending, 0 timed out, -1 the wait failed (errno). A negative
    // seconds waits without limit.
    int waitReadable(int seconds) const;
    // Takes the pending event: 0, or -1 with errno.
    int takeEvent(int &code) const;

  private:
    UniqueFd fd_;
};

} // namespace orva::platform
