// The md arrays' names, their state and the shared command runner.
#include "sdk/orvablock/md_arrays.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/wait.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "platform/syslog.h"

namespace orva::block {

// Names the md arrays, runs shell commands with their failures logged, and turns the text of
// "/proc/mdstat" into an ORVARAIDSTATUS. readArrayState loads that text, has parseArrayState fill
// the array fields, and goes on to "/proc/mounts" only when that succeeded. parseArrayState draws
// the array's line, its blocks line and its progress line from one LineCursor, so the order of the
// next() calls matters, and the slot counts must be in place before arrayStatus judges them.
// Neither checks the array number; isValidArray is the range test for callers.
bool isValidArray(int md) {
    return md >= 0 && md < kArrayCount;
}

std::string arrayDevice(int md) {
    return "/dev/md" + std::to_string(md);
}

// Volumes count from 1 and data arrays from 2, so md2 gives "/volume1". For md0 and md1 the
// subtraction gives a name that is no data volume.
std::string arrayMountPoint(int md) {
    return "/volume" + std::to_string(md - 1);
}

// A wait status of 256 gives 1, while 9, a command killed by SIGKILL, gives -1.
int exitStatusOf(int waitStatus) {
    if (waitStatus == -1 || !WIFEXITED(waitStatus)) return -1;
    return WEXITSTATUS(waitStatus);
}

// source and line are the caller's, so the message points to the place that ran the command.
bool runLoggingFailure(const char *source, int line, const std::string &command) {
    const int status = runShellStatus(command);
    if (status == -1) {
        // This case logs two messages, and the second shows 255 as the exit status, the second
        // byte of -1.
        ORVA_SYSLOG_ERR("%s(%d)Failed to fork : status = -1", source, line);
        ORVA_SYSLOG_ERR("%s(%d)Failed to execute cmd : %s , status = %d , WEXITSTATUS(status) = %d", source,
                        line, command.c_str(), status, (status >> 8) & 0xff);
        return false;
    }
    if (exitedWithZero(status)) return true;
    // For a command killed by a signal the logged exit status is 0 although it failed; the raw
    // status beside it, such as 9, tells the difference.
    ORVA_SYSLOG_ERR("%s(%d)Failed to execute cmd : %s , status = %d , WEXITSTATUS(status) = %d", source, line,
                    command.c_str(), status, (status >> 8) & 0xff);
    return false;
}

} // namespace orva::block

namespace orva::block {
namespace {

constexpr char kSource[] = "raid/orvaraidvol";
constexpr char kMdstat[] = "/proc/mdstat";
constexpr char kMounts[] = "/proc/mounts";
// The system reads these files through a 2048-byte line buffer: a longer line comes in pieces.
constexpr size_t kLineMax = 2047;
constexpr size_t kProgressMax = 20;

// The lines of a kernel file as the system's line buffer gives them, each with its '\n'.
class LineCursor {
  public:
    // Only a view is kept, so the text must outlive the cursor and the lines it gives out.
    explicit LineCursor(std::string_view text) : rest_(text) {}
    std::optional<std::string_view> next() {
        if (rest_.empty()) return std::nullopt;
        size_t end = rest_.find('\n');
        end = end == std::string_view::npos ? rest_.size() : end + 1;
        // A line of 3000 bytes comes as 2047 and then 953, and callers see the second piece as a
        // line of its own.
        if (end > kLineMax) end = kLineMax;
        std::string_view line = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return line;
    }

