#include "desktop/window_layout.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tav0lin {

void PrintTo(const PixelRect& rect, std::ostream* out) {
    *out << rect.width << "x" << rect.height << " at " << rect.x << "," << rect.y;
}

void PrintTo(const PixelPoint& point, std::ostream* out) {
    *out << point.x << "," << point.y;
}

void PrintTo(const WindowSize& size, std::ostream* out) {
    *out << size.width << "x" << size.height;
}

namespace {

struct WindowSizeCase {
    PixelRect usable;
    WindowFrame frame;
    WindowSize size;
};

TEST(ChooseWindowSize, Largest4To3EvenSizeWhoseWindowAndFrameFit) {
    const WindowFrame openbox{20, 1, 5, 1};
    const WindowSizeCase cases[] = {
        {{0, 0, 1920, 1200}, openbox, {1560, 1170}},
        {{0, 0, 1366, 768}, openbox, {984, 738}},
        {{0, 0, 1366, 768}, {}, {1024, 768}},
        // A laptop's screen less a 28-pixel panel.
        {{0, 28, 1366, 740}, openbox, {952, 714}},
        {{0, 0, 1280, 985}, {20, 0, 5, 0}, {1280, 960}},
        // One pixel less: 320 units of 4:3 do not fit, and 319 would make odd sides.
        {{0, 0, 1280, 984}, {20, 0, 5, 0}, {1272, 954}},
        {{0, 0, 1281, 1024}, {0, 1, 0, 1}, {1272, 954}},
        {{0, 0, 1282, 1024}, {0, 1, 0, 1}, {1280, 960}},
        {{0, 30, 1024, 745}, openbox, {960, 720}},
        {{0, 30, 1024, 744}, openbox, {952, 714}},
        {{0, 0, 800, 600}, openbox, {760, 570}},
        {{0, 0, 330, 270}, openbox, {320, 240}},
        // Nothing fits: the smallest, however little room there is.
        {{0, 0, 300, 200}, openbox, {320, 240}},
        {{0, 0, 10, 10}, {40, 40, 40, 40}, {320, 240}},
    };
    for (const WindowSizeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.usable.width << "x" << c.usable.height << " frame top " << c.frame.top);
        const WindowSize size = chooseWindowSize(c.usable, c.frame);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(size.width * 3, size.height * 4);
        EXPECT_EQ(size.width % 2 + size.height % 2, 0);
    }
}

TEST(WindowFits, CountsTheFrameOnEverySide) {
    const PixelRect usable{0, 28, 1366, 740};
    const WindowFrame openbox{20, 1, 5, 1};
    EXPECT_TRUE(windowFits({1364, 715}, usable, openbox));
    EXPECT_FALSE(windowFits({1365, 715}, usable, openbox));
    EXPECT_FALSE(windowFits({1364, 716}, usable, openbox));
    EXPECT_TRUE(windowFits({1366, 740}, usable, {}));
    // The whole screen's size, as the old check allowed, runs off it with the frame.
    EXPECT_FALSE(windowFits({1366, 768}, usable, openbox));
}

struct CentreCase {
    WindowSize size;
    PixelRect usable;
    WindowFrame frame;
    PixelPoint position;
};

TEST(CentreWindow, CentresWindowAndFrameInTheUsableArea) {
    const CentreCase cases[] = {
        // 960 + 2 across 1366 leaves 202 each side; 720 + 25 down 768 leaves 11 above.
        {{960, 720}, {0, 0, 1366, 768}, {20, 1, 5, 1}, {203, 31}},
        {{1280, 960}, {0, 0, 1920, 1200}, {}, {320, 120}},
        // A panel on top and one on the left: the usable area starts below and beside them.
        {{640, 480}, {64, 32, 960, 700}, {20, 1, 5, 1}, {64 + 159 + 1, 32 + 97 + 20}},
        // Too large: the frame's top left stays on the screen.
        {{1280, 960}, {0, 0, 1024, 768}, {20, 1, 5, 1}, {1, 20}},
    };
    for (const CentreCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width << "x" << c.size.height << " in "
                                        << c.usable.width << "x" << c.usable.height);
        EXPECT_EQ(centreWindow(c.size, c.usable, c.frame), c.position);
    }
}

struct FitCase {
    int width, height;
    PixelRect picture;
};

TEST(FitPicture, KeepsTheCrtShapeCentredWithBlackBars) {
    const FitCase cases[] = {
        {1280, 960, {0, 0, 1280, 960}},    {1920, 1080, {240, 0, 1440, 1080}},
        {1600, 900, {200, 0, 1200, 900}},  {800, 1000, {0, 200, 800, 600}},
        {320, 240, {0, 0, 320, 240}},      {321, 240, {0, 0, 320, 240}},
        {1000, 1000, {0, 125, 1000, 750}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        EXPECT_EQ(fitPicture(c.width, c.height), c.picture);
    }
}

}  // namespace
}  // namespace tav0lin
