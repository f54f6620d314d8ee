// The resolver's file: the name servers and search domains of a card read from it and written to
// it, and the file emptied.
#include "sdk/orvanet1/net1_internal.h"

#include <orva/check.h>
#include <orva/error.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/fileio.h"
#include "base/root.h"
#include "base/shell.h"
#include "base/status.h"
#include "lib/orvafile/lock_guard.h"
#include "lib/orvamisc/checks.h"
#include "platform/c_edge.h"
#include "platform/syslog.h"

namespace orva::net1 {

namespace {

// The resolver file is read as lines of at most 255 characters.
constexpr size_t kLineLimit = 255;
// One byte of each card slot stays free for the terminating NUL, so a server or domain cut to
// these lengths still fits its slot as a C string.
constexpr size_t kServerText = sizeof(ORVANETCARD::szDNS[0]) - 1;
constexpr size_t kDomainText = sizeof(ORVANETCARD::szDomain[0]) - 1;

// substr() stops at the end of a shorter text, so a line shorter than the prefix compares unequal
// instead of being read past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The whole file is read into settings under the shared lock before the card is touched, so a
// failed lock, open or read leaves the card as the caller passed it.
int getDnsDomain(ORVANETCARD *card) {
    if (card == nullptr) return fail(err::BadArgument);
    LockGuard lock(kHostShared, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d) ErrOLIBFileLock failed.", "ORVANetGetDNSDomain", __LINE__);
        return fail(err::LockFailed);
    }
    io::File in;
    if (io::openExisting(hostPath(SZF_RESOLV_CONF), "r", in) != io::Opened::Yes) {
        ORVA_SYSLOG_ERR("%s(%d) ORVAFOpen failed.(strerror=%s)", "ORVANetGetDNSDomain", __LINE__,
                        std::strerror(errno));
        return fail(err::OpenFailed);
    }
    ResolverSettings settings;
    io::LineReader reader(in.get());
    std::string_view line;
    while (reader.read(line))
        readResolverLine(line, settings);
    // read() ends the loop on an error as well as at the end of the file. Without this check a
    // half-read file would blank the card's remaining slots.
    if (reader.failed()) {
        ORVA_SYSLOG_ERR("%s(%d) feof failed.(strerror=%s)", "ORVANetGetDNSDomain", __LINE__,
                        std::strerror(errno));
        return fail(err::ReadFailed);
    }
    // Every slot is set, so none keeps a server or domain the file no longer names.
    for (size_t i = 0; i < ORVA_NETCARD_DNS; ++i)
        setField(card->szDNS[i], sizeof card->szDNS[i],
                 i < settings.servers.size() ? settings.servers[i] : "");
    for (size_t i = 0; i < ORVA_NETCARD_DOMAINS; ++i)
        setField(card->szDomain[i], sizeof card->szDomain[i],
                 i < settings.domains.size() ? settings.domains[i] : "");
    // The card is already filled here, so -1 from a failed release comes with valid fields.
    return lock.release().ok() ? 0 : -1;
}

// A bad domain refuses the whole call before the lock is taken, while an empty or invalid server
// is just passed over. The new text is built from the card alone, so no other line of the old file
// survives, and a card without servers and domains empties the file.
int setDnsDomain(ORVANETCARD *card) {
    if (card == nullptr) return fail(err::BadArgument);
    // The resolver reads one "search" line, its domains separated by blanks: a domain with a blank
    // would become two, one with a line end a second line.
    std::string domains;
    for (const auto &slot : card->szDomain) {
        const std::string_view domain = fieldText(slot, sizeof slot);
        if (domain.size() == sizeof slot || !isSearchDomain(domain)) return fail(err::BadArgument);
        if (domain.empty()) continue;
        // The blank goes in only between two domains, so empty slots leave no gap: "a.example", ""
        // and "b.example" give "a.example b.example".
        if (!domains.empty()) domains += ' ';
        domains += domain;
    }
    LockGuard lock(kHostExclusive, kLockSeconds);
    if (!lock.held()) {
        ORVA_SYSLOG_ERR("%s(%d) ErrOLIBFileLock failed.(%X)", "ORVANetSetDNSDomain", __LINE__, errorCode());
        return fail(err::LockFailed);
    }
    std::string text;
    for (auto &slot : card->szDNS) {
        const std::string_view current = fieldText(slot, sizeof slot);
        if (current.empty() || current.size() == sizeof slot) continue;
        // current is a view into the slot that setField() writes below, so the address is copied
        // out first. It is shorter than the buffer, whose zeroes end the string.
        char server[sizeof slot] = {};
        std::memcpy(server, current.data(), current.size());
        if (orva::isHostAddressText(server) != 1) continue;
        setField(slot, sizeof slot, server);
        text += std::string("nameserver\t") + server + "\n";
    }
    if (!domains.empty()) text += "search\t\t" + domains + "\n";
    if (Status s = replaceWhole(hostPath(SZF_RESOLV_CONF), text); !s.ok()) {
        ORVA_SYSLOG_ERR("%s(%d): rewrite of %s failed.(strerror=%s)", "ORVANetSetDNSDomain", __LINE__,
                        SZF_RESOLV_CONF, std::strerror(errno));
        return fail(s);
    }
    return lock.release().ok() ? 0 : -1;
}

} // namespace

