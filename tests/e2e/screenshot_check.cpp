// Checks two screenshots of the running intro's window, taken a moment apart: each shows the
// 320x200 picture fitted in 4:3 with black bars, in crisp fat pixels of the intro's palette
// colours, with the grainy logo panel top left over a smooth tunnel; and the picture moved.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "planes/planes.h"
#include "tables/palette.h"

namespace {

using namespace tav0lin;

using Rgb = std::uint32_t;

// A fat pixel must cover at least this many screen pixels each way to tell crisp from blurred.
constexpr int kMinimumScale = 2;
// On a CRT the 200 lines filled a 4:3 screen.
constexpr int kShapeWidth = 320;
constexpr int kShapeHeight = 240;

// Rows 0..31 of columns 0..143 lie in the logo panel; columns 176..319 mirror them across the
// tunnel's centre with no overlay. The smoothed noise makes the panel far grainier.
constexpr int kPanelRows = 32;
constexpr int kPanelColumns = 144;
// 176 + 144 = 320, so the mirrored area ends at the picture's right edge and is as wide as the
// panel.
constexpr int kMirrorFirstColumn = 176;
constexpr double kMinimumPanelGrain = 8.0;
// Used together with the absolute minimum, since a ratio alone would be met by almost any panel
// beside a nearly flat tunnel.
constexpr double kMinimumGrainRatio = 3.0;
// Rows 32..99 carry the bare tunnel.
constexpr int kTunnelFirstRow = 32;
// Exclusive: row 99 is the last one counted.
constexpr int kTunnelEndRow = 100;
constexpr std::size_t kMinimumColours = 100;
constexpr std::size_t kMinimumTunnelColours = 32;
constexpr double kMinimumUniformBlocks = 0.99;
constexpr double kMinimumChangedPixels = 0.2;

// Rows from top to bottom without padding, three bytes to a pixel in red, green, blue order.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    // Gives the colour as 0xRRGGBB. There is no range check, so callers keep x and y inside the
    // image. In a 10 pixel wide image, (2, 1) starts at byte 12 * 3 = 36.
    Rgb at(int x, int y) const {
        const std::uint8_t* p = &rgb[static_cast<std::size_t>(y * width + x) * 3];
        return Rgb{p[0]} << 16 | Rgb{p[1]} << 8 | p[2];
    }
};

struct Area {
    int x, y, width, height;
};

// Prints each result as it comes and remembers whether one failed, without stopping, so a single
// run reports all the checks.
class Checker {
  public:
    explicit Checker(std::string name) : name_(std::move(name)) {}
    void expect(bool ok, const std::string& what) {
        std::printf("%s %s: %s\n", ok ? "ok  " : "FAIL", name_.c_str(), what.c_str());
        failed_ = failed_ || !ok;
    }
    bool failed() const { return failed_; }

  private:
    std::string name_;
    bool failed_ = false;
};

// Returns false after printing libpng's message if the file cannot be opened or decoded. The
// struct must be zeroed and carry its version before the first libpng call.
bool readPng(const char* path, Screenshot& shot) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path) == 0) {
        std::fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    // Asks libpng to convert to 8-bit RGB whatever the file holds. It has to be set before
    // PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.format = PNG_FORMAT_RGB;
    shot.width = static_cast<int>(image.width);
    shot.height = static_cast<int>(image.height);
    shot.rgb.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout Screenshot::at assumes.
    if (png_image_finish_read(&image, nullptr, shot.rgb.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "%s: %s\n", path, image.message);
        return false;
    }
    return true;
}

// The largest centred 4:3 area in the window. Cross-multiplying compares the shapes without
// rounding: 1920x1080 gives 460800 > 345600, so it is too wide and the picture is 1440x1080 at x
// 240. 800x700 is too tall and gives 800x600 at y 50.
Area expectedPicture(int width, int height) {
    Area area{0, 0, width, height};
    if (width * kShapeHeight > height * kShapeWidth) {
        area.width = height * kShapeWidth / kShapeHeight;
    } else {
        area.height = width * kShapeHeight / kShapeWidth;
    }
    area.x = (width - area.width) / 2;
    area.y = (height - area.height) / 2;
    return area;
}

// Packed the same way as Screenshot::at so that the two compare directly. The entry's index is
// ignored and entries of equal colour merge.
std::set<Rgb> paletteColours() {
    std::set<Rgb> colours;
    loadPalette([&colours](std::uint8_t, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        colours.insert(Rgb{componentTo8Bit(r)} << 16 | Rgb{componentTo8Bit(g)} << 8 |
                       componentTo8Bit(b));
    });
    return colours;
}

// The weights add up to 1, so the result stays between 0 and 255, the scale of the grain
// thresholds.
double luminance(Rgb c) {
    return 0.30 * (c >> 16 & 0xFF) + 0.59 * (c >> 8 & 0xFF) + 0.11 * (c & 0xFF);
}

// The picture as 320x200 colours, one from the middle of each fat pixel.
using Picture = std::vector<Rgb>;

