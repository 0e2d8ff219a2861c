/*
 * Measures how far the cells on the terminal are from the picture they stand for. tallyFidelity
 * compares each half cell of the encoder's shown cells with the average of the frame area it
 * covers, and adds the differences to a tally that the mean and PSNR methods divide by the halves
 * counted. It reads what the encoder last recorded, so the frame passed must be the one just
 * encoded. Nothing is reset between calls, so one tally can span several frames.
 */
#include "door/pictures/cell_fidelity.h"

#include <algorithm>
#include <cmath>

namespace tav0lin::door {
namespace {

bool isBlue(const Lab& colour) {
    constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
    // atan2 gives -180 to 180 degrees; adding 360 and taking the remainder brings that to 0 to
    // 360. With a = 0 and b = -20, -90 becomes 270, which is blue.
    const double hue = std::atan2(colour.b, colour.a) * kDegreesPerRadian + 360.0;
    const double degrees = std::fmod(hue, 360.0);
    // The chroma floor of 8 keeps out near-greys, whose hue says little.
    return std::hypot(colour.a, colour.b) >= 8.0 && degrees >= 220.0 && degrees <= 320.0;
}

}  // namespace

double FidelityTally::meanDeltaE() const {
    return halves == 0 ? 0.0 : deltaESum / static_cast<double>(halves);
}

// The error is a distance in the a-b plane, not an angle, so differences of chroma count too.
double FidelityTally::meanHueError() const {
    return halves == 0 ? 0.0 : hueErrorSum / static_cast<double>(halves);
}

double FidelityTally::psnr() const {
    // Without any error the division below would be by zero, so 99 stands for a perfect match, and
    // for an empty tally.
    if (halves == 0 || squaredError == 0) {
        return 99.0;
    }
    // Each half adds three squared differences, one per component. If all are off by 5, the mean
    // is 25 and the result about 34.15 dB.
    const double meanSquared = squaredError / (3.0 * static_cast<double>(halves));
    return 10.0 * std::log10(255.0 * 255.0 / meanSquared);
}

Rgb pictureAverage(const Plane& frame, const DisplayColours& colours, const TextLayout& layout,
                   int column, int pixelRow) {
    // The edges are fractional pixels, and pixelRow counts half cells, hence twice the rows. The
    // layout must have columns and rows, or these divide by zero.
    const double left = column * double{kScreenWidth} / layout.columns;
    const double right = (column + 1) * double{kScreenWidth} / layout.columns;
    const double top = pixelRow * double{kScreenHeight} / (2 * layout.rows);
    const double bottom = (pixelRow + 1) * double{kScreenHeight} / (2 * layout.rows);
    std::array<double, 3> sum{};
    for (int y = static_cast<int>(top); y < bottom; ++y) {
        const double height = std::min<double>(y + 1, bottom) - std::max<double>(y, top);
        for (int x = static_cast<int>(left); x < right; ++x) {
            // A pixel counts by the part of it inside the box: from 2.5 to 5 across, pixel 2
            // weighs 0.5 and pixels 3 and 4 weigh 1 each.
            const double weight =
                height * (std::min<double>(x + 1, right) - std::max<double>(x, left));
            const Rgb colour = colours[frame[pixelOffset(x, y)]];
            sum[0] += weight * colour.red;
            sum[1] += weight * colour.green;
            sum[2] += weight * colour.blue;
        }
    }
    // The weights add up to this area, so the quotients stay within 0 to 255.
    const double area = (right - left) * (bottom - top);
    return {static_cast<std::uint8_t>(std::lround(sum[0] / area)),
            static_cast<std::uint8_t>(std::lround(sum[1] / area)),
            static_cast<std::uint8_t>(std::lround(sum[2] / area))};
}

void tallyFidelity(FidelityTally& tally, const CellEncoder& encoder, const Plane& frame) {
    const TextLayout& layout = encoder.layout;
    const auto columns = static_cast<std::size_t>(layout.columns);
    for (int row = 0; row < layout.rows; ++row) {
        for (int column = 0; column < layout.columns; ++column) {
            const std::size_t at =
                static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column);
            // Cells under the words are left out, since their letters are not meant to match the
            // picture.
            if (!(wordCellAt(encoder.placedWords, row, column) == kUnknownCell)) {
                continue;
            }
            const Cell& cell = encoder.shown[at];
            const auto shown = renderedHalves(encoder.colours, cell);
            for (int half = 0; half < 2; ++half) {
                const Rgb want =
                    pictureAverage(frame, encoder.sampler.colours, layout, column, 2 * row + half);
                const Rgb got = shown[static_cast<std::size_t>(half)];
                const Lab gotLab = labOf(got);
                const Lab wantLab = labOf(want);
                tally.deltaESum += deltaE(gotLab, wantLab);
                tally.hueErrorSum += std::hypot(gotLab.a - wantLab.a, gotLab.b - wantLab.b);
                // Tests the colour shown, not the one wanted, so the set gathers the blues the
                // terminal really displays.
                if (isBlue(gotLab)) {
                    tally.blueColours.insert(std::uint32_t{got.red} << 16 |
                                             std::uint32_t{got.green} << 8 | got.blue);
                }
                for (const auto& [a, b] :
                     {std::pair{got.red, want.red}, std::pair{got.green, want.green},
                      std::pair{got.blue, want.blue}}) {
                    const double difference = static_cast<double>(a) - static_cast<double>(b);
                    tally.squaredError += difference * difference;
                }
                ++tally.halves;
            }
        }
    }
}

}  // namespace tav0lin::door
