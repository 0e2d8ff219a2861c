// tav0lin-icons: the program's icon, made from its own picture at build time:
//   tav0lin-icons ICON_DIR WINDOW_ICON_CPP SIDE...
// writes ICON_DIR/tav0lin-SIDE.png for every SIDE given, and the window icon's source.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/icon.h"
#include "tools/atomic_file.h"
#include "tools/icon_files.h"

namespace {

using namespace tav0lin;
namespace fs = std::filesystem;

constexpr int kLargestSide = 1024;

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sides;
    for (int index = 3; index < argc; ++index) {
        const int side = std::atoi(argv[index]);
        if (side < 1 || side > kLargestSide || std::to_string(side) != argv[index]) {
            std::fprintf(stderr, "tav0lin-icons: not an icon size: %s\n", argv[index]);
            return 2;
        }
        sides.push_back(side);
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: tav0lin-icons ICON_DIR WINDOW_ICON_CPP SIDE...\n");
        return 2;
    }
    try {
        const fs::path iconDir = argv[1];
        fs::create_directories(iconDir);
        const IconTile tile = makeIconTile();
        for (const int side : sides) {
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side * side));
            scaleIcon(tile, side, pixels);
            AtomicFile png(iconDir / ("tav0lin-" + std::to_string(side) + ".png"));
            if (const auto error = writeIconPng(png.get(), pixels, side)) {
                png.fail(*error);
            }
            png.commit();
        }
        const std::string source = windowIconSource(tile);
        writeFileAtomically(argv[2], std::span(reinterpret_cast<const std::uint8_t*>(source.data()),
                                               source.size()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tav0lin-icons: %s\n", error.what());
        return 1;
    }
    return 0;
}
