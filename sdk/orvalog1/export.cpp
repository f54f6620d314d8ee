// Reading the event log out: event texts by id and language with their arguments put in, level
// names, times, and the export of a class's ring file as text lines.
#include <orva/eventlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include <orva/section.h>

#include "base/big_endian.h"
#include "base/fileio.h"
#include "base/root.h"
#include "base/scope.h"
#include "base/status.h"
#include "lib/orvafile/files.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::eventlog {
namespace {

constexpr char kDefaultLanguage[] = "enu";
constexpr char kLevelSection[] = "11000000";

// Texts already looked up, keyed by language and event key; an event missing from its section is
// kept with an empty text so that it is not searched for again.
std::unordered_map<std::string, std::string> g_textCache;

// A language names a directory of the texts; it must not lead anywhere else.
bool validLanguage(std::string_view language) {
    return !language.empty() && language != "." && language != ".." &&
           language.find('/') == std::string_view::npos;
}

std::string eventsPath(std::string_view language) {
    return "/usr/orva/orvasdk/texts/" + std::string(language) + "/events";
}

std::string hexId(unsigned long id) {
    char text[24];
    std::snprintf(text, sizeof text, "%lX", id);
    return text;
}

// Reads one section of a language's events file; false when it cannot be read or has no pairs. The
// read's code stays stored.
bool readSection(const std::string &appliancePath, const char *section, SectionPairs &pairs) {
    if (Status s = orva::readSection(hostPath(appliancePath), section, pairs); !s.ok()) {
        setErrorCode(s.code());
        return false;
    }
    return !pairs.empty();
}

// Each argument fills only the first placeholder of the text as it was read, so an argument that
// itself holds "@2" is never filled in again.
std::string substitute(std::string_view text, const std::array<std::string_view, 4> &args) {
    std::vector<std::pair<size_t, size_t>> spots; // (offset, argument)
    for (size_t n = 0; n < args.size(); ++n) {
        if (args[n].empty()) continue;
        const char placeholder[3] = {'@', static_cast<char>('1' + n), '\0'};
        size_t at = text.find(placeholder);
        if (at != std::string_view::npos) spots.emplace_back(at, n);
    }
    std::sort(spots.begin(), spots.end());
    std::string out;
    size_t from = 0;
    for (const auto &[at, n] : spots) {
        out.append(text.substr(from, at - from));
        out.append(args[n]);
        from = at + 2;
    }
    out.append(text.substr(from));
    return out;
}

std::optional<std::string> eventText(uint32_t id, std::string_view language,
                                     const std::array<std::string_view, 4> &args) {
    const std::string key = hexId(id);
    const std::string section = hexId(id & ~0xFFFFFu);
    const std::string cacheKey = std::string(language) + '/' + key;
    auto found = g_textCache.find(cacheKey);
    if (found == g_textCache.end()) {
        const std::string path = eventsPath(language);
        SectionPairs pairs;
        if (!readSection(path, section.c_str(), pairs)) {
            ORVA_SYSLOG_ERR("section %s not found in %s", section.c_str(), path.c_str());
            return std::nullopt;
        }
        // A later pair of a key replaces the text of an earlier one.
        for (const auto &[pairKey, text] : pairs)
            g_textCache[std::string(language) + '/' + pairKey] = text;
        found = g_textCache.find(cacheKey);
        if (found == g_textCache.end()) {
            g_textCache.emplace(cacheKey, std::string());
            ORVA_SYSLOG_ERR("event %s not found in %s", key.c_str(), section.c_str());
            return std::nullopt;
        }
    }
    if (found->second.empty()) return std::nullopt;
    return substitute(found->second, args);
}

std::string levelName(int level, std::string_view language) {
    if (validLanguage(language)) {
        SectionPairs names;
        if (readSection(eventsPath(language), kLevelSection, names)) {
            const char *key = level == 1   ? "11000001"
                              : level == 2 ? "11000002"
                              : level == 3 ? "11000003"
                                           : kLevelSection;
            if (const std::string *name = sectionValue(names, key); name != nullptr) return *name;
        }
    }
    return "Unknown";
}

std::string timeText(time_t when) {
    struct tm local;
    char text[101] = "";
    if (::localtime_r(&when, &local) != nullptr)
        std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

// A tab or line end inside a field would split the line or forge another one.
std::string oneField(std::string_view text) {
    std::string out(text);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return out;
}

class Exporter {
  public:
    Exporter(int fd, std::string_view language, io::SafeRewrite &output)
        : fd_(fd), language_(language), output_(output) {}

    enum class Stop { Done, Damaged };

    // Turns the records from `from` into lines: up to limit, or with toMark up to the wrap mark.
    // pos() is where reading stopped.
    Status run(int64_t from, int64_t limit, int64_t fileSize, bool toMark, Stop &stop) {
        stop = Stop::Done;
        for (pos_ = from; toMark || pos_ < limit;) {
            unsigned char lengthBytes[2];
            if (pos_ + 2 > fileSize) {
                if (!toMark) stop = formatError(__LINE__);
                return Status::Ok();
            }
            if (!readAt(fd_, lengthBytes, 2, pos_)) return err::ReadFailed;
            const uint16_t length = bigendian::get16(lengthBytes);
            if (length == 0) {
                if (!toMark) stop = Stop::Damaged;
                return Status::Ok();
            }
            if (length < 2 || pos_ + length > limit) {
                stop = formatError(__LINE__);
                return Status::Ok();
            }
            std::string record(length, '\0');
            if (!readAt(fd_, record.data(), length, pos_)) return err::ReadFailed;
            if (Status s = writeLine(record); !s.ok()) return s;
            pos_ += length;
        }
        return Status::Ok();
    }

    int64_t pos() const { return pos_; }

  private:
    Stop formatError(int line) {
        ORVA_SYSLOG_ERR("Log format error line%d", line);
        return Stop::Damaged;
    }

    Status writeLine(std::string_view bytes) {
        std::optional<RecordView> record = decodeRecord(bytes);
        if (!record) return Status::Ok();
        std::optional<std::string> text = eventText(record->eventId, language_, record->args);
        if (!text) {
            const std::string id = hexId(record->eventId);
            const std::string program(record->program);
            std::string args[4];
            for (size_t i = 0; i < 4; ++i)
                args[i] = record->args[i];
            ORVA_SYSLOG_ERR("Can not get the log szEvent id = %s, szLang = %s, szArg1 = [%s], szArg2 = [%s], "
                            "szArg3 = [%s], szArg4 = [%s], szSource = %s",
                            id.c_str(), language_.c_str(), args[0].c_str(), args[1].c_str(), args[2].c_str(),
                            args[3].c_str(), program.c_str());
            // The record still gets its line, with its id and arguments for a text: an export that left
            // it out would hide the event from the one reading the log, and say nothing of it.
            text = "event " + id + " [" + args[0] + "] [" + args[1] + "] [" + args[2] + "] [" + args[3] + "]";
        }
        auto name = levelNames_.find(record->level);
        if (name == levelNames_.end())
            name = levelNames_.emplace(record->level, levelName(record->level, language_)).first;
        std::string line = std::to_string(record->level) + '\t' + name->second + '\t' +
                           timeText(record->time) + '\t' + oneField(record->program) + '\t' +
                           oneField(record->user) + '\t' + oneField(*text) + '\n';
        return output_.write(line);
    }

    int fd_;
    std::string language_;
    io::SafeRewrite &output_;
    int64_t pos_ = 0;
    std::map<int, std::string> levelNames_;
};

// The end of readable records becomes the end the writer continues at; done under the export's
// lock through a second descriptor, as the log was opened for reading.
void storeRepairedEnd(const HostPath &hostFile, int64_t end) {
    UniqueFd fd(::open(hostFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return;
    unsigned char value[4];
    bigendian::put32(value, static_cast<uint32_t>(end));
    if (!syncFile(fd.get()) || !writeAt(fd.get(), value, sizeof value, 12))
        ORVA_SYSLOG_ERR("storing the end of readable records in %s failed", hostFile.c_str());
}

int exportLog(int logClass, const HostPath &output, const std::string &language) {
    ScopeExit dropCacheAtEnd([] { dropTextCache(); });
    if (!validLanguage(language)) return fail(err::BadArgument);
    const LogClass *found = findClass(logClass);
    const std::string path = found != nullptr ? configuredLogPath(*found) : std::string();
    const HostPath hostFile = found != nullptr ? hostPath(path) : HostPath();
    struct stat st;
    if (found == nullptr || ::stat(hostFile.c_str(), &st) != 0) {
        ORVA_SYSLOG_ERR("Orvandel log file %s not exist", path.c_str());
        return fail(err::NoSuchFile);
    }
    // The output is written beside its place and only replaces it once it is whole.
    io::SafeRewrite out;
    if (Status s = out.open(output); !s.ok()) {
        ORVA_SYSLOG_ERR("output log file open failed [%d].\n", errno);
        return fail(s);
    }
    LockedLog log;
    switch (log.open(hostFile, O_RDONLY)) {
    case LockedLog::Result::Ok:
        break;
    case LockedLog::Result::OpenFailed:
        return fail(err::OpenFailed);
    case LockedLog::Result::LockFailed:
        ORVA_SYSLOG_ERR("log file lock failed");
        return fail(err::LockFailed);
    }
    const int64_t size = fileSize(log.fd());
    unsigned char header[kHeaderSize] = {};
    const int64_t have = std::min(size, kHeaderSize);
    if (have < 0 || !readAt(log.fd(), header, static_cast<size_t>(have), 0)) return fail(err::ReadFailed);
    if (have < 4 || std::memcmp(header, "ORVA", 4) != 0) {
        // Not an event log, or one whose magic is damaged: it holds no records to export.
        ORVA_SYSLOG_ERR("Log format error line%d", __LINE__);
        if (Status s = out.commit(); !s.ok()) return fail(s);
        return fail(err::ReadFailed);
    }
    if (have < kHeaderSize) return fail(err::ReadFailed);
    const int64_t start = bigendian::get32(header + 8);
    const int64_t end = bigendian::get32(header + 12);
    if (start < kHeaderSize || start > size || end < kHeaderSize || end > size) {
        ORVA_SYSLOG_ERR("Log format error line%d", __LINE__);
        return fail(err::ReadFailed);
    }

    Exporter exporter(log.fd(), language, out);
    Exporter::Stop stop = Exporter::Stop::Done;
    if (start <= end) {
        unsigned char first[2] = {0, 0};
        if (start == end || start + 2 > size || !readAt(log.fd(), first, 2, start) ||
            bigendian::get16(first) == 0) {
            // A log without records: an empty output and -1.
            if (Status s = out.commit(); !s.ok()) return fail(s);
            return fail(err::ReadFailed);
        }
        if (Status s = exporter.run(start, end, size, false, stop); !s.ok()) return fail(s);
    } else {
        if (Status s = exporter.run(start, size, size, true, stop); !s.ok()) return fail(s);
        if (stop == Exporter::Stop::Done && end != kHeaderSize)
            if (Status s = exporter.run(kHeaderSize, end, size, false, stop); !s.ok()) return fail(s);
    }
    if (Status s = out.commit(); !s.ok()) return fail(s);
    if (stop == Exporter::Stop::Damaged) storeRepairedEnd(hostFile, exporter.pos());
    return 0;
}

int exportEntry(int logClass, const char *output, const char *language) {
    // The default output is a path like any other: from a working directory outside the root it is
    // refused too.
    const PathArgument file(output != nullptr ? output : "./output");
    if (file.refused()) return -1;
    return exportLog(logClass, *file.host(), language != nullptr ? language : kDefaultLanguage);
}

char *eventTextCopy(unsigned int eventId, const char *language, const char *szArg1, const char *szArg2,
                    const char *szArg3, const char *szArg4) {
    std::string_view lang = language != nullptr ? language : kDefaultLanguage;
    if (!validLanguage(lang)) {
        setErrorCode(err::BadArgument);
        return nullptr;
    }
    auto arg = [](const char *a) { return a != nullptr ? std::string_view(a) : std::string_view(); };
    std::optional<std::string> text =
        eventText(eventId, lang, {arg(szArg1), arg(szArg2), arg(szArg3), arg(szArg4)});
    if (!text) return nullptr;
    char *copy = static_cast<char *>(std::malloc(text->size() + 1));
    if (copy == nullptr) {
        setErrorCode(err::NoMemory);
        return nullptr;
    }
    std::memcpy(copy, text->c_str(), text->size() + 1);
    return copy;
}

const char *levelNameText(int level, const char *language) {
    // Names are kept whole, however long the events file makes them.
    static std::string name;
    name = levelName(level, language != nullptr ? language : kDefaultLanguage);
    return name.c_str();
}

const char *timeTextBuffer(time_t when) {
    static char text[101];
    std::snprintf(text, sizeof text, "%s", timeText(when).c_str());
    return text;
}

int debugWrite(long value) {
    io::File file(io::openStream(hostPath("wasting"), "a"));
    if (!file) return fail(err::OpenFailed);
    char line[32];
    int length = std::snprintf(line, sizeof line, "%ld\n", value);
    if (!io::writeAll(file.get(), std::string_view(line, static_cast<size_t>(length))) || !file.close())
        return fail(err::WriteFailed);
    return 0;
}

} // namespace

void dropTextCache() {
    g_textCache.clear();
}

} // namespace orva::eventlog

using namespace orva;
using namespace orva::eventlog;

extern "C" ORVA_API int ORVALogExport(int logClass, const char *output, const char *language) {
    return ORVA_C_EDGE(-1, exportEntry(logClass, output, language));
}

extern "C" ORVA_API char *ORVALogEventText(unsigned int eventId, const char *language, const char *szArg1,
                                           const char *szArg2, const char *szArg3, const char *szArg4) {
    return ORVA_C_EDGE(static_cast<char *>(nullptr),
                       eventTextCopy(eventId, language, szArg1, szArg2, szArg3, szArg4));
}

extern "C" ORVA_API const char *ORVALogLevelName(int level, const char *language) {
    return ORVA_C_EDGE(static_cast<const char *>("Unknown"), levelNameText(level, language));
}

extern "C" ORVA_API const char *ORVALogTimeText(time_t when) {
    return ORVA_C_EDGE(static_cast<const char *>(""), timeTextBuffer(when));
}

extern "C" ORVA_API int ORVALogDebugWrite(long value) {
    return ORVA_C_EDGE(-1, debugWrite(value));
}
