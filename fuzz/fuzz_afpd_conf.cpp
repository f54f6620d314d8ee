// The AFP server's configuration line as the protocol query reads it: the answer is -1 or the
// protocol bits that the second and third word of the server line (the first line that holds
// "-nouservol" before any NUL byte and does not begin with '#' or ';', cut where a 256-byte buffer
// cuts it) name exactly, and the query leaves no lock held.
#include <orva/apple.h>
#include <orva/lock.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::filesystem::create_directories(scratchDir() + "/usr/orva/etc");
    std::filesystem::create_directories(scratchDir() + "/tmp");
    const std::string conf = writeInput(data, size, "usr/orva/etc/afpd.conf");
    const int bits = ORVAAppleQueryNetwork();

    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::optional<std::string_view> server;
    while (!server && !rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        const std::string_view text = line.substr(0, line.find('\0'));
        if (text.starts_with('#') || text.starts_with(';')) continue;
        if (text.find("-nouservol") != std::string_view::npos) server = line;
    }
    std::vector<std::string_view> words;
    const std::string_view text = server ? server->substr(0, 255) : std::string_view();
    for (size_t at = 0; (at = text.find_first_not_of(" \t", at)) != std::string_view::npos;) {
        const size_t end = std::min(text.find_first_of(" \t", at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    if (!server || words.size() < 3) {
        check(bits == -1);
    } else {
        check(bits == ((words[1] == "-tcp" ? 1 : 0) | (words[2] == "-ddp" ? 2 : 0)));
    }
    // The shared lock was released: an exclusive one can be had at once.
    check(ErrOLIBFileLock(OLIB_LOCK_APPLE | 0x6, 0) == 0);
    check(OLIBErrOLIBFileUnlock(OLIB_LOCK_APPLE) == 0);
    return 0;
}