  private:
    std::string_view rest_;
};

// The line as text for a message: without its line end, and without a NUL that would cut it.
std::string printable(std::string_view line) {
    std::string text(line.substr(0, line.find('\n')));
    for (char &c : text)
        if (c == '\0') c = ' ';
    return text;
}

bool contains(std::string_view line, std::string_view word) {
    return line.find(word) != std::string_view::npos;
}

// Members: each "sd" followed by the disk's letter; the mark right after a member "sdXN[n]".
struct Members {
    // Set by "sd" alone, even when the letter is outside a to d. parseArrayState decides by it
    // whether a blocks line and a progress line are to be read.
    bool any = false;
    // Bit 0 stands for sda and bit 3 for sdd. Each name found sets its bit in member and in one of
    // the other three.
    unsigned member = 0, failed = 0, error = 0, good = 0;
};

Members readMembers(std::string_view line) {
    Members m;
    for (size_t at = line.find("sd"); at != std::string_view::npos; at = line.find("sd", at + 2)) {
        m.any = true;
        const char letter = at + 2 < line.size() ? line[at + 2] : '\0';
        if (letter < 'a' || letter > 'd') continue;
        const unsigned bit = 1u << (letter - 'a');
        std::string_view mark;
        // In "sda3[0](F)" the mark starts 7 characters after the "s", which holds for a one-digit
        // partition and a one-digit number in the brackets. With "sda3[0] sdb3[1]" the same place
        // holds " sd", which is no mark, so the disk counts as good.
        if (line.size() - at >= 11) mark = line.substr(at + 7, 3);
        m.member |= bit;
        if (mark == "(F)")
            m.failed |= bit;
        else if (mark == "(E)")
            m.error |= bit;
        else
            m.good |= bit;
    }
    return m;
}

// The array's size in MiB from its blocks line: the first number after the leading blanks, in KiB.
float sizeInMib(std::string_view line) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string_view::npos) return 0;
    uint64_t blocks = 0;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(line[at] - '0');
        // Tested before multiplying, so a number too large for 64 bits sticks at the maximum
        // instead of wrapping to a small size.
        blocks = blocks > (UINT64_MAX - digit) / 10 ? UINT64_MAX : blocks * 10 + digit;
    }
    // 1951744 blocks give 1906 MiB. A line without a leading number gives 0.
    return static_cast<float>(static_cast<double>(blocks) / 1024.0);
}

// The slot map "[UU_U]": the text after the last '[' up to ']' or the line's end.
void readSlots(std::string_view line, ORVARAIDSTATUS &st) {
    // The last bracket is wanted because a blocks line such as "[3/2] [UU_]" has the counts in an
    // earlier pair. That line gives 3 slots with 2 up.
    const size_t open = line.rfind('[');
    if (open == std::string_view::npos) {
        // Saved first, as the calls that build and log the message may change errno.
        const int saved = errno;
        ORVA_SYSLOG_ERR("%s(%d)Failed to get [UU_U] for RAID status : mdstat = %s, errno = %d ,strerrno=%s",
                        kSource, __LINE__, printable(line).c_str(), saved, std::strerror(saved));
        // With all counts at 0, arrayStatus reports the array as crashed.
        st.iSlots = st.iUp = st.iWorking = 0;
        return;
    }
    int slots = 0, up = 0, spare = 0;
    bool strange = false;
    for (size_t i = open + 1; i < line.size() && line[i] != ']' && line[i] != '\n'; ++i) {
        ++slots;
        if (line[i] == 'U')
            ++up;
        else if (line[i] == 'E')
            ++spare;
        else if (line[i] != '_')
            strange = true;
    }
    // One message for the map, however many of its characters are strange.
    if (strange)
        ORVA_SYSLOG_ERR("%s(%d)Failed to get [UU_U] for RAID status : mdstat = %s", kSource, __LINE__,
                        printable(line).c_str());
    st.iSlots = slots;
    st.iUp = up;
    st.iWorking = up + spare;
}

// Level 5 stands one missing slot: 3 of 4 up is degraded, 2 of 4 is crashed. Level 1 is degraded
// as long as one slot is up, and other levels crash with the first one missing. The test for iUp
// above 0 keeps an array with no slots from passing as normal.
int arrayStatus(const ORVARAIDSTATUS &st) {
    if (st.iSlots == st.iUp && st.iUp > 0) return ORVA_RAID_NORMAL;
    if (st.iLevel == 5 && st.iSlots == st.iUp + 1) return ORVA_RAID_DEGRADED;
    if (st.iLevel == 1 && st.iUp > 0) return ORVA_RAID_DEGRADED;
    return ORVA_RAID_CRASHED;
}

// The sync fields from the progress line: "recovery = 5.5%", "resync=12.0%", "resync=DELAYED".
int readProgress(std::string_view line, ORVARAIDSTATUS &st) {
    size_t word = line.find("recovery");
    if (word != std::string_view::npos) {
        st.iSyncState = ORVA_RAID_SYNC_RECOVERY;
    } else if ((word = line.find("resync")) != std::string_view::npos) {
        if (contains(line, "DELAYED")) {
            st.iSyncState = ORVA_RAID_SYNC_DELAYED;
            st.fProgress = 0;
            return 0;
        }
        st.iSyncState = ORVA_RAID_SYNC_RESYNC;
    } else {
        st.iSyncState = ORVA_RAID_SYNC_NONE;
        st.fProgress = 0;
        return 0;
    }
    // Cleared before the text is checked, so each error below leaves the sync state set and the
    // progress at 0.
    st.fProgress = 0;
    const size_t equals = line.find('=', word);
    if (equals == std::string_view::npos) return ORVA_RAIDVOL_ERR_COMMAND;
    const size_t percent = line.find('%', equals + 1);
    if (percent == std::string_view::npos) return ORVA_RAIDVOL_ERR_ARGUMENT;
    // The length counts the blanks after '=' too: "= 5.5%" has 4 characters.
    if (percent - equals - 1 > kProgressMax) return ORVA_RAIDVOL_ERR_COMMAND;
    // A plain decimal number (no hexadecimal, infinity or NaN), read the same in any locale.
    std::string_view number = line.substr(equals + 1, percent - equals - 1);
    const size_t digits = number.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return 0;
    number.remove_prefix(digits);
    float value = 0;
    const auto [end, ec] =
        std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    (void)end;
    // Text that is no number leaves the progress at 0 and is not an error.
    if (ec == std::errc()) st.fProgress = value;
    return 0;
}

