// Code-page settings and conversion between UTF-8 and the code page a setting names.
#include "lib/unicode/codepage.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <orva/keyvalue.h>
#include <orva/unicode.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/text.h"
#include "lib/orvafile/keyfile.h"
#include "lib/unicode/icu_text.h"
#include "lib/unicode/utf8_text.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::codepage {
namespace {

struct Row {
    const char *value;     // as the "codepage" settings hold it
    const char *converter; // the system's name for the converter
};

// The row number is the code-page index. Row 0 is never opened: index 0 copies the text.
constexpr std::array<Row, 33> kRows = {{
    {"8", "UTF-8"},
    {"437", "orva_win_english"},
    {"737", "orva_win_greek"},
    {"850", "orva_win_westeuro"},
    {"852", "orva_win_latin2"},
    {"861", "orva_win_icelandic"},
    {"866", "orva_win_cyrillic"},
    {"932", "orva_win_japanese"},
    {"936", "orva_win_chinsimp"},
    {"949", "orva_win_korean"},
    {"950", "orva_win_chintrad"},
    {"1250", "orva_win_easteuro_1250"},
    {"1251", "orva_win_cyrillic_1251"},
    {"1252", "orva_win_westeuro_1252"},
    {"1253", "orva_win_greek_1253"},
    {"1437", "orva_mac_eng_euro"},
    {"1737", "orva_mac_greek"},
    {"1850", "orva_mac_eng_euro"},
    {"1852", "orva_mac_eng_euro"},
    {"1861", "orva_mac_eng_euro"},
    {"1866", "orva_mac_cyrillic"},
    {"1932", "orva_mac_japanese"},
    {"1936", "orva_mac_chinsimp"},
    {"1949", "orva_mac_korean"},
    {"1950", "orva_mac_chintrad"},
    {"11250", "orva_mac_eng_euro"},
    {"11251", "orva_mac_cyrillic"},
    {"11252", "orva_mac_eng_euro"},
    {"11253", "orva_mac_greek"},
    {"2932", "orva_euc_japanese"},
    {"2936", "orva_euc_chinsimp"},
    {"2949", "orva_euc_korean"},
    {"2950", "orva_euc_chintrad"},
}};
constexpr int kLastIndex = static_cast<int>(kRows.size()) - 1;

// Opened on first use and kept for the life of the process.
std::array<UConverter *, kRows.size()> g_converters{};

// ICU's converter names are short words of letters, digits and a few marks ("ibm-5348_P100-1997",
// "ibm-1047_P100-1995,swaplfnl"); anything else in a table is not trusted.
constexpr size_t kMaxNameLength = 60;

bool isSystemName(std::string_view s) {
    if (s.size() > kMaxNameLength || !s.starts_with("orva_")) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

bool isIcuName(std::string_view s) {
    if (s.empty() || s.size() > kMaxNameLength) return false;
    for (char c : s) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && c != '-' && c != '_' && c != '.' && c != ',' && c != '=' && c != '@') return false;
    }
    return true;
}

// One table line as its two fields; nullopt for a comment, a blank line or a malformed line.
std::optional<std::pair<std::string_view, std::string_view>> parseLine(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && text::isBlank(line[i]))
            ++i;
        size_t start = i;
        while (i < line.size() && !text::isBlank(line[i]))
            ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() != 2 || !isSystemName(fields[0]) || !isIcuName(fields[1])) return std::nullopt;
    return std::make_pair(fields[0], fields[1]);
}

std::optional<std::string> lookUpIn(const HostPath &table, std::string_view name) {
    io::File file;
    if (io::openExisting(table, "r", file) != io::Opened::Yes) return std::nullopt;
    io::LineReader reader(file.get());
    std::string_view line;
    while (reader.next(line) == io::LineReader::Next::Line) {
        auto pair = parseLine(line);
        if (pair && pair->first == name) return std::string(pair->second);
    }
    return std::nullopt;
}

UConverter *converterFor(int index) {
    UConverter *&slot = g_converters[static_cast<size_t>(index)];
    if (slot == nullptr) slot = openConverter(kRows[static_cast<size_t>(index)].converter);
    return slot;
}

Status convert(UConverter *converter, Direction direction, std::string_view src, std::string &out) {
    using unicode::fillBuffer;
    using unicode::icuLength;
    if (direction == Direction::FromUtf8) {
        unicode::Utf16 wide;
        if (Status s = unicode::utf8ToUtf16(src, wide); !s.ok()) return s;
        int32_t perUnit = ucnv_getMaxCharSize(converter);
        int32_t units = icuLength(wide.size(), static_cast<size_t>(perUnit) + 1);
        return fillBuffer(out, units * perUnit + 1, [&](char *buffer, int32_t capacity, UErrorCode &status) {
            return ucnv_fromUChars(converter, buffer, capacity, wide.data(), units, &status);
        });
    }
    int32_t length = icuLength(src.size(), 2);
    unicode::Utf16 wide;
    Status s = fillBuffer(wide, length * 2 + 1, [&](UChar *buffer, int32_t capacity, UErrorCode &status) {
        return ucnv_toUChars(converter, buffer, capacity, src.data(), length, &status);
    });
    if (!s.ok()) return s;
    return unicode::utf16ToUtf8(wide, out);
}

} // namespace

