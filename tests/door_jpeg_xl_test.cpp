#include <gtest/gtest.h>
#include <jxl/decode.h>
#include <nettle/base64.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/pictures/jpeg_xl_encoder.h"
#include "door/pictures/picture_encoders.h"
#include "driver/frame_pacer.h"
#include "driver/picture.h"
#include "tables/palette.h"
#include "tests/shipped_board.h"

namespace tav0lin::door {
namespace {

// DECSDM set and reset, as xterm's ctlseqs spell them.
constexpr std::string_view kDisplayModeOn = "\x1B[?80h";
constexpr std::string_view kDisplayModeOff = "\x1B[?80l";

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// What SyncTERM's decoder makes of a codestream: libjxl asked for 8-bit RGB, as SyncTERM asks.
std::optional<Image> decodeJpegXl(std::span<const std::uint8_t> codestream) {
    const std::unique_ptr<JxlDecoder, decltype(&JxlDecoderDestroy)> decoder(
        JxlDecoderCreate(nullptr), &JxlDecoderDestroy);
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), codestream.data(), codestream.size()) !=
            JXL_DEC_SUCCESS) {
        return std::nullopt;
    }
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    Image image;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_BASIC_INFO) {
            JxlBasicInfo info;
            if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
                return std::nullopt;
            }
            image.width = static_cast<int>(info.xsize);
            image.height = static_cast<int>(info.ysize);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            image.rgb.resize(static_cast<std::size_t>(image.width * image.height * 3));
            if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, image.rgb.data(),
                                            image.rgb.size()) != JXL_DEC_SUCCESS) {
                return std::nullopt;
            }
        } else if (status == JXL_DEC_SUCCESS) {
            return image;
        } else if (status != JXL_DEC_FULL_IMAGE) {
            return std::nullopt;
        }
    }
}

std::vector<std::uint8_t> exactRgb(const Plane& frame) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(kPlaneBytes * 3);
    for (const std::uint8_t index : frame) {
        for (std::size_t c = 0; c < 3; ++c) {
            rgb.push_back(componentTo8Bit(kPalette[std::size_t{index} * 3 + c]));
        }
    }
    return rgb;
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        squares += d * d;
    }
    const double mean = squares / static_cast<double>(a.size());
    return mean == 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mean);
}

Plane noiseFrame() {
    Plane frame{};
    std::mt19937 random{11};
    for (auto& pixel : frame) {
        pixel = static_cast<std::uint8_t>(random());
    }
    return frame;
}

// The minimum over the intro's frames of the decoded picture's PSNR against the exact frame.
inline constexpr double kLeastPsnrDecibels = 32.0;

TEST(DoorJpegXlLayout, TheLargestZoomThatFitsShrinkingByATenthAtMost) {
    struct Case {
        const char* screen;
        int width;
        int height;
        bool zooms;
        std::optional<JpegXlLayout> expected;
    };
    const Case cases[] = {
        {"SyncTERM 80x25", 640, 400, true, JpegXlLayout{320, 200, 2, 0, 0}},
        // 640x384: 614x384 keeps the picture's shape, 4 % under 2x.
        {"SyncTERM with its status line", 640, 384, true, JpegXlLayout{307, 192, 2, 13, 0}},
        {"SyncTERM 132x60", 1056, 960, true, JpegXlLayout{320, 200, 3, 48, 0}},
        {"SyncTERM 80x43", 640, 350, true, JpegXlLayout{320, 200, 1, 160, 0}},
        // Before CTerm 1.332 there is no zoom: the picture is drawn at 1x.
        {"SyncTERM 1.331", 640, 400, false, JpegXlLayout{320, 200, 1, 160, 0}},
        {"a tenth short", 300, 190, true, JpegXlLayout{300, 187, 1, 0, 0}},
        {"too small", 280, 200, true, std::nullopt},
        {"no pixels", 0, 0, true, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jpegXlLayout(c.width, c.height, c.zooms), c.expected) << c.screen;
    }
}

struct Encoded {
    std::string apc;
    std::vector<std::uint8_t> codestream;
};

