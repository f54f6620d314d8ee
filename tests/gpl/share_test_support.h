// The share lookup tests' fixture: the share tree, records read into C++ values, and a process that
// holds the smb lock.
#pragma once

#include <gtest/gtest.h>

#include <orva/error.h>
#include <orva/lock.h>
#include <orva/share.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "gpl/orvashare/share_lookup.h"
#include "lock_holder.h"
#include "sandbox.h"
#include "shares.h"
#include "smbconf.h"

namespace orva::test {

// A record's fields as values; a text is "<last byte>" when its slot points at the buffer's last
// byte, as a key missing from the section does.
struct Record {
    std::string name{}, comment{}, path{}, invalidUsers{}, writeList{}, readList{};
    int right = 0;
    int browseable = 0;
    bool operator==(const Record &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Record &r) {
    return out << "{" << r.name << "|" << r.comment << "|" << r.path << "|" << r.invalidUsers << "|"
               << r.writeList << "|" << r.readList << "|" << r.right << "|" << r.browseable << "}";
}

inline Record recordOf(const ORVASHARE &share, const char *lastByte) {
    auto text = [lastByte](const char *s) {
        return s == lastByte ? std::string("<last byte>") : std::string(s);
    };
    return Record{text(share.szName),         text(share.szComment),   text(share.szPath),
                  text(share.szInvalidUsers), text(share.szWriteList), text(share.szReadList),
                  share.nUsersRight,          share.blBrowseable};
}

// A caller's buffer of a given size, aligned for the record.
class RecordBuffer {
  public:
    explicit RecordBuffer(size_t size, char fill = '\0') : storage_(size / sizeof(void *) + 1), size_(size) {
        std::fill_n(bytes(), size_, fill);
    }
    PORVASHARE share() { return reinterpret_cast<PORVASHARE>(storage_.data()); }
    char *bytes() { return reinterpret_cast<char *>(storage_.data()); }
    int size() const { return static_cast<int>(size_); }
    const char *lastByte() { return bytes() + size_ - 1; }
    Record record() { return recordOf(*share(), lastByte()); }

  private:
    std::vector<void *> storage_;
    size_t size_;
};

// The names of a pointer array of count entries.
inline std::vector<std::string> namesOf(char *const *array, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.emplace_back(array[i]);
    return out;
}

inline std::string hexCode() {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(OLIBErrGet()));
    return text;
}

// ORVAShareGet through its size query; a record named "<code>" when a call fails.
inline Record getShare(const char *name) {
    int needed = 0;
    if (ORVAShareGet(1, name, nullptr, 0, &needed) != 0) return Record{"<" + hexCode() + ">"};
    RecordBuffer buffer(static_cast<size_t>(needed));
    if (ORVAShareGet(1, name, buffer.share(), buffer.size(), &needed) != 1)
        return Record{"<" + hexCode() + ">"};
    return buffer.record();
}

class ShareTest : public SandboxTest {
  protected:
    void SetUp() override {
        writeShareTree(sandbox);
        share::setLockSeconds(0);
    }
    void TearDown() override {
        share::setLockSeconds(5);
        EXPECT_EQ(smbConfComplaints(sandbox), "");
    }

    // smb.conf as "[global]" and one section "s" holding these lines.
    void section(const std::string &lines) const {
        sandbox.write("/usr/orva/etc/smb.conf", "[global]\n\tworkgroup=WORKGROUP\n[s]\n" + lines);
    }
};

} // namespace orva::test
