// The schedules of the appliance's periodic jobs in "/etc/crontab": a job is found by its command
// text, its line is written in one format from a schedule record and read back into one, and the
// cron daemon is told to reread the file after each change.
#include "sdk/orvasys/crontab.h"

#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/sys.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvafile/text_files.h"
#include "lib/orvamisc/pid_file.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::sys {
namespace {

constexpr char kSource[] = "sdk/orvasys";
constexpr char kCrondPidFile[] = "/var/run/crond.pid";
constexpr int kAllWeekdays = 0x7F;
constexpr size_t kLineMax = 1023;
// The writer looks a job's current line up in a buffer of this size.
constexpr size_t kLookupBuffer = 128;
constexpr int kReadBuffer = 1024;
// The hour and weekday fields the reader accepts; a longer one is no line this library wrote.
constexpr size_t kFieldMax = 19;

// Logs a failure of the line writer with its code and gives the failure back.
Status writerFailed(int line, const char *what, Status status) {
    ORVA_SYSLOG_ERR("%s (%d) Failed to %s in crontab (0x%x)", kSource, line, what, status.code());
    return status;
}

// An empty key is found in every line, the crontab's first ("SHELL=...") included; one holding a line
// end is found in none.
bool isUsableKey(const char *key) {
    return key != nullptr && *key != '\0' && !text::hasLineEnd(key);
}

// A change that a recovery completes tells the daemon as the killed call would have.
const bool g_notifiedAfterRecovery = (change::notifyAfterRecovery(SZF_CRONTAB, hangUpCrond), true);

Status setCrontabLine(const char *key, const char *line) {
    if (!isUsableKey(key) || (line != nullptr && text::hasLineEnd(line))) return err::BadArgument;
    {
        OwnLockFile lock;
        if (Status s = lock.take(kCrontabLock); !s.ok()) return writerFailed(__LINE__, "lock", s);
        change::Drafts drafts;
        const char *what = nullptr;
        const Result<bool> changed = setCrontabLineIn(drafts, key, line, &what);
        if (!changed) return changed.status();
        if (!*changed) return Status::Ok();
        change::Change made({0, {kCrontabLock}});
        Status s = drafts.stage(made);
        if (s.ok()) s = made.commit();
        if (!s.ok()) return writerFailed(__LINE__, what, s);
    }
    // The daemon rereads the file on a hangup; a daemon that is not running reads it when it starts.
    hangUpCrond();
    return Status::Ok();
}

// Whether a line holds a key as the line writer finds one: the line is no comment, and is cut at a
// NUL as C text would be.
std::string_view searchedText(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && (line.front() == '#' || line.front() == ';')) return {};
    return line;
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

// The line of a schedule record, or BAD_ARGUMENT after the syslog line of a refused record.
Result<std::string> checkedScheduleLine(const ORVASCHEDULE *schedule) {
    if (schedule == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): PORVASCHEDULE is NULL", "ORVAScheduleSet", __LINE__);
        return Status(err::BadArgument);
    }
    std::optional<std::string> line = scheduleLine(*schedule);
    if (!line) {
        const std::optional<std::string_view> command = commandText(*schedule);
        const std::string shown = command ? std::string(*command) : std::string();
        ORVA_SYSLOG_ERR("%s(%d): time or command error %d,%d,%d,%d,%s", "ORVAScheduleSet", __LINE__,
                        schedule->nFirstHour, schedule->nMinute, schedule->nInterval, schedule->nLastHour,
                        shown.c_str());
        return Status(err::BadArgument);
    }
    return std::move(*line);
}

} // namespace

Status scheduleSet(const ORVASCHEDULE *schedule) {
    const Result<std::string> line = checkedScheduleLine(schedule);
    if (!line) return line.status();
    if (Status s = setCrontabLine(schedule->szCommand, line->c_str()); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to set the schedule to /etc/crontab", "ORVAScheduleSet", __LINE__);
        return s;
    }
    return Status::Ok();
}

