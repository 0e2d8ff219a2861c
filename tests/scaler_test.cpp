#include "frame/scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace tav0lin {
namespace {

constexpr std::uint32_t kUntouched = 0x12345678;

// Every index a different colour, and neighbouring pixels rarely the same index, so a pixel
// taken from the wrong place shows.
struct Source {
    Plane frame{};
    TrueColourPalette palette{};
    Source() {
        std::uint32_t state = 1;
        for (auto& pixel : frame) {
            state = state * 1664525u + 1013904223u;
            pixel = static_cast<std::uint8_t>(state >> 24);
        }
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 0x010305u + 0x0A0B0Cu);
        }
    }
};

// Nearest neighbour in its plainest form: each pixel looks up the frame pixel under its centre.
std::uint32_t referencePixel(const Source& source, int width, int height, int x, int y) {
    const auto sourceX = static_cast<int>(std::int64_t{2 * x + 1} * kScreenWidth / (2 * width));
    const auto sourceY = static_cast<int>(std::int64_t{2 * y + 1} * kScreenHeight / (2 * height));
    return source.palette[source.frame[pixelOffset(sourceX, sourceY)]];
}

struct Size {
    int width;
    int height;
    int pitchExtra;
};

TEST(Scaler, MatchesThePlainScalerAtEverySizeAndLeavesThePitchGapAlone) {
    const Source source;
    const Size sizes[] = {
        {1, 1, 0},       {1, 1, 3},       {2, 3, 0},       {7, 5, 1},       {160, 100, 0},
        {319, 199, 0},   {320, 200, 0},   {320, 200, 16},  {321, 201, 0},   {333, 250, 5},
        {640, 400, 0},   {639, 401, 7},   {960, 720, 0},   {1066, 800, 10}, {1200, 900, 0},
        {1280, 960, 0},  {1279, 959, 1},  {1281, 961, 63}, {1920, 1440, 0}, {1440, 1080, 0},
        {2880, 2160, 0}, {3840, 2160, 0}, {3839, 2159, 9}, {5120, 3, 0},    {5121, 3, 2},
        {7000, 2, 0},    {3, 7000, 0},
    };
    for (const auto& [width, height, pitchExtra] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " pitch +" << pitchExtra);
        const int pitch = width + pitchExtra;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pitch * height), kUntouched);
        scaleToTrueColour(source.frame, source.palette, {pixels, width, height, pitch});
        for (int y = 0; y < height; ++y) {
            const std::uint32_t* row = pixels.data() + static_cast<std::size_t>(pitch * y);
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(row[x], referencePixel(source, width, height, x, y))
                    << "at " << x << "," << y;
            }
            for (int x = width; x < pitch; ++x) {
                ASSERT_EQ(row[x], kUntouched) << "gap at " << x << "," << y;
            }
        }
    }
}

TEST(Scaler, AtItsOwnSizeIsThePaletteLookup) {
    const Source source;
    std::vector<std::uint32_t> pixels(kPlaneBytes);
    scaleToTrueColour(source.frame, source.palette, {pixels, kScreenWidth, kScreenHeight, 320});
    std::vector<std::uint32_t> converted(kPlaneBytes);
    convertToTrueColour(source.frame, source.palette,
                        std::span<std::uint32_t, kPlaneBytes>(converted.data(), kPlaneBytes));
    EXPECT_EQ(pixels, converted);
}

// Enlarged, every frame column and row becomes a run of the scale factor rounded down or up, the
// runs in order: no pixel is dropped, and no block is more than one row or column bigger than
// another. Colour i stands for frame column or row i, so the runs can be read off the pixels.
TEST(Scaler, EnlargesEveryPixelIntoBlocksThatDifferByAtMostOne) {
    Source source;
    for (std::size_t i = 0; i < source.palette.size(); ++i) {
        source.palette[i] = static_cast<std::uint32_t>(i);
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // Along the top row each column's own colour; down the left edge each row's.
            source.frame[pixelOffset(x, y)] = static_cast<std::uint8_t>(y == 0 ? x : y);
        }
    }
    const auto runsAcross = [](const std::vector<std::uint32_t>& line) {
        std::vector<int> runs;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i == 0 || line[i] != line[i - 1]) {
                EXPECT_EQ(line[i], runs.size() % 256) << "a frame pixel dropped or out of order";
                runs.push_back(0);
            }
            ++runs.back();
        }
        return runs;
    };
    const Size sizes[] = {{320, 200, 0},  {320, 240, 0},   {960, 720, 0},   {1024, 768, 0},
                          {1366, 768, 0}, {1600, 1200, 0}, {3200, 2400, 0}, {1601, 1201, 0}};
    for (const auto& [width, height, pitchExtra] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
        scaleToTrueColour(source.frame, source.palette, {pixels, width, height, width});
        std::vector<std::uint32_t> topRow(pixels.begin(), pixels.begin() + width);
        std::vector<std::uint32_t> leftColumn;
        for (int y = 0; y < height; ++y) {
            leftColumn.push_back(pixels[static_cast<std::size_t>(y * width)]);
        }
        for (const auto& [runs, frameSide, side] :
             {std::tuple{runsAcross(topRow), kScreenWidth, width},
              std::tuple{runsAcross(leftColumn), kScreenHeight, height}}) {
            ASSERT_EQ(runs.size(), static_cast<std::size_t>(frameSide));
            const auto [fewest, most] = std::minmax_element(runs.begin(), runs.end());
            EXPECT_EQ(*fewest, side / frameSide);
            EXPECT_EQ(*most, (side + frameSide - 1) / frameSide);
        }
    }
}

TEST(Scaler, ATargetThatDoesNotFitIsLeftUntouched) {
    const Source source;
    struct Case {
        const char* what;
        std::size_t pixels;
        int width;
        int height;
        int pitch;
    };
    const Case cases[] = {
        {"no width", 100, 0, 10, 10},
        {"no height", 100, 10, 0, 10},
        {"negative width", 100, -1, 10, 10},
        {"pitch below the width", 100, 10, 10, 9},
        {"one pixel short", 99, 10, 10, 10},
        {"rows a pitch apart need more than width x height", 100, 10, 10, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint32_t> pixels(c.pixels, kUntouched);
        const TrueColourTarget target{pixels, c.width, c.height, c.pitch};
        EXPECT_FALSE(fitsTarget(target));
        scaleToTrueColour(source.frame, source.palette, target);
        EXPECT_EQ(pixels, std::vector<std::uint32_t>(c.pixels, kUntouched));
    }
    // The last row needs only its width, not the whole pitch.
    std::vector<std::uint32_t> pixels(11 * 9 + 10);
    EXPECT_TRUE(fitsTarget({pixels, 10, 10, 11}));
}

}  // namespace
}  // namespace tav0lin
