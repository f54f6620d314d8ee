// The right-list parser over arbitrary bytes, against an account tree with two groups. Nothing may
// crash or leak. On success each output holds, each followed by ',', exactly the names of the items
// with its suffix, and a user named twice across the lists (directly or as a member of a named
// group) makes the answer 1.
#include <orva/share.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

using namespace orva::fuzz;

namespace {

// The stream is a temporary, so it is flushed and closed when the statement ends and the file is
// complete on return. The directory part of relative must already exist.
void writeFile(const std::string &relative, const std::string &content) {
    std::ofstream(scratchDir() + "/" + relative, std::ios::binary) << content;
}

bool prepare() {
    std::filesystem::create_directories(scratchDir() + "/etc");
    writeFile("etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                            "alice:x:1026:100:Alice:/:/bin/csh\n"
                            "bob:x:1027:100::/:/bin/csh\n");
    writeFile("etc/shadow", "root:*:10933:0:99999:7:::\nalice:*:1:0:99999:7:::\nbob:*:1:0:99999:7:::\n");
    // bob belongs to both groups, so "@staff - RW,@sales - RO" names him twice without spelling
    // out his name.
    writeFile("etc/group", "#$_@GID__INDEX@_$65538$\n"
                           "users:x:100:nobody,nobody\n"
                           "staff:x:65536:nobody,alice,bob,nobody\n"
                           "sales:x:65537:nobody,bob,nobody\n");
    return true;
}

// A list with n commas gives n + 1 items, empty ones included: "a,,b" gives "a", "" and "b", and
// an empty text gives one empty item.
std::vector<std::string> items(std::string_view list) {
    std::vector<std::string> out;
    for (size_t comma;; list.remove_prefix(comma + 1)) {
        comma = list.find(',');
        out.emplace_back(list.substr(0, comma));
        if (comma == std::string_view::npos) break;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool prepared = prepare();
    (void)prepared;
    std::string input(reinterpret_cast<const char *>(data), size);
    input = input.substr(0, input.find('\0'));
    // The parser takes a mutable buffer, so it gets a copy and input stays intact for working out
    // the expected names.
    std::string list = input;
    char *out[3] = {nullptr, nullptr, nullptr};
    const int result = ORVAShareParseRightList(list.data(), &out[0], &out[1], &out[2]);
    check(result == 0 || result == 1);

    if (!input.empty() && input.back() == ',') input.pop_back();
    const char *suffixes[3] = {" - NA", " - RW", " - RO"};
    std::map<std::string, int> named;
    bool twice = false;
    for (int right = 0; right < 3; ++right) {
        std::vector<std::string> expected;
        // An item " - NA" is exactly five characters and expects an empty name, which the output
        // shows as a lone ','; an empty output means no names at all.
        for (const std::string &item : items(input))
            if (item.size() >= 5 && item.ends_with(suffixes[right]))
                expected.push_back(item.substr(0, item.size() - 5));
        const std::string text = out[right];
        check(text.empty() || text.back() == ',');
        std::vector<std::string> got =
            text.empty() ? std::vector<std::string>{} : items(text.substr(0, text.size() - 1));
        // Sorting leaves the order free but still compares how often each name occurs.
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
        check(got == expected);
        for (const std::string &name : expected) {
            if (name.starts_with('@')) continue;
            twice = twice || named[name]++ > 0;
        }
        std::free(out[right]);
    }
    // The test goes one way: '@' items are skipped in the count above, so a result of 1 may also
    // come from group members, which are not expanded here.
    check(!twice || result == 1);
    return 0;
}
