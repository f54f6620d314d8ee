// The kinds of share names, smb.conf read once into its sections, and one share's record: read from
// its section and packed into a caller's buffer.
#include <orva/service.h>
#include <orva/share.h>
#include <orva/volume.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "base/text.h"
#include "gpl/orvashare/share_lookup.h"
#include "lib/orvafile/file_state.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvafile/section_reader.h"
#include "lib/orvamisc/packed_names.h"
#include "platform/syslog.h"
#include "sdk/orvavol/volume_id.h"

namespace orva::share {
namespace {

constexpr const char *kSource = "gpl/orvashare";

int g_lockSeconds = 5;

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The list without its "nobody" elements, other elements (empty ones too) kept in order.
std::string withoutNobody(std::string_view list) {
    std::string out;
    out.reserve(list.size());
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view element = list.substr(0, comma);
        if (!equalsIgnoringCase(element, "nobody")) out.append(element).push_back(',');
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Whether one element of the list is "@users": a name that merely begins so ("@users2") is another
// group.
bool holdsUsers(std::string_view list) {
    for (;;) {
        const size_t comma = list.find(',');
        if (equalsIgnoringCase(list.substr(0, comma), "@users")) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

// The right of "users" and guests in a section with pairs: the first list holding "@users" fixes
// it, else the two guest keys; none when the guest keys hold anything else.
std::optional<int> rightOf(const SmbConf::Section &section) {
    struct List {
        const char *key;
        int right;
    };
    for (const List &list : {List{"invalid users", ORVA_SHARE_NA}, List{"write list", ORVA_SHARE_RW},
                             List{"read list", ORVA_SHARE_RO}}) {
        const auto value = section.value(list.key);
        if (value && holdsUsers(*value)) return list.right;
    }
    const auto guest = section.value("guest ok");
    const auto writeable = section.value("writeable");
    if (guest == "yes" && writeable == "yes") return ORVA_SHARE_RW;
    if (guest == "yes" && writeable == "no") return ORVA_SHARE_RO;
    if (guest == "no" && writeable == "no") return ORVA_SHARE_NA;
    return std::nullopt;
}

// The right the parse found, or CONVERSION with the message that names the guest keys.
Status usersRight(const SmbConf::Section &section, int &right) {
    if (section.usersRight) {
        right = *section.usersRight;
        return Status::Ok();
    }
    const auto guest = section.value("guest ok");
    const auto writeable = section.value("writeable");
    const std::string first = guest ? std::string(*guest) : "NULL";
    const std::string second = writeable ? std::string(*writeable) : "NULL";
    ORVA_SYSLOG_ERR("%s (%d) unknown error!, szTempName:%s szTempName2:%s", kSource, __LINE__, first.c_str(),
                    second.c_str());
    return err::ConversionFailed;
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

struct SmbConf::Parsed {
    std::string text;
    std::vector<Pair> pairs; // the pairs of every section, a section's next to each other
    std::vector<Section> sections;
    std::unordered_map<std::string_view, size_t> first; // index of the first section of a name
    // The volumes of the sections' absolute paths, each found when first asked for.
    mutable std::mutex volumesMutex;
    mutable std::vector<std::optional<int>> volumes;
};

namespace {

std::shared_ptr<const SmbConf::Parsed> parse(std::string text) {
    auto parsed = std::make_shared<SmbConf::Parsed>();
    parsed->text = std::move(text);
    auto &pairs = parsed->pairs;
    auto &sections = parsed->sections;
    // Where each section's pairs begin: the spans are made once the pairs no longer grow.
    std::vector<size_t> begins;
    keyfile::TextLines lines(parsed->text);
    sections::Reader reader(lines, sections::Dialect::Library);
    sections::Line line;
    while (reader.next(line)) {
        if (line.kind == sections::Line::Kind::Section) {
            const auto [at, added] = parsed->first.try_emplace(line.name, sections.size());
            sections.push_back(SmbConf::Section{line.name, {}, shareKind(line.name), at->second, {}, {}});
            begins.push_back(pairs.size());
            continue;
        }
        if (line.kind != sections::Line::Kind::Pair || !line.section) continue;
        bool replaced = false;
        for (size_t i = begins.back(); i < pairs.size() && !replaced; ++i)
            if (pairs[i].first == line.key) {
                pairs[i].second = line.value;
                replaced = true;
            }
        if (!replaced) pairs.emplace_back(line.key, line.value);
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        const size_t end = i + 1 < sections.size() ? begins[i + 1] : pairs.size();
        SmbConf::Section &section = sections[i];
        section.pairs = std::span<const SmbConf::Pair>(pairs).subspan(begins[i], end - begins[i]);
        section.path = section.value("path");
        if (!section.pairs.empty()) section.usersRight = rightOf(section);
    }
    return parsed;
}

// The last smb.conf parsed, and the state of the file it was parsed from.
struct Cache {
    std::mutex mutex;
    HostPath path;
    std::optional<filestate::FileState> state;
    std::shared_ptr<const SmbConf::Parsed> parsed;
};

Cache &cache() {
    static Cache *c = new Cache;
    return *c;
}

} // namespace

Status SmbConf::read() {
    fromCache_ = false;
    const HostPath path = hostPath(SZF_SMB_CONF);
    Cache &c = cache();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        const filestate::FileState now(st);
        std::lock_guard<std::mutex> hold(c.mutex);
        if (c.parsed && c.path == path && c.state == now) {
            // The seam sees the open and the read that the file would take.
            if (io::injectedFault(io::Op::Open)) return err::OpenFailed;
            if (io::injectedFault(io::Op::Read)) return err::ReadFailed;
            parsed_ = c.parsed;
            fromCache_ = true;
            return Status::Ok();
        }
    }
    io::File in;
    if (io::openExisting(path, "r", in) != io::Opened::Yes) return err::OpenFailed;
    const int fd = ::fileno(in.get());
    if (::fstat(fd, &st) != 0) return err::ReadFailed;
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    size_t got = 0;
    // A file that grew since it was looked at is read on to its end.
    for (;;) {
        const ssize_t n = io::readFully(fd, text.data() + got, text.size() - got);
        if (n < 0) return err::ReadFailed;
        got += static_cast<size_t>(n);
        if (got < text.size()) break;
        text.resize(text.size() * 2);
    }
    text.resize(got);
    const filestate::FileState state(st);
    const bool keep = static_cast<size_t>(st.st_size) == got && filestate::settled(state);
    parsed_ = parse(std::move(text));
    std::lock_guard<std::mutex> hold(c.mutex);
    c.path = path;
    c.state.reset();
    c.parsed.reset();
    if (keep) {
        c.state = state;
        c.parsed = parsed_;
    }
    return Status::Ok();
}

void SmbConf::load(std::string text) {
    fromCache_ = false;
    parsed_ = parse(std::move(text));
}

const std::vector<SmbConf::Section> &SmbConf::sections() const {
    static const std::vector<Section> none;
    return parsed_ ? parsed_->sections : none;
}

int SmbConf::volumeOf(const Section &section) const {
    const std::optional<std::string_view> &path = section.path;
    if (!path) return -1;
    auto volume = [&path] {
        ErrorStateKeeper keep;
        const PathArgument file(std::string(*path).c_str());
        if (file.refused()) return -1;
        const Result<int> id = volume::idByPath(file.appliance());
        return id ? *id : -1;
    };
    // A relative path is taken from the working directory, which may change.
    if (!parsed_ || !path->starts_with('/')) return volume();
    const size_t index = static_cast<size_t>(&section - parsed_->sections.data());
    std::lock_guard<std::mutex> hold(parsed_->volumesMutex);
    auto &volumes = parsed_->volumes;
    if (volumes.empty()) volumes.resize(parsed_->sections.size());
    if (!volumes[index]) volumes[index] = volume();
    return *volumes[index];
}

const SmbConf::Section *SmbConf::find(std::string_view name) const {
    if (!parsed_) return nullptr;
    auto at = parsed_->first.find(name);
    return at == parsed_->first.end() ? nullptr : &parsed_->sections[at->second];
}

Status checkShare(const SmbConf::Section *section, std::string_view name) {
    if (section == nullptr || section->pairs.empty()) {
        ORVA_SYSLOG_ERR("orvashare: ORVAShareGet: OLIBFileGetSection() failed, szName=%.*s",
                        static_cast<int>(name.size()), name.data());
        return err::NoSuchSection;
    }
    int right = 0;
    return usersRight(*section, right);
}

Status readShare(const SmbConf::Section *section, std::string_view name, ShareRecord &out) {
    if (section == nullptr || section->pairs.empty()) return checkShare(section, name);
    ShareRecord record;
    if (Status s = usersRight(*section, record.usersRight); !s.ok()) return s;
    record.name = name;
    auto text = [&](const char *key) -> std::optional<std::string> {
        auto v = section->value(key);
        return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
    };
    record.comment = text("comment");
    record.path = text("path");
    auto list = [&](const char *key) -> std::optional<std::string> {
        auto v = section->value(key);
        return v ? std::optional<std::string>(withoutNobody(*v)) : std::nullopt;
    };
    record.invalidUsers = list("invalid users");
    record.writeList = list("write list");
    record.readList = list("read list");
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
