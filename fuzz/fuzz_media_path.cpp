// The media hooks' path tests on any text: a photo path has '/' at index 8 and "photo" after it, a
// media path a known folder followed by '/', and neither reads past the text's end (the sanitizers
// see an overrun).
#include <cstdint>
#include <string>
#include <string_view>
#include <strings.h>

#include "gpl/orvamisc/media_hooks.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exact-size copy, so that a read past the end is an overrun.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string_view path(text.data(), text.size());

    if (orva::misc::isPhotoPath(path)) {
        check(path.size() >= 14 && path[8] == '/' && ::strncasecmp(path.data() + 9, "photo", 5) == 0);
        check(path.size() == 14 || path[14] == '/');
    }
    if (orva::misc::isMediaPath(path)) {
        bool named = false;
        for (const char *folder : {"photo", "video", "music"})
            named = named ||
                    (path.size() >= 15 && ::strncasecmp(path.data() + 9, folder, 5) == 0 && path[14] == '/');
        check(named);
    }
    return 0;
}