int convertEntry(Direction direction, int index, const char *src, char *dst, int size) {
    if (size < 0 || src == nullptr || (dst == nullptr && size >= 1) || index < 0 || index > kLastIndex)
        return fail(err::BadArgument);
    if (index == 0) return unicode::deliverMeasured(src, dst, size);
    UConverter *converter = converterFor(index);
    if (converter == nullptr) return fail(err::OpenFailed);
    std::string converted;
    if (Status s = convert(converter, direction, src, converted); !s.ok()) return fail(s);
    return unicode::deliverMeasured(converted, dst, size);
}

namespace {

const char *settingKey(int selector) {
    switch (selector) {
    case OLIB_CP_SMB:
        return "codepage";
    case OLIB_CP_APPLE:
        return "codepage_apple";
    case OLIB_CP_MEDIASERVICE:
        return "codepage_mediaservice";
    default:
        return nullptr;
    }
}

// "<libdir>/../share/orva" and "<libdir>/../../share/orva" (a multiarch libdir) beside the file that
// holds this code: the shared library as loaded, or a program linked with it statically.
const std::vector<std::string> &besideLibrary() {
    static const std::vector<std::string> dirs = [] {
        std::vector<std::string> found;
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void *>(&OLIBUnicodeStrUTF8ToCP), &info) == 0 ||
            info.dli_fname == nullptr)
            return found;
        // A name without a directory (a program found on PATH) says nothing about where it lies.
        if (std::strchr(info.dli_fname, '/') == nullptr) return found;
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(info.dli_fname, nullptr), &std::free);
        if (resolved == nullptr) return found;
        std::string libdir(resolved.get());
        libdir.erase(libdir.rfind('/'));
        found.push_back(libdir + "/../share/orva");
        found.push_back(libdir + "/../../share/orva");
        return found;
    }();
    return dirs;
}

} // namespace

int cpIndex(int selector, int *index) {
    const char *key = settingKey(selector);
    if (index == nullptr || key == nullptr) return fail(err::BadArgument);
    const auto value = keyfile::readValue(hostPath(SZF_ORVAINFO), key, 32);
    if (!value) return -1;
    if (!value->found) return fail(err::NotFound);
    for (size_t row = 0; row < kRows.size(); ++row) {
        if (value->value == kRows[row].value) {
            *index = static_cast<int>(row);
            return 1;
        }
    }
    return fail(err::NotFound);
}

std::vector<std::string> tableDirectories() {
    std::vector<std::string> dirs;
    if (const char *icuData = std::getenv("ICU_DATA"); icuData != nullptr) {
        std::string_view rest(icuData);
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            if (!dir.empty()) dirs.emplace_back(dir);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // ICU_DATA first, as for ICU's own converters; then the data installed with this very library,
    // so that a tree installed or moved elsewhere uses its own table rather than one left at the
    // configured place by another installation; the configured place last.
    const auto &beside = besideLibrary();
    dirs.insert(dirs.end(), beside.begin(), beside.end());
    dirs.emplace_back(ORVA_DATADIR);
    return dirs;
}

const char *settingValue(int index) {
    return index < 0 || index > kLastIndex ? nullptr : kRows[static_cast<size_t>(index)].value;
}

bool isTableName(std::string_view text) {
    for (const Row &row : kRows)
        if (text == row.value || text == row.converter) return true;
    return false;
}

std::optional<std::string> mappedConverter(std::string_view name) {
    // The data directories are this machine's own (ICU_DATA, where the library is installed), not
    // the appliance's.
    for (const auto &dir : tableDirectories())
        if (auto mapped = lookUpIn(HostPath::alreadyMapped(dir + "/" + kTableFile), name)) return mapped;
    return std::nullopt;
}

UConverter *openConverter(const char *name) {
    // An installation may ship a real converter by the system's own name in ICU's data path.
    UErrorCode status = U_ZERO_ERROR;
    UConverter *converter = ucnv_open(name, &status);
    if (U_SUCCESS(status) && converter != nullptr) return converter;

    auto mapped = mappedConverter(name);
    if (mapped) {
        status = U_ZERO_ERROR;
        converter = ucnv_open(mapped->c_str(), &status);
        if (U_SUCCESS(status) && converter != nullptr) return converter;
    }
    // Without its converter no text of this code page converts (a new user gets no LAN Manager hash):
    // say so, and where the table was looked for, since a tree without its data shows here first.
    if (mapped) {
        ORVA_SYSLOG_ERR("code page %s: ICU has no converter %s", name, mapped->c_str());
        return nullptr;
    }
    std::string searched;
    for (const auto &dir : tableDirectories())
        searched += (searched.empty() ? "" : ":") + dir;
    ORVA_SYSLOG_ERR("code page %s: no converter of that name in ICU and no %s mapping it in %s", name,
                    kTableFile, searched.c_str());
    return nullptr;
}

} // namespace orva::codepage

extern "C" {

ORVA_API int OLIBUnicodeGetCPIndex(int selector, int *index) {
    return ORVA_C_EDGE(-1, orva::codepage::cpIndex(selector, index));
}

ORVA_API int OLIBUnicodeStrUTF8ToCP(int index, const char *src, char *dst, int size) {
    return ORVA_C_EDGE(
        -1, orva::codepage::convertEntry(orva::codepage::Direction::FromUtf8, index, src, dst, size));
}

ORVA_API int OLIBUnicodeStrCPToUTF8(int index, const char *src, char *dst, int size) {
    return ORVA_C_EDGE(
        -1, orva::codepage::convertEntry(orva::codepage::Direction::ToUtf8, index, src, dst, size));
}

} // extern "C"
