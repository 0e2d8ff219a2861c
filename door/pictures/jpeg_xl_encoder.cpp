/*
 * Turns a frame of palette indices into SyncTERM's draw command carrying a JPEG XL picture in
 * base64. startJpegXlEncoder comes first and again for a new layout, since it sizes the buffers
 * and works out the shrink weights; palette and quality may change between frames. Each frame goes
 * from indices to RGB, is shrunk across and then down if the layout is smaller than 320x200, and
 * passes through libjxl into the codestream buffer, from which the command is built. The working
 * buffers are shared by successive calls, so an encoder serves one call at a time.
 */
#include "door/pictures/jpeg_xl_encoder.h"

#include <jxl/encode.h>
#include <nettle/base64.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "door/pictures/byte_output.h"
#include "door/protocol/control_strings.h"

namespace tav0lin::door {
namespace {

constexpr std::size_t kChannels = 3;
constexpr int kWeightOne = 256;
// DX, DY, ZX and ZY with their separators and up to five digits each.
constexpr std::size_t kOptionBytes = 4 * (4 + 5);

std::size_t rgbBytes(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * kChannels;
}

// A lossless codestream of the intro's frames is well under the raw pixels; twice them is room
// for any picture with the headers.
std::size_t codestreamBound(const JpegXlLayout& layout) {
    // For 320x200 this is 2 * 192000 + 4096 = 388096 bytes. It depends on the layout alone, so a
    // change of quality needs no new buffer.
    return 2 * rgbBytes(layout.width, layout.height) + 4096;
}

// Output pixel i of `outputs` covers source pixels [i * ratio, (i + 1) * ratio): its first
// source pixel and the share of the next one, which at a ratio below 2 is all it reaches.
void shrinkWeights(int sources, int outputs, std::vector<std::uint16_t>& first,
                   std::vector<std::uint8_t>& nextWeight) {
    first.assign(static_cast<std::size_t>(outputs), 0);
    nextWeight.assign(static_cast<std::size_t>(outputs), 0);
    const double ratio = static_cast<double>(sources) / outputs;
    for (int i = 0; i < outputs; ++i) {
        const double start = i * ratio;
        const double end = (i + 1) * ratio;
        const int firstSource = static_cast<int>(start);
        const double inNext = std::max(0.0, end - (firstSource + 1));
        // The blend reads the source after the first, so the first may be at most sources - 2. At
        // a ratio of 1 the last output would start on the last source: it is moved back by one and
        // the next source gets the whole share.
        const int clampedFirst = std::min(firstSource, sources - 2);
        first[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(clampedFirst);
        const double share = clampedFirst == firstSource ? inNext / ratio : 1.0;
        // From 320 to 307 the ratio is about 1.042: output 0 takes 0.042 of source 1, a share of
        // 0.041, stored as 10. A full share would be 256, which a byte cannot hold, hence the cap
        // at 255.
        nextWeight[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(std::min(255L, std::lround(share * kWeightOne)));
    }
}

// The weights add up to 256 and the 128 rounds to nearest, so two equal values come out unchanged.
// With a = 100, b = 200 and a weight of 10, 26728 >> 8 gives 104.
std::uint8_t blend(std::uint8_t a, std::uint8_t b, int weightOfB) {
    return static_cast<std::uint8_t>((a * (kWeightOne - weightOfB) + b * weightOfB + 128) >> 8);
}

void toRgb(JpegXlEncoder& encoder, const Plane& frame) {
    std::uint8_t* out = encoder.rgb.data();
    for (const std::uint8_t index : frame) {
        const auto& colour = encoder.colours[index];
        out[0] = colour[0];
        out[1] = colour[1];
        out[2] = colour[2];
        out += kChannels;
    }
}

// Works in two passes, each blending two neighbours. The first keeps all 200 rows, because the
// second needs a row and the one below it for each output row; the clamp in shrinkWeights keeps
// that lower row inside the buffer.
void shrink(JpegXlEncoder& encoder) {
    const int width = encoder.layout.width;
    const int height = encoder.layout.height;
    for (int y = 0; y < kScreenHeight; ++y) {
        const std::uint8_t* row = encoder.rgb.data() + rgbBytes(kScreenWidth, y);
        std::uint8_t* out = encoder.across.data() + rgbBytes(width, y);
        for (int x = 0; x < width; ++x) {
            const std::size_t at = std::size_t{encoder.firstColumn[static_cast<std::size_t>(x)]};
            const int weight = encoder.nextColumnWeight[static_cast<std::size_t>(x)];
            for (std::size_t c = 0; c < kChannels; ++c) {
                *out++ = blend(row[at * kChannels + c], row[(at + 1) * kChannels + c], weight);
            }
        }
    }
    const std::size_t rowBytes = rgbBytes(width, 1);
    for (int y = 0; y < height; ++y) {
        const std::size_t source = encoder.firstRow[static_cast<std::size_t>(y)];
        const int weight = encoder.nextRowWeight[static_cast<std::size_t>(y)];
        const std::uint8_t* upper = encoder.across.data() + source * rowBytes;
        const std::uint8_t* lower = upper + rowBytes;
        std::uint8_t* out = encoder.shrunk.data() + static_cast<std::size_t>(y) * rowBytes;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            out[i] = blend(upper[i], lower[i], weight);
        }
    }
}

// Sets libjxl up afresh for each frame and hands it the pixels; the reset drops the last frame's
// state, even one left half done by a failure. The order is libjxl's: basic info, then colour
// encoding, then the frame. The settings belong to the encoder and are not freed here.
bool configure(JpegXlEncoder& encoder) {
    JxlEncoder* jxl = encoder.jxl.get();
    JxlEncoderReset(jxl);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(encoder.layout.width);
    info.ysize = static_cast<std::uint32_t>(encoder.layout.height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Lossless keeps the pixels' own colour space; lossy works in libjxl's XYB.
    info.uses_original_profile = encoder.quality.lossless() ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(jxl, &info) != JXL_ENC_SUCCESS) {
        return false;
    }
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    if (JxlEncoderSetColorEncoding(jxl, &colour) != JXL_ENC_SUCCESS) {
        return false;
    }
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(jxl, nullptr);
    if (settings == nullptr ||
        JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT,
                                         encoder.quality.effort) != JXL_ENC_SUCCESS) {
        return false;
    }
    const JxlEncoderStatus quality =
        encoder.quality.lossless() ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                                   : JxlEncoderSetFrameDistance(settings, encoder.quality.distance);
    if (quality != JXL_ENC_SUCCESS) {
        return false;
    }
    // The last 0 means rows without padding, which is how toRgb and shrink write them.
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    const bool shrinks =
        encoder.layout.width != kScreenWidth || encoder.layout.height != kScreenHeight;
    // Without a shrink the RGB frame goes in directly; the shrunk buffer may then be empty or left
    // from an earlier layout.
    const std::vector<std::uint8_t>& pixels = shrinks ? encoder.shrunk : encoder.rgb;
    if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) !=
        JXL_ENC_SUCCESS) {
        return false;
    }
    // Tells libjxl that no more frames follow, without which it could not finish the codestream.
    JxlEncoderCloseInput(jxl);
    return true;
}

}  // namespace

