/*
 * Turns VGA palettes and xterm indices into 8-bit colours, and fills the table that maps a colour
 * to the closest of a terminal's own. The search through the candidates runs once per table slot,
 * so that a later lookup is one array read. Filling and lookup both go through nearestTableSlot
 * and so agree on the boxes.
 */
#include "door/terminal_colours.h"

#include <limits>

namespace tav0lin::door {

DisplayColours displayColours(const Palette& palette) {
    DisplayColours colours{};
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        colours[index] = {componentTo8Bit(palette[index * 3]),
                          componentTo8Bit(palette[index * 3 + 1]),
                          componentTo8Bit(palette[index * 3 + 2])};
    }
    return colours;
}

Rgb xtermColour(int index) {
    constexpr int kCubeSide = 6;
    constexpr int kCubeColours = kCubeSide * kCubeSide * kCubeSide;
    constexpr std::array<std::uint8_t, kCubeSide> kCubeLevels = {0, 95, 135, 175, 215, 255};
    const int offset = index - kXtermFirstFixedColour;
    if (offset < kCubeColours) {
        // The offset is a base-6 number with red as its highest digit: index 208 has offset 192,
        // digits 5, 2, 0, hence {255, 135, 0}.
        return {kCubeLevels[static_cast<std::size_t>(offset / 36)],
                kCubeLevels[static_cast<std::size_t>(offset / 6 % 6)],
                kCubeLevels[static_cast<std::size_t>(offset % 6)]};
    }
    // The greys run from 8 at index 232 to 238 at index 255.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (offset - kCubeColours));
    return {grey, grey, grey};
}

void buildNearestColourTable(NearestColourTable& table, std::span<const Rgb> candidates,
                             int firstIndex) {
    constexpr int kStep = 1 << (8 - kNearestLevelBits);
    for (int red = 0; red < kNearestLevels; ++red) {
        for (int green = 0; green < kNearestLevels; ++green) {
            for (int blue = 0; blue < kNearestLevels; ++blue) {
                // kStep is 4 with 6 bits kept, so level 10 covers 40..43 and is judged at 42.
                const Rgb centre{static_cast<std::uint8_t>(red * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(green * kStep + kStep / 2),
                                 static_cast<std::uint8_t>(blue * kStep + kStep / 2)};
                int best = 0;
                int bestDistance = std::numeric_limits<int>::max();
                for (std::size_t i = 0; i < candidates.size(); ++i) {
                    const int distance = colourDistance(centre, candidates[i]);
                    // Strictly less, so the earlier of two equally near candidates wins.
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = static_cast<int>(i);
                    }
                }
                table.index[nearestTableSlot(centre)] =
                    static_cast<std::uint8_t>(firstIndex + best);
            }
        }
    }
}

}  // namespace tav0lin::door
