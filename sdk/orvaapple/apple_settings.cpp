// The AFP server line: its protocols switched, its AppleTalk zone read and set.
#include "sdk/orvaapple/apple_settings.h"

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/linefile.h>
#include <orva/lock.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/fileio.h"
#include "base/root.h"
#include "lib/orvafile/files.h"
#include "lib/orvafile/lock_guard.h"
#include "platform/c_edge.h"
#include "platform/hostname.h"
#include "platform/syslog.h"
#include "sdk/orvaapple/apple_service.h"
#include "sdk/orvanet1/net1_internal.h"

namespace orva::apple {
namespace {

// setLineChecked finds the line to replace by this word, and setNetwork writes it back at the end
// of its line so that later readers still find it.
constexpr char kServerMark[] = "-nouservol";
// lock_orvainfo is included because setNetwork may call ORVAAppleIService while holding the lock,
// and that reads SZF_ORVAINFO. The zone setter touches only the AFP file and needs lock_apple
// alone.
constexpr unsigned kAppleWrite = OLIB_LOCK_APPLE | OLIB_LOCK_ORVAINFO | 0x6; // without blocking
constexpr unsigned kZoneWrite = OLIB_LOCK_APPLE | 0x6;
constexpr size_t kHostNameSize = 65;

// The sizes are compared first, which also bounds strncasecmp: views need not end in a NUL.
bool caselessEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The protocol word: switched when the mask names the protocol, else the line's own.
std::string_view protocolWord(int bits, int mask, int bit, std::string_view on, std::string_view off,
                              std::string_view old) {
    if ((mask & bit) == 0) return old;
    return (bits & bit) != 0 ? on : off;
}

} // namespace

Status setNetwork(int bits, int mask, int restart) {
    LockGuard lock(kAppleWrite, lockSeconds());
    if (!lock.held()) return err::LockFailed;
    std::string line;
    if (Status s = readServerLine(line); !s.ok()) return s;
    // The words are views into line, which must stay unchanged until the new line is built and the
    // restart is decided.
    const std::vector<std::string_view> words = net1::splitWords(line);
    // name, TCP word, DDP word, "-uamlist" and its module list: a line without the list has nothing
    // to write after "-uamlist".
    if (words.size() < 5) return err::MalformedLine;
    // With ORVA_APPLE_TCP in mask but not in bits, the TCP word becomes "-notcp" and the DDP word
    // stays as the line had it.
    const std::string_view tcp = protocolWord(bits, mask, ORVA_APPLE_TCP, "-tcp", "-notcp", words[1]);
    const std::string_view ddp = protocolWord(bits, mask, ORVA_APPLE_DDP, "-ddp", "-noddp", words[2]);
    std::string written(words[0]);
    written.append(" ").append(tcp).append(" ").append(ddp);
    written.append(" -uamlist ").append(words[4]).append(" -nouservol\n");

    // The new file holds just the rebuilt line; other lines of the old file are not carried over.
    // The commit comes before the restart so that afpd finds the new settings.
    io::SafeRewrite out;
    if (Status s = out.open(hostPath(SZF_AFPD_CONF)); !s.ok()) return s;
    if (Status s = out.write(written); !s.ok()) return s;
    if (Status s = out.commit(); !s.ok()) return s;

    Status result;
    if (restart != 0) {
        // Judged by the resulting words and not by bits: switching TCP off on a line that already
        // says "-noddp" stops afpd. The comparison ignores case because a word kept from the line
        // may be written in either.
        const bool bothOff = caselessEqual(tcp, "-notcp") && caselessEqual(ddp, "-noddp");
        result = ORVAAppleIService(bothOff ? kStop : kReload);
    }
    // A failed release is reported ahead of a failed restart. In both cases the new line is
    // already in the file.
    if (Status released = lock.release(); !released.ok()) return released;
    return result;
}

namespace {

// Keeps the part before the first dot, "nas" of "nas.lan". A name that starts with a dot gives an
// empty result with ok true, so callers check both.
std::string hostNameOrEmpty(bool &ok) {
    std::string name;
    ok = platform::getHostName(name, kHostNameSize);
    if (!ok) return {};
    return name.substr(0, name.find('.'));
}

} // namespace

int ORVAAppleIGetZoneValue(char *buffer, int size) {
    if (buffer == nullptr || size < 1) {
        ORVA_SYSLOG_ERR("%s(%d): invalid parameter(s)", __func__, __LINE__);
        return fail(err::BadArgument);
    }
    std::string line;
    if (Status s = readServerLine(line); !s.ok()) return fail(s);
    const std::vector<std::string_view> words = net1::splitWords(line);
    if (words.empty()) return fail(err::NotFound);
    // In "nas:AFPServer@Lab" the mark is at 4 and 10 bytes long, so the zone is "Lab". Without the
    // mark it stays empty, and the call still returns 0.
    std::string_view zone;
    if (const size_t at = words[0].find("AFPServer@"); at != std::string_view::npos)
        zone = words[0].substr(at + std::strlen("AFPServer@"));
    // One byte is kept for the NUL: "Lab" needs size 4, and with size 3 the caller gets an empty
    // string and 0, not a cut name.
    if (zone.size() >= static_cast<size_t>(size)) zone = {};
    zone.copy(buffer, zone.size());
    buffer[zone.size()] = '\0';
    return 0;
}

int ORVAAppleISetZoneValue(const char *zone) {
    constexpr char kFunction[] = "ORVAAppleISetZoneValue";
    if (zone == nullptr) {
        ORVA_SYSLOG_ERR("%s(%d): invalid parameter", kFunction, __LINE__);
        return fail(err::BadArgument);
    }
    // The zone stands inside the line's first word: a blank would split it, a line end add a line.
    for (const char *c = zone; *c != '\0'; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test against
        // 0x20; the cast lets them through.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F || byte == ' ' || byte == '"') return fail(err::BadArgument);
    }
    // Taken before the line is read, so that the read and the replacement happen under one lock.
    LockGuard lock(kZoneWrite, lockSeconds());
    if (!lock.held()) return fail(err::LockFailed);
    std::string line;
    if (Status s = readServerLine(line); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get a line from afpd.conf", kFunction, __LINE__);
        return fail(s);
    }
    // What stands before the first blank is the old name with its zone; it is dropped, and the
    // rest goes back as it was.
    const size_t split = line.find_first_of(" \t\n");
    if (split == std::string::npos) {
        ORVA_SYSLOG_ERR("%s(%d): fail to get a line from afpd.conf(2)", kFunction, __LINE__);
        return fail(err::NotFound);
    }
    const std::string rest = line.substr(split + 1);
    bool named = false;
    const std::string host = hostNameOrEmpty(named);
    // A line starting without a name would make its protocol word the server's name.
    if (!named || host.empty()) {
        // errno is saved before the log call, which may change it. It says nothing when a name was
        // read but came out empty, so ENOENT stands in.
        const int saved = named ? ENOENT : errno;
        ORVA_SYSLOG_ERR("%s(%d): fail to get host name(%s)", kFunction, __LINE__, std::strerror(saved));
        return fail(err::SystemCallFailed);
    }
    // Zone "Lab" on host "nas" gives "nas:AFPServer@Lab -tcp ...", an empty zone "nas -tcp ...".
    // Either way the server takes the current host name.
    const std::string replaced = *zone != '\0' ? host + ":AFPServer@" + zone + " " + rest : host + " " + rest;
    if (orva::setLineChecked(hostPath(SZF_AFPD_CONF), kServerMark, replaced.c_str(), 0) != 1) {
        ORVA_SYSLOG_ERR("%s(%d): fail to set a line in afpd.conf", kFunction, __LINE__);
        return -1;
    }
    return lock.release().ok() ? 0 : -1;
}

int ORVAAppleIClearZoneValue() {
    return ORVAAppleISetZoneValue("");
}

} // namespace orva::apple

extern "C" {

ORVA_API int ORVAAppleNetwork(int bits, int mask, int restart) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::apple::setNetwork(bits, mask, restart)));
}

ORVA_API int ORVAAppleSetNetwork(int bits, int mask) {
    return ORVA_C_EDGE(-1, orva::zeroOrFail(orva::apple::setNetwork(bits, mask, 1)));
}

} // extern "C"
