// A share record from an arbitrary parameter string, into buffers of every size up to the one it
// needs. Nothing may crash or write outside the buffer; a record that fits has every text inside
// the buffer and equal to its field; a buffer too small is left as it was.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <orva/error.h>
#include <orva/share.h>

#include "support.h"

using namespace orva::fuzz;

namespace {

constexpr size_t kMaxBuffer = 1024;

// The first eight ':' fields, or none when there are fewer.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    for (;;) {
        const size_t colon = text.find(':');
        out.push_back(text.substr(0, colon));
        if (out.size() == 8 || colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (out.size() < 8) out.clear();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view raw(reinterpret_cast<const char *>(data), size);
    const std::string text(raw.substr(0, raw.find('\0')));
    const std::vector<std::string_view> expected = fields(text);

    // Guard bytes on both sides of the caller's buffer must stay.
    constexpr size_t kGuard = 16;
    std::vector<void *> storage((kMaxBuffer + 2 * kGuard) / sizeof(void *) + 1);
    char *bytes = reinterpret_cast<char *>(storage.data());
    for (size_t length = 1; length <= kMaxBuffer; length = length < 64 ? length + 1 : length * 2) {
        std::memset(bytes, 'G', kMaxBuffer + 2 * kGuard);
        auto *share = reinterpret_cast<PORVASHARE>(bytes + kGuard);
        const int result = ParseShareParam(text.c_str(), share, static_cast<int>(length));
        for (size_t i = 0; i < kGuard; ++i)
            check(bytes[i] == 'G' && bytes[kGuard + length + i] == 'G');
        if (text.find(':') == std::string::npos || expected.empty()) {
            check(result == -1);
            continue;
        }
        if (result != 1) {
            check(result == -1 && OLIBErrGet() == OLIB_ERR_BUFFER_TOO_SMALL);
            for (size_t i = 0; i < length; ++i)
                check(bytes[kGuard + i] == 'G');
            continue;
        }
        const char *begin = bytes + kGuard;
        const char *texts[] = {share->szName,         share->szComment,   share->szPath,
                               share->szInvalidUsers, share->szWriteList, share->szReadList};
        for (size_t i = 0; i < 6; ++i) {
            check(texts[i] >= begin && texts[i] < begin + length);
            check(std::memchr(texts[i], '\0', static_cast<size_t>(begin + length - texts[i])) != nullptr);
            check(texts[i] == expected[i]);
        }
        check(share->nUsersRight == ORVA_SHARE_RO || share->nUsersRight == ORVA_SHARE_RW ||
              share->nUsersRight == ORVA_SHARE_NA);
    }
    return 0;
}
