// Helpers for the tests of the key=value and section files: an owned string hash, and a runner of
// golden-file edits.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include <orva/error.h>
#include <orva/strhash.h>

#include "base/fileio.h"
#include "base/status.h"
#include "rewrite_support.h"
#include "sandbox.h"

namespace orva::test {

// A code no call stores: seeing it afterwards shows that a success left the code alone.
inline constexpr int kUntouched = 0x7700;

class OwnedHash {
  public:
    OwnedHash(std::initializer_list<std::pair<const char *, const char *>> pairs = {})
        : hash_(PshOLIBSzHashAlloc(0)) {
        for (const auto &[key, value] : pairs)
            OLIBSzHashSetValue(&hash_, key, value);
    }
    ~OwnedHash() { OLIBSzHashFree(hash_); }
    OwnedHash(const OwnedHash &) = delete;
    OwnedHash &operator=(const OwnedHash &) = delete;

    POLIBSZHASH get() const { return hash_; }
    POLIBSZHASH *ptr() { return &hash_; }
    int size() const { return hash_ ? hash_->nItem : -1; }
    std::string value(const char *key) const {
        const char *v = SzOLIBSzHashGetValue(hash_, key);
        return v ? v : "<absent>";
    }
    // The pairs in bucket order, the order in which the writers put them out.
    std::vector<std::pair<std::string, std::string>> pairs() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; hash_ && i < hash_->nBucket; ++i)
            if (hash_->rgBucket[i].szKey)
                out.emplace_back(hash_->rgBucket[i].szKey, hash_->rgBucket[i].szValue);
        return out;
    }

  private:
    POLIBSZHASH hash_;
};

// A file step that fails, and the code the call must report for it.
struct Step {
    io::Op op;
    int code;
    const char *name;
};
inline const Step kRewriteSteps[] = {
    {io::Op::Open, err::OpenFailed, "open"},       {io::Op::Read, err::ReadFailed, "read"},
    {io::Op::Write, err::WriteFailed, "write"},    {io::Op::Flush, err::WriteFailed, "flush"},
    {io::Op::Sync, err::WriteFailed, "sync"},      {io::Op::Close, err::WriteFailed, "close"},
    {io::Op::Rename, err::RenameFailed, "rename"},
};

// One edit of a golden file: the file before (none: missing), the call, and what must come out.
struct EditCase {
    const char *name;
    std::optional<std::string> before;
    std::function<int(const char *path)> call;
    int result;
    int code; // kUntouched when the call succeeds
    std::optional<std::string> after;
};

inline void runEdits(Sandbox &sandbox, const std::string &appliancePath, const std::vector<EditCase> &cases) {
    const std::string file = sandbox.path(appliancePath);
    for (const auto &c : cases) {
        ::unlink(file.c_str());
        if (c.before) sandbox.write(appliancePath, *c.before);
        OLIBErrSet(kUntouched);
        EXPECT_EQ(c.call(file.c_str()), c.result) << c.name;
        EXPECT_EQ(OLIBErrGet(), c.code) << c.name;
        if (c.after)
            EXPECT_EQ(sandbox.read(appliancePath), *c.after) << c.name;
        else
            EXPECT_FALSE(sandbox.exists(appliancePath)) << c.name;
        EXPECT_FALSE(temporaryLeft(sandbox, appliancePath)) << c.name;
    }
}

} // namespace orva::test
