/*
 * Parses the digits with from_chars, then refuses leftovers, overflow and values outside the
 * range.
 */
#include "text/whole_number.h"

#include <charconv>
#include <system_error>

namespace tav0lin {

std::optional<std::uint32_t> wholeNumber(std::string_view text, std::uint32_t min,
                                         std::uint32_t max) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // "12x" leaves stop at the x, short of end, so it is refused.
    if (text.empty() || error != std::errc{} || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace tav0lin
