// Composing a notification mail: the tagged section of the language's template file, its
// placeholders replaced, split into the subject and the text. The work is done in memory: two
// compositions at once cannot mix, and nothing is left behind.
#include <orva/keyvalue.h>
#include <orva/mail.h>
#include <orva/netif.h>
#include <orva/sys.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "base/text.h"
#include "lib/container/containers.h"
#include "lib/orvafile/keyfile.h"
#include "lib/orvanetif/interfaces.h"
#include "platform/c_edge.h"
#include "platform/hostname.h"
#include "platform/syslog.h"
#include "sdk/orvamail/mail_internal.h"
#include "sdk/orvasmtp/smtp_internal.h"
#include "sdk/orvasys/datetime.h"

namespace orva::mail {
namespace {

// The language name and "/mails" are appended directly, so the trailing slash is needed: "enu"
// gives "/usr/orva/orvaman/texts/enu/mails".
constexpr char kTemplateFolder[] = "/usr/orva/orvaman/texts/";
constexpr char kStringsFolder[] = "/usr/orva/orvasdk/texts/";
constexpr char kDefaultLanguage[] = "enu";
constexpr char kDefaultFromName[] = "Brivex";
constexpr char kDefaultVendorDomain[] = "brivex.com";
constexpr char kDefaultCharset[] = "iso-8859-1";
// Longest tag, in bytes, that ORVAMailIGetTemplate accepts; one of 126 is refused before any file
// is opened.
constexpr size_t kMaxTag = 125;
constexpr int kMaxInterfaces = 8;

// A line that opens a section: three characters or more, the first '['.
bool isSectionLine(std::string_view line) {
    // The size test comes first, so line[0] is never read from an empty line. No closing bracket
    // is required: a text line such as "[note" also counts and ends the section before it, while
    // "[]" is ordinary text.
    return line.size() >= 3 && line[0] == '[';
}

// A value of a key=value file, "" when the key is absent; none when it cannot be read.
std::optional<std::string> readKey(const char *appliancePath, const char *key, int size) {
    auto value = keyfile::readValue(hostPath(appliancePath), key, size);
    if (!value) return std::nullopt;
    return value->value;
}

// The mail language of "/etc/orvainfo.conf" ("enu" when empty), or none with its code stored.
std::optional<std::string> mailLanguage() {
    auto language = readKey(SZF_ORVAINFO, "maillang", 8);
    if (!language) return std::nullopt;
    if (language->empty()) return kDefaultLanguage;
    // The name becomes part of a file path, so it is checked before any caller can use it. The
    // code is stored here because callers see only an empty optional and pass on the stored
    // failure.
    if (!smtp::isLanguageName(*language)) {
        setErrorCode(err::BadArgument);
        return std::nullopt;
    }
    return language;
}

// Leaves text unchanged on failure, which lets ORVAMailIGetTemplate try a second file with the
// same string.
Status copyTemplate(const HostPath &hostFile, std::string_view tag, std::string &text) {
    io::File in(io::openStream(hostFile, "r"));
    if (!in) return err::OpenFailed;
    return copySection(in.get(), tag, text);
}

// stat follows symbolic links, so a link to a regular file counts; a missing file gives false.
bool isRegularFile(const HostPath &hostFile) {
    struct stat st;
    return ::stat(hostFile.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The host name up to its first space, dot or tab: "box1.lan" gives "box1". A name that cannot be
// read gives an empty string.
std::string localHostName() {
    std::string name;
    if (!platform::getHostName(name, 256)) return std::string();
    return name.substr(0, name.find_first_of(" .\t"));
}

// Both pairs are added even when no interface has a usable address, so the placeholders are then
// replaced by nothing instead of staying in the mail.
void addressPlaceholders(Placeholders &out) {
    OLIBNETIF records[kMaxInterfaces];
    const int count = orva::enumerate(records, kMaxInterfaces);
    // Asked once before the loop, since each call reads the defaults file again.
    const bool ownWebServer = BlORVAMailSupportWeb() != 0;
    std::string addresses, urls;
    for (int i = 0; i < count; ++i) {
        const char *address = records[i].szAddr;
        if (address[0] == '\0' || std::strcmp(address, "0.0.0.0") == 0) continue;
        // The two lists grow together, so testing one of them decides the separator for both.
        if (!addresses.empty()) {
            addresses += ", ";
            urls += ", ";
        }
        addresses += address;
        urls += std::string("http://") + address + (ownWebServer ? ":5000/" : "/");
    }
    out.emplace_back("%IP_ADDR%", addresses);
    out.emplace_back("%HTTP_URL%", urls);
}

// The local date and time as the appliance keeps them; a clock that cannot be read leaves both
// empty rather than a made-up time in the mail.
void timePlaceholders(Placeholders &out) {
    ORVADATETIME now = {};
    char date[48] = "", time[48] = "";
    // The buffers start empty and are filled only on success, so a failed read still adds both
    // pairs with empty values.
    if (sys::timeGet(now).ok()) {
        std::snprintf(date, sizeof date, "%d/%02d/%02d", now.nYear, now.nMonth, now.nDay);
        std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.nHour, now.nMin, now.nSec);
    }
    out.emplace_back("%DATE%", date);
    out.emplace_back("%TIME%", time);
}

// The caller's pairs, then the library's own, which win over a caller's pair of the same key.
Placeholders placeholdersFor(POLIBSZHASH hash) {
    // Built before the caller's pairs are walked, because each of those is checked against these
    // keys.
    Placeholders own;
    auto company = readKey(SZF_ORVAINFO_DEFAULTS, "mailfrom", 256);
    own.emplace_back("%COMPANY_NAME%", company ? *company : kDefaultFromName);
    own.emplace_back("%HOSTNAME%", localHostName());
    addressPlaceholders(own);
    timePlaceholders(own);
    Placeholders all;
    if (hash != nullptr) {
        keyfile::forEachPair(hash, [&](std::string_view key, std::string_view value) {
            // The return leaves only the lambda, so this pair is skipped and the walk goes on with
            // the next one.
            for (const auto &[ownKey, ownValue] : own)
                if (ownKey == key) return;
            all.emplace_back(std::string(key), std::string(value));
        });
    }
    // The order matters: replacePlaceholders works through the pairs in turn, so a caller's value
    // that contains "%HOSTNAME%" has it filled in by the later pair.
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// Placeholders are replaced before the split, so they work in the subject too and the buffer sizes
// are checked against the expanded text. A null body asks for the subject alone, and a null hash
// means no caller pairs.
Status compose(const char *tag, char *subject, int subjectSize, char *body, int bodySize, POLIBSZHASH hash,
               bool english) {
    // Sizes must be positive because ORVAMailIReadSubjectBody casts them to size_t, where a
    // negative one would become a huge count for memset.
    if (tag == nullptr || subject == nullptr || subjectSize <= 0 || (body != nullptr && bodySize <= 0))
        return err::BadArgument;
    std::string text;
    if (Status s = ORVAMailIGetTemplate(tag, english, text); !s.ok()) return s;
    replacePlaceholders(text, placeholdersFor(hash));
    return ORVAMailIReadSubjectBody(text, subject, subjectSize, body, bodySize);
}

} // namespace

int ORVAMailITrimTail(char *text) {
    if (text == nullptr) {
        ORVA_SYSLOG_ERR("%s: parameter error", "ORVAMailITrimTail");
        return -1;
    }
    // Trims in place: the length of the trimmed view is the index where the new terminator goes.
    text[text::trimTrailingBlanks(text).size()] = '\0';
    return 0;
}

void ORVAMailISyslog(const char *text) {
    std::string line = text != nullptr ? text : "";
    // The logged line can differ from the caller's text: "50%" is logged as "50#".
    for (char &c : line)
        if (c == '%') c = '#';
    ORVA_SYSLOG_ERR("orvamail: ORVAMAN_SYSLOG: %s", line.c_str());
}

// Collects into a local string and moves it to out only at the end, so out keeps its old content
// on any error.
Status copySection(FILE *in, std::string_view tag, std::string &out) {
    const std::string wanted = "[" + std::string(tag) + "]";
    io::LineReader reader(in);
    std::string_view line;
    bool inside = false;
    std::string text;
    while (reader.read(line)) {
        line = keyfile::lineText(line);
        if (isSectionLine(line)) {
            // The next section line ends the copy whatever its tag, so only the first section with
            // the wanted tag is used.
            if (inside) break;
            // The bracketed tag may stand anywhere in the line, so "[a][b]" opens the section for
            // both "a" and "b".
            inside = line.find(wanted) != std::string_view::npos;
            continue;
        }
        if (!inside) continue;
        text += text::trimTrailingBlanks(line);
        text += '\n';
    }
    // Checked before the result is used, as a section cut short by a read error would otherwise
    // pass for a complete one.
    if (reader.failed()) return err::ReadFailed;
    // inside is still true when the section runs to the end of the file. A section without lines
    // is found as well and gives an empty text.
    if (!inside) return err::NotFound;
    out = std::move(text);
    return Status::Ok();
}

// tag must not be null; compose checks that before calling.
Status ORVAMailIGetTemplate(const char *tag, bool english, std::string &text) {
    if (std::strlen(tag) > kMaxTag) return err::BufferTooSmall;
    std::string language = kDefaultLanguage;
    if (!english) {
        auto configured = mailLanguage();
        if (!configured) return storedFailure();
        language = *configured;
    }
    const HostPath plain = hostPath(kTemplateFolder + language + "/mails");
    auto resource = readKey(SZF_ORVAINFO_DEFAULTS, "resource", 64);
    if (resource && !resource->empty() && smtp::isLanguageName(*resource)) {
        const HostPath variant = plain + ("-" + *resource);
        // Any failure with the variant falls through to the plain file, including a tag it lacks,
        // so a variant needs to hold only the sections that differ.
        if (isRegularFile(variant) && copyTemplate(variant, tag, text).ok()) return Status::Ok();
    }
    return copyTemplate(plain, tag, text);
}

// Offset where the header lines end. In "Subject: a\n\nbody" the first line break is at 10, so the
// result is 11 and smaller offsets are header. A leading line break means no header at all;
// without an empty line the whole text is header.
size_t headerEnd(std::string_view text) {
    if (text.starts_with('\n')) return 0;
    const size_t blank = text.find("\n\n");
    return blank == std::string_view::npos ? text.size() : blank + 1;
}

// Works line by line so that line breaks survive while other control characters go through
// escapeControls. One '\r' at a line's end is dropped: "a\r\nb" becomes "a\nb".
std::string asBodyText(std::string_view value) {
    std::string out;
    while (true) {
        const size_t end = value.find('\n');
        std::string_view line = value.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out += text::escapeControls(line, true);
        if (end == std::string_view::npos) break;
        out += '\n';
        value.remove_prefix(end + 1);
    }
    return out;
}

void replacePlaceholders(std::string &text, const Placeholders &placeholders) {
    for (const auto &[key, value] : placeholders) {
        // An empty key would match at every position without moving from forward, and the loop
        // below would not end.
        if (key.empty()) continue;
        // A value put into the header lines (the "Subject:" line and any line before the first
        // empty one) has its control characters written out, so that it can add no header line;
        // in the body it keeps its line breaks.
        const std::string header = text::escapeControls(value, false);
        const std::string body = asBodyText(value);
        // Computed anew for each key, because earlier replacements may have moved the boundary.
        const size_t headers = headerEnd(text);
        std::string result;
        size_t from = 0;
        // Offsets refer to the unchanged text while result is built apart, so the comparison with
        // headers stays valid and a value containing its own key is not expanded again. For key
        // "%A%" in "Subject: %A%\n\n%A%", headers is 13: the match at 9 takes the header form, the
        // one at 14 the body form.
        for (size_t at; (at = text.find(key, from)) != std::string::npos; from = at + key.size()) {
            result.append(text, from, at - from);
            result += at < headers ? header : body;
        }
        result.append(text, from, std::string::npos);
        text = std::move(result);
    }
}

Status ORVAMailIReadSubjectBody(std::string_view text, char *subject, int subjectSize, char *body,
                                int bodySize) {
    // Zeroing supplies the terminators, as the copies below add none, and leaves the subject empty
    // when the first line is not a "Subject:" line.
    std::memset(subject, 0, static_cast<size_t>(subjectSize));
    if (body != nullptr) std::memset(body, 0, static_cast<size_t>(bodySize));
    size_t used = 0;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        text.remove_prefix(line.size());
        if (first && line.starts_with("Subject:")) {
            // Skips the 8 characters of "Subject:" but keeps the space and line break after them:
            // "Subject: Hi\n" gives " Hi\n", 4 bytes, which needs a buffer of at least 5.
            const std::string_view rest = line.substr(8);
            if (rest.size() >= static_cast<size_t>(subjectSize)) return err::BufferTooSmall;
            std::memcpy(subject, rest.data(), rest.size());
        }
        first = false;
        // Only the first line can hold the subject, so without a body buffer the rest need not be
        // read. With one, the subject line is copied to the body too.
        if (body == nullptr) break;
        // Using >= reserves a byte for the terminator: a buffer of 10 takes at most 9 bytes. Lines
        // copied earlier stay in the buffer on this error.
        if (used + line.size() >= static_cast<size_t>(bodySize)) return err::BufferTooSmall;
        std::memcpy(body + used, line.data(), line.size());
        used += line.size();
    }
    return Status::Ok();
}

} // namespace orva::mail

using namespace orva;

namespace {

// A value too long for the buffer is cut and still counts as success.
int copyOut(const std::string &value, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    (void)text::copyToBuffer(value, buffer, size, text::Overflow::Cut);
    return 0;
}

// An unreadable file, an absent key and an empty value all give the fallback.
std::string modelDefault(const char *key, int size, const char *fallback) {
    auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), key, size);
    return value && !value->value.empty() ? value->value : std::string(fallback);
}

