// The share readers over an arbitrary smb.conf. The input is a share name line and the file. Nothing
// may crash or change the file; a share read has every text inside the caller's buffer, its lists
// without "nobody", and each text as the library's own section reader reads the key; the listings
// name sections of the file in its order.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <orva/error.h>
#include <orva/section.h>
#include <orva/share.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include "gpl/orvashare/share_lookup.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

// A text pointer of a packed record: inside the buffer, its NUL too.
bool inside(const char *text, const char *begin, size_t size) {
    // The range test must come first: outside it the length given to memchr would be wrong and the
    // search would read foreign memory.
    if (text < begin || text >= begin + size) return false;
    return std::memchr(text, '\0', static_cast<size_t>(begin + size - text)) != nullptr;
}

// The list as the reader must give it: every "nobody" element dropped, one trailing ',' removed.
std::string withoutNobody(std::string_view list) {
    // "alice,NOBODY,bob" grows to "alice,bob," and loses its last comma, giving "alice,bob". Only
    // that one appended comma goes, so empty elements survive, and a list of nothing but "nobody"
    // ends up empty.
    std::string out;
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view element = list.substr(0, comma);
        if (!orva::share::equalsIgnoringCase(element, "nobody")) out.append(element).push_back(',');
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!out.empty()) out.pop_back();
    return out;
}

void checkRecord(const ORVASHARE &share, const char *bytes, size_t size, const std::string &conf,
                 const std::string &name) {
    const char *texts[] = {share.szName,         share.szComment,   share.szPath,
                           share.szInvalidUsers, share.szWriteList, share.szReadList};
    for (const char *text : texts)
        check(inside(text, bytes, size));
    check(share.szName == name);
    check(share.nUsersRight == ORVA_SHARE_RO || share.nUsersRight == ORVA_SHARE_RW ||
          share.nUsersRight == ORVA_SHARE_NA);
    check(share.blBrowseable == 0 || share.blBrowseable == 1);

    POLIBSZHASH hash = PshOLIBSzHashAlloc(0);
    check(OLIBFileGetSection(conf.c_str(), name.c_str(), &hash) > 0);
    const char *lastByte = bytes + size - 1;
    struct Key {
        const char *key;
        const char *text;
        bool list;
    } keys[] = {{"comment", share.szComment, false},
                {"path", share.szPath, false},
                {"invalid users", share.szInvalidUsers, true},
                {"write list", share.szWriteList, true},
                {"read list", share.szReadList, true}};
    for (const Key &k : keys) {
        const char *value = SzOLIBSzHashGetValue(hash, k.key);
        // An absent key is checked by address: its text must be the buffer's last byte, which
        // inside() has then shown to be the NUL. A present key is compared by content, so an empty
        // value may lie anywhere in the buffer.
        if (value == nullptr)
            check(k.text == lastByte);
        else
            check(k.text == (k.list ? withoutNobody(value) : std::string(value)));
    }
    OLIBSzHashFree(hash);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The comma operator makes the value true whatever create_directories returns, since that is
    // false for a directory already there. Being static, it runs once per process.
    static const bool made = (std::filesystem::create_directories(scratchDir() + "/usr/orva/etc"),
                              std::filesystem::create_directories(scratchDir() + "/tmp"),
                              std::filesystem::create_directories(scratchDir() + "/volume1/dir"), true);
    (void)made;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t end = input.find('\n');
    const std::string_view head = input.substr(0, end);
    const std::string name(head.substr(0, head.find('\0')));
    // Without a newline the whole input is the name and the file is empty. The test is needed
    // because npos + 1 wraps to 0, and substr would then return the entire input.
    const std::string content(end == std::string_view::npos ? std::string_view() : input.substr(end + 1));
    const std::string conf = scratchDir() + "/usr/orva/etc/smb.conf";
    writeInput(reinterpret_cast<const uint8_t *>(content.data()), content.size(), "usr/orva/etc/smb.conf");

    int needed = 0;
    // A null buffer of size 0 asks for the size: the answer is 0 with needed filled in, and a
    // second call with exactly that size must answer 1.
    if (ORVAShareGet(1, name.c_str(), nullptr, 0, &needed) == 0) {
        check(needed >= static_cast<int>(sizeof(ORVASHARE)));
        // Pointer elements align the storage for the record, and the extra one covers the
        // division's remainder: with 8-byte pointers, 100 bytes take 13 elements, which hold 104.
        std::vector<void *> storage(static_cast<size_t>(needed) / sizeof(void *) + 1);
        auto *share = reinterpret_cast<PORVASHARE>(storage.data());
        check(ORVAShareGet(1, name.c_str(), share, needed, &needed) == 1);
        checkRecord(*share, reinterpret_cast<const char *>(share), static_cast<size_t>(needed), conf, name);
    } else {
        const int code = OLIBErrGet();
        check(code == OLIB_ERR_NO_SUCH_SECTION || code == OLIB_ERR_CONVERSION);
    }

    PORVASHARE found = ORVAShareGetCaseLess(name.c_str());
    if (found != nullptr) check(found->szName != nullptr && found->szPath != nullptr);
    ORVAShareFree(found);

    // Every listed name is a section of the file, in the file's order.
    POLIBSZLIST sections = PslOLIBSzListAlloc(0);
    check(OLIBFileEnumSection(conf.c_str(), &sections) >= 0);
    if (ORVAShareEnum(nullptr, 0, &needed) == 0) {
        std::vector<char *> names(static_cast<size_t>(needed) / sizeof(char *) + 1);
        const int count = ORVAShareEnum(names.data(), needed, &needed);
        check(count >= 0 && names[static_cast<size_t>(count)] == nullptr);
        // This index only moves forward, so the names must be a subsequence of the sections: with
        // a, b, c in the file, a then c passes, but c then a runs off the end. Stepping past each
        // match makes a repeated name need a second section.
        int at = 0;
        for (int i = 0; i < count; ++i) {
            while (at < sections->nItem && std::strcmp(SzOLIBSzListGet(sections, at), names[i]) != 0)
                ++at;
            check(at < sections->nItem);
            ++at;
        }
    }
    OLIBSzListFree(sections);

    // Here a positive answer to the sizing call leads to the fetch, not 0 as with ORVAShareEnum
    // above.
    if (ORVAShareEnumByVolume(1, nullptr, 0, &needed) > 0) {
        std::vector<char *> names(static_cast<size_t>(needed) / sizeof(char *) + 1);
        check(ORVAShareEnumByVolume(1, names.data(), needed, nullptr) > 0);
    }
    const int may = ORVAShareIsUnderValidPath(name.c_str(), "/volume1/dir");
    check(may == 0 || may == 1 || (may == -1 && OLIBErrGet() == OLIB_ERR_CONVERSION));
    // Compared last, so that one check covers every reader called above.
    check(readAll(conf) == content);
    return 0;
}