void JpegXlEncoderDeleter::operator()(JxlEncoderStruct* encoder) const {
    JxlEncoderDestroy(encoder);
}

std::optional<JpegXlLayout> jpegXlLayout(int screenWidth, int screenHeight, bool terminalZooms) {
    if (screenWidth <= 0 || screenHeight <= 0) {
        return std::nullopt;
    }
    const double fit = std::min(static_cast<double>(screenWidth) / kScreenWidth,
                                static_cast<double>(screenHeight) / kScreenHeight);
    // On 640x384 the fit is 1.92, and 1.92 / 0.9 = 2.13 gives a reach of 2. On 280x175 the fit is
    // 0.875 and the reach 0, so there is no layout. As the zoom never passes the reach, a picture
    // keeps about nine tenths of its size or more, well within the ratio below 2 that
    // shrinkWeights needs.
    const int reach = static_cast<int>(fit / (1.0 - kLargestShrink));
    const int zoom = terminalZooms ? std::min(kMaxJpegXlZoom, reach) : std::min(1, reach);
    if (zoom < 1) {
        return std::nullopt;
    }
    JpegXlLayout layout;
    layout.zoom = zoom;
    // Rounding down keeps the zoomed picture on the screen: at 640x384 the width is 307, drawn 614
    // wide, with 13 pixels to its left. A fit at or above the zoom leaves the full 320x200 with a
    // wider margin.
    if (fit < zoom) {
        layout.width = std::min(kScreenWidth, static_cast<int>(kScreenWidth * fit / zoom));
        layout.height = std::min(kScreenHeight, static_cast<int>(kScreenHeight * fit / zoom));
    }
    layout.left = (screenWidth - layout.width * zoom) / 2;
    layout.top = 0;
    return layout;
}