// The APC the encoder appends, and the codestream in its base64.
Encoded encodeFrame(JpegXlEncoder& encoder, const Plane& frame) {
    std::vector<std::uint8_t> out;
    out.reserve(jpegXlFrameBytesBound(encoder.layout));
    const std::size_t reserved = out.capacity();
    EXPECT_TRUE(encodeJpegXlFrame(encoder, frame, out));
    EXPECT_EQ(out.capacity(), reserved);
    Encoded encoded;
    encoded.apc.assign(out.begin(), out.end());
    const std::size_t start = encoded.apc.rfind(';') + 1;
    const std::size_t end = encoded.apc.size() - 2;
    base64_decode_ctx context;
    base64_decode_init(&context);
    encoded.codestream.resize(BASE64_DECODE_LENGTH(end - start));
    std::size_t length = encoded.codestream.size();
    const bool decoded = base64_decode_update(&context, &length, encoded.codestream.data(),
                                              end - start, encoded.apc.data() + start) != 0 &&
                         base64_decode_final(&context) != 0;
    EXPECT_TRUE(decoded);
    encoded.codestream.resize(decoded ? length : 0);
    return encoded;
}

TEST(DoorJpegXlEncoder, TheCommandIsSynctermsDrawJxlBlobWithItsPlaceZoomAndBase64) {
    const auto picture = testing_tools::shippedPicture(0, 97);
    struct Case {
        JpegXlLayout layout;
        std::string head;
    };
    const Case cases[] = {
        {{320, 200, 2, 0, 0}, "\x1B_SyncTERM:C;DrawJXLBlob;DX=0;DY=0;ZX=2;ZY=2;"},
        {{307, 192, 2, 13, 0}, "\x1B_SyncTERM:C;DrawJXLBlob;DX=13;DY=0;ZX=2;ZY=2;"},
        // At 1x no zoom is named, which a SyncTERM before the zoom would not know.
        {{320, 200, 1, 160, 0}, "\x1B_SyncTERM:C;DrawJXLBlob;DX=160;DY=0;"},
    };
    for (const Case& c : cases) {
        auto encoder = std::make_unique<JpegXlEncoder>();
        startJpegXlEncoder(*encoder, c.layout, kPalette, kJpegXlDefaultQuality);
        const Encoded encoded = encodeFrame(*encoder, picture->frameBuffer);
        EXPECT_TRUE(encoded.apc.starts_with(c.head)) << encoded.apc.substr(0, 60);
        EXPECT_TRUE(encoded.apc.ends_with("\x1B\\"));
        // Base64's own alphabet only between the options and the terminator.
        const std::string_view base64 =
            std::string_view(encoded.apc)
                .substr(c.head.size(), encoded.apc.size() - c.head.size() - 2);
        EXPECT_EQ(base64.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string_view::npos);
        // A bare codestream, FF 0A, of the layout's size.
        ASSERT_GE(encoded.codestream.size(), 2u);
        EXPECT_EQ(encoded.codestream[0], 0xFF);
        EXPECT_EQ(encoded.codestream[1], 0x0A);
        const auto image = decodeJpegXl(encoded.codestream);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.layout.width);
        EXPECT_EQ(image->height, c.layout.height);
    }
}

TEST(DoorJpegXlEncoder, LossyFramesDecodeWithinTheChosenPsnrAndLosslessOnesExactly) {
    auto lossy = std::make_unique<JpegXlEncoder>();
    auto exact = std::make_unique<JpegXlEncoder>();
    const JpegXlLayout layout{320, 200, 2, 0, 0};
    startJpegXlEncoder(*lossy, layout, kPalette, kJpegXlDefaultQuality);
    startJpegXlEncoder(*exact, layout, kPalette, kJpegXlLosslessQuality);
    // Frames over the tunnel's motion and the captions' changes; 97 is the golden frame's.
    auto picture = testing_tools::shippedPicture(0, 1);
    int made = 1;
    for (const int frame : {1, 97, 250, 500, 700}) {
        for (; made < frame; ++made) {
            makeFrame(*picture);
        }
        SCOPED_TRACE(frame);
        const std::vector<std::uint8_t> want = exactRgb(picture->frameBuffer);
        const auto shown = decodeJpegXl(encodeFrame(*lossy, picture->frameBuffer).codestream);
        ASSERT_TRUE(shown.has_value());
        EXPECT_GE(psnr(shown->rgb, want), kLeastPsnrDecibels);
        const auto same = decodeJpegXl(encodeFrame(*exact, picture->frameBuffer).codestream);
        ASSERT_TRUE(same.has_value());
        EXPECT_EQ(same->rgb, want);
    }
    // Noise, the worst case, is exact too and fits the bound.
    const Plane noise = noiseFrame();
    const auto same = decodeJpegXl(encodeFrame(*exact, noise).codestream);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->rgb, exactRgb(noise));
}

