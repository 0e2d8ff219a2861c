#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/picture.h"
#include "tables/palette.h"
#include "tests/shipped_board.h"
#include "tools/indexed_png.h"

namespace tav0lin {
namespace {

TEST(Picture, StartUpLoadsTheWholePaletteInOrder) {
    auto picture = std::make_unique<Picture>();
    int next = 0;
    startPicture(*picture, testing_tools::shippedBoard(), 0,
                 [&](std::uint8_t index, std::uint8_t, std::uint8_t, std::uint8_t) {
                     EXPECT_EQ(index, next++);
                 });
    EXPECT_EQ(next, 256);
    EXPECT_EQ(picture->captions.frameCounter, 0u);
    EXPECT_EQ(picture->captions.captionIndex, 0);
}

TEST(Picture, WithAnEmptyOverlayTheFrameIsTheTunnel) {
    // Frame 1 has no caption; outside the logo corner the overlay is zero.
    const auto picture = testing_tools::shippedPicture(0);
    makeFrame(*picture);
    EXPECT_EQ(picture->frameBuffer[pixelOffset(160, 100)], picture->texture[255 << 8 | 0]);
    for (int y = 32; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const std::size_t o = pixelOffset(x, y);
            const auto row = static_cast<std::uint8_t>(picture->tunnel.distance[o] + 255);
            const auto column = picture->tunnel.angle[o];
            ASSERT_EQ(picture->frameBuffer[o], picture->texture[row << 8 | column]);
        }
    }
}

// Skipped frames move the picture on exactly as made ones: a run that skips some stretches and
// makes the rest shows, frame for frame where it makes them, what a run making all of them shows.
// The stretches cross caption changes, the restart of the caption cycle and the plasma's period.
TEST(Picture, SkippedFramesLeaveTheNextFrameAsIfTheyHadBeenMade) {
    struct Stretch {
        std::uint32_t first, last;  // frames skipped, counted from 1
    };
    const Stretch stretches[] = {{1, 1}, {3, 96}, {98, 199}, {250, 694}, {696, 1500}};
    constexpr std::uint32_t kLastFrame = 1600;
    const auto made = testing_tools::shippedPicture(4660);
    const auto skipping = testing_tools::shippedPicture(4660);
    for (std::uint32_t frame = 1; frame <= kLastFrame; ++frame) {
        makeFrame(*made);
        const bool skipped =
            std::any_of(std::begin(stretches), std::end(stretches),
                        [frame](const Stretch& s) { return frame >= s.first && frame <= s.last; });
        if (skipped) {
            skipFrame(*skipping);
            continue;
        }
        makeFrame(*skipping);
        ASSERT_TRUE(skipping->frameBuffer == made->frameBuffer) << "frame " << frame;
    }
}

std::size_t hashOf(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The two cycles behind the picture's period, each seen through the running pipeline: the
// texture and its offsets repeat every 256 frames from the start, and the overlay every 687
// frames once the first caption is up, with no caption cycle before frame 97.
TEST(Picture, PlasmaRepeatsEvery256FramesAndCaptionsEvery687FromFrame97) {
    constexpr std::uint32_t kPlasmaPeriod = 256;
    constexpr std::uint32_t kCaptionPeriod = 687;
    constexpr std::uint32_t kLast = 97 + 2 * kCaptionPeriod + 100;

    const auto picture = testing_tools::shippedPicture(0x5EED);
    std::vector<std::size_t> textures(kLast + 1);
    std::vector<std::size_t> overlays(kLast + 1);
    for (std::uint32_t frame = 1; frame <= kLast; ++frame) {
        makeFrame(*picture);
        textures[frame] = hashOf(picture->texture);
        overlays[frame] = hashOf(picture->overlay);
    }
    for (std::uint32_t frame = 1; frame + kPlasmaPeriod <= kLast; ++frame) {
        ASSERT_EQ(textures[frame + kPlasmaPeriod], textures[frame]) << "frame " << frame;
    }
    for (std::uint32_t frame = 97; frame + kCaptionPeriod <= kLast; ++frame) {
        ASSERT_EQ(overlays[frame + kCaptionPeriod], overlays[frame]) << "frame " << frame;
    }
    EXPECT_NE(overlays[96 + kCaptionPeriod], overlays[96]) << "frame 96 already shows a caption";
    EXPECT_NE(textures[1 + kPlasmaPeriod / 2], textures[1]);
}

// From frame 97 on, the sequence of pictures repeats with the least common multiple of the
// plasma's 256-frame period and the 687-frame caption cycle, and with no shorter period.
TEST(Picture, RepeatsExactlyEvery175872FramesFromFrame97) {
#ifdef TAV0LIN_SANITIZED_BUILD
    GTEST_SKIP() << "176,000 frames take minutes under the sanitizers; the optimised build runs "
                    "this, and the two cycles behind it are checked in every build";
#endif
    constexpr std::uint32_t kPeriod = 256 * 687;
    constexpr std::uint32_t kFirst = 97;
    constexpr std::uint32_t kLast = kFirst + kPeriod + 687;

    const auto picture = testing_tools::shippedPicture(0x5EED);
    std::vector<std::size_t> hashes(kLast + 1);
    Plane first{};
    for (std::uint32_t frame = 1; frame <= kLast; ++frame) {
        makeFrame(*picture);
        hashes[frame] = hashOf(picture->frameBuffer);
        if (frame == kFirst) {
            first = picture->frameBuffer;
        } else if (frame == kFirst + kPeriod) {
            EXPECT_EQ(picture->frameBuffer, first);
        }
    }

    for (std::uint32_t frame = kFirst; frame + kPeriod <= kLast; ++frame) {
        ASSERT_EQ(hashes[frame + kPeriod], hashes[frame]) << "frame " << frame;
    }
    EXPECT_NE(hashes[kFirst - 1 + kPeriod], hashes[kFirst - 1]) << "frame 96 already repeats";

    // Neither period alone, nor any proper divisor of 175,872 = 2^8 * 3 * 229, repeats it.
    for (const std::uint32_t period : {256u, 687u, kPeriod / 229, kPeriod / 3, kPeriod / 2}) {
        bool differs = false;
        for (std::uint32_t frame = kFirst; frame + period <= kLast && !differs; ++frame) {
            differs = hashes[frame + period] != hashes[frame];
        }
        EXPECT_TRUE(differs) << "the picture also repeats every " << period << " frames";
    }
}

// Frames compared exactly against stored images; a mismatch writes the actual image.
TEST(Picture, MatchesGoldenFrames) {
    struct Golden {
        std::uint16_t seed;
        std::uint32_t frame;
        const char* file;
    };
    const Golden goldens[] = {
        {0, 97, "frame-000097-seed-0.png"},
        {4660, 500, "frame-000500-seed-4660.png"},
    };
    for (const auto& [seed, frame, file] : goldens) {
        const auto picture = testing_tools::shippedPicture(seed);
        for (std::uint32_t f = 1; f <= frame; ++f) {
            makeFrame(*picture);
        }
        const std::filesystem::path expectedPath =
            std::filesystem::path(TAV0LIN_TEST_DATA_DIR) / file;
        std::string error;
        const auto expected = readIndexedPng(expectedPath, error);
        ASSERT_TRUE(expected) << error;
        for (std::size_t i = 0; i < kPalette.size(); ++i) {
            ASSERT_EQ(expected->palette[i], componentTo8Bit(kPalette[i])) << "palette byte " << i;
        }
        if (expected->indices != picture->frameBuffer) {
            const auto outputDir = std::filesystem::path(TAV0LIN_TEST_OUTPUT_DIR);
            std::filesystem::create_directories(outputDir);
            const auto actualPath = outputDir / (std::string("actual-") + file);
            std::FILE* out = std::fopen(actualPath.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            writeIndexedPng(out, picture->frameBuffer, kPalette);
            std::fclose(out);
            ADD_FAILURE() << "frame " << frame << " with seed " << seed << " differs from "
                          << expectedPath << "; actual written to " << actualPath;
        }
    }
}

}  // namespace
}  // namespace tav0lin
