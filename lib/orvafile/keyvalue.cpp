// Key=value files: one value read or set, keys added and removed, many keys read or written through
// a string hash. Every change of an existing file goes through a temporary copy renamed over it;
// only adding a missing key appends in place.
#include <orva/keyvalue.h>
#include <orva/lock.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvafile/text_files.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva {
namespace {

using keyfile::lineText;

// A line that has the key, as the single-key operations see it.
struct KeyedLine {
    // What follows the '=' that ends the key, when anything does; untrimmed.
    std::optional<std::string_view> rest;
    // The line's own text before its first '=', untrimmed.
    std::string_view ownKey;
};

KeyedLine parseKeyed(std::string_view text) {
    KeyedLine line;
    line.ownKey = text.substr(0, text.find('='));
    size_t begin = text.find_first_not_of('=');
    if (begin == std::string_view::npos) return line;
    size_t end = text.find('=', begin);
    if (end == std::string_view::npos) return line;
    std::string_view rest = text.substr(end + 1);
    if (!rest.empty()) line.rest = rest;
    return line;
}

// Whether a line has the key: it is no comment, and the first piece between '=' characters that is
// not empty, trimmed, equals the key.
bool lineHasKey(std::string_view line, std::string_view key) {
    std::string_view text = lineText(line);
    if (keyfile::isCommentLine(text)) return false;
    size_t begin = 0;
    while (begin < text.size() && text[begin] == '=')
        ++begin;
    if (begin == text.size()) return false;
    size_t end = text.find('=', begin);
    return text::trimSpace(text.substr(begin, end == std::string_view::npos ? end : end - begin)) == key;
}

// A key the single-key writers accept: a writable pair whose line the readers find again by that
// key. A key with blanks or quotes around it, or one that starts a comment, would be written on a
// line that never matches it, and every later set would add one more such line.
bool isFindableKey(std::string_view key) {
    return keyfile::isWritablePair(key, {}) && text::trimSpace(key) == key && !keyfile::isCommentLine(key);
}

// Argument checks shared by the single-key writers: the format to use, or none for bad input.
struct WriteArgs {
    std::string_view format;
    bool callerFormat = false;
};
std::optional<WriteArgs> checkPairWrite(const char *key, const char *value, const char *format) {
    if (key == nullptr || value == nullptr) return std::nullopt;
    auto fmt = keyfile::lineFormat(format, false);
    if (!fmt || !isFindableKey(key) || text::hasLineEnd(value)) return std::nullopt;
    return WriteArgs{*fmt, format != nullptr};
}
std::optional<WriteArgs> checkSingleWrite(const HostPath &path, const char *key, const char *value,
                                          const char *format) {
    if (io::isDirectory(path)) return std::nullopt;
    return checkPairWrite(key, value, format);
}

// A new file holding the given text, made through a temporary copy like every rewrite.
Status createWith(const HostPath &path, std::string_view content) {
    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return s;
    if (Status s = out.write(content); !s.ok()) return s;
    return out.commit();
}

// The value of the key: the first line of it that gives one, or the last with lastDecides.
template <class Lines>
Status keyValueFrom(Lines &lines, std::string_view key, bool lastDecides, std::optional<std::string> &found) {
    found.reset();
    std::string_view line;
    while (lines.read(line)) {
        if (!lineHasKey(line, key)) continue;
        KeyedLine keyed = parseKeyed(lineText(line));
        if (keyed.rest) {
            const text::Trimmed value = text::trimSpaceNotingQuotes(*keyed.rest);
            found = keyfile::valueText(value.text, value.quoted);
        }
        if (!lastDecides) break;
    }
    return lines.failed() ? Status(err::ReadFailed) : Status::Ok();
}

// The value of the key in a file, or none when no line gives one.
Status fileKeyValue(const HostPath &path, std::string_view key, bool lastDecides,
                    std::optional<std::string> &found) {
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(in.get());
    if (Status s = keyValueFrom(reader, key, lastDecides, found); !s.ok()) return s;
    // A value that no int counts cannot be handed out, whatever the buffer.
    if (found && found->size() >= static_cast<size_t>(INT_MAX)) return err::BufferTooSmall;
    return Status::Ok();
}

} // namespace

