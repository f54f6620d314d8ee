// The section reader, lister and editors over an arbitrary file. The input is a section name line and
// the file. Nothing may crash, no temporary copy may stay behind, an edit that finds nothing leaves
// the file byte for byte, and a section written is read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <orva/error.h>
#include <orva/section.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include "support.h"

namespace {

void require(bool condition, const char *what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Hash {
    POLIBSZHASH p = PshOLIBSzHashAlloc(0);
    ~Hash() { OLIBSzHashFree(p); }
};

// The value of key in the first section of that name, or "<none>".
std::string readPair(const std::string &path, const std::string &section, const char *key) {
    Hash hash;
    require(OLIBFileGetSection(path.c_str(), section.c_str(), &hash.p) >= 0, "get section");
    const char *v = SzOLIBSzHashGetValue(hash.p, key);
    return v ? v : "<none>";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t end = input.find('\n');
    std::string_view head = input.substr(0, end);
    const std::string section(head.substr(0, head.find('\0')));
    const std::string content(end == std::string_view::npos ? std::string_view() : input.substr(end + 1));
    const std::string path =
        orva::fuzz::writeInput(reinterpret_cast<const uint8_t *>(content.data()), content.size(), "sections");

    POLIBSZLIST names = PslOLIBSzListAlloc(0);
    require(names != nullptr, "list");
    int count = OLIBFileEnumSection(path.c_str(), &names);
    require(count >= 0, "enum");
    for (int i = 0; i < count && i < 16; ++i) {
        Hash hash;
        require(OLIBFileGetSection(path.c_str(), SzOLIBSzListGet(names, i), &hash.p) >= 0,
                "get listed section");
    }
    OLIBSzListFree(names);

    Hash pairs;
    OLIBSzHashSetValue(&pairs.p, "key", "a value");
    int set = ErrOLIBFileSetSection(path.c_str(), section.c_str(), nullptr, pairs.p, "\t%s = %s\n");
    require(!orva::fuzz::temporaryLeft(path), "temporary after set");
    if (set == 1) {
        require(readPair(path, section, "key") == "a value", "set section read back");
        require(ErrOLIBFileRemoveSection(path.c_str(), section.c_str()) == 1, "remove");
        require(readPair(path, section, "key") == "<none>", "removed section gone");
        require(ErrOLIBFileAddSection(path.c_str(), section.c_str(), pairs.p, nullptr) == 1, "add");
        require(readPair(path, section, "key") == "a value", "added section read back");
    } else if (set == 0) {
        require(slurp(path) == content, "a set that found nothing changed the file");
    } else {
        require(OLIBErrGet() == 0x0D00 && slurp(path) == content, "refused set changed the file");
    }
    require(!orva::fuzz::temporaryLeft(path), "temporary after the edits");
    return 0;
}
