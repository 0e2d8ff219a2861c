#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tav0lin {

// Pattern offsets are 16 bits, so nothing a module points at lies past 64 KB; the intro's own
// tune is under 3 KB.
inline constexpr std::size_t kMaxModuleBytes = 64 * 1024;

// Whether the RAD player may be given these bytes: nothing when it may, else the reason in one
// line. The player trusts its module, indexing its tables with the order list, the pattern
// table and the pattern data as they stand, so every structure is checked here: the header and
// its flags, the description, the instrument list, the order list (each entry a pattern that is
// present, or a jump to such an entry), the pattern table and every pattern in it, down to the
// instruments and effects each note uses.
std::optional<std::string> checkModule(std::span<const std::uint8_t> module);

}  // namespace tav0lin