TEST(DoorJpegXlEncoder, AShrunkPictureIsThePictureAveragedAndFollowsThePalette) {
    const auto picture = testing_tools::shippedPicture(0, 97);
    auto encoder = std::make_unique<JpegXlEncoder>();
    startJpegXlEncoder(*encoder, {307, 192, 2, 13, 0}, kPalette, kJpegXlLosslessQuality);
    const auto shown = decodeJpegXl(encodeFrame(*encoder, picture->frameBuffer).codestream);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->rgb, encoder->shrunk);
    // Against the exact frame sampled at each shrunk pixel's centre: a shrink by 4 % is close.
    const std::vector<std::uint8_t> want = exactRgb(picture->frameBuffer);
    std::vector<std::uint8_t> sampled;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 307; ++x) {
            const int sx = (2 * x + 1) * kScreenWidth / (2 * 307);
            const int sy = (2 * y + 1) * kScreenHeight / (2 * 192);
            for (int c = 0; c < 3; ++c) {
                sampled.push_back(want[static_cast<std::size_t>((sy * kScreenWidth + sx) * 3 + c)]);
            }
        }
    }
    EXPECT_GE(psnr(shown->rgb, sampled), 20.0);

    // A palette set later shows in the next frame: all black.
    setJpegXlPalette(*encoder, Palette{});
    const auto black = decodeJpegXl(encodeFrame(*encoder, picture->frameBuffer).codestream);
    ASSERT_TRUE(black.has_value());
    EXPECT_EQ(black->rgb, std::vector<std::uint8_t>(black->rgb.size(), 0));
}

// SyncTERM 1.10a as the probe finds it (door_terminal_probe_test's recorded answers).
TerminalCapabilities syncterm(bool statusLine, bool jpegXl, std::optional<bool> displayMode) {
    TerminalCapabilities terminal;
    terminal.answered = true;
    terminal.geometry.rows = statusLine ? 24 : 25;
    terminal.sixel = true;
    terminal.geometry.pixelWidth = 640;
    terminal.geometry.pixelHeight = statusLine ? 384 : 400;
    terminal.cterm = true;
    terminal.ctermRevision = 1332;
    terminal.syncterm = true;
    terminal.jpegXl = jpegXl;
    terminal.sixelDisplayMode = displayMode;
    terminal.iceColours = true;
    terminal.colours256 = true;
    terminal.trueColour = true;
    return terminal;
}

std::string text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(DoorPictureEncoders, EachTerminalGetsTheFormItsAnswersAllow) {
    TerminalCapabilities vt340;
    vt340.answered = true;
    vt340.sixel = true;
    vt340.geometry.pixelWidth = 1024;
    vt340.geometry.pixelHeight = 768;
    vt340.geometry.columns = 128;
    vt340.geometry.rows = 48;
    vt340.colours256 = true;
    vt340.trueColour = true;
    struct Case {
        const char* terminal;
        TerminalCapabilities capabilities;
        GraphicsTier asked;
        GraphicsTier drawn;
        std::string_view form;
        std::string_view modesOn;
        std::string head;
    };
    const Case cases[] = {
        {"SyncTERM", syncterm(false, true, false), GraphicsTier::kJpegXl, GraphicsTier::kJpegXl,
         "jxl-d2", "", "\x1B_SyncTERM:C;DrawJXLBlob;DX=0;DY=0;ZX=2;ZY=2;"},
        {"SyncTERM with its status line", syncterm(true, true, false), GraphicsTier::kJpegXl,
         GraphicsTier::kJpegXl, "jxl-d2", "", "\x1B_SyncTERM:C;DrawJXLBlob;DX=13;DY=0;ZX=2;ZY=2;"},
        {"SyncTERM, exact", syncterm(false, true, false), GraphicsTier::kJpegXlLossless,
         GraphicsTier::kJpegXlLossless, "jxl-lossless", "", "\x1B_SyncTERM:C;DrawJXLBlob;"},
        // Sixel zoomed 2x in display mode, set for the picture unless the BBS had it set.
        {"SyncTERM, sixel", syncterm(false, true, false), GraphicsTier::kSixel,
         GraphicsTier::kSixel, "sixel-zoomed", kDisplayModeOn,
         "\x1B[1;1H\x1B[?1070l\x1BP0;1;0q\"2;2;320;198#"},
        {"SyncTERM without JPEG XL, display mode set", syncterm(true, false, true),
         GraphicsTier::kJpegXl, GraphicsTier::kSixel, "sixel-zoomed", "",
         "\x1B[1;1H\x1B[?1070l\x1BP0;1;0q\"2;2;320;192#"},
        // xterm draws sixels at its size: the door scales them, registers in every frame.
        {"xterm VT340", vt340, GraphicsTier::kSixel, GraphicsTier::kSixel, "sixel", "",
         "\x1B[12;25H\x1BP0;1;0q\"1;1;640;400#"},
        {"xterm VT340 asked for JPEG XL", vt340, GraphicsTier::kJpegXl, GraphicsTier::kSixel,
         "sixel", "", "\x1B[12;25H\x1BP0;1;0q\"1;1;640;400#"},
        // A terminal that answered nothing is plain ANSI, whatever was asked.
        {"silent, asked for JPEG XL", TerminalCapabilities{}, GraphicsTier::kJpegXl,
         GraphicsTier::kColours16, "16", "", ""},
    };
    const auto picture = testing_tools::shippedPicture(0, 97);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.terminal);
        EXPECT_EQ(drawnTier(c.asked, c.capabilities), c.drawn);
        const auto encoder = makeFrameEncoder(c.asked, c.capabilities);
        EXPECT_EQ(encoder->formName(), c.form);
        EXPECT_EQ(encoder->modesOn(), c.modesOn);
        EXPECT_EQ(encoder->modesOff(), c.modesOn.empty() ? std::string_view{} : kDisplayModeOff);
        const std::string first = text(encoder->encode(picture->frameBuffer));
        EXPECT_TRUE(first.starts_with(c.head)) << testing::PrintToString(first.substr(0, 60));
        EXPECT_LE(first.size(), encoder->largestFrameBytes());
        // CTerm keeps its registers: defined in the first frame only, until a reset.
        const std::string second = text(encoder->encode(picture->frameBuffer));
        const bool registersAgain = second.find("#0;2;") != std::string::npos;
        EXPECT_EQ(registersAgain, c.form == "sixel");
    }
}

