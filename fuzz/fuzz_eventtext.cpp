// The event-text formatter: a text from the events file and four arguments, all hostile. Each
// argument is put in at most once, so the result is never longer than the text and the arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <orva/eventlog.h>

#include "sdk/orvalog1/eventlog_internal.h"
#include "support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string events = [] {
        const std::string &r = orva::fuzz::scratchDir();
        std::string dir = r;
        for (const char *d : {"/usr", "/orva", "/orvasdk", "/texts", "/enu"}) {
            dir += d;
            ::mkdir(dir.c_str(), 0755);
        }
        return dir + "/events";
    }();
    // The text, then the four arguments, separated by NUL bytes.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\0' && parts.size() < 5)
            parts.emplace_back();
        else
            parts.back().push_back(static_cast<char>(data[i]));
    }
    parts.resize(5);
    std::string text = parts[0];
    for (char &c : text)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    std::ofstream(events, std::ios::binary | std::ios::trunc) << "[11B00000]\n11B00002=" << text << "\n";
    orva::eventlog::dropTextCache();

    const char *args[4];
    size_t room = text.size();
    for (size_t i = 0; i < 4; ++i) {
        args[i] = parts[i + 1].c_str();
        room += std::strlen(args[i]);
    }
    char *result = ORVALogEventText(0x11B00002, "enu", args[0], args[1], args[2], args[3]);
    if (result != nullptr) {
        if (std::strlen(result) > room) std::abort();
        std::free(result);
    }
    (void)ORVALogLevelName(static_cast<int>(size), "enu");
    return 0;
}
