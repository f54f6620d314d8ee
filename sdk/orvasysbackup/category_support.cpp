// Helpers shared by the category modules.
#include <orva/eventlog.h>
#include <orva/keyvalue.h>

#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/keyfile.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"
#include "sdk/orvasysbackup/category_support.h"

namespace orva::sysbkp {

// Helpers through which the category modules read body values, frame exported records, look up
// model switches and log events. They hold no state: reads and writes happen at the descriptor's
// current offset, so the order of calls decides which value comes next.
std::optional<long> readLongValue(int fd) {
    long value = 0;
    if (ORVASysbkpIReadLong(fd, &value) != 0) return std::nullopt;
    return value;
}

std::optional<std::string> readStringValue(int fd) {
    char *text = nullptr;
    if (ORVASysbkpIReadString(fd, &text) != 0) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

bool atBodyEnd(int fd) {
    struct stat st;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    // The size marks the body's end because the driver cuts the scratch file to the record's
    // length before parsing.
    return at >= 0 && ::fstat(fd, &st) == 0 && at == st.st_size;
}

bool writeRecord(int fd, long id, const std::function<bool()> &body) {
    if (ORVASysbkpIWriteHeader(fd, id) != 0) return false;
    // Taken after the header, so that begin and end enclose only what body writes.
    const off_t begin = ::lseek(fd, 0, SEEK_CUR);
    if (begin < 0 || !body()) return false;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    return end >= 0 && ORVASysbkpIWriteBlkSize(fd, begin, end) == 0;
}

bool modelFeatureOn(const char *key) {
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), key, 32);
    return value && ::strcasecmp(value->value.c_str(), "yes") == 0;
}

void logCategoryEvent(unsigned eventId, const char *arg1) {
    (void)eventlog::logSet(1, 3, eventId, arg1, "", "", "");
}

ApplyStep nothingToApply() {
    return [](int) { return 0; };
}

} // namespace orva::sysbkp
