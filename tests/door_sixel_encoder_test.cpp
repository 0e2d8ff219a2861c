/*
 * Checks the sixel encoder and its two layout functions, for terminals that show the image at its
 * own size and for those that zoom it. The layout tests compare tables of terminal geometries with
 * hand-worked placements. The encoder tests choose a layout, start an encoder for it, encode
 * shipped pictures or noise, and then search the bytes for escape sequences or pass them to
 * libsixel and compare the decoded register numbers with the frame. An encoder remembers between
 * frames that its colour registers have been sent, so the order of the encode calls within a test
 * matters.
 */
#include <gtest/gtest.h>
#include <sixel.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "door/pictures/sixel_encoder.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tests/shipped_board.h"

namespace tav0lin::door {
namespace {

// The geometry reads columns, rows, pixel width, pixel height. The expected layout reads scale
// across, scale down, column, row, width, height, with column and row counted from zero in text
// cells.
struct LayoutCase {
    const char* terminal;
    TerminalGeometry geometry;
    SixelLayout expected;
};

// The expected column and row are half the spare pixels divided by the cell size, rounded down. On
// 640x400 with 8x16 cells a 320x200 image gets column 160/8 = 20 and row 100/16 = 6. The row drops
// further if the last band would touch the bottom text row: at 960x832 the sum gives row 1, but
// 134 bands make 804 rows, and 16 + 804 = 820 passes the bottom row's start at 816, so row 0 is
// expected.
TEST(DoorSixelLayout, TakesTheLargestScaleNearestTheShapeAboveTheBottomRow) {
    const LayoutCase cases[] = {
        // 640x400 at 2x2 would reach the bottom row: 1x1, centred on whole cells.
        {"SyncTERM 80x25", {80, 25, 640, 400}, {1, 1, 20, 6, 320, 200}},
        {"SyncTERM with its status line", {80, 24, 640, 384}, {1, 1, 20, 5, 320, 200}},
        {"10x20 cells", {100, 40, 1000, 800}, {2, 2, 18, 10, 640, 400}},
        {"xterm 1024x768", {128, 48, 1024, 768}, {2, 2, 24, 11, 640, 400}},
        {"xterm 1152x864", {144, 54, 1152, 864}, {3, 4, 12, 2, 960, 800}},
        {"xterm 1280x1024", {160, 64, 1280, 1024}, {4, 5, 0, 0, 1280, 1000}},
        {"xterm full HD", {240, 54, 1920, 1080}, {4, 5, 40, 2, 1280, 1000}},
        {"4K", {480, 108, 3840, 2160}, {8, 10, 80, 4, 2560, 2000}},
        {"exact 5x6", {200, 61, 1600, 1220}, {5, 6, 0, 0, 1600, 1200}},
        // Screens of 8x16 cells with just the room for each scale: the image's last band of six
        // rows whole above the bottom text row.
        {"room for 1x1", {40, 14, 320, 224}, {1, 1, 0, 0, 320, 200}},
        {"room for 2x2", {80, 27, 640, 432}, {2, 2, 0, 0, 640, 400}},
        {"room for 3x4", {120, 52, 960, 832}, {3, 4, 0, 0, 960, 800}},
        {"room for 4x5", {160, 64, 1280, 1024}, {4, 5, 0, 0, 1280, 1000}},
        {"room for 5x6", {200, 77, 1600, 1232}, {5, 6, 0, 1, 1600, 1200}},
        {"room for 6x7", {240, 89, 1920, 1424}, {6, 7, 0, 0, 1920, 1400}},
        {"room for 7x8", {280, 102, 2240, 1632}, {7, 8, 0, 0, 2240, 1600}},
        {"room for 8x10", {320, 127, 2560, 2032}, {8, 10, 0, 0, 2560, 2000}},
    };
    for (const auto& [terminal, geometry, expected] : cases) {
        SCOPED_TRACE(terminal);
        const auto layout = sixelLayout(geometry);
        // An assertion rather than an expectation, because the lines below dereference the layout.
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->scaleX, expected.scaleX);
        EXPECT_EQ(layout->scaleY, expected.scaleY);
        EXPECT_EQ(layout->column, expected.column);
        EXPECT_EQ(layout->row, expected.row);
        EXPECT_EQ(layout->width, expected.width);
        EXPECT_EQ(layout->height, expected.height);
        // Close to 4:3 at every scale; 1x1 is the furthest off, 16:10.
        const double shape = static_cast<double>(layout->width) / layout->height;
        // 320/200 is 1.6, which is 1.2 times 4/3 and so sits exactly on the 0.2 limit. The 1e-9
        // absorbs floating point rounding there.
        EXPECT_LE(std::abs(shape / (4.0 / 3.0) - 1.0), 0.2 + 1e-9);
    }
}

TEST(DoorSixelLayout, NoneWithoutPixelsOrRoom) {
    // Two cases lack a pixel size and the last has no columns to divide the width by. The other
    // two have pixels but no room: with 25 rows of 8 pixels the bottom text row starts at 192, and
    // with 13 rows of 16 it also starts at 192, so even the 200 rows of 1x1 would cover it.
    const TerminalGeometry cases[] = {{80, 25, 0, 0},
                                      {80, 25, 640, 0},
                                      {40, 25, 320, 200},
                                      {80, 13, 640, 208},
                                      {0, 25, 640, 400}};
    for (const auto& geometry : cases) {
        EXPECT_FALSE(sixelLayout(geometry).has_value())
            << geometry.columns << "x" << geometry.rows << " " << geometry.pixelWidth << "x"
            << geometry.pixelHeight;
    }
}

// What libsixel's decoder makes of one sixel image: register indices and the registers as RGB.
struct Decoded {
    int width = 0;
    int height = 0;
    // One byte per pixel, holding a register number and not a colour, row after row without
    // padding.
    std::string pixels;
    // Three bytes per register, red, green and blue, from 0 to 255.
    std::string palette;
    int colours = 0;
};

Decoded decode(std::span<const std::uint8_t> bytes) {
    const std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    // The encoder writes cursor and mode sequences ahead of the image, so decoding starts at the
    // DCS introducer, ESC P. If there is none, the expectation fails and substr then throws on the
    // npos position.
    const auto start = text.find("\x1BP");
    EXPECT_NE(start, std::string_view::npos);
    // A copy, because sixel_decode_raw takes a pointer to non-const bytes.
    std::string image{text.substr(start)};
    unsigned char* pixels = nullptr;
    unsigned char* palette = nullptr;
    Decoded decoded;
    const SIXELSTATUS status = sixel_decode_raw(
        reinterpret_cast<unsigned char*>(image.data()), static_cast<int>(image.size()), &pixels,
        &decoded.width, &decoded.height, &palette, &decoded.colours, nullptr);
    EXPECT_TRUE(SIXEL_SUCCEEDED(status));
    if (SIXEL_SUCCEEDED(status)) {
        decoded.pixels.assign(reinterpret_cast<char*>(pixels),
                              static_cast<std::size_t>(decoded.width * decoded.height));
        decoded.palette.assign(reinterpret_cast<char*>(palette),
                               static_cast<std::size_t>(decoded.colours * 3));
    }
    // With a null allocator libsixel allocates both buffers with malloc, so they belong to this
    // function and go back through free. They start as null, which free accepts if the decoder
    // never set them.
    std::free(pixels);
    std::free(palette);
    return decoded;
}

// Where the picture pixel of every terminal pixel differs, the first such pixel.
::testing::AssertionResult showsFrame(const Decoded& decoded, const Plane& frame,
                                      const SixelLayout& layout) {
    // The size comes first because the loop below uses the layout's width as the stride into the
    // decoded pixels. A different size would read the wrong pixels or run past the end.
    if (decoded.width != layout.width || decoded.height != layout.height) {
        return ::testing::AssertionFailure() << "decoded " << decoded.width << "x" << decoded.height
                                             << ", want " << layout.width << "x" << layout.height;
    }
    for (int y = 0; y < layout.height; ++y) {
        for (int x = 0; x < layout.width; ++x) {
            // The cast matters where char is signed: register 200 would otherwise read as a
            // negative number and never equal the frame's byte.
            const auto shown = static_cast<std::uint8_t>(
                decoded.pixels[static_cast<std::size_t>(y * layout.width + x)]);
            // Undoes the scaling by integer division. At 2x2 the terminal pixel 5,3 must show
            // picture pixel 2,1. A layout that crops the picture adds its first row, so with
            // firstRow 1 the image's top row is picture row 1.
            const std::uint8_t want =
                frame[pixelOffset(x / layout.scaleX, layout.firstRow + y / layout.scaleY)];
            if (shown != want) {
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " shows "
                                                     << int{shown} << ", want " << int{want};
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The encoder with its output reserved as the door reserves it.
struct Sixel {
    std::unique_ptr<SixelEncoder> encoder = std::make_unique<SixelEncoder>();
    std::vector<std::uint8_t> out;

    explicit Sixel(const SixelLayout& layout, SixelOptions options = {}) { start(layout, options); }
    // May be called again on the same object to restart the encoder with another layout or other
    // options.
    void start(const SixelLayout& layout, SixelOptions options = {}) {
        startSixelEncoder(*encoder, layout, kPalette, options);
        out.reserve(sixelFrameBytesBound(layout));
    }
    // The returned span views the output buffer, so it holds only until the next encode or start.
    // Copy the bytes first if they are needed after that. Clearing keeps the vector's capacity, so
    // the reservation serves every frame.
    std::span<const std::uint8_t> encode(const Plane& frame) {
        out.clear();
        encodeSixelFrame(*encoder, frame, out);
        return out;
    }
};

// The fixed seed and the standard's exact definition of mt19937 give the same frame on every run
// and platform. Each pixel is the low byte of one random number.
Plane noiseFrame() {
    Plane frame{};
    std::mt19937 random{7};
    for (auto& pixel : frame) {
        pixel = static_cast<std::uint8_t>(random());
    }
    return frame;
}

// Colour introducers followed by a definition: "#n;2;r;g;b" rather than the selection "#n".
int registerDefinitions(std::span<const std::uint8_t> bytes) {
    int count = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != '#') {
            continue;
        }
        std::size_t end = at + 1;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
            ++end;
        }
        count += end < bytes.size() && bytes[end] == ';' ? 1 : 0;
    }
    return count;
}

TEST(DoorSixelEncoder, DecodesToTheFramePixelForPixelAtScaleOneAndTwo) {
    const auto picture = testing_tools::shippedPicture(0, 40);
    const Plane noise = noiseFrame();
    for (const TerminalGeometry geometry :
         {TerminalGeometry{80, 25, 640, 400}, TerminalGeometry{100, 40, 1000, 800}}) {
        const SixelLayout layout = *sixelLayout(geometry);
        SCOPED_TRACE(layout.scaleX);
        Sixel sixel(layout);
        // The first frame defines the registers, the second only paints with them; noise is the
        // worst case for the runs and uses all 256 colours in every band.
        EXPECT_TRUE(
            showsFrame(decode(sixel.encode(picture->frameBuffer)), picture->frameBuffer, layout));
        // Each decode call starts with a fresh decoder that has not seen the first frame's
        // definitions. The comparison still holds because it looks at register numbers, not
        // colours.
        EXPECT_TRUE(showsFrame(decode(sixel.encode(noise)), noise, layout));
    }
}

TEST(DoorSixelEncoder, RegistersAreThePaletteAsTheDisplayShowsIt) {
    const auto picture = testing_tools::shippedPicture(0, 1);
    Sixel sixel(*sixelLayout({80, 25, 640, 400}));
    const Decoded decoded = decode(sixel.encode(picture->frameBuffer));
    // Stops the test before the loop could read past a decoded palette with fewer than 256
    // registers.
    ASSERT_GE(decoded.colours, 256);
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        for (std::size_t c = 0; c < 3; ++c) {
            // Sixel carries components as percentages, so the round trip loses a little. For
            // example, 129 of 255 is 50.6 percent, goes out as 51 and comes back as 130, one off.
            const int shown = static_cast<std::uint8_t>(decoded.palette[index * 3 + c]);
            const int display = componentTo8Bit(kPalette[index * 3 + c]);
            // Percent steps are 2.55 of 255: the nearest percent is within one of the display.
            EXPECT_NEAR(shown, display, 1) << "register " << index << " component " << c;
        }
    }
}

TEST(DoorSixelEncoder, PlacesTheCursorAndDefinesRegistersOnceUntilForgotten) {
    const auto picture = testing_tools::shippedPicture(0, 1);
    Sixel sixel(*sixelLayout({80, 25, 640, 400}));
    // Copies the bytes into a string, since the next encode overwrites the buffer the span points
    // into.
    const auto text = [](std::span<const std::uint8_t> bytes) {
        return std::string{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    };
    const std::string first = text(sixel.encode(picture->frameBuffer));
    // The cursor sequence counts from one, so the layout's row 6 and column 20 become 7;21.
    EXPECT_TRUE(first.starts_with("\x1B[7;21H")) << first.substr(0, 12);
    EXPECT_TRUE(first.ends_with("\x1B\\"));
    EXPECT_EQ(registerDefinitions(
                  std::span{reinterpret_cast<const std::uint8_t*>(first.data()), first.size()}),
              256);
    // This must follow directly on the first frame: it shows that the encoder remembers its
    // registers were sent. After forgetSixelRegisters the same picture has to carry all 256
    // definitions again.
    EXPECT_EQ(registerDefinitions(sixel.encode(picture->frameBuffer)), 0);
    forgetSixelRegisters(*sixel.encoder);
    EXPECT_EQ(registerDefinitions(sixel.encode(picture->frameBuffer)), 256);

    // With paletteEveryFrame no frame depends on registers left by an earlier one. Both frames
    // must define all 256, and neither may contain the mode 1070 sequence that switches xterm to
    // shared registers.
    sixel.start(*sixelLayout({80, 25, 640, 400}), {.paletteEveryFrame = true});
    for (int i = 0; i < 2; ++i) {
        const std::string every = text(sixel.encode(picture->frameBuffer));
        EXPECT_EQ(every.find("?1070"), std::string::npos);
        EXPECT_EQ(registerDefinitions(
                      std::span{reinterpret_cast<const std::uint8_t*>(every.data()), every.size()}),
                  256);
    }
}

TEST(DoorSixelEncoder, WorstFrameFitsTheReservedOutput) {
    const Plane noise = noiseFrame();
    const SixelLayout layouts[] = {*sixelLayout({80, 25, 640, 400}),
                                   *sixelLayout({480, 108, 3840, 2160}),
                                   *zoomedSixelLayout({80, 25, 640, 400})};
    for (const SixelLayout& layout : layouts) {
        Sixel sixel(layout);
        // Taken before encoding. An unchanged capacity afterwards means that the vector never had
        // to grow, so sixelFrameBytesBound covered the frame.
        const std::size_t reserved = sixel.out.capacity();
        const auto bytes = sixel.encode(noise);
        EXPECT_EQ(sixel.out.capacity(), reserved);
        // A lower limit, so that the capacity check cannot pass merely because the output was
        // small. Noise has few runs to shorten.
        EXPECT_GT(bytes.size(), kPlaneBytes * 9 / 10);
    }
}

TEST(DoorSixelLayout, AZoomingTerminalGetsWholeBandsThatFitThePage) {
    struct Case {
        const char* terminal;
        TerminalGeometry geometry;
        std::optional<SixelLayout> expected;
    };
    // The layout's zoom, width, height and first row of the picture.
    const auto zoomed = [](int zoom, int width, int height, int firstRow) {
        SixelLayout layout;
        layout.zoom = zoom;
        layout.width = width;
        layout.height = height;
        layout.firstRow = firstRow;
        return layout;
    };
    // At zoom 2 a band covers 12 terminal rows. 384/12 is 32 bands or 192 picture rows, and the 8
    // rows left out are split evenly, so the first row is 4. At 640x350 only 29 bands fit, 174
    // rows, which is below the 180 that make nine tenths of 200.
    const Case cases[] = {
        // 33 bands of 12 rows: a 34th would end past row 400 and be drawn over the 33rd.
        {"SyncTERM 80x25", {80, 25, 640, 400}, zoomed(2, 320, 198, 1)},
        {"SyncTERM with its status line", {80, 24, 640, 384}, zoomed(2, 320, 192, 4)},
        {"SyncTERM 132x60 (1056x960)", {132, 60, 1056, 960}, zoomed(3, 320, 200, 0)},
        {"SyncTERM 80x50 (640x800)", {80, 50, 640, 800}, zoomed(2, 320, 200, 0)},
        // Less than nine tenths of the rows at 2x, or under 640 across: no zoom.
        {"640x350", {80, 25, 640, 350}, std::nullopt},
        {"40 columns", {40, 25, 320, 200}, std::nullopt},
        {"no pixels", {80, 25, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        const auto layout = zoomedSixelLayout(c.geometry);
        // Once both sides agree on having a value, the check on layout below also makes it valid
        // to dereference the expected one.
        ASSERT_EQ(layout.has_value(), c.expected.has_value());
        if (layout) {
            EXPECT_EQ(layout->zoom, c.expected->zoom);
            EXPECT_EQ(layout->width, c.expected->width);
            EXPECT_EQ(layout->height, c.expected->height);
            EXPECT_EQ(layout->firstRow, c.expected->firstRow);
            EXPECT_EQ(layout->column, 0);
            // Adding 5 before dividing rounds up to whole bands. A height of 200 counts as 34
            // bands or 204 rows, which at zoom 3 take 612 terminal rows.
            EXPECT_EQ(layout->row, 0);
            // Every band fits the page at the zoom.
            EXPECT_LE((layout->height + 5) / 6 * 6 * layout->zoom, c.geometry.pixelHeight);
        }
    }
}

TEST(DoorSixelEncoder, AZoomedImageAsksItsZoomAndDecodesToThePicturesRows) {
    const auto picture = testing_tools::shippedPicture(0, 97);
    const Plane noise = noiseFrame();
    struct Case {
        TerminalGeometry geometry;
        std::string_view head;
    };
    // CUP to the top left, xterm's shared registers (CSI ? 1070 l), DCS 0;1;0 q, and raster
    // attributes of 2:2 for a 320-pixel-wide image of whole bands.
    const Case cases[] = {
        {{80, 25, 640, 400}, "\x1B[1;1H\x1B[?1070l\x1BP0;1;0q\"2;2;320;198#"},
        {{80, 24, 640, 384}, "\x1B[1;1H\x1B[?1070l\x1BP0;1;0q\"2;2;320;192#"},
    };
    for (const auto& [geometry, head] : cases) {
        const SixelLayout layout = *zoomedSixelLayout(geometry);
        SCOPED_TRACE(head);
        Sixel sixel(layout);
        // These bytes view the encoder's buffer, so they have to be decoded before the noise frame
        // is encoded over them.
        const auto bytes = sixel.encode(picture->frameBuffer);
        const std::string text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 40);
        // The raster attributes are the image's size before the zoom: libsixel decodes that.
        EXPECT_TRUE(showsFrame(decode(bytes), picture->frameBuffer, layout));
        EXPECT_TRUE(showsFrame(decode(sixel.encode(noise)), noise, layout));
        // A band is six rows: the image's last band is whole.
        EXPECT_EQ(layout.height % 6, 0);
    }
}

}  // namespace
}  // namespace tav0lin::door