bool readWholeFile(const HostPath &path, std::string &content) {
    io::File file;
    if (io::openExisting(path, "r", file) != io::Opened::Yes) return false;
    char buffer[65536];
    content.clear();
    // Reads until a short count instead of asking for the size, since files under "/proc" commonly
    // report a size of 0. A short count means the end or an error, and ferror decides which; after
    // an error content holds what was read so far.
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        content.append(buffer, got);
        if (got < sizeof buffer) return std::ferror(file.get()) == 0;
    }
}

} // namespace

int parseArrayState(std::string_view mdstat, int md, ORVARAIDSTATUS &st) {
    LineCursor lines(mdstat);
    while (std::optional<std::string_view> found = lines.next()) {
        const std::string_view line = *found;
        // The number is compared as a single character, so md must have one digit.
        if (line.size() < 3 || line.substr(0, 2) != "md" || line[2] != static_cast<char>('0' + md)) continue;
        st.iActive = contains(line, "active") ? 1 : 0;
        // Only a digit is a level: "raid" followed by anything else leaves it as it was.
        if (const size_t raid = line.find("raid"); raid != std::string_view::npos && raid + 4 < line.size() &&
                                                   line[raid + 4] >= '0' && line[raid + 4] <= '9')
            st.iLevel = line[raid + 4] - '0';
        const Members members = readMembers(line);
        st.uMemberMask = members.member;
        st.uFailedMask = members.failed;
        st.uErrorMask = members.error;
        st.uGoodMask = members.good;

        // Without members the array's own line is searched for the slot map, and no further line
        // is taken.
        std::string_view slotLine = line;
        if (members.any) {
            const std::optional<std::string_view> next = lines.next();
            if (!next) {
                ORVA_SYSLOG_ERR("%s(%d)Failed to get nextline of mdstat : md%d", kSource, __LINE__, md);
                // The text is used up here, so the loop ends and the result is NOT_LISTED,
                // although the level and the masks have been filled in.
                continue;
            }
            slotLine = *next;
            st.fSize = sizeInMib(slotLine);
        }
        readSlots(slotLine, st);
        st.iStatus = arrayStatus(st);
        if (!members.any) return 0;
        const std::optional<std::string_view> progress = lines.next();
        // Not a failure: size, slots and status are known by now, and only the sync fields keep
        // what the caller had in them.
        if (!progress) {
            ORVA_SYSLOG_ERR("%s(%d)Failed to get sync progress of mdstat : md%d", kSource, __LINE__, md);
            return 0;
        }
        return readProgress(*progress, st);
    }
    return ORVA_RAIDVOL_ERR_NOT_LISTED;
}

// st is not cleared first: fields that the text does not supply keep the caller's values, and
// szMountPoint is written only for a mounted array. Callers should pass a zeroed structure.
Status readArrayState(int md, ORVARAIDSTATUS &st) {
    st.iMdNum = md;
    std::string text;
    if (!readWholeFile(hostPath(kMdstat), text)) return ORVA_RAIDVOL_ERR_COMMAND;
    if (const int error = parseArrayState(text, md, st); error != 0) return error;

    const std::string device = arrayDevice(md);
    std::snprintf(st.szDevice, sizeof st.szDevice, "%s", device.c_str());
    // Reusing text is fine because st holds numbers taken from it and no views into it.
    if (!readWholeFile(hostPath(kMounts), text)) return ORVA_RAIDVOL_ERR_COMMAND;
    LineCursor lines(text);
    bool mounted = false;
    while (std::optional<std::string_view> line = lines.next())
        if (contains(*line, device)) mounted = true;
    st.iMounted = mounted ? 1 : 0;
    // The path is worked out from the array number and not taken from the line that matched.
    if (mounted) std::snprintf(st.szMountPoint, sizeof st.szMountPoint, "%s", arrayMountPoint(md).c_str());
    return Status::Ok();
}

} // namespace orva::block