// Runs all the checks that need one image alone and returns its reduced picture even when some
// fail, so that main can still compare the two.
Picture checkScreenshot(const Screenshot& shot, Checker& check) {
    const Area area = expectedPicture(shot.width, shot.height);
    check.expect(
        area.width >= kMinimumScale * kScreenWidth && area.height >= kMinimumScale * kScreenHeight,
        "window " + std::to_string(shot.width) + "x" + std::to_string(shot.height) +
            " holds the picture at " + std::to_string(area.width) + "x" +
            std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
            std::to_string(area.y));
    long nonBlackBars = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const bool inside =
                x >= area.x && x < area.x + area.width && y >= area.y && y < area.y + area.height;
            nonBlackBars += !inside && shot.at(x, y) != 0;
        }
    }
    check.expect(nonBlackBars == 0, "bars outside the 4:3 picture are black (" +
                                        std::to_string(nonBlackBars) + " pixels are not)");

    Picture picture(kPlaneBytes);
    long uniformBlocks = 0;
    for (int py = 0; py < kScreenHeight; ++py) {
        // Multiplying before dividing makes each block start where the last one ended, even at
        // fractional scales. At height 1080 the first three rows span 0 to 5, 5 to 10 and 10 to
        // 16, the end being exclusive.
        const int top = area.y + py * area.height / kScreenHeight;
        const int bottom = area.y + (py + 1) * area.height / kScreenHeight;
        for (int px = 0; px < kScreenWidth; ++px) {
            const int left = area.x + px * area.width / kScreenWidth;
            const int right = area.x + (px + 1) * area.width / kScreenWidth;
            const Rgb centre = shot.at((left + right) / 2, (top + bottom) / 2);
            picture[pixelOffset(px, py)] = centre;
            // The block's edges may fall either way when the scale is fractional.
            bool uniform = true;
            // Leaves out one pixel along each edge: a block from 0 to 5 compares pixels 1 to 3.
            // The scan ends at the first pixel that differs.
            for (int y = top + 1; y < bottom - 1 && uniform; ++y) {
                for (int x = left + 1; x < right - 1 && uniform; ++x) {
                    uniform = shot.at(x, y) == centre;
                }
            }
            uniformBlocks += uniform;
        }
    }
    const double uniformShare = static_cast<double>(uniformBlocks) / kPlaneBytes;
    check.expect(uniformShare >= kMinimumUniformBlocks,
                 "fat pixels are crisp (" + std::to_string(uniformShare * 100) + "% uniform)");

    const std::set<Rgb> palette = paletteColours();
    const long foreign = std::count_if(picture.begin(), picture.end(),
                                       [&palette](Rgb c) { return palette.count(c) == 0; });
    check.expect(foreign == 0, "every pixel is an exact palette colour (" +
                                   std::to_string(foreign) + " are not)");

    const std::set<Rgb> colours(picture.begin(), picture.end());
    // Offsets run row by row, so this single range covers whole rows 32 to 99.
    const std::set<Rgb> tunnelColours(picture.begin() + pixelOffset(0, kTunnelFirstRow),
                                      picture.begin() + pixelOffset(0, kTunnelEndRow));
    check.expect(colours.size() >= kMinimumColours,
                 std::to_string(colours.size()) + " distinct colours");
    check.expect(tunnelColours.size() >= kMinimumTunnelColours,
                 std::to_string(tunnelColours.size()) + " distinct colours in the bare tunnel");

    // Mean brightness step between horizontal neighbours over the top 32 rows, from the given
    // column on.
    auto grain = [&picture](int firstColumn) {
        double sum = 0;
        int count = 0;
        for (int y = 0; y < kPanelRows; ++y) {
            // Stops one column early because x + 1 is read: from column 176 the last read is
            // column 319, still on the same row.
            for (int x = firstColumn; x < firstColumn + kPanelColumns - 1; ++x) {
                sum += std::fabs(luminance(picture[pixelOffset(x + 1, y)]) -
                                 luminance(picture[pixelOffset(x, y)]));
                ++count;
            }
        }
        return sum / count;
    };
    const double panelGrain = grain(0);
    const double mirrorGrain = grain(kMirrorFirstColumn);
    check.expect(panelGrain >= kMinimumPanelGrain && panelGrain >= kMinimumGrainRatio * mirrorGrain,
                 "logo panel grain " + std::to_string(panelGrain) + " against the tunnel's " +
                     std::to_string(mirrorGrain));
    return picture;
}

}  // namespace

// Whether the window shows more than one colour yet: until the first frame it is all index 0.
int showsPicture(const char* path) {
    Screenshot shot;
    // An unreadable file gives 1, just as a window of one colour does; 0 is returned as soon as a
    // second colour turns up.
    if (!readPng(path, shot)) {
        return 1;
    }
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            if (shot.at(x, y) != shot.at(0, 0)) {
                return 0;
            }
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    // Tested first, because both forms of the command take two arguments.
    if (argc == 3 && std::string(argv[1]) == "--shows-picture") {
        return showsPicture(argv[2]);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIRST.png SECOND.png | --shows-picture FILE.png\n",
                     argv[0]);
        // Exit status 2 is for wrong usage; a failed check or an unreadable screenshot gives 1.
        return 2;
    }
    Checker check("screenshots");
    std::vector<Picture> pictures;
    for (int i = 1; i < argc; ++i) {
        Screenshot shot;
        if (!readPng(argv[i], shot)) {
            return 1;
        }
        // Each file gets its own checker under its own name. Its verdict must be passed on to the
        // outer one, which alone decides the exit status.
        Checker one(argv[i]);
        pictures.push_back(checkScreenshot(shot, one));
        check.expect(!one.failed(), std::string(argv[i]) + " shows the intro");
    }
    // Both pictures are already reduced to the same 320x200 grid, so pixels can be compared by
    // offset even if the window sizes differ.
    long changed = 0;
    for (std::size_t o = 0; o < kPlaneBytes; ++o) {
        changed += pictures[0][o] != pictures[1][o];
    }
    const double changedShare = static_cast<double>(changed) / kPlaneBytes;
    check.expect(changedShare >= kMinimumChangedPixels,
                 "the picture moves (" + std::to_string(changedShare * 100) + "% changed)");
    return check.failed() ? 1 : 0;
}
