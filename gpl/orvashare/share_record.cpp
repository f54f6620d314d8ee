// The kinds of share names, smb.conf read once into its sections, and one share's record: read from
// its section and packed into a caller's buffer.
#include <orva/service.h>
#include <orva/share.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/root.h"
#include "base/text.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/syslog.h"

namespace orva::share {
namespace {

constexpr const char *kSource = "gpl/orvashare";

int g_lockSeconds = 5;

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The list without its "nobody" elements, other elements (empty ones too) kept in order. Sets
// hasUsers when one element is "@users": a name that merely begins so ("@users2") is another group.
std::string withoutNobody(std::string_view list, bool &hasUsers) {
    std::string out;
    out.reserve(list.size());
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view element = list.substr(0, comma);
        if (equalsIgnoringCase(element, "@users")) hasUsers = true;
        if (!equalsIgnoringCase(element, "nobody")) out.append(element).push_back(',');
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// The value of a "key=value" line as written: what follows the first '=', without the blanks (and
// trailing NULs) that the pair reader trims, but with any quotes it takes off.
std::string_view writtenValue(std::string_view text) {
    const auto cut = keyfile::cutAtEquals(text);
    std::string_view value = cut ? cut->after : text;
    while (!value.empty() && text::isBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && (text::isBlank(value.back()) || value.back() == '\0'))
        value.remove_suffix(1);
    return value;
}

} // namespace

int lockSeconds() {
    return g_lockSeconds;
}

void setLockSeconds(int seconds) {
    g_lockSeconds = seconds;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

bool isReservedName(std::string_view name) {
    for (std::string_view reserved : {"global", "homes", "home", "printers"})
        if (equalsIgnoringCase(name, reserved)) return true;
    return false;
}

bool isUsbName(std::string_view name) {
    if (name == "usbbackup") return true;
    constexpr std::string_view kUsb = "usbshare";
    if (name.size() < kUsb.size() || !equalsIgnoringCase(name.substr(0, kUsb.size()), kUsb)) return false;
    for (char c : name.substr(kUsb.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

bool isSataName(std::string_view name) {
    return name == "satashare" || name == "satabackup";
}

int shareKind(std::string_view name) {
    if (name.empty() || isReservedName(name)) return 0;
    if (isUsbName(name)) return ORVA_SHARE_KIND_USB;
    if (isSataName(name)) return ORVA_SHARE_KIND_SATA;
    return ORVA_SHARE_KIND_ORDINARY;
}

std::optional<std::string_view> SmbConf::Section::value(std::string_view key) const {
    for (const auto &[k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

Status SmbConf::read() {
    io::File in;
    if (io::openExisting(hostPath(SZF_SMB_CONF), "r", in) != io::Opened::Yes) return err::OpenFailed;
    io::LineReader reader(in.get());
    std::string_view line;
    std::string text;
    while (reader.read(line))
        text.append(line);
    if (reader.failed()) return err::ReadFailed;
    load(std::move(text));
    return Status::Ok();
}

void SmbConf::load(std::string text) {
    text_ = std::move(text);
    sections_.clear();
    first_.clear();
    constexpr size_t kNone = static_cast<size_t>(-1);
    size_t open = kNone;
    std::string_view line;
    std::string_view rest = text_;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        const std::string_view text = keyfile::lineText(line);
        if (auto name = keyfile::sectionName(text)) {
            sections_.push_back(Section{*name, {}, {}});
            open = sections_.size() - 1;
            first_.try_emplace(*name, open);
            continue;
        }
        if (open == kNone) continue;
        // Any line that begins with '[' ends the section, as the section reader ends it.
        if (line.front() == '[') {
            open = kNone;
            continue;
        }
        auto pair = keyfile::splitPair(text);
        if (!pair) continue;
        const std::string_view written = writtenValue(text);
        auto &pairs = sections_[open].pairs;
        auto &writtenPairs = sections_[open].written;
        bool replaced = false;
        for (size_t i = 0; i < pairs.size(); ++i)
            if (pairs[i].first == pair->key) {
                pairs[i].second = pair->value;
                writtenPairs[i].second = written;
                replaced = true;
            }
        if (!replaced) {
            pairs.emplace_back(pair->key, pair->value);
            writtenPairs.emplace_back(pair->key, written);
        }
    }
}

const SmbConf::Section *SmbConf::find(std::string_view name) const {
    auto at = first_.find(name);
    return at == first_.end() ? nullptr : &sections_[at->second];
}

Status readShare(const SmbConf::Section *section, std::string_view name, ShareRecord &out) {
    if (section == nullptr || section->pairs.empty()) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: OLIBFileGetSection() failed, szName=%.*s",
                        static_cast<int>(name.size()), name.data());
        return err::NoSuchSection;
    }
    ShareRecord record;
    record.name = name;
    auto text = [&](const char *key) -> std::optional<std::string> {
        auto v = section->value(key);
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    record.comment = text("comment");
    record.path = text("path");

    // The first list holding "@users" fixes the right of "users" and guests.
    int listRight = 0;
    auto list = [&](const char *key, int right) -> std::optional<std::string> {
        auto v = section->value(key);
        if (!v) return std::nullopt;
        bool hasUsers = false;
        std::string filtered = withoutNobody(*v, hasUsers);
        if (hasUsers && listRight == 0) listRight = right;
        return filtered;
    };
    record.invalidUsers = list("invalid users", ORVA_SHARE_NA);
    record.writeList = list("write list", ORVA_SHARE_RW);
    record.readList = list("read list", ORVA_SHARE_RO);

    if (listRight != 0) {
        record.usersRight = listRight;
    } else {
        auto guest = section->value("guest ok");
        auto writeable = section->value("writeable");
        if (guest == "yes" && writeable == "yes")
            record.usersRight = ORVA_SHARE_RW;
        else if (guest == "yes" && writeable == "no")
            record.usersRight = ORVA_SHARE_RO;
        else if (guest == "no" && writeable == "no")
            record.usersRight = ORVA_SHARE_NA;
        else {
            const std::string first = guest ? std::string(*guest) : "NULL";
            const std::string second = writeable ? std::string(*writeable) : "NULL";
            ORVA_SYSLOG_ERR("%s (%d) unknown error!, szTempName:%s szTempName2:%s", kSource, __LINE__,
                            first.c_str(), second.c_str());
            return err::ConversionFailed;
        }
    }
    record.browseable = section->value("browseable") == "no" ? 0 : 1;
    out = std::move(record);
    return Status::Ok();
}

size_t packedSize(const ShareRecord &r) {
    size_t size = sizeof(ORVASHARE) + (r.name.empty() ? 0 : r.name.size() + 1);
    for (const auto *t : {&r.comment, &r.path, &r.invalidUsers, &r.writeList, &r.readList})
        if (*t) size += (*t)->size() + 1;
    // The slots of missing texts point at the last byte, which must then be a NUL of its own rather
    // than the last byte of a slot.
    if (size == sizeof(ORVASHARE)) ++size;
    return size;
}

void packShare(const ShareRecord &r, PORVASHARE buffer, size_t size) {
    std::memset(buffer, 0, size);
    char *base = reinterpret_cast<char *>(buffer);
    char *end = base + size;
    char *const empty = end - 1;
    auto put = [&end](std::string_view text) {
        end -= text.size() + 1;
        return TextCursor(end).put(text);
    };
    buffer->szName = r.name.empty() ? empty : put(r.name);
    auto putOptional = [&](const std::optional<std::string> &text) { return text ? put(*text) : empty; };
    buffer->szComment = putOptional(r.comment);
    buffer->szPath = putOptional(r.path);
    buffer->szInvalidUsers = putOptional(r.invalidUsers);
    buffer->szWriteList = putOptional(r.writeList);
    buffer->szReadList = putOptional(r.readList);
    buffer->nUsersRight = r.usersRight;
    buffer->blBrowseable = r.browseable;
}

} // namespace orva::share
