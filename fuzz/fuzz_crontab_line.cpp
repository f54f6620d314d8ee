// A crontab line read into a schedule record. A line that reads holds only values in range, and the
// line written from that record reads back as the same record; nothing else reads.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <orva/sys.h>

#include "sdk/orvasys/crontab.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

bool inRange(int value, int low, int high) {
    return value >= low && value <= high;
}

bool sameRecord(const ORVASCHEDULE &a, const ORVASCHEDULE &b) {
    return a.nWeekdays == b.nWeekdays && a.nFirstHour == b.nFirstHour && a.nInterval == b.nInterval &&
           a.nLastHour == b.nLastHour && a.nMinute == b.nMinute && a.nRunsPerDay == b.nRunsPerDay &&
           std::strcmp(a.szCommand, b.szCommand) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader logs what it refuses; the log of one input is enough.
    std::remove((scratchDir() + "/.platform/syslog").c_str());
    const std::string_view line(reinterpret_cast<const char *>(data), size);

    ORVASCHEDULE read;
    std::memset(&read, 0x5A, sizeof read);
    const ORVASCHEDULE untouched = read;
    const int result = orva::sys::readScheduleLine(line, read);
    check(result == 1 || result == -1);
    if (result != 1) {
        check(std::memcmp(&read, &untouched, sizeof read) == 0);
        return 0;
    }
    check(inRange(read.nWeekdays, 0, 0x7F));
    check(inRange(read.nFirstHour, 0, 23) && inRange(read.nLastHour, 0, 23) &&
          inRange(read.nInterval, 0, 23));
    check(read.nFirstHour <= read.nLastHour);
    check(inRange(read.nMinute, 0, 59));
    check(read.nRunsPerDay ==
          (read.nInterval == 0 ? 1 : (read.nLastHour - read.nFirstHour) / read.nInterval + 1));
    const void *end = std::memchr(read.szCommand, '\0', sizeof read.szCommand);
    check(end != nullptr);
    const std::string_view command(read.szCommand, static_cast<const char *>(end) - read.szCommand);
    check(command.find_first_of(" \t\r\v\f") == std::string_view::npos);
    check(line.find(command) != std::string_view::npos);

    // What the writer makes of the record reads back as the record.
    const std::optional<std::string> written = orva::sys::scheduleLine(read);
    // The writer refuses no weekday, an empty command, a line end and a line over 1023 characters.
    const bool writable =
        read.nWeekdays != 0 && !command.empty() && command.find('\n') == std::string_view::npos;
    if (!written) {
        check(!writable || command.size() > 1023 - 40);
        return 0;
    }
    check(writable);
    ORVASCHEDULE again;
    check(orva::sys::readScheduleLine(*written, again) == 1);
    // A range whose hours are one is written as that hour: it reads back as running once.
    ORVASCHEDULE expected = read;
    if (read.nFirstHour == read.nLastHour || read.nInterval == 0) {
        expected.nInterval = 0;
        expected.nLastHour = read.nFirstHour;
        expected.nRunsPerDay = 1;
    }
    check(sameRecord(again, expected));
    return 0;
}