int getKeyValue(const HostPath &path, const char *key, char *buffer, int size, int flags) {
    if (key == nullptr || flags < 0 || size < 0 || (size != 0 && buffer == nullptr))
        return fail(err::BadArgument);
    std::optional<std::string> found;
    if (Status s = fileKeyValue(path, key, (flags & OLIB_KV_LAST) != 0, found); !s.ok()) return fail(s);
    if (!found) {
        OLIBErrSet(err::NotFound);
        return 0;
    }
    int needed = static_cast<int>(found->size()) + 1;
    if (buffer != nullptr) {
        if (Status s = text::copyToBuffer(*found, buffer, size, text::Overflow::Refuse); !s.ok())
            return fail(s);
    }
    return needed;
}

namespace {

// The lines with the key's first line replaced and its later lines dropped, or the pair appended.
template <class Lines>
Status setKeyLines(Lines &lines, keyfile::LineSink &sink, std::string_view key, std::string_view value,
                   const WriteArgs &args) {
    bool replaced = false;
    std::string_view line;
    while (lines.read(line)) {
        if (!lineHasKey(line, key)) {
            if (Status s = sink.write(line); !s.ok()) return s;
            continue;
        }
        if (replaced) continue; // later lines of the key are dropped
        replaced = true;
        KeyedLine keyed = parseKeyed(lineText(line));
        // A caller's format keeps the line's own spelling of the key (its indentation, say), as long
        // as that text still names the key; otherwise the key would be lost from the line.
        std::string_view first = key;
        if (args.callerFormat && text::trimSpace(keyed.ownKey) == key && !text::hasLineEnd(keyed.ownKey))
            first = keyed.ownKey;
        if (Status s = sink.write(keyfile::pairLine(args.format, first, value)); !s.ok()) return s;
    }
    if (lines.failed()) return err::ReadFailed;
    if (!replaced) return sink.write(keyfile::pairLine(args.format, key, value));
    return Status::Ok();
}

// Sets the key; the file is made when it does not exist. Arguments are checked by the caller.
int setKeyValue(const HostPath &path, std::string_view key, std::string_view value, const WriteArgs &args) {
    if (key == "defaultfs")
        ORVA_SYSLOG_ERR("szKey=%s, szValue=%s", std::string(key).c_str(), std::string(value).c_str());

    io::File in;
    switch (io::openExisting(path, "r", in)) {
    case io::Opened::Missing:
        if (Status s = createWith(path, keyfile::pairLine(args.format, key, value)); !s.ok()) return fail(s);
        return 1;
    case io::Opened::Failed:
        return fail(err::OpenFailed);
    case io::Opened::Yes:
        break;
    }

    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return fail(s);
    keyfile::LineSink sink(out);
    io::LineReader reader(in.get());
    if (Status s = setKeyLines(reader, sink, key, value, args); !s.ok()) return fail(s);
    if (Status s = out.commit(); !s.ok()) return fail(s);
    return 1;
}

} // namespace

int setKeyValueChecked(const HostPath &path, const char *key, const char *value, const char *format) {
    auto args = checkSingleWrite(path, key, value, format);
    if (!args) return fail(err::BadArgument);
    return setKeyValue(path, key, value, *args);
}

namespace {

int addKeyValue(const HostPath &path, const char *key, const char *value, const char *format) {
    auto args = checkSingleWrite(path, key, value, format);
    if (!args) return fail(err::BadArgument);
    std::string line = keyfile::pairLine(args->format, key, value);

    io::File file;
    switch (io::openExisting(path, "r+", file)) {
    case io::Opened::Missing:
        if (Status s = createWith(path, line); !s.ok()) return fail(s);
        return 1;
    case io::Opened::Failed:
        return fail(err::OpenFailed);
    case io::Opened::Yes:
        break;
    }
    {
        io::LineReader reader(file.get());
        std::string_view text;
        while (reader.read(text)) {
            if (lineHasKey(text, key)) {
                OLIBErrSet(err::AlreadyPresent);
                return 0;
            }
        }
        if (reader.failed()) return fail(err::ReadFailed);
    }
    io::Appender append;
    append.attach(file.get());
    append.write(line);
    if (Status s = append.finish(); !s.ok()) return fail(s);
    if (!file.close()) return fail(err::WriteFailed);
    return 1;
}

} // namespace

