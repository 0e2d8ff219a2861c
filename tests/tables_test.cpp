/*
 * Checks the precomputed tables and the smoothing passes against numbers worked out independently
 * of the code that makes them. The sine, palette and tunnel tests compare chosen entries with
 * their formulas, and the smoothing tests place single bright bytes in an empty plane and follow
 * how they spread. Order matters in the smoothing: it works in place, so a byte sees some
 * neighbours already replaced, and the expected values depend on that. Each test builds its own
 * data, so none relies on another having run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#include "planes/planes.h"
#include "tables/palette.h"
#include "tables/sine_table.h"
#include "tables/smoothing.h"
#include "tables/tunnel_tables.h"

namespace tav0lin {
namespace {

// The expected values are 256 * sin(2 * pi * i / 256) rounded to the nearest integer: entry 2 is
// 12.56 and becomes 13, entry 61 is 255.3 and becomes 255, and entry 62 is 255.7 and becomes 256.
TEST(SineTable, MatchesKnownEntries) {
    SineTable sine{};
    buildSineTable(sine);
    struct Entry {
        int index;
        int value;
    };
    // The flat tops are five entries wide; sin(pi) in floating point must still give 0.
    const Entry entries[] = {{0, 0},      {1, 6},      {2, 13},     {32, 181},   {61, 255},
                             {62, 256},   {64, 256},   {66, 256},   {67, 255},   {128, 0},
                             {189, -255}, {190, -256}, {192, -256}, {194, -256}, {195, -255}};
    for (const auto& [index, value] : entries) {
        EXPECT_EQ(sine[static_cast<std::size_t>(index)], value) << "S[" << index << "]";
    }
    EXPECT_EQ(*std::max_element(sine.begin(), sine.end()), 256);
    EXPECT_EQ(*std::min_element(sine.begin(), sine.end()), -256);
}

// Four gradient runs between five key colours, black at both ends so that texture values
// wrapping through 0 stay continuous: every component within one unit of its run's line.
TEST(Palette, FollowsTheLinesBetweenItsKeyColours) {
    struct Key {
        int index;
        std::array<int, 3> colour;
    };
    const Key keys[] = {
        {0, {0, 0, 0}},      {152, {40, 33, 30}}, {207, {0, 7, 14}},
        {230, {37, 30, 10}}, {255, {0, 0, 0}},
    };
    // Neighbouring runs share a key colour, so the inner keys are checked as the end of one run
    // and the start of the next.
    for (std::size_t run = 0; run + 1 < std::size(keys); ++run) {
        const Key& from = keys[run];
        const Key& to = keys[run + 1];
        for (int index = from.index; index <= to.index; ++index) {
            for (std::size_t component = 0; component < 3; ++component) {
                const double start = from.colour[component];
                const double end = to.colour[component];
                // start and end are doubles, so the division keeps its fraction. Halfway along the
                // first run, at entry 76, red is 0 + 40 * 76 / 152 = 20. At both ends of a run the
                // result is exact, which allows the EXPECT_EQ below.
                const double line =
                    start + (end - start) * (index - from.index) / (to.index - from.index);
                const int stored = kPalette[static_cast<std::size_t>(index) * 3 + component];
                if (index == from.index || index == to.index) {
                    EXPECT_EQ(stored, line) << "key entry " << index << " component " << component;
                }
                EXPECT_LE(std::abs(stored - line), 1.0)
                    << "entry " << index << " component " << component;
                EXPECT_LE(stored, kMaxComponent);
            }
        }
    }
}

TEST(Palette, LoadsEveryEntryInAscendingOrder) {
    std::vector<int> order;
    loadPalette([&](std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        order.push_back(index);
        // The palette is a flat array of red, green and blue triples. The index is widened by 3u
        // before it is multiplied, so entry 255 reaches offsets 765 to 767 without wrapping in a
        // byte.
        EXPECT_EQ(red, kPalette[index * 3u]);
        EXPECT_EQ(green, kPalette[index * 3u + 1]);
        EXPECT_EQ(blue, kPalette[index * 3u + 2]);
    });
    ASSERT_EQ(order.size(), kPaletteEntries);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(order.front(), 0);
    EXPECT_EQ(order.back(), 255);
}

TEST(Palette, SixBitComponentsScaleLikeTheDac) {
    EXPECT_EQ(componentTo8Bit(0), 0);
    EXPECT_EQ(componentTo8Bit(63), 255);
    EXPECT_EQ(componentTo8Bit(32), 130);
    // Strict growth means that no two of the 64 levels merge into one. It starts at 1 because each
    // level is compared with the one below it.
    for (std::uint8_t c = 1; c <= kMaxComponent; ++c) {
        EXPECT_GT(componentTo8Bit(c), componentTo8Bit(static_cast<std::uint8_t>(c - 1)));
    }
}

TEST(Smoothing, EqualBytesStayEqual) {
    // 255 is the case where the sum of the four neighbours, 1020, no longer fits in a byte.
    for (const std::uint8_t v : {std::uint8_t{0}, std::uint8_t{37}, std::uint8_t{255}}) {
        auto window = std::make_unique<PlaneWindow>();
        window->fill(v);
        smoothWindow(*window);
        EXPECT_TRUE(std::all_of(window->begin(), window->end(), [v](auto b) { return b == v; }));

        auto plane = std::make_unique<Plane>();
        plane->fill(v);
        smoothBand(*plane);
        EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [v](auto b) { return b == v; }));
    }
}

TEST(Smoothing, BandLeavesEverythingOutsideRows101To130) {
    auto plane = std::make_unique<Plane>();
    for (std::size_t o = 0; o < plane->size(); ++o) {
        (*plane)[o] = static_cast<std::uint8_t>(o * 7 + o / 320);
    }
    const auto before = std::make_unique<Plane>(*plane);
    smoothBand(*plane);
    for (std::size_t o = 0; o < plane->size(); ++o) {
        if (o < kBandSmoothFirst || o >= kBandSmoothEnd) {
            ASSERT_EQ((*plane)[o], (*before)[o]) << "offset " << o;
        }
    }
    // Without this, a pass that changed nothing at all would satisfy the loop above.
    EXPECT_NE((*plane)[kBandSmoothFirst], (*before)[kBandSmoothFirst]);
}

TEST(Smoothing, InPlacePassLeansRightAndDown) {
    auto plane = std::make_unique<Plane>();
    plane->fill(0);
    (*plane)[pixelOffset(100, 110)] = 200;
    smoothBand(*plane);
    // Each byte becomes the mean of its left, right, upper and lower neighbours, rounded down,
    // with left and upper already replaced. The bytes left of and above the 200 get 200 / 4 = 50,
    // its own place gets (50 + 50) / 4 = 25, and the byte to its right (25 + 12) / 4 = 9. The top
    // left corner was done before anything near it changed and stays 0.
    const int expected[4][4] = {{0, 50, 12, 3}, {50, 25, 9, 3}, {12, 9, 4, 1}, {3, 3, 1, 0}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            EXPECT_EQ((*plane)[pixelOffset(99 + column, 109 + row)], expected[row][column])
                << "x " << 99 + column << " y " << 109 + row;
        }
    }
}

TEST(Smoothing, WindowWrapsAtItsEnds) {
    // The last byte is a neighbour of offset 0 (left) and of offset 319 (above), both read
    // before it is replaced; it then reads them back already replaced.
    auto window = std::make_unique<PlaneWindow>();
    window->fill(0);
    (*window)[65'535] = 200;
    smoothWindow(*window);
    EXPECT_EQ((*window)[0], 50);
    EXPECT_EQ((*window)[319], 50);
    // By the time the last byte is reached, its left and upper neighbours are 50 as well, so the
    // mean is 200 / 4.
    EXPECT_EQ((*window)[65'535], 50);

    // A byte in the last row of the window lies above offset 100 of the first row.
    window->fill(0);
    (*window)[65'316] = 200;
    // Below offset 65,316 comes 65,636, which wraps to 100. When 65,316 is replaced, its left,
    // upper and lower neighbours hold 50 and the right one 0, so it gets 150 / 4 = 37.
    smoothWindow(*window);
    EXPECT_EQ((*window)[100], 50);
    EXPECT_EQ((*window)[65'316], 37);  // its neighbour below is offset 100, already replaced
}

TEST(TunnelTables, PolarCoordinatesAboutTheCentre) {
    auto tables = std::make_unique<TunnelTables>();
    buildTunnelTables(*tables);
    struct Point {
        int x, y, distance, angle;
    };
    // Angles count 256 to the turn, from 0 at the right through 64 straight down, as y grows
    // downwards. Both values are rounded to the nearest: (0, 0) lies 188.7 away at 150.8 and is
    // stored as 189 and 151.
    const Point points[] = {
        {160, 100, 0, 0},  {161, 100, 1, 0},   {159, 100, 1, 128},  {160, 101, 1, 64},
        {160, 99, 1, 192}, {0, 0, 189, 151},   {319, 199, 187, 23}, {0, 100, 160, 128},
        {0, 99, 160, 128}, {0, 101, 160, 128}, {319, 100, 159, 0},
    };
    for (const auto& [x, y, distance, angle] : points) {
        EXPECT_EQ(tables->distance[pixelOffset(x, y)], distance) << "(" << x << ", " << y << ")";
        EXPECT_EQ(tables->angle[pixelOffset(x, y)], angle) << "(" << x << ", " << y << ")";
    }
    // The corner (0, 0) is the point farthest from the centre, so no distance may exceed its
    // value.
    EXPECT_EQ(*std::max_element(tables->distance.begin(), tables->distance.end()), 189);
}

}  // namespace
}  // namespace tav0lin
