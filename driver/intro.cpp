#include "driver/intro.h"

#include <cstdio>
#include <memory>

#include "data/texts.h"
#include "data/tune.h"
#include "driver/picture.h"

namespace tav0lin {

int runIntro(Platform& platform, std::uint16_t seed) {
    // All buffers up front, before the machine is touched, as a DOS loader would provide them.
    const auto picture = std::make_unique<Picture>();

    platform.setGraphicsMode();
    platform.startMusic(storedTune());
    startPicture(
        *picture, seed,
        [&platform](std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
            platform.setPaletteEntry(index, red, green, blue);
        });

    // Only an Esc press that is still the latest key event when a frame is done ends the loop.
    while (true) {
        makeFrame(*picture);
        platform.presentFrame(picture->frameBuffer);
        if (platform.latestScanCode() == kScanEscPressed || platform.shutdownRequested()) {
            break;
        }
    }

    platform.stopMusic();
    // Normally the Esc that ended the loop; a closed window or a signal takes none.
    if (!platform.shutdownRequested()) {
        platform.takeKeystroke();
    }
    platform.setTextMode();
    if (const auto failure = platform.print(farewellForPrinting())) {
        std::fprintf(stderr, "tav0lin: cannot write the farewell text: %s\n", failure->c_str());
        return 1;
    }
    return 0;
}

}  // namespace tav0lin
