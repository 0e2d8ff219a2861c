/*
 * Draws the font's zero as a square tile of 0xAARRGGBB pixels and resamples that tile to other
 * sizes. makeIconTile places the glyph by glyphWidth, tests each tile pixel against the font's
 * bits through fontPixelLit, and paints the lit ones in a gold that opaqueColour looks up for the
 * row. scaleIcon takes a finished tile and averages it into the caller's buffer. Nothing is kept
 * between calls.
 */
#include "driver/icon.h"

#include <algorithm>

#include "frame/true_colour.h"
#include "tables/palette.h"
#include "text/font.h"
#include "text/glyph_text.h"
#include "text/renderers.h"

namespace tav0lin {

namespace {

constexpr std::size_t kZeroGlyph = glyphByte('0') - kFirstGlyphByte;
constexpr int kGlyphColumns = 8;

constexpr std::uint32_t opaqueColour(std::uint8_t index) {
    const std::size_t entry = std::size_t{index} * 3;
    return trueColour(kPalette[entry], kPalette[entry + 1], kPalette[entry + 2]);
}

// The bounds are tested first, so a position outside the glyph, -1 included, answers false before
// the font is read or a shift is made by a negative count. Column 0 is the top bit, so column 3
// tests 0x10.
bool fontPixelLit(int column, int row) {
    return column >= 0 && column < kGlyphColumns && row >= 0 && row < kGlyphRows &&
           (kFont[kZeroGlyph * kGlyphRows + static_cast<std::size_t>(row)] & (0x80u >> column)) !=
               0;
}

// The glyph's columns as its lit bits span them, for centring it across the tile.
int glyphWidth() {
    // ORing the rows leaves a bit set for each column lit in at least one row.
    std::uint8_t columns = 0;
    for (int row = 0; row < kGlyphRows; ++row) {
        columns |= kFont[kZeroGlyph * kGlyphRows + static_cast<std::size_t>(row)];
    }
    int first = 0;
    while (first < kGlyphColumns && (columns & (0x80u >> first)) == 0) {
        ++first;
    }
    int last = kGlyphColumns - 1;
    while (last > first && (columns & (0x80u >> last)) == 0) {
        --last;
    }
    return last + 1;
}

}  // namespace

IconTile makeIconTile() {
    static_assert(kGlyphRows * kIconFontPixelSide <= kIconTileSide, "the glyph fits the tile");
    const int left = (kIconTileSide - glyphWidth() * kIconFontPixelSide) / 2;
    constexpr int top = (kIconTileSide - kGlyphRows * kIconFontPixelSide) / 2;
    const auto inGlyph = [left](int x, int y) {
        // Floor division, so the pixels left of and above the glyph fall outside it.
        const auto fontPixel = [](int at) { return at >= 0 ? at / kIconFontPixelSide : -1; };
        return fontPixelLit(fontPixel(x - left), fontPixel(y - top));
    };
    IconTile tile{};
    for (int y = 0; y < kIconTileSide; ++y) {
        // Tile rows above and below the glyph take its first and last rows, which keeps the
        // palette index within its run.
        const int fontRow = std::clamp((y - top) / kIconFontPixelSide, 0, kGlyphRows - 1);
        // Multiplying before dividing keeps the steps between rows; dividing by kGlyphRows - 1
        // makes row 0 exactly 230 and the last row exactly kTextColour.
        const auto index = static_cast<std::uint8_t>(
            kIconTopIndex + fontRow * (kTextColour - kIconTopIndex) / (kGlyphRows - 1));
        const std::uint32_t gold = opaqueColour(index);
        for (int x = 0; x < kIconTileSide; ++x) {
            if (inGlyph(x, y)) {
                tile[static_cast<std::size_t>(y * kIconTileSide + x)] = gold;
            }
        }
    }
    return tile;
}

// The span must hold at least side * side pixels: they are written by index, row by row, without a
// check.
void scaleIcon(const IconTile& tile, int side, std::span<std::uint32_t> pixels) {
    // In units of 1 / side tile pixels, output pixel i covers [i * kIconTileSide, (i + 1) *
    // kIconTileSide) and tile pixel j covers [j * side, (j + 1) * side): integer overlaps only.
    const auto overlap = [side](int out, int in) {
        const int start = std::max(out * kIconTileSide, in * side);
        const int end = std::min((out + 1) * kIconTileSide, (in + 1) * side);
        return std::max(0, end - start);
    };
    for (int oy = 0; oy < side; ++oy) {
        for (int ox = 0; ox < side; ++ox) {
            // Colours weighted by their alpha as well, so a transparent neighbour, black
            // underneath, thins an edge pixel without darkening it.
            std::array<std::uint64_t, 3> colourSums{};
            std::uint64_t alphaSum = 0;
            std::uint64_t area = 0;
            // Starts at the first tile row that overlaps: at side 48, output row 1 covers [32,
            // 64), so tile rows 0 and 1 give 16 units each. Overlapping rows are adjacent, so the
            // first zero ends the loop.
            for (int ty = oy * kIconTileSide / side; ty < kIconTileSide; ++ty) {
                const int wy = overlap(oy, ty);
                if (wy == 0) {
                    break;
                }
                for (int tx = ox * kIconTileSide / side; tx < kIconTileSide; ++tx) {
                    const int wx = overlap(ox, tx);
                    if (wx == 0) {
                        break;
                    }
                    const std::uint32_t colour =
                        tile[static_cast<std::size_t>(ty * kIconTileSide + tx)];
                    const auto weight = static_cast<std::uint64_t>(wx * wy);
                    const std::uint64_t alpha = colour >> 24;
                    for (std::size_t channel = 0; channel < colourSums.size(); ++channel) {
                        colourSums[channel] += weight * alpha * ((colour >> (8 * channel)) & 0xFF);
                    }
                    alphaSum += weight * alpha;
                    area += weight;
                }
            }
            std::uint32_t colour = 0;
            // With no alpha at all the pixel stays 0, and the division by alphaSum is never
            // reached.
            if (alphaSum != 0) {
                for (std::size_t channel = 0; channel < colourSums.size(); ++channel) {
                    const std::uint64_t mean = (colourSums[channel] + alphaSum / 2) / alphaSum;
                    colour |= static_cast<std::uint32_t>(mean) << (8 * channel);
                }
                // Alpha is averaged over the whole area, 32 * 32 = 1024 units, not over alphaSum.
                // With half of it at alpha 255 and half at 0, (130560 + 512) / 1024 gives 128,
                // while the colour stays that of the opaque half.
                colour |= static_cast<std::uint32_t>((alphaSum + area / 2) / area) << 24;
            }
            pixels[static_cast<std::size_t>(oy * side + ox)] = colour;
        }
    }
}

}  // namespace tav0lin
