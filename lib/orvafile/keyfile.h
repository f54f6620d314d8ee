// Pieces shared by the key=value and the section file dialects: how a line splits into a pair,
// which pairs may be written, and a writer that keeps every line of a rewrite on its own line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <orva/strhash.h>

#include "base/fileio.h"
#include "base/status.h"

namespace orva::keyfile {

inline constexpr std::string_view kDefaultFormat = "%s=%s\n";

// A line as the dialects read it: without its '\n', and cut at a NUL byte as C text would be.
std::string_view lineText(std::string_view line);

// First byte '#' or ';'.
bool isCommentLine(std::string_view text);

// The name of a section line - first byte '[', last byte that is not white space a ']' after it -
// or none for any other line (text as lineText() gives it).
std::optional<std::string_view> sectionName(std::string_view text);

// A line cut at its first '=': the text before it and the text after it, untrimmed; none for a line
// without '='. Every reader of key=value text splits its lines here.
struct Cut {
    std::string_view before;
    std::string_view after;
};
std::optional<Cut> cutAtEquals(std::string_view text);

struct Pair {
    std::string_view key;
    std::string_view value;
    // Trimming removed a pair of double quotes around the value.
    bool quotedValue = false;
};
// Cut at the first '=', both sides trimmed; none for a line without '=' or with an empty key.
std::optional<Pair> splitPair(std::string_view text);

// The caller's line format, or the default one for NULL. A format that could print anything but the
// two strings is refused (none). keyEqualsValue also asks for "%s", '=', "%s", '\n' in this order,
// so that what is written reads back as pairs.
std::optional<std::string_view> lineFormat(const char *format, bool keyEqualsValue);

// Whether the format's value conversion stands between double quotes, as in "%s=\"%s\"\n".
bool quotesValue(std::string_view format);
// One line of a key=value file. Files written with the value between double quotes are sourced by
// the appliance's scripts, so such a value is escaped for them (text::escapeInDoubleQuotes): the
// shell and valueText() both read back what was given.
std::string pairLine(std::string_view format, std::string_view key, std::string_view value);
// The value that the key=value readers hand out for a trimmed value: one that stood between double
// quotes has its escapes undone.
std::string valueText(std::string_view trimmed, bool quoted);

// A pair that can be written as one key=value line and read back as the same pair: the key is not
// empty and holds no '=', neither holds a line end.
bool isWritablePair(std::string_view key, std::string_view value);

// Calls f(key, value) for every used bucket of the hash, in bucket order.
template <class F> void forEachPair(POLIBSZHASH hash, F &&f) {
    for (int i = 0; i < hash->nBucket; ++i) {
        const OLIBSZBUCKET &bucket = hash->rgBucket[i];
        if (bucket.szKey != nullptr)
            f(std::string_view(bucket.szKey), std::string_view(bucket.szValue ? bucket.szValue : ""));
    }
}

// 0x0D00 unless every pair of the hash is writable.
Status checkPairs(POLIBSZHASH hash);

// One formatted line per pair, in bucket order.
std::string pairLines(POLIBSZHASH hash, std::string_view format);

// Writes into a rewrite, or a text in memory, so that every piece starts a line of its own: after a
// piece that a caller's format left without its line end, the '\n' is written first. Unchanged lines
// come out unchanged.
class LineSink {
  public:
    explicit LineSink(io::SafeRewrite &out) : file_(&out) {}
    explicit LineSink(std::string &out) : text_(&out) {}
    Status write(std::string_view piece);

  private:
    Status put(std::string_view piece);

    io::SafeRewrite *file_ = nullptr;
    std::string *text_ = nullptr;
    bool lineOpen_ = false;
};

// The lines of a text in memory, handed out as io::LineReader hands out a file's: each with its '\n'
// when it has one. The file editors read a change's draft of a file through it.
class TextLines {
  public:
    explicit TextLines(std::string_view text) : rest_(text) {}
    bool read(std::string_view &line);
    bool failed() const { return false; }

  private:
    std::string_view rest_;
};

// The library's reader of key=value files, for every module; OLIBFileGetKeyValue and OLIBFileGetKeys
// are its C edge. The file is a host path. A key's line is the first one that is no comment and whose
// first piece between '=' characters that is not empty, trimmed, is the key; its value is the text
// after the next '=', trimmed, with one pair of double quotes and their escapes taken off. A line of
// the key with nothing after that '=' gives no value: the next line of the key is looked at.
struct ValueRead {
    bool found = false; // false for an absent key (NOT_FOUND stored), whose value is then ""
    std::string value;
};
// The value as OLIBFileGetKeyValue reads it into a buffer of size bytes. None when the reader fails
// (a missing file, a read error, a value that does not fit the size); its code is stored.
std::optional<ValueRead> readValue(const HostPath &hostFile, const char *key, int size);
// The same, the value read whole however long it is.
std::optional<ValueRead> readValue(const HostPath &hostFile, const char *key);
// Every pair of the file put into *hash, as OLIBFileGetKeys does: each line cut by splitPair(), a
// later line of a key replacing the value of an earlier one. The number of pairs the hash then holds,
// or -1 with the code stored (a file that cannot be read leaves the hash as it was).
int readKeys(const HostPath &hostFile, POLIBSZHASH *hash);

// Whether a switch of "/etc/orvainfo.conf" is on: its value, read into size bytes while lock_orvainfo
// is held shared (tried for up to seconds), is "yes" in any case; a key that cannot be read is off.
// None when the lock is not obtained or not released.
std::optional<bool> infoSwitch(const char *key, int size, int seconds);
// The same, off when the lock is not obtained or not released.
bool infoSwitchOn(const char *key, int size, int seconds);

} // namespace orva::keyfile
