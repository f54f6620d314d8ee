// The task file's readers and the section copy of a task delete over an arbitrary
// "/etc/orvanetbkp.conf". The input is a line of task names to delete (separated by ','), a line
// holding the key to look up, then the file. Nothing may crash; the lookup answers only sections of
// the file; the copy leaves out exactly the sections whose names match a deleted name case-less,
// every other section reads as before, nothing changes when none matches, and no temporary copy
// stays behind.
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <vector>

#include <orva/error.h>
#include <orva/netbkp.h>
#include <orva/section.h>
#include <orva/strhash.h>
#include <orva/strlist.h>

#include "base/fileio.h"
#include "sdk/orvaaccount/name_index.h"
#include "sdk/orvanetbkp/tasks.h"
#include "support.h"

using namespace orva::fuzz;

namespace {

// Reads the task file's sections before and after a delete and compares the two readings. line()
// takes the two leading lines off the input, and sections() and pairsOf() turn the library's lists
// and hashes into standard containers. The entry point first checks the lookup and the enumeration
// against the section names, then deletes in memory and stores the result through SafeRewrite. The
// names and pairs to keep must be read before that store, as they are the reference for the final
// checks.
struct Hash {
    POLIBSZHASH p = PshOLIBSzHashAlloc(0);
    ~Hash() { OLIBSzHashFree(p); }
};

std::vector<std::string> sections(const std::string &path) {
    POLIBSZLIST list = PslOLIBSzListAlloc(0);
    check(list != nullptr);
    const int count = OLIBFileEnumSection(path.c_str(), &list);
    check(count >= 0);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.emplace_back(SzOLIBSzListGet(list, i));
    OLIBSzListFree(list);
    return names;
}

// Copying into a map makes two readings comparable whatever their bucket order. Buckets with a
// NULL key are unused, and a NULL value counts as an empty one.
std::map<std::string, std::string> pairsOf(const std::string &path, const std::string &section) {
    Hash hash;
    check(OLIBFileGetSection(path.c_str(), section.c_str(), &hash.p) >= 0);
    std::map<std::string, std::string> pairs;
    for (int i = 0; i < hash.p->nBucket; ++i)
        if (hash.p->rgBucket[i].szKey != nullptr)
            pairs[hash.p->rgBucket[i].szKey] = hash.p->rgBucket[i].szValue ? hash.p->rgBucket[i].szValue : "";
    return pairs;
}

// Moves the input past the newline, or empties it when there is none. The text returned also stops
// at the first NUL: "a\0b\nkey" gives "a" and leaves "key".
std::string line(std::string_view &input) {
    const size_t end = input.find('\n');
    std::string_view head = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    return std::string(head.substr(0, head.find('\0')));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::string names = line(input);
    const std::string key = line(input);
    const std::string content(input);
    ::mkdir((scratchDir() + "/etc").c_str(), 0755);
    // Must name the same file as the relative path given to writeInput() below, since sections()
    // and pairsOf() read through it.
    const std::string path = scratchDir() + SZF_NETBKP_CONF;
    writeInput(reinterpret_cast<const uint8_t *>(content.data()), content.size(), "etc/orvanetbkp.conf");
    const std::vector<std::string> before = sections(path);

    Hash found;
    const int entries = ORVANetBackupEnumByKey(SZF_NETBKP_CONF, key.c_str(), &found.p);
    check(entries >= 0 && entries == found.p->nItem);
    const std::set<std::string> listed(before.begin(), before.end());
    // The table is sparse, so the loop runs over nBucket slots and skips the empty ones; nItem
    // counts only the entries.
    for (int i = 0; i < found.p->nBucket; ++i) {
        const OLIBSZBUCKET &bucket = found.p->rgBucket[i];
        if (bucket.szKey == nullptr) continue;
        check(listed.count(bucket.szKey) == 1);
        check(std::strchr(bucket.szValue, '\n') == nullptr);
    }

    int needed = 0;
    check(ORVANetBackupEnum(nullptr, 0, &needed) == 0);
    // The size is in bytes, so the division is rounded up by one slot: with 8-byte pointers, 20
    // bytes give 3 slots, or 24 bytes. The extra slot also keeps data() usable when nothing is
    // needed.
    std::vector<char *> buffer(static_cast<size_t>(needed) / sizeof(char *) + 1);
    check(ORVANetBackupEnum(buffer.data(), needed, &needed) == static_cast<int>(before.size()));
    for (size_t i = 0; i < before.size(); ++i)
        check(before[i] == buffer[i]);

    std::unordered_set<std::string> doomed;
    for (std::string_view rest(names); !rest.empty();) {
        const size_t comma = rest.find(',');
        // Deleted names and section names go through the same indexKey(), which is what makes the
        // match case-less. A name without a key is left out here and deletes nothing.
        if (auto upper = orva::account::indexKey(rest.substr(0, comma))) doomed.insert(*upper);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    auto isDoomed = [&](const std::string &name) {
        const std::optional<std::string> upper = orva::account::indexKey(name);
        return upper && doomed.count(*upper) != 0;
    };
    std::vector<std::string> kept;
    std::map<std::string, std::map<std::string, std::string>> keptPairs;
    int expected = 0;
    for (const std::string &name : before) {
        if (isDoomed(name)) {
            // Counts sections, not requested names: the one name "job" accounts for both "Job" and
            // "JOB" if the file lists both.
            ++expected;
            continue;
        }
        kept.push_back(name);
        // The pairs are read now because the file is rewritten further down; for a repeated name
        // emplace() keeps the first reading.
        keptPairs.emplace(name, pairsOf(path, name));
    }

    std::string text = content;
    // Only the text in memory changes here. With nothing dropped it must stay identical byte for
    // byte, and the file is not rewritten.
    const int dropped = orva::netbkp::NetBackupIModifyConf(doomed, text);
    check(dropped == expected);
    check(dropped > 0 || text == content);
    if (dropped > 0) {
        orva::io::SafeRewrite copy;
        // The order is open, write, commit, and the first failure stops the chain and fails the
        // check. The copy's scope ends before the search for a leftover temporary file.
        check(copy.open(orva::hostPath(SZF_NETBKP_CONF)).ok() && copy.write(text).ok() && copy.commit().ok());
    }
    check(!temporaryLeft(path));
    if (dropped == 0) check(readAll(path) == content);
    // Comparing vectors also checks that the remaining sections keep their order and their
    // repeats.
    check(sections(path) == kept);
    for (const auto &[name, pairs] : keptPairs)
        check(pairsOf(path, name) == pairs);
    return 0;
}
