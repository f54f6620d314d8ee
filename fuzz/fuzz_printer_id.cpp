// The printer's device ID as the driver hands it over: the two length bytes, the text up to the
// first zero byte, and the command set found in it. Whatever the bytes, the text lies inside the
// buffer, holds no zero byte, and the command set is a stretch of it that starts with "CMD:" and holds
// no ';'.
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/orvaprint/printer_internal.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view buffer(reinterpret_cast<const char *>(data), size);
    const orva::printer::DeviceId id = orva::printer::parseDeviceId(buffer);
    if (size < 2) {
        check(id.declaredLength == 0 && id.text.empty());
        return 0;
    }
    check(id.declaredLength == (static_cast<unsigned>(data[0]) << 8 | data[1]));
    check(id.text.data() == buffer.data() + 2);
    check(id.text.size() <= size - 2);
    check(id.text.find('\0') == std::string_view::npos);
    check(id.text.size() == size - 2 || buffer[2 + id.text.size()] == '\0');

    const auto commands = orva::printer::commandSet(id.text);
    check(commands.has_value() == (id.text.find("CMD:") != std::string_view::npos));
    if (commands) {
        check(commands->substr(0, 4) == "CMD:");
        check(commands->find(';') == std::string_view::npos);
        check(commands->data() == id.text.data() + id.text.find("CMD:"));
        const std::string_view after = id.text.substr(id.text.find("CMD:") + commands->size());
        check(after.empty() || after.front() == ';');
        check(orva::printer::namesPostScript(*commands) ==
              (commands->find("POSTSCRIPT") != std::string_view::npos));
    }
    return 0;
}
