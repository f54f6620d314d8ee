// The address and name checks on any text: nothing is written past the caller's text, an accepted
// address is rewritten in a canonical form that passes again unchanged, and an accepted name or mail
// address holds none of the bytes the checks refuse.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <orva/check.h>
#include <orva/error.h>

namespace {

// The text in a heap block of exactly its length plus the NUL, so the address sanitizer sees any
// byte written past it.
struct ExactText {
    explicit ExactText(const std::string &text) : bytes(new char[text.size() + 1]), size(text.size() + 1) {
        std::memcpy(bytes.get(), text.c_str(), size);
    }
    char *data() { return bytes.get(); }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

void require(bool condition) {
    if (!condition) std::abort();
}

// An accepted address check leaves canonical text: four plain decimal numbers that parse back.
void checkRewrite(int (*check)(char *), const std::string &text) {
    ExactText buffer(text);
    if (check(buffer.data()) != 1) {
        require(text == buffer.data());
        return;
    }
    std::string canonical = buffer.data();
    require(canonical.size() <= text.size());
    require(canonical.find_first_not_of("0123456789.") == std::string::npos);
    int numbers[4];
    require(OLIBNetParseIPv4(canonical.c_str(), numbers) == 4);
    ExactText again(canonical);
    require(check(again.data()) == 1 && canonical == again.data());
}

void checkSlash(int (*convert)(char *, char *), const std::string &text) {
    ExactText inPlace(text);
    if (convert(inPlace.data(), nullptr) == 0)
        require(std::strlen(inPlace.data()) <= text.size());
    else
        require(text == inPlace.data());
    char out[32];
    if (convert(ExactText(text).data(), out) == 0) require(std::strchr(out, '/') != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(std::strlen(text.c_str()));

    int numbers[4];
    int count = OLIBNetParseIPv4(text.c_str(), numbers);
    require(count >= 0 && count <= 4);

    checkRewrite(BlOLIBNetIsHostIP, text);
    checkRewrite(BlOLIBNetIsNetmask, text);
    checkSlash(OLIBNetMaskToPrefix, text);
    checkSlash(OLIBNetPrefixToMask, text);

    // A network and its mask, given as two lines.
    size_t newline = text.find('\n');
    std::string network = text.substr(0, newline);
    std::string mask = newline == std::string::npos ? "" : text.substr(newline + 1);
    ExactText networkBuffer(network);
    if (BlOLIBNetIsNetwork(networkBuffer.data(), mask.c_str()) == 1)
        require(std::strlen(networkBuffer.data()) <= network.size());
    else
        require(network == networkBuffer.data());

    if (BlOLIBIsMailAddress(text.c_str()) == 1) {
        require(text.size() <= 511);
        require(text.find('@') == text.rfind('@'));
        for (unsigned char c : text)
            require(c >= 128 || (c > 32 && c < 127));
    }
    for (auto check : {BlOLIBIsUserName, BlOLIBIsGroupName, BlOLIBIsShareName, BlOLIBIsNetBiosName}) {
        if (check(text.c_str()) != 1) continue;
        require(!text.empty() && text.find_first_not_of('.') != std::string::npos);
        require(text.find_first_of("/:\n\r\t") == std::string::npos);
    }
    if (BlOLIBIsPlainName(text.c_str()) == 1) require(text.size() <= 15);

    ExactText decoded(text);
    require(OLIBStrDecodeHTML(decoded.data()) == 0 && std::strlen(decoded.data()) <= text.size());

    std::unique_ptr<char[]> escaped(new char[2 * text.size() + 1]);
    require(OLIBStrEscape(text.c_str(), escaped.get(), static_cast<int>(2 * text.size() + 1)) == 0);
    require(std::strlen(escaped.get()) == 2 * text.size());
    return 0;
}
