// Shift_JIS (the Windows Japanese code page the library converts to) into ISO-2022-JP, the 7-bit
// form Japanese mail is carried in.
#include <cstring>

#include "sdk/orvasmtp/smtp_internal.h"

namespace orva::smtp {
namespace {

constexpr char kEscAscii[] = "\x1b(B";
constexpr char kEscJis0208[] = "\x1b$B";
constexpr char kEscRoman[] = "\x1b(J";

bool isLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xEF);
}
bool isTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

} // namespace

void SMTPISjisToJis(unsigned char *lead, unsigned char *trail) {
    const unsigned char c1 = *lead, c2 = *trail;
    if (!isLead(c1) || !isTrail(c2)) return;
    const int adjust = c2 < 0x9F ? 1 : 0;
    const int rowOffset = c1 < 0xA0 ? 0x70 : 0xB0;
    const int cellOffset = adjust ? (c2 > 0x7F ? 0x20 : 0x1F) : 0x7E;
    *lead = static_cast<unsigned char>(((c1 - rowOffset) << 1) - adjust);
    *trail = static_cast<unsigned char>(c2 - cellOffset);
}

void JisEncoder::enter(State state, std::string &out) {
    if (state_ == state) return;
    state_ = state;
    out += state == State::Ascii ? kEscAscii : state == State::Jis0208 ? kEscJis0208 : kEscRoman;
}

void JisEncoder::close(std::string &out) {
    enter(State::Ascii, out);
}

size_t JisEncoder::put(std::string_view text, size_t at, std::string &out) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // ESC, SO and SI switch a reader's character set: from the sender's text they could forge a
    // switch of their own, so they are dropped.
    if (c == 0x1B || c == 0x0E || c == 0x0F) return 1;
    // Other control bytes are ASCII in Shift_JIS too: a tab or a CR stays what it is rather than
    // being paired with the next character.
    if (c < 0x80) {
        enter(State::Ascii, out);
        out.push_back(static_cast<char>(c));
        return 1;
    }
    if (c == 0xA1 || c == 0xA4) {
        // The half-width ideographic full stop and comma become their full-width forms.
        enter(State::Jis0208, out);
        unsigned char lead = 0x81, trail = c == 0xA1 ? 0x42 : 0x41;
        SMTPISjisToJis(&lead, &trail);
        out.push_back(static_cast<char>(lead));
        out.push_back(static_cast<char>(trail));
        return 1;
    }
    if (c >= 0xA2 && c <= 0xDF) {
        enter(State::Roman, out);
        out.push_back(static_cast<char>(c));
        return 1;
    }
    if (at + 1 >= text.size()) return 1; // a lead byte without its trail byte is dropped
    if (c >= 0xF0) return 2;
    enter(State::Jis0208, out);
    unsigned char lead = c, trail = static_cast<unsigned char>(text[at + 1]);
    SMTPISjisToJis(&lead, &trail);
    out.push_back(static_cast<char>(lead));
    out.push_back(static_cast<char>(trail));
    return 2;
}

std::string toIso2022Jp(std::string_view sjis) {
    std::string out;
    JisEncoder encoder;
    for (size_t at = 0; at < sjis.size();)
        at += encoder.put(sjis, at, out);
    encoder.close(out);
    return out;
}

} // namespace orva::smtp