int removeKey(const HostPath &path, const char *key) {
    if (key == nullptr || io::isDirectory(path)) return fail(err::BadArgument);
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return fail(s);
    keyfile::LineSink sink(out);
    int dropped = 0;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        if (lineHasKey(line, key)) {
            ++dropped;
            continue;
        }
        if (Status s = sink.write(line); !s.ok()) return fail(s);
    }
    if (reader.failed()) return fail(err::ReadFailed);
    if (Status s = out.commit(); !s.ok()) return fail(s);
    if (dropped == 0) OLIBErrSet(err::NotFound);
    return dropped;
}

namespace {

int getKeys(const HostPath &path, POLIBSZHASH *hash) {
    if (hash == nullptr || *hash == nullptr) return fail(err::BadArgument);
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    // The pairs are gathered first, so that a read error leaves the caller's hash as it was.
    std::vector<std::pair<std::string, std::string>> pairs;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        if (auto pair = keyfile::splitPair(lineText(line)))
            pairs.emplace_back(std::string(pair->key), keyfile::valueText(pair->value, pair->quotedValue));
    }
    if (reader.failed()) return fail(err::ReadFailed);
    for (const auto &[key, value] : pairs)
        if (OLIBSzHashSetValue(hash, key.c_str(), value.c_str()) < 0) return -1;
    return (*hash)->nItem;
}

// The key by which one line is replaced from a hash: the line trimmed, then the text before its
// first '=' (empty pieces skipped), trimmed. Blank and comment lines have none.
std::optional<std::string_view> hashLineKey(std::string_view text) {
    std::string_view trimmed = text::trimSpace(text);
    if (trimmed.empty() || trimmed[0] == ';' || trimmed[0] == '#' || trimmed[0] == '\n') return std::nullopt;
    size_t begin = trimmed.find_first_not_of('=');
    if (begin == std::string_view::npos) return std::nullopt;
    size_t end = trimmed.find('=', begin);
    return text::trimSpace(trimmed.substr(begin, end == std::string_view::npos ? end : end - begin));
}

int setKeys(const HostPath &path, POLIBSZHASH hash, const char *format) {
    if (hash == nullptr) return fail(err::BadArgument);
    auto fmt = keyfile::lineFormat(format, false);
    if (!fmt || !keyfile::checkPairs(hash).ok() || io::isDirectory(path)) return fail(err::BadArgument);

    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return fail(err::OpenFailed);
    io::SafeRewrite out;
    if (Status s = out.open(path); !s.ok()) return fail(s);

    // Views into the hash block, which does not change until the rewrite is committed.
    std::unordered_map<std::string_view, std::string_view> pending;
    keyfile::forEachPair(hash, [&](std::string_view k, std::string_view v) { pending.emplace(k, v); });
    std::unordered_set<std::string_view> written;

    keyfile::LineSink sink(out);
    int count = 0;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        if (auto key = hashLineKey(lineText(line))) {
            if (auto it = pending.find(*key); it != pending.end()) {
                // Later lines of a key already written are dropped, as a single set does: a stale
                // second line would otherwise hide the new value from readers that take the last.
                if (written.count(it->first) != 0) continue;
                if (Status s = sink.write(keyfile::pairLine(*fmt, it->first, it->second)); !s.ok()) {
                    ORVA_SYSLOG_ERR(
                        "OLIBFileSetKeys(): \t\t\t\t   OLIBILineKeyMoveHash2File(pfTmp, szBuf, pHash, "
                        "szFormat) failed! \t\t\t\t   szBuf=%s, szFormat=%s",
                        std::string(lineText(line)).c_str(), std::string(*fmt).c_str());
                    return fail(s);
                }
                written.insert(it->first);
                ++count;
                continue;
            }
        }
        if (Status s = sink.write(line); !s.ok()) return fail(s);
    }
    if (reader.failed()) return fail(err::ReadFailed);
    Status appended;
    keyfile::forEachPair(hash, [&](std::string_view key, std::string_view value) {
        if (!appended.ok() || written.count(key) != 0) return;
        appended = sink.write(keyfile::pairLine(*fmt, key, value));
        ++count;
    });
    if (!appended.ok()) return fail(appended);
    if (count == 0) return 0; // nothing to change: the temporary copy is discarded
    if (Status s = out.commit(); !s.ok()) return fail(s);

    // Keys that replaced a line leave the hash; those appended stay. Done only now, so that a failed
    // call leaves the caller's hash whole.
    std::vector<std::string> done(written.begin(), written.end());
    for (const auto &key : done)
        SzOLIBSzHashRemoveKey(hash, key.c_str());
    return count;
}

