#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "door/protocol/control_strings.h"

namespace tav0lin::door {

// The encoders write into vectors reserved once for their worst frame, so these appends never
// allocate while a frame is encoded.
inline void appendText(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

inline void appendDecimal(std::vector<std::uint8_t>& out, int value) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0) {
        out.push_back(static_cast<std::uint8_t>(digits[--count]));
    }
}

constexpr int decimalDigits(int value) {
    int digits = 1;
    for (; value >= 10; value /= 10) {
        ++digits;
    }
    return digits;
}

inline void appendCsi(std::vector<std::uint8_t>& out) {
    appendText(out, kCsi);
}

}  // namespace tav0lin::door
