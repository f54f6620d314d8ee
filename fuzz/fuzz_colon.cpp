// The colon encoding: what is encoded decodes back to itself, and neither direction writes past
// the size it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <orva/error.h>
#include <orva/strutil.h>

namespace {

// A buffer of exactly size bytes on the heap, so the address sanitizer sees any byte past it.
struct ExactBuffer {
    explicit ExactBuffer(size_t n) : bytes(new char[n]), size(n) {}
    char *data() { return bytes.get(); }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks a buffer size near the text's; the rest is the text, up to a NUL.
    const size_t slack = data[0];
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(std::strlen(text.c_str()));

    size_t encodedLength = 0;
    for (char c : text)
        encodedLength += (c == ':' || c == ';') ? 2 : 1;

    // Encode into exactly enough room, then decode it back.
    ExactBuffer encoded(encodedLength + 1);
    int got = OLIBStrEncodeColon(text.c_str(), encoded.data(), static_cast<int>(encoded.size));
    if (got != static_cast<int>(encodedLength) || std::memchr(encoded.data(), ':', encodedLength) != nullptr)
        std::abort();
    ExactBuffer decoded(encodedLength + 1);
    got = OLIBStrDecodeColon(encoded.data(), decoded.data(), static_cast<int>(decoded.size));
    if (got != static_cast<int>(text.size()) || text != decoded.data()) std::abort();

    // One byte short fails and leaves the buffer as it was.
    ExactBuffer tight(encodedLength);
    std::memset(tight.data(), 'K', tight.size);
    if (OLIBStrEncodeColon(text.c_str(), tight.data(), static_cast<int>(tight.size)) != -1 ||
        OLIBErrGet() != 0x0100)
        std::abort();
    for (size_t i = 0; i < tight.size; ++i)
        if (tight.data()[i] != 'K') std::abort();

    // The raw text decoded into a buffer of any size: a success is terminated within the buffer and
    // never longer than the text; a failure is the size error.
    size_t room = slack % (text.size() + 3);
    ExactBuffer raw(room);
    got = OLIBStrDecodeColon(text.c_str(), raw.data(), static_cast<int>(room));
    if (got >= 0) {
        if (static_cast<size_t>(got) > text.size() || static_cast<size_t>(got) >= room ||
            raw.data()[got] != '\0')
            std::abort();
    } else if (OLIBErrGet() != 0x0100 || text.size() < room) {
        std::abort();
    }
    return 0;
}
