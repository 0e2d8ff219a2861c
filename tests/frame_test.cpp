/*
 * Exercises the steps that make up a frame, each on its own inputs. The plasma step fills a
 * 256x256 texture and returns two offsets; the tunnel step adds such offsets to per-pixel distance
 * and angle tables to choose a texel. Captions are painted from a backdrop into a band of an
 * overlay plane that also holds the logo, and the overlay is added onto the frame. Phases and
 * caption state are carried from call to call, so many expectations depend on how many frames have
 * run before them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/captions.h"
#include "frame/compositing.h"
#include "frame/plasma.h"
#include "tables/backdrop.h"
#include "tables/sine_table.h"
#include "tables/tunnel_tables.h"
#include "tests/shipped_board.h"

namespace tav0lin {
namespace {

// GoogleTest makes a new fixture for each test, so the texture starts out fresh; each test brings
// its own phases, which generatePlasma() changes in place.
class Plasma : public ::testing::Test {
  protected:
    void SetUp() override { buildSineTable(sine_); }

    // Recomputes one column or row term independently of the code under test. Indices wrap at 256,
    // as byte phases do, and the shift rounds a negative sum down, so -1 becomes -1 and not 0.
    int sineSum(int a, int b, int c, int d) const {
        const auto at = [this](int i) { return sine_[static_cast<std::size_t>(i & 0xFF)]; };
        return (at(a) + at(b) + at(c) + at(d)) >> 4;
    }

    SineTable sine_{};
    std::unique_ptr<Texture> texture_ = std::make_unique<Texture>();
};

TEST_F(Plasma, FirstFrameUsesTheStartPhasesAndReturnsP7AndP8) {
    PlasmaPhases phases;
    const TunnelOffsets offsets = generatePlasma(*texture_, sine_, phases);
    EXPECT_EQ(offsets.distance, 255);
    EXPECT_EQ(offsets.angle, 0);
    // These are the phases the next frame will start from.
    EXPECT_EQ(phases.p, (std::array<std::uint8_t, 8>{1, 4, 252, 3, 4, 3, 0, 3}));

    // Column 0 is built from (a, b, c, d) = (1, 4, 254, 255) and row 0 from (2, 4, 254, 252);
    // each later column or row steps the phases once more.
    const int column0 = sineSum(1, 4, 254, 255);
    // From column 0 to column 1 the four phases move by +1, +3, -2 and -2; from row 0 to row 1
    // below they move by +2, +3, -1 and -4.
    const int column1 = sineSum(2, 7, 252, 253);
    const int row0 = sineSum(2, 4, 254, 252);
    const int row1 = sineSum(4, 7, 253, 248);
    // The three texels are the origin, its right neighbour and, at index 256, the one below. The
    // sums are signed and the cast wraps them to a byte.
    EXPECT_EQ((*texture_)[0], static_cast<std::uint8_t>(column0 + row0));
    EXPECT_EQ((*texture_)[1], static_cast<std::uint8_t>(column1 + row0));
    EXPECT_EQ((*texture_)[256], static_cast<std::uint8_t>(column0 + row1));
}

// If texel(x, y) = column(x) + row(y), then the difference between rows y and 0 is the same in
// every column. Five frames are run first so that this is tried away from the start phases.
TEST_F(Plasma, TextureIsTheSumOfAColumnAndARowPattern) {
    PlasmaPhases phases;
    for (int frame = 0; frame < 5; ++frame) {
        generatePlasma(*texture_, sine_, phases);
    }
    const Texture& t = *texture_;
    for (std::size_t y = 0; y < 256; y += 17) {
        for (std::size_t x = 0; x < 256; x += 13) {
            // Subtraction is done in int and may go negative; casting both sides compares them
            // modulo 256, as the texels themselves wrap.
            ASSERT_EQ(static_cast<std::uint8_t>(t[y * 256 + x] - t[x]),
                      static_cast<std::uint8_t>(t[y * 256] - t[0]));
        }
    }
}

TEST_F(Plasma, ValuesStayInRangeOverTheWholeCycle) {
    PlasmaPhases phases;
    std::array<bool, 256> seen{};
    // After 256 frames all phases are back at their start, so more frames would add no new values.
    for (int frame = 0; frame < 256; ++frame) {
        generatePlasma(*texture_, sine_, phases);
        for (const std::uint8_t texel : *texture_) {
            seen[texel] = true;
        }
    }
    // Read as signed bytes, texels stay within -111..109, so 110..144 never occur.
    for (int value = 110; value <= 144; ++value) {
        EXPECT_FALSE(seen[static_cast<std::size_t>(value)]) << value;
    }
    // Both ends of the range are reached, so the bounds are tight: 145 is -111 read as an unsigned
    // byte.
    EXPECT_TRUE(seen[109]);
    EXPECT_TRUE(seen[145]);
}

// A byte moved by a constant step s comes back after 256 / gcd(s, 256) frames: 256 for an odd
// step, 128 for a step such as 2, and 64 for one such as 4.
TEST_F(Plasma, PhasesReturnAfter64_128And256Frames) {
    const PlasmaPhases start;
    PlasmaPhases phases;
    std::array<int, 8> firstReturn{};
    for (int frame = 1; frame <= 256; ++frame) {
        generatePlasma(*texture_, sine_, phases);
        for (std::size_t i = 0; i < 8; ++i) {
            // Zero marks a phase that hasn't returned yet, which works because frames count from
            // 1; later returns must not overwrite the first.
            if (firstReturn[i] == 0 && phases.p[i] == start.p[i]) {
                firstReturn[i] = frame;
            }
        }
    }
    EXPECT_EQ(firstReturn, (std::array<int, 8>{256, 256, 64, 128, 64, 128, 256, 256}));
    EXPECT_EQ(phases.p, start.p);
}

TEST(Tunnel, EachPixelTakesTheTexelAtItsOffsetPolarCoordinates) {
    auto tables = std::make_unique<TunnelTables>();
    buildTunnelTables(*tables);
    auto texture = std::make_unique<Texture>();
    // Scrambled values make it likely that a lookup one texel off gives a different byte.
    for (std::size_t i = 0; i < texture->size(); ++i) {
        (*texture)[i] = static_cast<std::uint8_t>(i * 2'654'435'761u >> 13);
    }
    auto frame = std::make_unique<Plane>();
    const TunnelOffsets offsets{37, 201};
    renderTunnel(*frame, *texture, *tables, offsets);

    // Distance picks the texture row and angle the column, each wrapping at 256 on its own, so an
    // angle overflow must not move to the next row.
    const auto texel = [&](int row, int column) {
        return (*texture)[static_cast<std::size_t>((row & 0xFF) << 8 | (column & 0xFF))];
    };
    EXPECT_EQ((*frame)[pixelOffset(160, 100)], texel(37, 201));          // distance 0, angle 0
    EXPECT_EQ((*frame)[pixelOffset(0, 0)], texel(189 + 37, 151 + 201));  // both wrap
    // Row 1 + 37 = 38 and column 192 + 201 = 393, which wraps to 137: texel 38 * 256 + 137 = 9865.
    EXPECT_EQ((*frame)[pixelOffset(160, 99)], texel(1 + 37, 192 + 201));
    // A stride of 997 moves three rows and 37 columns on, so the samples spread over the columns.
    for (std::size_t o = 0; o < kPlaneBytes; o += 997) {
        ASSERT_EQ((*frame)[o], texel(tables->distance[o] + 37, tables->angle[o] + 201));
    }
}

// Each group of four bytes adds as one 32-bit number whose first byte is the lowest, so a carry
// moves to the next higher address.
TEST(Overlay, AddsFourBytesAtATimeWithCarriesInsideTheGroup) {
    // Eight bytes make two groups, enough to see whether a carry leaks from one to the other.
    struct Case {
        std::array<std::uint8_t, 8> frame, overlay, expected;
    };
    const Case cases[] = {
        // 20 + 239 passes 255: the first byte keeps 3 and carries into the second.
        {{20, 5, 0, 0, 9, 9, 9, 9}, {239, 0, 0, 0, 0, 0, 0, 0}, {3, 6, 0, 0, 9, 9, 9, 9}},
        // An all-zero group leaves the frame as it was.
        {{20, 5, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 0, 0, 0, 0, 0}, {20, 5, 0, 0, 1, 2, 3, 4}},
        // The carry out of a group's fourth byte is lost, not passed to the next group.
        {{10, 11, 12, 1, 50, 60, 70, 80},
         {0, 0, 0, 255, 0, 0, 0, 0},
         {10, 11, 12, 0, 50, 60, 70, 80}},
        // Carries ripple along the group.
        {{255, 255, 255, 7, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 2, 3, 4}, {0, 0, 0, 8, 1, 2, 3, 4}},
    };
    for (const auto& [frameBytes, overlayBytes, expected] : cases) {
        auto frame = std::make_unique<Plane>();
        auto overlay = std::make_unique<Plane>();
        frame->fill(0);
        overlay->fill(0);
        // At the very start and the very end of the plane.
        for (const std::size_t at : {std::size_t{0}, kPlaneBytes - 8}) {
            std::copy(frameBytes.begin(), frameBytes.end(), frame->begin() + static_cast<long>(at));
            std::copy(overlayBytes.begin(), overlayBytes.end(),
                      overlay->begin() + static_cast<long>(at));
        }
        // One call handles both copies, so the first and last groups of the plane are covered
        // together.
        addOverlay(*frame, *overlay);
        for (const std::size_t at : {std::size_t{0}, kPlaneBytes - 8}) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                                   frame->begin() + static_cast<long>(at)))
                << "at offset " << at;
        }
    }
}

class Captions : public ::testing::Test {
  protected:
    void SetUp() override {
        // The backdrop has to be built before the logo corner is copied out of it.
        buildBackdrop(*backdrop_, 0, testing_tools::shippedBoard().logo.text());
        overlay_->fill(0);
        copyLogoCorner(*overlay_, *backdrop_, board_.logoCornerColumns);
    }

    // Frames (counted from 1) on which the shown caption changed, and which caption it was.
    std::vector<std::pair<std::uint32_t, int>> runFrames(std::uint32_t frames) {
        // Frame numbers restart at 1 on each call, but the caption state carries on: runFrames(1)
        // after runFrames(96) runs the 97th frame.
        std::vector<std::pair<std::uint32_t, int>> changes;
        for (std::uint32_t frame = 1; frame <= frames; ++frame) {
            // The index names the caption to be shown next and moves on when it is painted, so its
            // old value is the one that just appeared.
            const std::uint16_t before = state_.captionIndex;
            stepCaptions(state_, board_.captions, *overlay_, *backdrop_);
            if (state_.captionIndex != before) {
                changes.emplace_back(frame, before);
            }
        }
        return changes;
    }

    const Board& board_ = testing_tools::shippedBoard();
    std::unique_ptr<PlaneWindow> backdrop_ = std::make_unique<PlaneWindow>();
    std::unique_ptr<Plane> overlay_ = std::make_unique<Plane>();
    CaptionState state_;
};

// The seven gaps add up to 687, so caption 0 returns at 97 + 687 = 784 and again at 1471, the last
// frame run. That makes 2 * 7 + 1 = 15 changes.
TEST_F(Captions, FirstCycleThenEvery687Frames) {
    const auto changes = runFrames(97 + 2 * 687);
    ASSERT_GE(changes.size(), 15u);
    const std::pair<std::uint32_t, int> firstCycle[] = {{97, 0},  {200, 1}, {300, 2}, {400, 3},
                                                        {500, 4}, {600, 5}, {695, 6}, {784, 0}};
    for (std::size_t i = 0; i < std::size(firstCycle); ++i) {
        EXPECT_EQ(changes[i], firstCycle[i]) << "change " << i;
    }
    // From caption 0 to caption 1, and on round the cycle.
    const std::uint32_t gaps[] = {103, 100, 100, 100, 100, 95, 89};
    // Starts at change 7, the second showing of caption 0, so i % 7 is also the caption number:
    // change 8 is due 103 frames later, at 887.
    for (std::size_t i = 7; i + 1 < changes.size(); ++i) {
        EXPECT_EQ(changes[i + 1].first - changes[i].first, gaps[i % 7]) << "change " << i;
        EXPECT_EQ(changes[i + 1].second, (changes[i].second + 1) % 7);
    }
}

TEST_F(Captions, BandIsEmptyUntilFrame97) {
    const auto bandIsZero = [this] {
        return std::all_of(overlay_->begin() + kCaptionBandFirst,
                           overlay_->begin() + kCaptionBandFirst + kCaptionBandBytes,
                           [](std::uint8_t b) { return b == 0; });
    };
    runFrames(96);
    EXPECT_TRUE(bandIsZero());
    runFrames(1);
    EXPECT_FALSE(bandIsZero());
}

TEST_F(Captions, BandIsRepaintedFromTheBackdropAndTheLogoIsKept) {
    // A copy taken before painting, to compare everything outside the band with.
    const auto logo = std::make_unique<Plane>(*overlay_);
    for (int caption = 0; caption < 7; ++caption) {
        // Called directly, so the captions follow one another without waiting for their frames.
        showNextCaption(state_, board_.captions, *overlay_, *backdrop_);
        // Rows 100 and 131 are copied but not smoothed.
        for (const int y : {100, 131}) {
            for (int x = 0; x < kScreenWidth; ++x) {
                ASSERT_EQ((*overlay_)[pixelOffset(x, y)], (*backdrop_)[pixelOffset(x, y)]);
            }
        }
        // Text sits between rows 104 and 127 and from its first cell on; the blur carries it
        // one pixel further. Elsewhere the band holds only smoothed noise.
        const auto textX = static_cast<int>(
            board_.captions[static_cast<std::size_t>(caption)].offset % kScreenWidth);
        int bright = 0;
        for (int y = 101; y <= 130; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                const std::uint8_t b = (*overlay_)[pixelOffset(x, y)];
                // Text is counted above 100 while noise must stay at or below 63, which leaves a
                // clear gap between the two.
                bright += b > 100;
                // The column just left of the text may hold blur and is let through: with text
                // from column 20, columns 0..18 are checked over the full height.
                if (x + 1 < textX || y < 103 || y > 128) {
                    ASSERT_LE(b, 63) << "caption " << caption << " at " << x << ", " << y;
                }
            }
        }
        EXPECT_GT(bright, 100) << "caption " << caption;
        // Everything outside the band is as before: the logo corner, and zero elsewhere.
        for (std::size_t o = 0; o < kPlaneBytes; ++o) {
            if (o < kCaptionBandFirst || o >= kCaptionBandFirst + kCaptionBandBytes) {
                ASSERT_EQ((*overlay_)[o], (*logo)[o]);
            }
        }
    }
    // Seven captions shown brings the index back round to the first.
    EXPECT_EQ(state_.captionIndex, 0);
}

TEST(CaptionTable, TextsFitTheBandAndTheScreen) {
    const auto& captions = testing_tools::shippedBoard().captions;
    for (const Caption& caption : captions) {
        const auto characters = static_cast<std::size_t>(caption.text.characters);
        const bool large = caption.size == TextSize::kLarge;
        // A large character takes 23 columns and a small one 15, plus one column at the end.
        // Thirteen large ones need 300 columns and can fit; fourteen need 323 and cannot.
        const std::size_t width = (large ? 23 : 15) * characters + 1;
        const std::size_t height = large ? 24 : 16;
        const std::size_t x = caption.offset % kScreenWidth;
        const std::size_t y = caption.offset / kScreenWidth;
        EXPECT_LE(x + width, static_cast<std::size_t>(kScreenWidth));
        // Rows y .. y + height - 1 are centred on row 115.5 of the band.
        EXPECT_EQ(2 * y + height - 1, 231u);
    }
    EXPECT_EQ(captions[0].size, TextSize::kLarge);
}

}  // namespace
}  // namespace tav0lin
