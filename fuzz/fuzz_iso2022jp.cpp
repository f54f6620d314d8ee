// The Japanese conversion and the subject encoder: a Shift_JIS text of any bytes converts to a
// text that ends in the ASCII state, and an encoded subject stays inside its buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/orvasmtp/smtp_internal.h"
#include "support.h"

using namespace orva::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)scratchDir();
    if (size < 1) return 0;
    const int bufferSize = 1 + data[0] * 8;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string jis = orva::smtp::toIso2022Jp(text);
    // The ASCII state is entered again by the last escape, if there is one.
    const size_t esc = jis.rfind('\x1b');
    check(esc == std::string::npos || jis.compare(esc, 3, "\x1b(B") == 0);
    for (const char *charset : {"ISO-2022-JP", "iso-8859-1"}) {
        std::vector<char> out(static_cast<size_t>(bufferSize) + 16, '#');
        const std::string subject = "Subject: " + text.substr(0, text.find('\0'));
        orva::smtp::SMTPIEncodeSubject(out.data(), bufferSize, subject.c_str(), charset);
        check(std::strlen(out.data()) < static_cast<size_t>(bufferSize));
        check(out[static_cast<size_t>(bufferSize)] == '#');
    }
    return 0;
}
