// The DOS program's maths is the FPU's own (fsin, fsqrt, fpatan, frndint), where the native
// programs use the C library's: its tables must come out byte for byte the same. Every input the
// tables use is computed both ways here, on this machine's x87, and each value is also checked to
// lie far enough from a rounding tie that the DOS build's extended precision cannot round it
// otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>

#include "dos/x87_maths.h"
#include "planes/planes.h"
#include "tables/sine_table.h"
#include "tables/tunnel_tables.h"

#if defined(__x86_64__) || defined(__i386__)

namespace tav0lin::dos {
namespace {

// Far beyond the difference between double and extended precision (about 1e-16 relative).
constexpr double kTieMargin = 1e-9;

double distanceFromTie(double value) {
    return std::abs(std::abs(value - std::floor(value)) - 0.5);
}

TEST(DosMaths, SineTableAsTheLibraryMakesIt) {
    SineTable library{};
    buildSineTable(library);
    for (int i = 0; i < static_cast<int>(library.size()); ++i) {
        const double scaled = x87Sine(i * std::numbers::pi / 128.0) * 256.0;
        EXPECT_EQ(static_cast<std::int16_t>(x87RoundToNearest(scaled)),
                  library[static_cast<std::size_t>(i)])
            << "S[" << i << "]";
        EXPECT_GT(distanceFromTie(scaled), kTieMargin) << "S[" << i << "] = " << scaled;
    }
}

TEST(DosMaths, TunnelTablesAsTheLibraryMakesThem) {
    auto library = std::make_unique<TunnelTables>();
    buildTunnelTables(*library);
    int mismatches = 0;
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const int dx = x - kTunnelCentreX;
            const int dy = y - kTunnelCentreY;
            const double root = x87SquareRoot(dx * dx + dy * dy);
            const double angle = x87ArcTangent2(dy, dx) * 128.0 / std::numbers::pi;
            const std::size_t o = pixelOffset(x, y);
            const auto distance =
                static_cast<std::uint8_t>(static_cast<long>(x87RoundToNearest(root)) & 0xFF);
            const auto turn =
                static_cast<std::uint8_t>(static_cast<long>(x87RoundToNearest(angle)) & 0xFF);
            // The diagonals and axes give whole multiples of 32 units exactly; none is a tie.
            const bool rootClear = distanceFromTie(root) > kTieMargin;
            const bool angleClear = distanceFromTie(angle) > kTieMargin;
            if (distance != library->distance[o] || turn != library->angle[o] || !rootClear ||
                !angleClear) {
                ++mismatches;
                ADD_FAILURE() << "(" << x << ", " << y << "): distance " << int{distance}
                              << " against " << int{library->distance[o]} << ", angle " << int{turn}
                              << " against " << int{library->angle[o]} << ", raw " << root
                              << " and " << angle;
            }
            if (mismatches > 10) {
                return;
            }
        }
    }
}

TEST(DosMaths, ArcTangentKeepsTheSeamAndTheCentre) {
    struct Case {
        double y;
        double x;
        double expected;
    };
    // (0, 0) is 0; left of the centre on its row is +pi, the seam's one side.
    const Case cases[] = {{0.0, 0.0, 0.0},
                          {0.0, -1.0, std::numbers::pi},
                          {0.0, 1.0, 0.0},
                          {1.0, 0.0, std::numbers::pi / 2},
                          {-1.0, 0.0, -std::numbers::pi / 2},
                          {-100.0, -160.0, std::atan2(-100.0, -160.0)}};
    for (const auto& [y, x, expected] : cases) {
        EXPECT_DOUBLE_EQ(x87ArcTangent2(y, x), expected) << "atan2(" << y << ", " << x << ")";
    }
    EXPECT_EQ(x87RoundToNearest(2.5), 2.0);
    EXPECT_EQ(x87RoundToNearest(-2.5), -2.0);
    EXPECT_EQ(x87RoundToNearest(3.5), 4.0);
}

}  // namespace
}  // namespace tav0lin::dos

#endif