int lineKeyMoveHash2File(FILE *out, const char *line, POLIBSZHASH hash, const char *format) {
    if (out == nullptr || line == nullptr || hash == nullptr) return fail(err::BadArgument);
    auto fmt = keyfile::lineFormat(format, false);
    if (!fmt) return fail(err::BadArgument);
    auto key = hashLineKey(lineText(line));
    if (!key) return 0;
    std::string keyText(*key);
    const char *value = SzOLIBSzHashGetValue(hash, keyText.c_str());
    if (value == nullptr) return 0;
    if (!keyfile::isWritablePair(keyText, value)) return fail(err::BadArgument);
    if (!io::writeAll(out, keyfile::pairLine(*fmt, keyText, value))) return fail(err::WriteFailed);
    if (SzOLIBSzHashRemoveKey(hash, keyText.c_str()) == nullptr) {
        ORVA_SYSLOG_ERR(
            "OLIBILineKeyMoveHash2File(): SzOLIBSzHashRemoveKey(pshHash, szKey) \t\t\t   szKey=%s",
            keyText.c_str());
        return fail(err::ConversionFailed);
    }
    return 1;
}

int setKeyValues(const HostPath &path, POLIBSZHASH hash, const char *format) {
    if (hash == nullptr) return fail(err::BadArgument);
    std::vector<std::pair<std::string, std::string>> pairs;
    keyfile::forEachPair(hash, [&](std::string_view k, std::string_view v) { pairs.emplace_back(k, v); });
    if (pairs.empty()) return fail(err::CommandFailed);
    // Every pair is checked before the first is set, so that bad input changes nothing.
    std::optional<WriteArgs> args;
    for (const auto &[key, value] : pairs) {
        args = checkSingleWrite(path, key.c_str(), value.c_str(), format);
        if (!args) return fail(err::BadArgument);
    }
    for (const auto &[key, value] : pairs)
        if (setKeyValue(path, key, value, *args) < 0) return -1;
    return 0;
}

int writeKeys(const HostPath &path, POLIBSZHASH hash, const char *format) {
    if (hash == nullptr) return fail(err::BadArgument);
    auto fmt = keyfile::lineFormat(format, true);
    if (!fmt || !keyfile::checkPairs(hash).ok() || io::isDirectory(path)) return fail(err::BadArgument);
    std::string content;
    keyfile::forEachPair(hash, [&](std::string_view key, std::string_view value) {
        content += keyfile::pairLine(*fmt, key, value);
    });
    if (Status s = createWith(path, content); !s.ok()) return fail(s);
    return 0;
}

// A shell variable name: a letter or '_', then letters, digits and '_'.
bool isShellName(std::string_view name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

} // namespace

int infoSetKeyValue(const char *key, const char *value) {
    // The appliance's scripts source the file: any other key would make its line a command.
    if (key == nullptr || value == nullptr || !isShellName(key)) return fail(err::BadArgument);
    const char *format = "%s=\"%s\"\n";
    const HostPath path = hostPath(SZF_ORVAINFO);
    auto args = checkSingleWrite(path, key, value, format);
    if (!args) return fail(err::BadArgument);

    LockGuard lock(OLIB_LOCK_ORVAINFO | 0x6u, 5);
    if (!lock.held()) return -1;
    // On failure the guard's release keeps the write's code.
    if (setKeyValue(path, key, value, *args) < 0) return -1;
    return lock.release().ok() ? 0 : -1;
}

std::optional<keyfile::ValueRead> keyfile::readValue(const HostPath &hostFile, const char *key, int size) {
    std::string buffer(static_cast<size_t>(size > 0 ? size : 0), '\0');
    const int got = getKeyValue(hostFile, key, buffer.data(), size, 0);
    if (got < 0) return std::nullopt;
    if (got == 0) return ValueRead{};
    buffer.resize(std::strlen(buffer.c_str()));
    return ValueRead{true, std::move(buffer)};
}