namespace {

// The line that holds the command, in the crontab's text: true (line set), false when no line holds
// it, BUFFER_TOO_SMALL for a line longer than the reader's 1023 characters.
Result<bool> scheduleLineOf(std::string_view crontab, const char *command, std::string &line) {
    long number = 0;
    if (Status s = textfile::findLine(crontab, command, 0, number, &line); !s.ok()) return s;
    if (number == 0) return false;
    if (line.size() >= static_cast<size_t>(kReadBuffer)) return Status(err::BufferTooSmall);
    return true;
}

// A schedule line read, or MALFORMED_LINE after the reader's syslog line.
Result<bool> readFound(std::string_view line, ORVASCHEDULE &schedule) {
    if (readScheduleLine(line, schedule) < 0) return Status(err::MalformedLine);
    return true;
}

} // namespace

Result<bool> scheduleGet(const char *command, PORVASCHEDULE schedule) {
    if (command == nullptr || *command == '\0' || schedule == nullptr) return Status(err::BadArgument);
    const HostPath path = hostPath(SZF_CRONTAB);
    char line[kReadBuffer];
    const int found = orva::copyDecidingLine(path, command, line, sizeof line, 0);
    if (found < 0) {
        // The line reader of the file floor reports its failure through the library error code.
        const Status failure = storedFailure();
        ORVA_SYSLOG_ERR("%s(%d): fail to get schedule line from /etc/crontab", "ORVAScheduleGet", __LINE__);
        return failure;
    }
    if (found == 0) return false;
    return readFound(line, *schedule);
}

Status scheduleRemove(const char *command) {
    if (command == nullptr) return err::BadArgument;
    if (Status s = setCrontabLine(command, nullptr); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to remove schedule to /etc/crontab", "ORVAScheduleRemove", __LINE__);
        return s;
    }
    return Status::Ok();
}

