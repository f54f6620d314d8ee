// The key=value reader and writers over an arbitrary file. The input is a key line, a value line and
// the file. Nothing may crash, no temporary copy may stay behind, refused input must change nothing,
// and a value that was set must be read back as it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <orva/error.h>
#include <orva/keyvalue.h>
#include <orva/strhash.h>

#include "base/text.h"
#include "support.h"

namespace {

void require(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string takeLine(std::string_view &input) {
    size_t end = input.find('\n');
    std::string_view head = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return std::string(head.substr(0, head.find('\0')));
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The value that the first matching line gives, or none.
bool readValue(const std::string &path, const std::string &key, std::string &value) {
    int n = OLIBFileGetKeyValue(path.c_str(), key.c_str(), nullptr, 0, 0);
    if (n <= 0) return false;
    std::string buffer(static_cast<size_t>(n), '\0');
    require(OLIBFileGetKeyValue(path.c_str(), key.c_str(), buffer.data(), n, 0) == n, "sized read");
    value.assign(buffer.c_str());
    return true;
}

struct Hash {
    POLIBSZHASH p = PshOLIBSzHashAlloc(0);
    ~Hash() { OLIBSzHashFree(p); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::string key = takeLine(input);
    const std::string value = takeLine(input);
    const std::string content(input);
    const std::string path =
        orva::fuzz::writeInput(reinterpret_cast<const uint8_t *>(content.data()), content.size(), "kv.conf");
    const char *quoted = "%s=\"%s\"\n";

    char small[8];
    OLIBFileGetKeyValue(path.c_str(), key.c_str(), small, sizeof small, 0);
    OLIBFileGetKeyValue(path.c_str(), key.c_str(), small, sizeof small, OLIB_KV_LAST);
    Hash all;
    require(all.p != nullptr, "hash");
    require(OLIBFileGetKeys(path.c_str(), &all.p) >= 0, "get keys");

    std::string got;
    int set = OLIBFileSetKeyValue(path.c_str(), key.c_str(), value.c_str(), quoted);
    require(!orva::fuzz::temporaryLeft(path), "temporary after set");
    if (set != 1) {
        require(set == -1 && OLIBErrGet() == 0x0D00, "set fails only on bad input");
        require(slurp(path) == content, "refused set changed the file");
    } else {
        require(readValue(path, key, got) && got == value, "set value read back");
        require(OLIBFileAddKeyValue(path.c_str(), key.c_str(), "other", nullptr) == 0,
                "add of a present key");
        require(OLIBFileRemoveKey(path.c_str(), key.c_str()) >= 1, "remove");
        require(!orva::fuzz::temporaryLeft(path), "temporary after remove");
        require(!readValue(path, key, got) && OLIBErrGet() == 0x2000, "removed key gone");
        require(OLIBFileAddKeyValue(path.c_str(), key.c_str(), value.c_str(), quoted) == 1, "add");
        require(readValue(path, key, got) && got == value, "added value read back");
    }

    // The many-key writers over whatever the file held.
    int setKeys = OLIBFileSetKeys(path.c_str(), all.p, nullptr);
    require(setKeys >= 0 || OLIBErrGet() == 0x0D00, "set keys fails only on bad input");
    require(!orva::fuzz::temporaryLeft(path), "temporary after set keys");

    Hash pairs;
    OLIBFileGetKeys(path.c_str(), &pairs.p);
    const std::string other = orva::fuzz::scratchDir() + "/kv-written.conf";
    if (OLIBFileWriteKeys(other.c_str(), pairs.p, quoted) == 0) {
        // A key that trimming would change again (quotes within quotes) reads back as another key
        // and may shadow one; only files without such keys must read back whole.
        bool plainKeys = true;
        for (int i = 0; i < pairs.p->nBucket; ++i) {
            const char *k = pairs.p->rgBucket[i].szKey;
            if (k != nullptr && orva::text::trimSpace(k) != k) plainKeys = false;
        }
        Hash back;
        require(OLIBFileGetKeys(other.c_str(), &back.p) == pairs.p->nItem || !plainKeys,
                "written pair count");
        for (int i = 0; plainKeys && i < pairs.p->nBucket; ++i) {
            const OLIBSZBUCKET &b = pairs.p->rgBucket[i];
            if (b.szKey == nullptr) continue;
            const char *v = SzOLIBSzHashGetValue(back.p, b.szKey);
            require(v != nullptr && std::string_view(v) == b.szValue, "written pairs read back");
        }
    } else {
        require(OLIBErrGet() == 0x0D00, "write keys fails only on bad input");
    }
    require(!orva::fuzz::temporaryLeft(other), "temporary after write keys");
    ::unlink(other.c_str());
    return 0;
}