int getCharset(char *buffer, int size) {
    if (buffer == nullptr || size <= 0) return fail(err::BadArgument);
    auto language = mail::mailLanguage();
    // mailLanguage has already stored the error code, so only the return value is set here.
    if (!language) return -1;
    auto value = keyfile::readValue(hostPath(mail::kStringsFolder + *language + "/strings"), "charset", 64);
    std::string charset = value && !value->value.empty() ? value->value : mail::kDefaultCharset;
    // ISO-2022-JP is the 7-bit encoding traditionally used for Japanese mail; the comparison
    // ignores case.
    if (::strcasecmp(charset.c_str(), "shift_jis") == 0) charset = "ISO-2022-JP";
    return copyOut(charset, buffer, size);
}

} // namespace

// Lists the tags of the plain template file only, without the "resource" variant. Tags read before
// an error stay in the vector.
Status orva::mail::enumTags(std::vector<std::string> &tags) {
    auto language = mail::mailLanguage();
    if (!language) return storedFailure();
    io::File in(io::openStream(hostPath(mail::kTemplateFolder + *language + "/mails"), "r"));
    if (!in) return err::OpenFailed;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line)) {
        line = keyfile::lineText(line);
        const size_t close = line.find(']');
        if (line.size() < 3 || line[0] != '[' || close == std::string_view::npos) continue;
        // The tag lies between the brackets: in "[alert]" close is 6, so 5 characters from offset
        // 1 are taken.
        tags.emplace_back(line.substr(1, close - 1));
    }
    return reader.failed() ? Status(err::ReadFailed) : Status::Ok();
}

