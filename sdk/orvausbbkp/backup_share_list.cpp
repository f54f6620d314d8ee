/*
 * Converts the share list between its stored text, separate names and the pointer-and-slot form
 * callers receive. Splitting yields views into the stored text, so that text must outlive them.
 * Packing copies the names, after which the caller's buffer stands on its own. Joining goes the
 * other way and refuses names that would break the stored value.
 */
#include "sdk/orvausbbkp/backup_share_list.h"

#include <cstring>

#include "base/status.h"

namespace orva::usbbkp {

std::vector<std::string_view> splitShareList(std::string_view value) {
    std::vector<std::string_view> names;
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        if (end > start) names.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool joinShareList(char *const *names, int count, std::string &joined) {
    joined.clear();
    for (int i = 0; i < count; ++i) {
        if (names[i] == nullptr || names[i][0] == '\0') continue;
        for (const char *c = names[i]; *c != '\0'; ++c) {
            const unsigned char byte = static_cast<unsigned char>(*c);
            if (byte < 0x20 || byte == 0x7F || byte == ',' || byte == '"' || byte == '\\') return false;
        }
        if (!joined.empty()) joined += ',';
        joined += names[i];
    }
    return true;
}

int packShareList(const std::vector<std::string_view> &names, char **buffer, int size, int *needed) {
    long long total = 0;
    for (const std::string_view name : names) {
        if (name.size() >= static_cast<size_t>(kShareSlotBytes)) return fail(err::BufferTooSmall);
        total += kSharePackedBytes;
    }
    *needed = static_cast<int>(total);
    // The size is already set here, so a call without a buffer still learns it.
    if (buffer == nullptr) return static_cast<int>(names.size());
    char *end = reinterpret_cast<char *>(buffer) + size;
    long long used = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        used += kSharePackedBytes;
        if (used > size) return fail(err::BufferTooSmall);
        // Slots are counted back from the end while pointers grow from the front: two names with
        // 8-byte pointers need 1002 bytes, with slots at 509 and 16, just past the pointers.
        char *slot = end - kShareSlotBytes * static_cast<long long>(i + 1);
        std::memcpy(slot, names[i].data(), names[i].size());
        slot[names[i].size()] = '\0';
        buffer[i] = slot;
    }
    return static_cast<int>(names.size());
}

} // namespace orva::usbbkp
