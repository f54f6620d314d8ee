// The schedules of the appliance's periodic jobs in "/etc/crontab": a job is found by its command
// text, its line is written in one format from a schedule record and read back into one, and the
// cron daemon is told to reread the file after each change.
#include "sdk/orvasys/crontab.h"

#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/sys.h>

#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/pid_file.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::sys {
namespace {

constexpr char kSource[] = "sdk/orvasys";
constexpr char kCrondPidFile[] = "/var/run/crond.pid";
// Crontab writers serialise on this file, beside the lock files of the other shared resources.
constexpr char kLockFile[] = "/tmp/lock/lock_crontab";
constexpr int kAllWeekdays = 0x7F;
constexpr size_t kLineMax = 1023;
// The writer looks a job's current line up in a buffer of this size.
constexpr int kLookupBuffer = 128;
constexpr int kReadBuffer = 1024;
// The hour and weekday fields the reader accepts; a longer one is no line this library wrote.
constexpr size_t kFieldMax = 19;

// Logs a failure of the line writer with the library error code and gives -1.
int writerFailed(int line, const char *what) {
    const int code = OLIBErrGet();
    ORVA_SYSLOG_ERR("%s (%d) Failed to %s in crontab (0x%x)", kSource, line, what, code);
    return -1;
}

// An empty key is found in every line, the crontab's first ("SHELL=...") included; one holding a line
// end is found in none.
bool isUsableKey(const char *key) {
    return key != nullptr && *key != '\0' && !text::hasLineEnd(key);
}

// Changes the crontab under the writers' lock: 1 changed, 0 nothing to change, -1 after the syslog
// line.
int changeCrontab(const char *key, const char *line) {
    const std::string path = hostPath(SZF_CRONTAB);
    OwnLockFile lock;
    if (Status s = lock.take(kLockFile); !s.ok()) {
        OLIBErrSet(s.code());
        return writerFailed(__LINE__, "lock");
    }
    if (line == nullptr) {
        const int removed = OLIBFileSetLine(path.c_str(), key, nullptr, 0);
        if (removed < 0) return writerFailed(__LINE__, "remove line");
        return removed;
    }
    char current[kLookupBuffer];
    const int found = OLIBFileGetLine(path.c_str(), key, current, sizeof current, 0);
    if (found < 0) return writerFailed(__LINE__, "get line");
    if (found == 0) {
        if (OLIBFileAddLine(path.c_str(), nullptr, line, OLIB_LINE_AFTER) < 0)
            return writerFailed(__LINE__, "add line");
        return 1;
    }
    if (OLIBFileSetLine(path.c_str(), key, line, 0) <= 0) return writerFailed(__LINE__, "set line");
    return 1;
}

int setCrontabLine(const char *key, const char *line) {
    if (!isUsableKey(key) || (line != nullptr && text::hasLineEnd(line))) return fail(err::BadArgument);
    const int changed = changeCrontab(key, line);
    if (changed < 0) return -1;
    // The daemon rereads the file on a hangup; a daemon that is not running reads it when it starts.
    if (changed > 0 && signalPidFile(kCrondPidFile, SIGHUP) != 0)
        ORVA_SYSLOG_ERR("%s (%d) Failed to hup crond", kSource, __LINE__);
    return 0;
}

std::string weekdayField(int weekdays) {
    if (weekdays == kAllWeekdays) return "*";
    std::string field;
    for (int day = 0; day <= 6; ++day) {
        if (!(weekdays & (1 << day))) continue;
        if (!field.empty()) field += ',';
        field += std::to_string(day);
    }
    return field;
}

bool inRange(int value, int low, int high) {
    return value >= low && value <= high;
}

// The command as text when it ends inside its field.
std::optional<std::string_view> commandText(const ORVASCHEDULE &schedule) {
    const void *end = std::memchr(schedule.szCommand, '\0', sizeof schedule.szCommand);
    if (end == nullptr) return std::nullopt;
    return std::string_view(schedule.szCommand, static_cast<const char *>(end) - schedule.szCommand);
}

int scheduleSet(const ORVASCHEDULE *schedule) {
    if (schedule == nullptr) {
        OLIBErrSet(err::BadArgument);
        ORVA_SYSLOG_ERR("%s(%d): PORVASCHEDULE is NULL", "ORVAScheduleSet", __LINE__);
        return -1;
    }
    std::optional<std::string> line = scheduleLine(*schedule);
    if (!line) {
        const std::optional<std::string_view> command = commandText(*schedule);
        const std::string shown = command ? std::string(*command) : std::string();
        OLIBErrSet(err::BadArgument);
        ORVA_SYSLOG_ERR("%s(%d): time or command error %d,%d,%d,%d,%s", "ORVAScheduleSet", __LINE__,
                        schedule->nFirstHour, schedule->nMinute, schedule->nInterval, schedule->nLastHour,
                        shown.c_str());
        return -1;
    }
    if (setCrontabLine(schedule->szCommand, line->c_str()) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to set the schedule to /etc/crontab", "ORVAScheduleSet", __LINE__);
        return -1;
    }
    return 0;
}

int scheduleGet(const char *command, PORVASCHEDULE schedule) {
    if (command == nullptr || *command == '\0' || schedule == nullptr) return fail(err::BadArgument);
    const std::string path = hostPath(SZF_CRONTAB);
    char line[kReadBuffer];
    const int found = OLIBFileGetLine(path.c_str(), command, line, sizeof line, 0);
    if (found < 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get schedule line from /etc/crontab", "ORVAScheduleGet", __LINE__);
        return -1;
    }
    if (found == 0) return 0; // the reader stored 0x2000
    return readScheduleLine(line, *schedule);
}

int scheduleRemove(const char *command) {
    if (command == nullptr) return fail(err::BadArgument);
    if (setCrontabLine(command, nullptr) != 0) {
        ORVA_SYSLOG_ERR("%s(%d): fail to remove schedule to /etc/crontab", "ORVAScheduleRemove", __LINE__);
        return -1;
    }
    return 0;
}

bool isFieldSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> splitFields(std::string_view line, size_t count) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (fields.size() < count) {
        while (at < line.size() && isFieldSpace(line[at]))
            ++at;
        if (at == line.size()) break;
        size_t end = at;
        while (end < line.size() && !isFieldSpace(line[end]))
            ++end;
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

// A decimal number of at most nine digits, nothing else.
std::optional<int> decimal(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "first-last/interval", each a decimal number.
bool readHourRange(std::string_view field, int &first, int &last, int &interval) {
    const size_t dash = field.find('-');
    const size_t slash = field.find('/', dash);
    if (dash == std::string_view::npos || slash == std::string_view::npos) return false;
    auto a = decimal(field.substr(0, dash));
    auto b = decimal(field.substr(dash + 1, slash - dash - 1));
    auto c = decimal(field.substr(slash + 1));
    if (!a || !b || !c) return false;
    first = *a;
    last = *b;
    interval = *c;
    return true;
}

} // namespace

std::optional<std::string> scheduleLine(const ORVASCHEDULE &schedule) {
    const std::optional<std::string_view> command = commandText(schedule);
    if (!(schedule.nWeekdays & kAllWeekdays) || !inRange(schedule.nFirstHour, 0, 23) ||
        !inRange(schedule.nLastHour, 0, 23) || schedule.nFirstHour > schedule.nLastHour ||
        !inRange(schedule.nInterval, 0, 23) || !inRange(schedule.nMinute, 0, 59))
        return std::nullopt;
    // An empty command is found in every line: the setter would replace the crontab's first one.
    if (!command || command->empty() || text::hasLineEnd(*command)) return std::nullopt;

    std::string hours = std::to_string(schedule.nFirstHour);
    if (schedule.nInterval != 0 && schedule.nFirstHour != schedule.nLastHour)
        hours += "-" + std::to_string(schedule.nLastHour) + "/" + std::to_string(schedule.nInterval);
    std::string line = std::to_string(schedule.nMinute) + "\t" + hours + "\t*\t*\t" +
                       weekdayField(schedule.nWeekdays) + "\troot\t" + std::string(*command);
    if (line.size() > kLineMax) return std::nullopt;
    return line;
}

namespace {

int readFields(std::string_view line, ORVASCHEDULE &schedule) {
    constexpr const char *kGet = "ORVAScheduleGet";
    // minute, hour, day of month, month, weekday, user, the command's first word
    const std::vector<std::string_view> fields = splitFields(line, 7);
    auto field = [&](size_t index) { return index < fields.size() ? fields[index] : std::string_view(); };
    const std::string_view hours = field(1);
    const std::string_view weekdays = field(4);
    if (hours.empty() || weekdays.empty()) {
        ORVA_SYSLOG_ERR("%s(%d): wday or hours field from /etc/crontab is empty ", kGet, __LINE__);
        return -1;
    }
    if (hours.size() > kFieldMax || weekdays.size() > kFieldMax) {
        ORVA_SYSLOG_ERR("%s(%d): wday or hours field from /etc/crontab is too long", kGet, __LINE__);
        return -1;
    }
    ORVASCHEDULE read;
    std::memset(&read, 0, sizeof read);

    const std::optional<int> minute = decimal(field(0));
    if (!minute || *minute > 59) {
        ORVA_SYSLOG_ERR("%s(%d): minute field error. : %s", kGet, __LINE__, std::string(field(0)).c_str());
        return -1;
    }
    read.nMinute = *minute;

    if (weekdays == "*") {
        read.nWeekdays = kAllWeekdays;
    } else {
        size_t at = 0;
        while (at <= weekdays.size()) {
            size_t comma = weekdays.find(',', at);
            if (comma == std::string_view::npos) comma = weekdays.size();
            const std::string_view item = weekdays.substr(at, comma - at);
            at = comma + 1;
            if (item.empty()) continue;
            const std::optional<int> day = decimal(item);
            if (!day) {
                ORVA_SYSLOG_ERR("%s(%d): wday field format error. : %s", kGet, __LINE__,
                                std::string(weekdays).c_str());
                return -1;
            }
            // Cron also counts Sunday as 7; this library writes it as 0.
            if (*day == 7) continue;
            if (*day > 6) {
                ORVA_SYSLOG_ERR("%s(%d): wday field exceeded. : %d", kGet, __LINE__, *day);
                continue;
            }
            read.nWeekdays |= 1 << *day;
        }
    }

    const bool ranged =
        hours.find('-') != std::string_view::npos && hours.find('/') != std::string_view::npos;
    bool readable = false;
    if (ranged) {
        readable = readHourRange(hours, read.nFirstHour, read.nLastHour, read.nInterval);
    } else if (hours.size() <= 2) {
        const std::optional<int> hour = decimal(hours);
        readable = hour.has_value();
        read.nFirstHour = read.nLastHour = hour.value_or(0);
    }
    if (!readable) {
        ORVA_SYSLOG_ERR("%s(%d): hour field format error. : %s", kGet, __LINE__, std::string(hours).c_str());
        return -1;
    }
    if (!inRange(read.nFirstHour, 0, 23) || !inRange(read.nLastHour, 0, 23) ||
        !inRange(read.nInterval, 0, 23) || read.nFirstHour > read.nLastHour) {
        ORVA_SYSLOG_ERR("%s(%d): hour field exceeded. : ", kGet, __LINE__);
        return -1;
    }
    read.nRunsPerDay = read.nInterval == 0 ? 1 : (read.nLastHour - read.nFirstHour) / read.nInterval + 1;

    const std::string_view command = field(6).substr(0, sizeof read.szCommand - 1);
    if (!command.empty()) std::memcpy(read.szCommand, command.data(), command.size());
    schedule = read;
    return 1;
}

} // namespace

int readScheduleLine(std::string_view line, ORVASCHEDULE &schedule) {
    const int result = readFields(line, schedule);
    if (result < 0) OLIBErrSet(err::MalformedLine);
    return result;
}

} // namespace orva::sys

extern "C" {

ORVA_API int ORVAScheduleSet(PORVASCHEDULE schedule) {
    return ORVA_C_EDGE(-1, orva::sys::scheduleSet(schedule));
}

ORVA_API int ORVAScheduleGet(const char *command, PORVASCHEDULE schedule) {
    return ORVA_C_EDGE(-1, orva::sys::scheduleGet(command, schedule));
}

ORVA_API int ORVAScheduleRemove(const char *command) {
    return ORVA_C_EDGE(-1, orva::sys::scheduleRemove(command));
}

ORVA_API int ORVACrontabSetLine(const char *key, const char *line) {
    return ORVA_C_EDGE(-1, orva::sys::setCrontabLine(key, line));
}

} // extern "C"
