// Shared by the event-log tests: a sandbox with a fixed program, user and time zone, and an
// encoder and reader of ring files written from the format itself, independent of the library's.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <errno.h>
#include <string>
#include <vector>

#include <orva/error.h>
#include <orva/eventlog.h>

#include "sandbox.h"
#include "sdk/orvalog1/eventlog_internal.h"

namespace orva::test {

// Builds event-log rings as big-endian bytes and takes them apart again. encode lays out one
// record, header the 16 leading bytes, and ringOf joins them into a file; readRing follows the two
// offsets in the header and yields raw records, which argsOf and userOf cut into texts. The
// writing and reading sides share nothing but fixed offsets, so a change of layout has to be made
// in both. The fixture pins the process-wide program name, USERNAME and TZ before a test and puts
// them back afterwards.
inline void put16(std::string &out, unsigned value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}
inline void put32(std::string &out, uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}
inline unsigned get16(const std::string &s, size_t at) {
    // Without the unsigned char casts, a byte of 0x80 or more would be sign-extended where char is
    // signed and spoil the higher bits.
    return static_cast<unsigned>(static_cast<unsigned char>(s[at])) << 8 |
           static_cast<unsigned char>(s[at + 1]);
}
inline uint32_t get32(const std::string &s, size_t at) {
    return get16(s, at) << 16 | get16(s, at + 2);
}

struct Rec {
    int level = 1;
    uint32_t time = 0;
    uint32_t id = 0;
    std::string program = "updater";
    std::string user = "admin";
    std::array<std::string, 4> args;
};

// Fixed part of 24 bytes: length at 0, level at 2, time at 4, program and user lengths at 8 and
// 10, id at 12, four argument lengths from 16. The texts follow without NULs. The length counts
// the whole record, so a default Rec gives 24 + 7 + 5 = 36; it must fit in 16 bits.
inline std::string encode(const Rec &r) {
    size_t length = 24 + r.program.size() + r.user.size();
    for (auto &a : r.args)
        length += a.size();
    std::string out;
    put16(out, static_cast<unsigned>(length));
    put16(out, static_cast<unsigned>(r.level) & 0xFFFF);
    put32(out, r.time);
    put16(out, static_cast<unsigned>(r.program.size()));
    put16(out, static_cast<unsigned>(r.user.size()));
    put32(out, r.id);
    for (auto &a : r.args)
        put16(out, static_cast<unsigned>(a.size()));
    out += r.program + r.user;
    for (auto &a : r.args)
        out += a;
    return out;
}

inline std::string header(uint32_t start, uint32_t end) {
    std::string h = "ORVA";
    put32(h, 0);
    put32(h, start);
    put32(h, end);
    return h;
}

// A non-wrapped ring holding the records one after another from offset 16.
inline std::string ringOf(const std::vector<Rec> &records) {
    std::string body;
    for (auto &r : records)
        body += encode(r);
    // Two default records make a body of 72 bytes and an end offset of 88. With no records start
    // and end are both 16, which readRing takes as an empty ring.
    return header(16, static_cast<uint32_t>(16 + body.size())) + body;
}

struct RingView {
    uint32_t start = 0, end = 0;
    std::vector<std::string> records; // raw bytes, oldest first
};

// Reads a ring file the way the format describes it.
inline RingView readRing(const std::string &file) {
    RingView view;
    // A file that is too short or lacks the mark gives a view with both offsets 0 and no records,
    // not a test failure.
    if (file.size() < 16 || file.compare(0, 4, "ORVA") != 0) return view;
    view.start = get32(file, 8);
    view.end = get32(file, 12);
    // Collects records from one stretch. With toMark set, the limit to is ignored and the stretch
    // ends at a zero length or at the end of the file.
    auto run = [&](size_t from, size_t to, bool toMark) {
        for (size_t at = from; toMark || at < to;) {
            if (at + 2 > file.size()) break;
            unsigned length = get16(file, at);
            // A zero length must stop the walk, since at would never advance. A record reaching
            // past the end of the file is dropped, and those before it are kept.
            if (length == 0 || at + length > file.size()) break;
            view.records.push_back(file.substr(at, length));
            at += length;
        }
    };
    if (view.start <= view.end) {
        run(view.start, view.end, false);
    } else {
        // A start beyond the end means the ring has wrapped: the older records run from start to
        // the tail of the file, the newer ones from just behind the header up to end.
        run(view.start, file.size(), true);
        run(16, view.end, false);
    }
    return view;
}

// The arguments of a raw record.
inline std::array<std::string, 4> argsOf(const std::string &record) {
    // The arguments begin behind both names: with "updater" and "admin" that is 24 + 7 + 5 = 36.
    size_t at = 24 + get16(record, 8) + get16(record, 10);
    std::array<std::string, 4> args;
    for (size_t i = 0; i < 4; ++i) {
        size_t length = get16(record, 16 + 2 * i);
        args[i] = record.substr(at, length);
        at += length;
    }
    return args;
}
inline std::string userOf(const std::string &record) {
    return record.substr(24 + get16(record, 8), get16(record, 10));
}

class EventLogTest : public SandboxTest {
  protected:
    void SetUp() override {
        sandbox.mkdir("/etc");
        sandbox.mkdir("/var/log");
        eventlog::setRetryPause(std::chrono::milliseconds(2));
        eventlog::dropTextCache();
        savedProgram_ = program_invocation_short_name;
        // The C library's global points into this object from here on, so TearDown has to restore
        // it before the fixture is destroyed.
        program_invocation_short_name = program_;
        const char *user = std::getenv("USERNAME");
        hadUser_ = user != nullptr;
        // Copied, because the setenv below may invalidate the pointer that getenv returned.
        // hadUser_ keeps an unset variable apart from an empty one, so TearDown can unset it
        // again.
        if (hadUser_) savedUser_ = user;
        ::setenv("USERNAME", "admin", 1);
        const char *tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) savedTz_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        program_invocation_short_name = savedProgram_;
        if (hadUser_)
            ::setenv("USERNAME", savedUser_.c_str(), 1);
        else
            ::unsetenv("USERNAME");
        if (hadTz_)
            ::setenv("TZ", savedTz_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        eventlog::dropTextCache();
        eventlog::setRetryPause(std::chrono::milliseconds(1000));
    }

    std::string syslog() const {
        return sandbox.exists("/.platform/syslog") ? sandbox.read("/.platform/syslog") : std::string();
    }
    // Steps one character on after a match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    static size_t count(const std::string &haystack, const std::string &needle) {
        size_t n = 0;
        for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
            ++n;
        return n;
    }
    // A configuration with only the system log's file and size.
    void configureSystemLog(const std::string &size, const std::string &file = "/var/log/orvasys.log") {
        sandbox.write("/etc/orvalog.conf",
                      "syslogfile\t=\t\"" + file + "\"\nsyslogfilesize_MAX\t=\t\"" + size + "\"\n");
    }

  private:
    char program_[8] = "updater";
    char *savedProgram_ = nullptr;
    bool hadUser_ = false, hadTz_ = false;
    std::string savedUser_, savedTz_;
};

} // namespace orva::test