namespace {

// The edge of ORVAMailEnumTags: the tags read before a read error are handed over too.
int enumTagsInto(POLIBSZLIST *list) {
    if (list == nullptr || *list == nullptr) return fail(err::BadArgument);
    std::vector<std::string> tags;
    const Status read = mail::enumTags(tags);
    // Appending comes before the read status is looked at, so a failure here is the one reported
    // even if reading failed as well.
    if (Status st = strlist::append(list, tags); !st.ok()) return fail(st);
    return zeroOrFail(read);
}

} // namespace

// A nonzero english selects "enu", and the configured mail language is then not read at all.
extern "C" ORVA_API int ORVAMailCompose(const char *tag, char *subject, int subjectSize, char *body,
                                        int bodySize, POLIBSZHASH hash, int english) {
    return ORVA_C_EDGE(
        -1, zeroOrFail(mail::compose(tag, subject, subjectSize, body, bodySize, hash, english != 0)));
}

extern "C" ORVA_API int ORVAMailEnumTags(POLIBSZLIST *list) {
    return ORVA_C_EDGE(-1, enumTagsInto(list));
}

extern "C" ORVA_API int ORVAMailGetFromName(char *buffer, int size) {
    return ORVA_C_EDGE(-1, copyOut(modelDefault("mailfrom", 128, mail::kDefaultFromName), buffer, size));
}

extern "C" ORVA_API int ORVAMailGetCharset(char *buffer, int size) {
    return ORVA_C_EDGE(-1, getCharset(buffer, size));
}

extern "C" ORVA_API int ORVAMailGetVendorDomain(char *buffer, int size) {
    return ORVA_C_EDGE(-1,
                       copyOut(modelDefault("vendordomain", 128, mail::kDefaultVendorDomain), buffer, size));
}

extern "C" ORVA_API int BlORVAMailSupportWeb(void) {
    return ORVA_C_EDGE(0, [] {
        auto value = keyfile::readValue(hostPath(SZF_ORVAINFO_DEFAULTS), "supportweb", 64);
        // An unreadable file counts as yes, but a readable one needs exactly "yes": an absent key,
        // read as an empty value, gives 0, and so does "Yes".
        return !value || value->value == "yes" ? 1 : 0;
    }());
}
