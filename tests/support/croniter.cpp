/*
 * Computes schedule run times in two independent ways so that a test can compare them.
 * croniterRuns() passes the crontab lines as quoted arguments to one Python process and parses one
 * answer line per argument, so results match the input by position. recordRuns() walks the
 * schedule record itself through UTC hours and never consults croniter.
 */
#include "croniter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "base/shell.h"

namespace orva::test {
namespace {

// Splitting at most six times leaves the command's own blanks intact in fields[6]. The command is
// printed as hex so that neither tabs nor bytes outside UTF-8 can upset the answer's format, and
// an error's whitespace is collapsed to keep it on one line.
constexpr char kScript[] = R"(
import datetime, sys
from croniter import croniter
start = datetime.datetime.fromtimestamp(int(sys.argv[1]), tz=datetime.timezone.utc)
count = int(sys.argv[2])
for line in sys.argv[3:]:
    fields = line.split(None, 6)
    try:
        if len(fields) < 7 or fields[5] != 'root':
            raise ValueError('not "min hour mday month wday root command"')
        runs = croniter(' '.join(fields[:5]), start)
        times = ' '.join(str(int(runs.get_next(float))) for _ in range(count))
        print(times + '\t' + fields[6].encode('utf-8', 'surrogateescape').hex())
    except Exception as e:
        print('error: ' + ' '.join(str(e).split()))
)";

} // namespace

std::vector<CronRuns> croniterRuns(const std::vector<std::string> &lines, long long start, int count) {
    std::string command = "/usr/bin/python3 -c " + shellQuote(kScript) + " " + std::to_string(start) + " " +
                          std::to_string(count);
    for (const std::string &line : lines)
        command += " " + shellQuote(line);
    const ShellOutput out = captureShell(command);
    std::vector<CronRuns> result;
    if (!out.succeeded()) {
        ADD_FAILURE() << "python3 with croniter did not run: " << out.output;
        return result;
    }
    std::istringstream answers(out.output);
    std::string answer;
    while (std::getline(answers, answer)) {
        CronRuns runs;
        if (answer.rfind("error: ", 0) == 0) {
            runs.error = answer.substr(7);
        } else {
            const size_t tab = answer.find('\t');
            const std::string hex = tab == std::string::npos ? "" : answer.substr(tab + 1);
            // Two hex digits make one byte: "6c73" becomes "ls".
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                runs.command.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            std::istringstream numbers(answer.substr(0, tab));
            long long time = 0;
            while (numbers >> time)
                runs.times.push_back(time);
        }
        result.push_back(std::move(runs));
    }
    if (result.size() != lines.size())
        ADD_FAILURE() << "croniter answered " << result.size() << " of " << lines.size();
    return result;
}

std::vector<long long> recordRuns(const ORVASCHEDULE &schedule, long long start, int count) {
    std::vector<long long> runs;
    // The record's run in each hour, hour by hour for up to a year past the start.
    const long long firstHour = start - start % 3600;
    // The year's limit ends the search for a record that never runs, such as one without weekday
    // bits; the result is then shorter than count.
    for (long long hour = firstHour;
         hour < firstHour + 366LL * 24 * 3600 && static_cast<int>(runs.size()) < count; hour += 3600) {
        const long long t = hour + 60LL * schedule.nMinute;
        // Start itself does not count: with start 7500 the first hour is 7200, so minute 5 gives
        // 7500 and is skipped, while minute 10 gives 7800.
        if (t <= start) continue;
        const time_t when = static_cast<time_t>(t);
        struct tm tm;
        gmtime_r(&when, &tm);
        if (!(schedule.nWeekdays & (1 << tm.tm_wday))) continue;
        bool runsThisHour = tm.tm_hour == schedule.nFirstHour;
        // An interval of 0 would never advance h. Hours 8 to 20 with interval 6 match 8, 14 and
        // 20.
        if (schedule.nInterval > 0)
            for (int h = schedule.nFirstHour; h <= schedule.nLastHour && !runsThisHour;
                 h += schedule.nInterval)
                runsThisHour = tm.tm_hour == h;
        if (runsThisHour) runs.push_back(t);
    }
    return runs;
}

} // namespace orva::test
