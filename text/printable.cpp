#include "text/printable.h"

#include <cstddef>
#include <cstdint>

namespace tav0lin {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr char32_t kFirstC1 = 0x80;
constexpr char32_t kLastC1 = 0x9F;

// Characters a terminal acts on rather than shows: C1, which it may read as CSI and the like,
// and Unicode's bidirectional controls (Bidi_Control: ALM, LRM, RLM, the embeddings and
// overrides U+202A..U+202E and the isolates U+2066..U+2069), which reorder the text after them
// so that a line reads as something it does not say.
bool actedOn(char32_t codePoint) {
    return (codePoint >= kFirstC1 && codePoint <= kLastC1) || codePoint == 0x061C ||
           codePoint == 0x200E || codePoint == 0x200F ||
           (codePoint >= 0x202A && codePoint <= 0x202E) ||
           (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(kHexDigits[(value >> shift) & 0x0F]);
    }
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its code point, or
// 0 for an invalid one: a stray continuation byte, a sequence cut short, an overlong form, a
// surrogate or a code point past U+10FFFF.
std::size_t utf8Sequence(std::string_view text, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < least || surrogate || codePoint > 0x10FFFF) {
        return 0;
    }
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            appendHex(out, byte, 2);
            text.remove_prefix(1);
            continue;
        }
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
            text.remove_prefix(1);
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(text, codePoint);
        if (length == 0) {
            out += "\\x";
            appendHex(out, byte, 2);
            text.remove_prefix(1);
        } else if (actedOn(codePoint)) {
            out += "\\u";
            appendHex(out, codePoint, 4);
            text.remove_prefix(length);
        } else {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    std::string shown(1, '\'');
    shown += printable(text);
    shown.push_back('\'');
    return shown;
}

}  // namespace tav0lin