// May be called again on the same encoder, which keeps its libjxl instance. The shrink buffers are
// only touched for a smaller layout; for the full size they may hold old data, which the encoding
// does not read.
void startJpegXlEncoder(JpegXlEncoder& encoder, const JpegXlLayout& layout, const Palette& palette,
                        JpegXlQuality quality) {
    encoder.layout = layout;
    encoder.quality = quality;
    if (!encoder.jxl) {
        encoder.jxl.reset(JxlEncoderCreate(nullptr));
    }
    setJpegXlPalette(encoder, palette);
    encoder.rgb.assign(rgbBytes(kScreenWidth, kScreenHeight), 0);
    if (layout.width != kScreenWidth || layout.height != kScreenHeight) {
        encoder.across.assign(rgbBytes(layout.width, kScreenHeight), 0);
        encoder.shrunk.assign(rgbBytes(layout.width, layout.height), 0);
        shrinkWeights(kScreenWidth, layout.width, encoder.firstColumn, encoder.nextColumnWeight);
        shrinkWeights(kScreenHeight, layout.height, encoder.firstRow, encoder.nextRowWeight);
    }
    encoder.codestream.assign(codestreamBound(layout), 0);
}

void setJpegXlPalette(JpegXlEncoder& encoder, const Palette& palette) {
    for (std::size_t index = 0; index < kPaletteEntries; ++index) {
        for (std::size_t c = 0; c < kChannels; ++c) {
            encoder.colours[index][c] = componentTo8Bit(palette[index * kChannels + c]);
        }
    }
}

// Takes effect at the next frame because configure reads the quality each time.
void setJpegXlQuality(JpegXlEncoder& encoder, JpegXlQuality quality) {
    encoder.quality = quality;
}

std::span<const std::uint8_t> encodeJpegXlCodestream(JpegXlEncoder& encoder, const Plane& frame) {
    if (!encoder.jxl) {
        return {};
    }
    toRgb(encoder, frame);
    if (encoder.layout.width != kScreenWidth || encoder.layout.height != kScreenHeight) {
        shrink(encoder);
    }
    if (!configure(encoder)) {
        return {};
    }
    std::uint8_t* next = encoder.codestream.data();
    std::size_t room = encoder.codestream.size();
    // libjxl moves next forward and lowers room by what it wrote, so the codestream's length is
    // the buffer's size less the room left. A buffer too small ends in a status other than success
    // and counts as a failure, never as a cut-off picture.
    if (JxlEncoderProcessOutput(encoder.jxl.get(), &next, &room) != JXL_ENC_SUCCESS) {
        return {};
    }
    return {encoder.codestream.data(), encoder.codestream.size() - room};
}

// Counts the zoom options even where they are left out, and 1 for the semicolon before the data.
// At 320x200 the base64 part is 388096 bytes grown to 517464, four for every three begun.
std::size_t jpegXlFrameBytesBound(const JpegXlLayout& layout) {
    return kDrawJpegXlStart.size() + kOptionBytes + 1 +
           BASE64_ENCODE_RAW_LENGTH(codestreamBound(layout)) + kStringTerminator.size();
}

bool encodeJpegXlFrame(JpegXlEncoder& encoder, const Plane& frame, std::vector<std::uint8_t>& out) {
    const std::span<const std::uint8_t> codestream = encodeJpegXlCodestream(encoder, frame);
    if (codestream.empty()) {
        return false;
    }
    const JpegXlLayout& layout = encoder.layout;
    appendText(out, kDrawJpegXlStart);
    appendText(out, ";DX=");
    appendDecimal(out, layout.left);
    appendText(out, ";DY=");
    appendDecimal(out, layout.top);
    if (layout.zoom != 1) {
        appendText(out, ";ZX=");
        appendDecimal(out, layout.zoom);
        appendText(out, ";ZY=");
        appendDecimal(out, layout.zoom);
    }
    out.push_back(';');
    // An offset, not a pointer, since the resize may move the buffer. The resize makes exactly the
    // room base64_encode_raw fills, padding included; it writes no terminating zero.
    const std::size_t at = out.size();
    out.resize(at + BASE64_ENCODE_RAW_LENGTH(codestream.size()));
    base64_encode_raw(reinterpret_cast<char*>(out.data() + at), codestream.size(),
                      codestream.data());
    appendText(out, kStringTerminator);
    return true;
}

}  // namespace tav0lin::door