std::optional<keyfile::ValueRead> keyfile::readValue(const HostPath &hostFile, const char *key) {
    if (key == nullptr) {
        OLIBErrSet(err::BadArgument);
        return std::nullopt;
    }
    std::optional<std::string> found;
    if (Status s = fileKeyValue(hostFile, key, false, found); !s.ok()) {
        OLIBErrSet(s.code());
        return std::nullopt;
    }
    if (!found) {
        OLIBErrSet(err::NotFound);
        return ValueRead{};
    }
    return ValueRead{true, std::move(*found)};
}

int keyfile::readKeys(const HostPath &hostFile, POLIBSZHASH *hash) {
    return getKeys(hostFile, hash);
}

std::optional<bool> keyfile::infoSwitch(const char *key, int size, int seconds) {
    LockGuard lock(OLIB_LOCK_ORVAINFO | 0x5u, seconds); // shared, without blocking
    if (!lock.held()) return std::nullopt;
    auto value = readValue(hostPath(SZF_ORVAINFO), key, size);
    const bool on = value && ::strcasecmp(value->value.c_str(), "yes") == 0;
    if (!lock.release().ok()) return std::nullopt;
    return on;
}

bool keyfile::infoSwitchOn(const char *key, int size, int seconds) {
    return infoSwitch(key, size, seconds).value_or(false);
}

} // namespace orva

namespace orva::textfile {

Status setKeyValue(std::string &text, const char *key, const char *value, const char *format) {
    auto args = checkPairWrite(key, value, format);
    if (!args) return err::BadArgument;
    std::string out;
    keyfile::LineSink sink(out);
    keyfile::TextLines lines(text);
    if (Status s = setKeyLines(lines, sink, key, value, *args); !s.ok()) return s;
    text = std::move(out);
    return Status::Ok();
}

std::optional<std::string> keyValue(std::string_view text, const char *key) {
    if (key == nullptr) return std::nullopt;
    std::optional<std::string> found;
    keyfile::TextLines lines(text);
    (void)keyValueFrom(lines, key, false, found);
    return found;
}

} // namespace orva::textfile

extern "C" {

ORVA_API int OLIBFileGetKeyValue(const char *path, const char *key, char *buffer, int size, int flags) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::getKeyValue(*file.host(), key, buffer, size, flags);
    }());
}

ORVA_API int OLIBFileSetKeyValue(const char *path, const char *key, const char *value, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setKeyValueChecked(*file.host(), key, value, format);
    }());
}

ORVA_API int OLIBFileSetOrAddKeyValue(const char *path, const char *key, const char *value,
                                      const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setKeyValueChecked(*file.host(), key, value, format);
    }());
}

ORVA_API int OLIBFileAddKeyValue(const char *path, const char *key, const char *value, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::addKeyValue(*file.host(), key, value, format);
    }());
}

ORVA_API int OLIBFileRemoveKey(const char *path, const char *key) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::removeKey(*file.host(), key);
    }());
}

ORVA_API int OLIBFileGetKeys(const char *path, POLIBSZHASH *hash) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::getKeys(*file.host(), hash);
    }());
}

ORVA_API int OLIBFileSetKeys(const char *path, POLIBSZHASH hash, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setKeys(*file.host(), hash, format);
    }());
}

ORVA_API int OLIBILineKeyMoveHash2File(FILE *out, const char *line, POLIBSZHASH hash, const char *format) {
    return ORVA_C_EDGE(-1, orva::lineKeyMoveHash2File(out, line, hash, format));
}

ORVA_API int OLIBFileSetKeyValues(const char *path, POLIBSZHASH hash, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::setKeyValues(*file.host(), hash, format);
    }());
}

ORVA_API int OLIBFileWriteKeys(const char *path, POLIBSZHASH hash, const char *format) {
    return ORVA_C_EDGE(-1, [&] {
        const orva::PathArgument file(path);
        return file.refused() ? -1
               : !file.host() ? orva::fail(orva::err::BadArgument)
                              : orva::writeKeys(*file.host(), hash, format);
    }());
}

ORVA_API int ORVAInfoSetKeyValue(const char *key, const char *value) {
    return ORVA_C_EDGE(-1, orva::infoSetKeyValue(key, value));
}

} // extern "C"
