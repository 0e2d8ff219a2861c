#include "door/pictures/sixel_encoder.h"

#include <algorithm>
#include <string_view>

#include "door/pictures/byte_output.h"
#include "door/protocol/control_strings.h"

namespace tav0lin::door {
namespace {

// A sixel character is '?' plus six bits, the top pixel of the band in the lowest bit.
constexpr std::uint8_t kSixelBase = '?';
// From this many equal sixels on, "!count" followed by the sixel is no longer than the sixels.
constexpr int kShortestRepeat = 4;
// The largest number this encoder writes and its digits: a cursor row or a run's length.
constexpr int kMaxNumberDigits = 5;

constexpr int heightScaleFor(int scaleX) {
    return std::max(1, (scaleX * 6 + 2) / 5);
}

int bandCount(const SixelLayout& layout) {
    return (layout.height + kSixelBandRows - 1) / kSixelBandRows;
}

void appendRun(std::vector<std::uint8_t>& out, std::uint8_t sixel, int count) {
    if (count >= kShortestRepeat) {
        out.push_back('!');
        appendDecimal(out, count);
        out.push_back(sixel);
        return;
    }
    for (int i = 0; i < count; ++i) {
        out.push_back(sixel);
    }
}

void appendRegisters(const SixelEncoder& encoder, std::vector<std::uint8_t>& out) {
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        out.push_back('#');
        appendDecimal(out, static_cast<int>(index));
        appendText(out, ";2;");
        const auto& percent = encoder.registerPercent[index];
        appendDecimal(out, percent[0]);
        out.push_back(';');
        appendDecimal(out, percent[1]);
        out.push_back(';');
        appendDecimal(out, percent[2]);
    }
}

// One band of six terminal rows: every colour in it, as a line of sixels from the left edge to
// the colour's last column, lines separated by "$" (back to the band's start).
void appendBand(SixelEncoder& encoder, const Plane& frame, int band,
                std::vector<std::uint8_t>& out) {
    const SixelLayout& layout = encoder.layout;
    const int firstRow = band * kSixelBandRows;
    const int rowsInBand = std::min(kSixelBandRows, layout.height - firstRow);
    std::array<const std::uint8_t*, kSixelBandRows> rows{};
    for (int bit = 0; bit < rowsInBand; ++bit) {
        rows[static_cast<std::size_t>(bit)] =
            frame.data() + pixelOffset(0, layout.firstRow + (firstRow + bit) / layout.scaleY);
    }
    // Column by column, so a colour's first and last columns are where it is first and last met.
    int colourCount = 0;
    for (int x = 0; x < kScreenWidth; ++x) {
        for (int bit = 0; bit < rowsInBand; ++bit) {
            const std::uint8_t colour = rows[static_cast<std::size_t>(bit)][x];
            if (encoder.inBand[colour] == 0) {
                encoder.inBand[colour] = 1;
                encoder.bandColours[static_cast<std::size_t>(colourCount++)] = colour;
                encoder.firstColumn[colour] = static_cast<std::uint16_t>(x);
            }
            encoder.lastColumn[colour] = static_cast<std::uint16_t>(x);
            std::uint8_t& bits =
                encoder.bandBits[std::size_t{colour} * kScreenWidth + static_cast<std::size_t>(x)];
            bits = static_cast<std::uint8_t>(bits | 1u << bit);
        }
    }
    // Colours are listed by the column they start at; a pass takes each colour that starts
    // after the last one it took ends, so one line of sixels carries several colours.
    int remaining = colourCount;
    while (remaining > 0) {
        int x = 0;
        for (int i = 0; i < colourCount; ++i) {
            const std::uint8_t colour = encoder.bandColours[static_cast<std::size_t>(i)];
            if (encoder.inBand[colour] == 0 || encoder.firstColumn[colour] < x) {
                continue;
            }
            const int first = encoder.firstColumn[colour];
            const int last = encoder.lastColumn[colour];
            std::uint8_t* bits = encoder.bandBits.data() + std::size_t{colour} * kScreenWidth;
            out.push_back('#');
            appendDecimal(out, colour);
            appendRun(out, kSixelBase, (first - x) * layout.scaleX);
            for (x = first; x <= last;) {
                const std::uint8_t value = bits[x];
                int end = x + 1;
                while (end <= last && bits[end] == value) {
                    ++end;
                }
                std::fill(bits + x, bits + end, std::uint8_t{0});
                appendRun(out, static_cast<std::uint8_t>(kSixelBase + value),
                          (end - x) * layout.scaleX);
                x = end;
            }
            encoder.inBand[colour] = 0;
            --remaining;
        }
        out.push_back(remaining > 0 ? '$' : '-');
    }
}

}  // namespace

// Per band: each colour's "#n" and end mark, and at most two runs for every pixel of the band
// (a pixel starts a run and ends the gap before it), each run a repeat of up to 1+digits+1 bytes.
std::size_t sixelFrameBytesBound(const SixelLayout& layout) {
    constexpr std::size_t kPerColour = 1 + 3 + 1 + (1 + kMaxNumberDigits + 1);
    constexpr std::size_t kPerRun = 1 + kMaxNumberDigits + 1;
    constexpr std::size_t kHeader = 64;
    constexpr std::size_t kRegisterDefinition = std::string_view{"#255;2;100;100;100"}.size();
    const std::size_t perBand =
        kPaletteEntries * kPerColour + 2 * kSixelBandRows * kScreenWidth * kPerRun + 1;
    return kHeader + kPaletteEntries * kRegisterDefinition +
           static_cast<std::size_t>(bandCount(layout)) * perBand;
}

