// A USB printer's node as the printer functions and the printer reset open it: by kernel name only,
// waiting out the driver's busy answers.
#pragma once

#include <optional>
#include <string>

namespace orva::printer {

inline constexpr int kOpenAttempts = 9;

// The node of a printer: "/dev/usb/<name>" for a kernel name ("lp0"), none for anything else (NULL,
// "", "../sda", a name over 15 characters).
std::optional<std::string> printerPath(const char *name);

// Opens a printer node read-only for the driver's requests, waiting a second after each busy open,
// at most kOpenAttempts opens. A handle of the device door, or -1: busy to the end (busyToTheEnd
// set, errno EBUSY, nothing logged for that end: each caller has its own words for it) or another
// open error (logged with source and function).
int openPrinter(const std::string &path, const char *source, const char *function, bool &busyToTheEnd);

} // namespace orva::printer