namespace {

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

Result<bool> setCrontabLineIn(change::Drafts &drafts, const char *key, const char *line, const char **what) {
    if (!isUsableKey(key) || (line != nullptr && text::hasLineEnd(line))) return Status(err::BadArgument);
    const char *edit = line == nullptr ? "remove line" : "get line";
    if (what != nullptr) *what = edit;
    change::Drafts::Draft *draft = nullptr;
    if (Status s = drafts.get(hostPath(SZF_CRONTAB), draft); !s.ok()) return writerFailed(__LINE__, edit, s);
    const bool missing = !draft->existed && !draft->changed;
    // A job is set in a crontab that is there: its line is looked up first, which a missing file fails.
    if (line != nullptr && missing) return writerFailed(__LINE__, edit, err::OpenFailed);
    long number = 0;
    std::string current;
    if (Status s = textfile::findLine(draft->text, key, 0, number, &current); !s.ok())
        return writerFailed(__LINE__, edit, s);
    if (line == nullptr && number == 0) return false;
    if (line != nullptr && number == 0) {
        textfile::appendLine(draft->text, line);
        if (what != nullptr) *what = "add line";
    } else {
        if (line != nullptr && current.size() > kLookupBuffer - 1)
            return writerFailed(__LINE__, edit, err::BufferTooSmall);
        if (line != nullptr) edit = "set line";
        if (what != nullptr) *what = edit;
        if (Status s = textfile::editLine(draft->text, number, line); !s.ok())
            return writerFailed(__LINE__, edit, s);
    }
    draft->changed = true;
    return true;
}

Result<int> removeCrontabLinesIn(change::Drafts &drafts, const std::vector<std::string> &keys) {
    for (const std::string &key : keys)
        if (!isUsableKey(key.c_str())) return writerFailed(__LINE__, "remove line", err::BadArgument);
    if (keys.empty()) return 0;
    change::Drafts::Draft *draft = nullptr;
    if (Status s = drafts.get(hostPath(SZF_CRONTAB), draft); !s.ok())
        return writerFailed(__LINE__, "remove line", s);

    // Removing the keys one after the other takes, for each key in turn, the first line left that
    // holds it. In one pass that is: each line goes with the first key in that order, not used yet,
    // that it holds. The keys are looked up where their common beginning stands in a line.
    std::unordered_map<std::string_view, std::vector<size_t>> indexes;
    std::set<size_t> lengths;
    size_t common = keys.front().size();
    for (size_t i = 0; i < keys.size(); ++i) {
        indexes[keys[i]].push_back(i);
        lengths.insert(keys[i].size());
        size_t same = 0;
        while (same < common && same < keys[i].size() && keys[i][same] == keys.front()[same])
            ++same;
        common = same;
    }
    const std::string_view prefix = std::string_view(keys.front()).substr(0, common);
    std::vector<bool> used(keys.size(), false);

    std::string kept;
    kept.reserve(draft->text.size());
    int removed = 0;
    keyfile::TextLines lines(draft->text);
    std::string_view line;
    while (lines.read(line)) {
        const std::string_view text = searchedText(line);
        size_t best = keys.size();
        for (size_t at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
            for (size_t length : lengths) {
                if (at + length > text.size()) break;
                const auto found = indexes.find(text.substr(at, length));
                if (found == indexes.end()) continue;
                for (size_t index : found->second)
                    if (!used[index] && index < best) best = index;
            }
        }
        if (best < keys.size()) {
            used[best] = true;
            ++removed;
            continue;
        }
        kept.append(line);
    }
    if (removed == 0) return 0;
    draft->text = std::move(kept);
    draft->changed = true;
    return removed;
}

Status scheduleSetIn(change::Drafts &drafts, const ORVASCHEDULE &schedule) {
    const Result<std::string> line = checkedScheduleLine(&schedule);
    if (!line) return line.status();
    if (const Result<bool> set = setCrontabLineIn(drafts, schedule.szCommand, line->c_str()); !set) {
        ORVA_SYSLOG_ERR("%s(%d): fail to set the schedule to /etc/crontab", "ORVAScheduleSet", __LINE__);
        return set.status();
    }
    return Status::Ok();
}

Status scheduleRemoveIn(change::Drafts &drafts, const char *command) {
    if (command == nullptr) return err::BadArgument;
    if (const Result<bool> removed = setCrontabLineIn(drafts, command, nullptr); !removed) {
        ORVA_SYSLOG_ERR("%s(%d): fail to remove schedule to /etc/crontab", "ORVAScheduleRemove", __LINE__);
        return removed.status();
    }
    return Status::Ok();
}

Result<bool> scheduleGetIn(change::Drafts &drafts, const char *command, ORVASCHEDULE &schedule) {
    if (command == nullptr || *command == '\0') return Status(err::BadArgument);
    change::Drafts::Draft *draft = nullptr;
    Status s = drafts.get(hostPath(SZF_CRONTAB), draft);
    if (s.ok() && !draft->existed && !draft->changed) s = err::OpenFailed;
    std::string line;
    const Result<bool> found = s.ok() ? scheduleLineOf(draft->text, command, line) : Result<bool>(s);
    if (!found) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get schedule line from /etc/crontab", "ORVAScheduleGet", __LINE__);
        return found;
    }
    if (!*found) return false;
    return readFound(line, schedule);
}

void hangUpCrond() {
    if (signalPidFile(kCrondPidFile, SIGHUP) != 0)
        ORVA_SYSLOG_ERR("%s (%d) Failed to hup crond", kSource, __LINE__);
}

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

int scheduleGetResult(const Result<bool> &found) {
    if (!found) return fail(found.status());
    if (!*found) {
        setErrorCode(err::NotFound);
        return 0;
    }
    return 1;
}

int readScheduleLine(std::string_view line, ORVASCHEDULE &schedule) {
    return readFields(line, schedule);
}

} // namespace orva::sys

extern "C" {

ORVA_API int ORVAScheduleSet(PORVASCHEDULE schedule) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::sys::scheduleSet(schedule)));
}

ORVA_API int ORVAScheduleGet(const char *command, PORVASCHEDULE schedule) {
    return ORVA_C_EDGE(-1, orva::sys::scheduleGetResult(orva::sys::scheduleGet(command, schedule)));
}

ORVA_API int ORVAScheduleRemove(const char *command) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::sys::scheduleRemove(command)));
}

ORVA_API int ORVACrontabSetLine(const char *key, const char *line) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::sys::setCrontabLine(key, line)));
}

} // extern "C"