std::optional<SixelLayout> sixelLayout(const TerminalGeometry& geometry) {
    if (geometry.columns <= 0 || geometry.rows <= 1 || geometry.pixelWidth <= 0 ||
        geometry.pixelHeight <= 0) {
        return std::nullopt;
    }
    const int cellWidth = geometry.pixelWidth / geometry.columns;
    const int cellHeight = geometry.pixelHeight / geometry.rows;
    if (cellWidth <= 0 || cellHeight <= 0) {
        return std::nullopt;
    }
    const int areaWidth = cellWidth * geometry.columns;
    const int areaHeight = cellHeight * (geometry.rows - 1);
    // A terminal fills whole bands of six rows, so the last band's full height must fit.
    const auto drawnHeight = [](int height) {
        return (height + kSixelBandRows - 1) / kSixelBandRows * kSixelBandRows;
    };
    std::optional<SixelLayout> layout;
    for (int scaleX = 1; scaleX <= kMaxSixelScaleX; ++scaleX) {
        const int scaleY = heightScaleFor(scaleX);
        const int width = kScreenWidth * scaleX;
        const int height = kScreenHeight * scaleY;
        if (width > areaWidth || drawnHeight(height) > areaHeight) {
            break;
        }
        SixelLayout candidate{scaleX, scaleY, 0, 0, width, height};
        candidate.column = ((areaWidth - width) / 2 + cellWidth / 2) / cellWidth;
        candidate.row = ((areaHeight - height) / 2 + cellHeight / 2) / cellHeight;
        if (candidate.row * cellHeight + drawnHeight(height) > areaHeight) {
            --candidate.row;
        }
        if (candidate.column * cellWidth + width > areaWidth) {
            --candidate.column;
        }
        layout = candidate;
    }
    return layout;
}

std::optional<SixelLayout> zoomedSixelLayout(const TerminalGeometry& geometry) {
    if (geometry.pixelWidth <= 0 || geometry.pixelHeight <= 0) {
        return std::nullopt;
    }
    for (int zoom = std::min(kMaxSixelScaleX, geometry.pixelWidth / kScreenWidth); zoom >= 2;
         --zoom) {
        const int bandHeight = kSixelBandRows * zoom;
        const int rows =
            std::min(kScreenHeight, geometry.pixelHeight / bandHeight * kSixelBandRows);
        if (rows >= kScreenHeight - kMostRowsLeftOut) {
            SixelLayout layout;
            layout.width = kScreenWidth;
            layout.height = rows;
            layout.zoom = zoom;
            layout.firstRow = (kScreenHeight - rows) / 2;
            return layout;
        }
    }
    return std::nullopt;
}

void startSixelEncoder(SixelEncoder& encoder, const SixelLayout& layout, const Palette& palette,
                       SixelOptions options) {
    encoder.layout = layout;
    encoder.options = options;
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        for (std::size_t component = 0; component < 3; ++component) {
            encoder.registerPercent[index][component] =
                sixelPercent(palette[index * 3 + component]);
        }
    }
    encoder.registersDefined = false;
    encoder.bandBits.fill(0);
    encoder.inBand.fill(0);
}

void encodeSixelFrame(SixelEncoder& encoder, const Plane& frame, std::vector<std::uint8_t>& out) {
    const SixelLayout& layout = encoder.layout;
    appendCsi(out);
    appendDecimal(out, layout.row + 1);
    out.push_back(';');
    appendDecimal(out, layout.column + 1);
    out.push_back('H');
    const bool defineRegisters = !encoder.registersDefined || encoder.options.paletteEveryFrame;
    if (defineRegisters && !encoder.options.paletteEveryFrame) {
        // xterm gives each image its own registers unless told to share them.
        appendText(out, kSharedColourRegisters);
    }
    // DCS with P2 = 1: pixels the image does not paint keep what was there, and the picture
    // paints all of its own. The raster attributes' aspect is the terminal's zoom, 1:1 unless
    // it zooms.
    appendText(out, kSixelImageStart);
    out.push_back('"');
    appendDecimal(out, layout.zoom);
    out.push_back(';');
    appendDecimal(out, layout.zoom);
    out.push_back(';');
    appendDecimal(out, layout.width);
    out.push_back(';');
    appendDecimal(out, layout.height);
    if (defineRegisters) {
        appendRegisters(encoder, out);
        encoder.registersDefined = true;
    }
    const int bands = bandCount(layout);
    for (int band = 0; band < bands; ++band) {
        appendBand(encoder, frame, band, out);
    }
    // The last band's "-" would move below the picture.
    if (out.back() == '-') {
        out.pop_back();
    }
    appendText(out, kStringTerminator);
}

void forgetSixelRegisters(SixelEncoder& encoder) {
    encoder.registersDefined = false;
}

}  // namespace tav0lin::door