TEST(DoorPictureEncoders, AJpegXlEncoderFollowingTheLinkChangesQualityAFixedOneDoesNot) {
    const TerminalCapabilities terminal = syncterm(false, true, false);
    const auto following = makeFrameEncoder(GraphicsTier::kJpegXl, terminal, true);
    const auto fixed = makeFrameEncoder(GraphicsTier::kJpegXl, terminal, false);
    const auto picture = testing_tools::shippedPicture(0, 97);
    const LinkEstimate slow{30'000.0, std::chrono::milliseconds{30}};
    const LinkEstimate fast{50'000'000.0, std::chrono::microseconds{100}};
    SteadyTime now{};
    // A frame every 100 ms, as a slow link takes them.
    const auto run = [&](FrameEncoder& encoder, const LinkEstimate& link, int frames) {
        for (int i = 0; i < frames; ++i) {
            encoder.followLink(link, now);
            static_cast<void>(encoder.encode(picture->frameBuffer));
            now += std::chrono::milliseconds{100};
        }
    };
    // A second is measured before anything changes.
    run(*following, slow, 10);
    EXPECT_EQ(following->formName(), "jxl-d2");
    run(*following, slow, 1);
    EXPECT_EQ(following->formName(), "jxl-d6");
    const std::size_t coarse = following->encode(picture->frameBuffer).size();
    // The link fast again: for 4 s after distance 2 failed, the best below it; then the exact
    // frames, the zoomed sixel, in display mode from the start.
    run(*following, fast, 11);
    EXPECT_EQ(following->formName(), "jxl-d3");
    run(*following, fast, 30);
    EXPECT_EQ(following->formName(), "sixel-zoomed");
    EXPECT_EQ(following->formChanges(), 3u);
    EXPECT_EQ(following->modesOn(), kDisplayModeOn);
    const std::string exact = text(following->encode(picture->frameBuffer));
    EXPECT_TRUE(exact.starts_with("\x1B[1;1H")) << exact.substr(0, 20);
    EXPECT_GT(exact.size(), 5 * coarse);
    EXPECT_LE(exact.size(), following->largestFrameBytes());
    // A fixed form sets no mode it does not need.
    EXPECT_EQ(fixed->modesOn(), "");
    // The link no longer carries the sixel: down to exact JPEG XL (2 MB/s with room). A second
    // step down within twice the first back-off doubles it: no sixel for 8 s though the link
    // seems fast once more; then it is tried again.
    const LinkEstimate middling{2'500'000.0, std::chrono::milliseconds{1}};
    run(*following, middling, 11);
    EXPECT_EQ(following->formName(), "jxl-lossless");
    run(*following, fast, 75);
    EXPECT_EQ(following->formName(), "jxl-lossless");
    run(*following, fast, 10);
    EXPECT_EQ(following->formName(), "sixel-zoomed");
    EXPECT_EQ(following->formChanges(), 5u);
    run(*fixed, slow, 30);
    EXPECT_EQ(fixed->formName(), "jxl-d2");
    EXPECT_EQ(fixed->formChanges(), 0u);
}

}  // namespace
}  // namespace tav0lin::door
