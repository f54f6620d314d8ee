// The AFP server's name in its configuration line.
#include "sdk/orvanet1/server_name.h"

#include <orva/apple.h>
#include <orva/error.h>
#include <orva/lock.h>

#include <atomic>

#include <string>
#include <string_view>

#include "base/fileio.h"
#include "base/root.h"
#include "base/status.h"
#include "lib/orvafile/linematch.h"
#include "lib/orvafile/lock_guard.h"
#include "sdk/orvanet1/net1_internal.h"

namespace orva::apple {

namespace {

// Renames the AFP server by rewriting its configuration file from the one server line in it.
// APPLEISetServName checks the name, takes the exclusive lock, fetches the line with
// readServerLine, swaps its first word in renamedLine and commits the result, all under that one
// lock. readServerLine takes no lock itself, so a caller that writes back what it read must hold
// one across both steps. The lock's waiting time is an atomic that concurrent callers share.
constexpr unsigned kAppleExclusive = OLIB_LOCK_APPLE | 0x6; // without blocking
constexpr char kServerMark[] = "-nouservol";
std::atomic<int> g_lockSeconds{5};

// The server line with a new name; the zone behind the old name stays.
std::string renamedLine(std::string_view line, std::string_view name) {
    const std::vector<std::string_view> words = net1::splitWords(line);
    std::string renamed(name);
    // The line must hold at least one word, as a line matched by kServerMark does. With the name
    // "new", "old:AFPServer@zone -nouservol" becomes "new:AFPServer@zone -nouservol"; without the
    // marker the whole first word is replaced.
    const size_t zone = words[0].find(":AFPServer");
    if (zone != std::string_view::npos) renamed += words[0].substr(zone);
    for (size_t i = 1; i < words.size(); ++i) {
        renamed += ' ';
        renamed += words[i];
    }
    return renamed + "\n";
}

} // namespace

int lockSeconds() {
    return g_lockSeconds.load();
}

void setLockSeconds(int seconds) {
    g_lockSeconds.store(seconds);
}

Status readServerLine(std::string &line) {
    io::File in;
    if (io::openExisting(hostPath(SZF_AFPD_CONF), "r", in) != io::Opened::Yes) return err::OpenFailed;
    const LineMatcher matcher(kServerMark, 0);
    io::LineReader reader(in.get());
    std::string_view read;
    while (reader.read(read)) {
        if (!matcher.matches(read)) continue;
        // The last line of a file may lack its line end, so it is cut only where present;
        // renamedLine adds its own.
        if (!read.empty() && read.back() == '\n') read.remove_suffix(1);
        line.assign(read);
        return Status::Ok();
    }
    return reader.failed() ? err::ReadFailed : err::NotFound;
}

int APPLEISetServName(const char *name) {
    if (name == nullptr) return fail(kNoServerName);
    const std::string_view wanted(name);
    // The name is the line's first word: a blank would split it, a line end add a line.
    if (wanted.empty() || wanted.find_first_of(" \t\r\n") != std::string_view::npos)
        return fail(err::BadArgument);
    LockGuard lock(kAppleExclusive, lockSeconds());
    if (!lock.held()) return fail(err::LockFailed);
    std::string line;
    if (Status s = readServerLine(line); !s.ok()) return fail(s);

    io::SafeRewrite out;
    if (Status s = out.open(hostPath(SZF_AFPD_CONF)); !s.ok()) return fail(s);
    if (Status s = out.write(renamedLine(line, wanted)); !s.ok()) return fail(s);
    if (Status s = out.commit(); !s.ok()) return fail(s);
    return lock.release().ok() ? 0 : -1;
}

} // namespace orva::apple