void readResolverLine(std::string_view line, ResolverSettings &settings) {
    // Without a NUL find() gives npos, the largest size_t, so min() picks the line limit.
    line = line.substr(0, std::min(line.find('\0'), kLineLimit));
    const std::vector<std::string_view> words = splitWords(line);
    // Both keywords replace the list, so the last such line wins: "domain a.example" followed by
    // "search b.example c.example" leaves the latter two. Servers add up instead, until the card's
    // slots are used.
    if (startsWith(line, "search") || startsWith(line, "domain")) {
        settings.domains.clear();
        // words[0] is the keyword itself, so the domains begin at 1. Those beyond the card's slots
        // are dropped.
        for (size_t i = 1; i < words.size() && settings.domains.size() < ORVA_NETCARD_DOMAINS; ++i)
            settings.domains.emplace_back(words[i].substr(0, kDomainText));
    } else if (startsWith(line, "nameserver") && settings.servers.size() < ORVA_NETCARD_DNS &&
               words.size() > 1) {
        settings.servers.emplace_back(words[1].substr(0, kServerText));
    }
}

int ORVAILnxRenewResolvConf() {
    const HostPath file = hostPath(SZF_RESOLV_CONF);
    const HostPath aside = file + ".tmp";
    const std::string move = tool("/bin/mv") + " -f " + shellQuote(file.str()) + " " +
                             shellQuote(aside.str()) + " > /dev/null 2>&1";
    if (!runShell(move)) return fail(err::CommandFailed);
    if (!runShell(tool("/bin/touch") + " " + shellQuote(file.str()) + " > /dev/null 2>&1")) {
        // The code is stored before the keeper is made, so moving the old file back cannot replace
        // it with a code of its own.
        setErrorCode(err::CommandFailed);
        ErrorStateKeeper keep;
        (void)runShell(tool("/bin/mv") + " -f " + shellQuote(aside.str()) + " " + shellQuote(file.str()) +
                       " > /dev/null 2>&1");
        return -1;
    }
    // The empty file is in place by now, so a copy left behind is no failure; the next call's "mv
    // -f" writes over it.
    if (::unlink(aside.c_str()) != 0)
        ORVA_SYSLOG_ERR("%s(%d): unlink [%s] failed, but go on...", __func__, __LINE__,
                        "/etc/resolv.conf.tmp");
    return 0;
}

} // namespace orva::net1

extern "C" {

ORVA_API int ORVANetGetDNSDomain(PORVANETCARD card) {
    return ORVA_C_EDGE(-1, orva::net1::getDnsDomain(card));
}

ORVA_API int ORVANetSetDNSDomain(PORVANETCARD card) {
    return ORVA_C_EDGE(-1, orva::net1::setDnsDomain(card));
}

} // extern "C"
