// Progress of file-system creation, read by another process while mke2fs or mkfs.ext3 runs.
#include "sdk/orvavol/mkfs_progress.h"

#include <orva/process.h>
#include <orva/volume.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvamisc/checks.h"
#include "lib/orvamisc/run_tool.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvavol/md_volume.h"

namespace orva::mdvolume {
namespace {

constexpr const char *kSource = "raid/orvavol";
constexpr const char *kTool = "mkfs.ext3";
constexpr int kAttempts = 6;
constexpr int kLineLength = 63;

std::chrono::milliseconds g_pause{1000};

// An integer as sscanf's "%d" reads it: blanks, a sign, digits. No value when there is no digit or
// the number does not fit an int.
std::optional<int> readInt(std::string_view text, std::size_t &at) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    const bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    long long value = 0;
    const std::size_t digits = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return std::nullopt;
    }
    if (at == digits) return std::nullopt;
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return std::nullopt;
    return static_cast<int>(value);
}

void pause() {
    if (g_pause.count() > 0) std::this_thread::sleep_for(g_pause);
}

// After six attempts in a row came to nothing: true to start six more while the tool still runs.
bool toolStillRunning(const std::string &path, int error) {
    ORVA_SYSLOG_ERR("%s(%d)  file path = %s , errno : %d, strerrno : %s", kSource, __LINE__, path.c_str(),
                    error, std::strerror(error));
    if (orva::isListed(kTool) != 1) return false;
    ORVA_SYSLOG_ERR("%s(%d)  cmd %s is alive, continue", kSource, __LINE__, kTool);
    return true;
}

int mkfsProgress(int index) {
    ErrorStateKeeper keep;
    if (!isValidIndex(index)) {
        fail(ORVA_VOL_ERR_ARGUMENT);
        return -1;
    }
    const std::string path = "/tmp/mkfs.progress.md" + std::to_string(index + 2);
    const HostPath host = hostPath(path);

    // The tool may not have made its file yet: wait as long as it runs.
    io::File file;
    for (int failures = 0;;) {
        if (io::openExisting(host, "r", file) == io::Opened::Yes) break;
        const int error = errno;
        pause();
        if (++failures < kAttempts) continue;
        if (!toolStillRunning(path, error)) {
            ORVA_SYSLOG_ERR("%s(%d)  %s is not alive , return error", kSource, __LINE__, kTool);
            return -1;
        }
        failures = 0;
    }

    // Each attempt reads the next line; at the end of the file the last line read is parsed again.
    // The end is cleared each time, so a line the tool writes meanwhile is still seen.
    std::string last;
    for (int failures = 0;;) {
        char chunk[kLineLength + 1];
        if (std::fgets(chunk, sizeof chunk, file.get()) != nullptr) last = chunk;
        std::clearerr(file.get());
        if (const std::optional<int> percent = progressPercent(last)) return *percent;
        pause();
        if (++failures < kAttempts) continue;
        if (!toolStillRunning(path, errno)) {
            ORVA_SYSLOG_ERR("%s(%d)  %s is not alive , but can't get progress, return error", kSource,
                            __LINE__, kTool);
            return -1;
        }
        failures = 0;
    }
}

} // namespace

std::optional<int> progressPercent(std::string_view line) {
    std::size_t at = 0;
    const std::optional<int> done = readInt(line, at);
    if (!done || at >= line.size() || line[at] != '/') return std::nullopt;
    ++at;
    const std::optional<int> total = readInt(line, at);
    if (!total) return std::nullopt;
    if (*total == 0) return 0;
    // A count outside 0..total would give a percentage outside 0..100, or -1, the failure result.
    if (*done < 0 || *total < 0 || *done > *total) return std::nullopt;
    if (*total - *done == 1) return 99;
    return static_cast<int>(static_cast<float>(*done) / static_cast<float>(*total) * 100.0f);
}

void setProgressPause(std::chrono::milliseconds pause) {
    g_pause = pause;
}

} // namespace orva::mdvolume

extern "C" ORVA_API int ORVAVolMdMkfsProgress(int index) {
    return ORVA_C_EDGE(-1, orva::mdvolume::mkfsProgress(index));
}
