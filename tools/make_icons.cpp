// tav0lin-icons: the program's icon, drawn from the intro's font at build time:
//   tav0lin-icons ICON_DIR SIDE...
// writes ICON_DIR/tav0lin-SIDE.png for every SIDE given.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "driver/icon.h"
#include "tools/icon_files.h"
#include "tools/output_files.h"

namespace {

using namespace tav0lin;
namespace fs = std::filesystem;

constexpr int kLargestSide = 1024;

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sides;
    for (int index = 2; index < argc; ++index) {
        const int side = std::atoi(argv[index]);
        if (side < 1 || side > kLargestSide || std::to_string(side) != argv[index]) {
            std::fprintf(stderr, "tav0lin-icons: not an icon size: %s\n", argv[index]);
            return 2;
        }
        sides.push_back(side);
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: tav0lin-icons ICON_DIR SIDE...\n");
        return 2;
    }
    try {
        // All the files or none: a failed run leaves no icon behind.
        OutputRun run;
        const fs::path iconDir = argv[1];
        run.createFolders(iconDir);
        const IconTile tile = makeIconTile();
        for (const int side : sides) {
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side * side));
            scaleIcon(tile, side, pixels);
            OutputFile png = run.create(iconDir / ("tav0lin-" + std::to_string(side) + ".png"));
            if (const auto error = writeIconPng(png.stream(), pixels, side)) {
                png.fail(*error);
            }
            run.finish(std::move(png));
        }
        run.commit();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tav0lin-icons: %s\n", error.what());
        return 1;
    }
    return 0;
}
