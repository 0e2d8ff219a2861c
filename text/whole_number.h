#pragma once

// A number as the programs read one from a command line or a file.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tav0lin {

// `text` as a whole decimal number min..max, with nothing before or after it (no sign, no
// space); nothing otherwise.
std::optional<std::uint32_t> wholeNumber(std::string_view text, std::uint32_t min,
                                         std::uint32_t max);

}  // namespace tav0lin
